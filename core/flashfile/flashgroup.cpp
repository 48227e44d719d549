/*
 * Collects a group's commands and reports all of them as disabled while its flag is off.
 */
#include "core/flashfile/flashgroup.h"

FlashGroup::FlashGroup(QString const &id, QString const &name, QString const &description)
    : QObject(nullptr)
    , m_id(id)
    , m_name(name)
    , m_description(description)
{}

FlashGroup::~FlashGroup() = default;

void FlashGroup::addCommand(FlashCommandPtr const &command)
{
    if (command)
        m_commands.insert(command);
}

std::set<FlashCommandPtr> FlashGroup::getDisabledCommands() const
{
    // The flag is read once, so a concurrent switch yields the whole set or nothing.
    if (isEnabled())
        return {};
    return m_commands;
}

QSharedPointer<FlashGroup> FlashGroup::cloneWithoutCommandSet() const
{
    QSharedPointer<FlashGroup> copy(new FlashGroup(m_id, m_name, m_description));
    // New groups start enabled, so an off state must be carried over.
    copy->setEnabled(isEnabled());
    return copy;
}
