#pragma once

#include "core/runtime/flashtypes.h"

#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>

class FlashRunner;
class FlashParameter;

// A configuration's parameter values keyed by parameter id; handed to every
// command operation that resolves placeholders.
using FlashParameterMap = std::map<QString, QSharedPointer<FlashParameter>>;

// The value a configuration chose for one parameter of its flash file: which
// option (its key, `getValueId`) and the text commands get in place of the
// parameter's placeholders (`prepareValue` during a flash, `getValue`
// outside one).
//
// Ownership: held by QSharedPointer (a configuration's map and whoever copied
// an entry out of it); holds no pointer to anything else.
//
// Threading: one configuration, and so one value object, serves every flash
// job that runs it at the same time. All operations may be called from any
// thread; the only write after construction is a file value's first
// preparation, which is serialised inside the object.
class FlashParameter
{
public:
    virtual ~FlashParameter();

    // The stored value: a path, a temporary file's name or a text.
    virtual QString const &getValue() const = 0;
    // The text a command uses during a flash run by `runner` (may be null).
    virtual QString prepareValue(QSharedPointer<FlashRunner> const &runner) = 0;
    // Null when the value is usable, else a message.
    virtual QString getError() const = 0;
    // An independent copy of the same kind.
    virtual QSharedPointer<FlashParameter> clone() const = 0;

    // The key of the chosen option; empty for a single-valued parameter.
    QString const &getValueId() const { return m_valueId; }
    QString const &getDescription() const { return m_description; }

    // The value object of `type` for one option of a parameter, its path or
    // text taken as it stands (the editors build configurations' values so).
    static QSharedPointer<FlashParameter> forOption(FlashTypes::FlashParameterType type,
                                                    FlashTypes::FlashParameterOption const &option);

protected:
    FlashParameter(QString const &valueId, QString const &description);
    FlashParameter(FlashParameter const &other);
    FlashParameter &operator=(FlashParameter const &) = delete;

private:
    QString m_valueId;
    QString m_description;
};

// What getError() said of each value object, for one check of many
// configurations that share their values (a file load): each object, and the
// file it names, is judged once. Lives as long as that one check, and no
// longer than the objects it was asked about.
class FlashParameterErrors final
{
public:
    QString const &errorOf(FlashParameter const &value);

private:
    std::map<FlashParameter const *, QString> m_known;
};

// A file: an absolute path with native separators, or empty when none was
// given. Where the platform limits path lengths (Windows), a longer path is
// copied once to a short temporary path the first time a flash prepares it;
// the copy belongs to this object and is deleted with it.
class FlashParameterFile final : public FlashParameter
{
public:
    // A relative `path` is resolved against the current directory.
    FlashParameterFile(QString const &valueId, QString path, QString const &description);
    // A relative `path` is resolved against `directory` (the flash file's folder).
    FlashParameterFile(QString const &valueId, QString const &directory, QString path,
                       QString const &description);
    // Copies the texts; the copy starts not prepared and makes its own short copy.
    FlashParameterFile(FlashParameterFile const &other);
    ~FlashParameterFile() override;

    QString const &getValue() const override { return m_value; }
    // The path handed to commands: the value itself, or its short copy when the
    // value is longer than maxPathLength(). Runs its preparation once per
    // object, also when several flashes ask at the same moment. When the short
    // copy cannot be made it logs a WARNING and keeps the original path, which
    // is then handed out from then on: a command never gets an empty text in
    // place of a file that was given.
    QString prepareValue(QSharedPointer<FlashRunner> const &runner) override;
    // Null for an empty value or one that names an existing file or folder;
    // otherwise the value followed by " not found".
    QString getError() const override;
    QSharedPointer<FlashParameter> clone() const override;

    // The longest path handed over as it is: 260 on Windows; no limit where
    // the platform has none. Settable so a host (or a test) can choose.
    static int maxPathLength() { return ms_maxPathLength.load(); }
    static void setMaxPathLength(int length) { ms_maxPathLength.store(length); }

private:
    static std::atomic<int> ms_maxPathLength;

    QString m_value;
    // A standard mutex, so the thread sanitizer sees the hand-over between flashes.
    mutable std::mutex m_prepareLock;
    bool m_prepared = false; // guarded by m_prepareLock
    QString m_preparedValue; // guarded by m_prepareLock; set once
};

// A temporary file made for each flash from a name: the runner creates it and
// deletes it when the flash ends.
class FlashParameterTemporaryFile final : public FlashParameter
{
public:
    FlashParameterTemporaryFile(QString const &valueId, QString name, QString const &description);
    FlashParameterTemporaryFile(FlashParameterTemporaryFile const &other) = default;

    QString const &getValue() const override { return m_value; }
    // The runner's temporary file for the name (an empty text when the runner
    // could not make it, which it logs); the name itself without a runner.
    QString prepareValue(QSharedPointer<FlashRunner> const &runner) override;
    QString getError() const override { return QString(); }
    QSharedPointer<FlashParameter> clone() const override;

private:
    QString m_value;
};

// A plain text.
class FlashParameterString final : public FlashParameter
{
public:
    FlashParameterString(QString const &valueId, QString value, QString const &description);
    FlashParameterString(FlashParameterString const &other) = default;

    QString const &getValue() const override { return m_value; }
    QString prepareValue(QSharedPointer<FlashRunner> const &) override { return m_value; }
    QString getError() const override { return QString(); }
    QSharedPointer<FlashParameter> clone() const override;

private:
    QString m_value;
};
