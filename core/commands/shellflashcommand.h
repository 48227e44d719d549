#pragma once

#include "core/commands/flashcommand.h"

#include <QString>
#include <QStringList>

class JsonFields;
class ShellProcess;

// Runs one outside program against one device: the command kind of every tool
// the user registers (its tool id is the registry key of the program's path),
// and the base of the fastboot, adb and downloader commands, which change only
// the hooks below.
//
// One try finds the program, resolves the placeholders of the arguments, adds
// the device selection, optionally pauses the device scan, runs the program
// through the flash's runner with the command's time-out and passes its output
// to the log line by line. Results: 0 success, 1 failure of a mandatory
// command, 2 failure of an optional one, 3 cancelled, 4 try again (while tries
// remain).
//
// Threading: as every command, const after creation; each try keeps its
// process and output in its own stack frame, so flash threads may run the same
// object at once.
class ShellFlashCommand : public FlashCommand
{
public:
    ShellFlashCommand(QString tool, QStringList args, unsigned long long timeout,
                      unsigned long long retry, QString description, bool mandatory,
                      bool blockScan);
    ~ShellFlashCommand() override;

    // The creator registered for every user tool id; null, after an ERROR
    // line, when the entry is refused. A "timeout" of -1 means no time-out.
    static FlashCommand *createShellCommand(FlashTypes::TargetPlatform platform,
                                            JsonObject const &json);
    static JsonObjectList getJsonEditorInterfaceTemplate();
    // Reads a time-out key of a command entry: an unsigned 64-bit number, or
    // -1 (the editor's "No timeout") read as NO_TIMEOUT. Answers as the
    // JsonObject look-ups: 0 read, 1 another kind or out of range, 2 missing.
    static int readTimeout(JsonObject const &json, QString const &key, quint64 &timeout);
    // The same for a key found already.
    static int readTimeout(JsonFields const &fields, int field, quint64 &timeout);

    QString getUserFriendlyCommand(FlashDevicePtr const &device,
                                   FlashParameterMap const &parameters) const override;
    QString getLogCommand(FlashDevicePtr const &device,
                          FlashParameterMap const &parameters) const override;
    QString getDetails(FlashParameterMap const &parameters) const override;
    FlashTypes::CommandType getType() const override;
    bool isMandatory() const override { return m_mandatory; }
    quint64 getTimeout() const override { return m_timeout; }
    // Final: the shared set below is made from the arguments alone.
    std::set<QString> getParameterKeys() const final;
    std::shared_ptr<std::set<QString> const> getSharedParameterKeys() const final;
    JsonObject toJson() const override;
    QString getToolId() const override { return m_tool; }
    // Every argument in double quotes, separated by blanks; read back by the
    // creator as the same arguments.
    QString getToolParameters() const override;
    FlashCommandPtr clone() const override;
    JsonObjectList getJsonEditorInterface() const override;
    int performCommand(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                       quint64 tryNumber, FlashParameterMap const &parameters,
                       QString &message) const override;

    // The lines of a tool's captured output that name a failure ("FAILED",
    // "error", in any case), as a failed try reports them: the first three,
    // each with control and format characters (bidirectional controls,
    // zero-width ones) and runs of blanks made one blank, and cut to 200
    // characters. Text after a NUL byte is not read.
    static QStringList failureLines(QByteArray const &output);

    QStringList const &getArguments() const { return m_args; }
    QString const &getDescription() const { return m_description; }
    quint64 getRetry() const { return m_retry; }
    bool isBlockScan() const { return m_blockScan; }
    int getCaptureFlags() const { return m_captureFlags; }

    // --- Hooks of the kinds built on this one ---------------------------------------
    // Adds the options that select the device. Here: nothing, true.
    virtual bool deviceSpecificParameters(FlashDevicePtr const &device, QStringList &args) const;
    // Adds the options that do not depend on the device. Here: nothing, true.
    virtual bool specificParameters(QStringList &args) const;
    // The program for the tool id; empty when none is registered.
    virtual QString getAbsoluteProgramPath(QString const &toolId) const;
    // Judges a finished run (args: the full list that ran). Here: exit code 0
    // and a normal exit.
    virtual bool isSuccess(ShellProcess *shellProcess, QString const &program,
                           QStringList const &args) const;
    // Sets up the output side before the program starts. Here: nothing.
    virtual void prepareShellProcess(QSharedPointer<FlashRunner> const &runner,
                                     FlashDevicePtr const &device,
                                     ShellProcess *shellProcess) const;

protected:
    ShellFlashCommand(ShellFlashCommand const &other);
    // Streams kept as bytes for isSuccess (ShellProcess::CaptureFlag).
    void setCaptureFlags(int flags) { m_captureFlags = flags; }
    // The form with this command's values; "tool" carries the tool id.
    JsonObjectList fillJsonEditorInterface(JsonObjectList form) const;

    // Reads the keys every shell-like entry shares (all but "tool") with the
    // kind's messages; false after logging the first refusal.
    struct EntryTexts
    {
        // Null: "args" may be missing or empty (a user tool without arguments).
        const char *invalidArgs;
        const char *emptyArgs;
        const char *invalidTimeout;
        const char *invalidRetry;
        const char *invalidDescription;
        const char *emptyDescription;
        const char *invalidMandatory;
        const char *invalidBlockScan;
    };
    struct EntryValues
    {
        QStringList args;
        quint64 timeout = 0;
        quint64 retry = 0;
        QString description;
        bool mandatory = true;
        bool blockScan = false;
    };
    static bool readEntry(JsonObject const &json, EntryTexts const &texts, EntryValues &values);

private:
    QString m_tool;
    QString m_description;
    QStringList m_args;
    quint64 m_timeout;
    quint64 m_retry;
    bool m_mandatory : 1;
    bool m_blockScan : 1;
    int m_captureFlags = 0;
};
