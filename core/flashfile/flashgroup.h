#pragma once

#include "core/commands/flashcommand.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <set>

// A named set of commands that the user can switch off as a whole before a
// flash (an optional modem update, say). Shared (QSharedPointer) by the flash
// file and by every configuration that offers it, so switching it affects them
// all.
//
// Threading: built in one thread; afterwards the views switch `enabled` while
// running flashes read it, so the flag is atomic. The command set is not
// changed while flashes run.
class FlashGroup final : public QObject
{
    Q_DISABLE_COPY_MOVE(FlashGroup)

public:
    // One entry of a configuration's group table.
    struct GroupStruct
    {
        QSharedPointer<FlashGroup> group;
        bool defaultState = true; // on when the configuration is selected
    };

    // Enabled, with no commands.
    FlashGroup(QString const &id, QString const &name, QString const &description);
    ~FlashGroup() override;

    QString const &getID() const { return m_id; }
    QString const &getName() const { return m_name; }
    QString const &getDescription() const { return m_description; }
    bool isEnabled() const { return m_enabled.load(); }
    void setEnabled(bool enabled) { m_enabled.store(enabled); }

    // A command already present stays once.
    void addCommand(FlashCommandPtr const &command);
    std::set<FlashCommandPtr> const &getCommands() const { return m_commands; }
    // Empty while the group is enabled, else a copy of its commands.
    std::set<FlashCommandPtr> getDisabledCommands() const;

    // Same id, texts and current state; no commands.
    QSharedPointer<FlashGroup> cloneWithoutCommandSet() const;

private:
    QString m_id;
    QString m_name;
    QString m_description;
    std::atomic<bool> m_enabled{true};
    std::set<FlashCommandPtr> m_commands; // ordered by address
};
