/*
 * Keeps a map from tool id to program path behind a read-write lock, carries it to and from an INI
 * group, and keeps the command factory table in step with it. Loading merges each stored key into
 * the map and then registers the user tools, while saving writes from a snapshot. A path set on
 * its own does not make a new id usable as a command until the tools are registered. The lock
 * covers map access alone and is not held during settings or factory calls.
 */
#include "core/commands/externaltoolmanager.h"

#include "core/commands/adbflashcommand.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/commands/flashcommand.h"
#include "core/commands/popupflashcommand.h"
#include "core/commands/shellflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/commands/waitfordeviceflashcommand.h"
#include "core/runtime/messagehandler.h"

#include <QSettings>

#include <mutex>

namespace {

const QString kToolsGroup = QStringLiteral("Tools");

} // namespace

ExternalToolManager::ExternalToolManager() = default;

ExternalToolManager::~ExternalToolManager() = default;

QMap<QString, QString> ExternalToolManager::getTools() const
{
    std::shared_lock<std::shared_mutex> locker(m_lock);
    return m_tools;
}

// The downloader kind is built apart from these; its id is spelled out.
const QSet<QString> ExternalToolManager::ms_kInternalTools{
    QStringLiteral("dravoDownloader"), WaitForDeviceFlashCommand::toolId(),
    SleepFlashCommand::toolId(),       PopupFlashCommand::toolId(),
    FastbootFlashCommand::toolId(),    AdbFlashCommand::toolId(),
};

const QSet<QString> &ExternalToolManager::getInternalTools()
{
    return ms_kInternalTools;
}

QString ExternalToolManager::getTool(const QString &id) const
{
    std::shared_lock<std::shared_mutex> locker(m_lock);
    // Null can also mean a registered id whose stored path is null, so it does not prove the id is
    // absent.
    return m_tools.value(id);
}

QMap<QString, QString> ExternalToolManager::getExternalTools() const
{
    QMap<QString, QString> tools = getTools();
    for (const QString &id : getInternalTools())
        tools.remove(id);
    return tools;
}

void ExternalToolManager::setTool(const QString &id, const QString &path)
{
    std::unique_lock<std::shared_mutex> locker(m_lock);
    m_tools.insert(id, path);
}

void ExternalToolManager::removeTool(const QString &id)
{
    // Carries the result out of the locked block, so the factory table is changed after the lock
    // is released.
    bool removed = false;
    {
        std::unique_lock<std::shared_mutex> locker(m_lock);
        removed = m_tools.remove(id) > 0;
    }
    if (removed && !getInternalTools().contains(id))
        FlashCommand::removeCommandFactory(id.toUtf8().constData());
}

void ExternalToolManager::registerTools() const
{
    for (const QString &id : getExternalTools().keys()) {
        // Holds the bytes that both calls below point into.
        const QByteArray key = id.toUtf8();
        // Removing first makes the shell creator the one that stays.
        FlashCommand::removeCommandFactory(key.constData());
        FlashCommand::addCommandFactory(key.constData(), &ShellFlashCommand::createShellCommand);
    }
}

void ExternalToolManager::loadFile(QSettings &settings)
{
    settings.beginGroup(kToolsGroup);
    const QStringList ids = settings.childKeys();
    for (const QString &id : ids) {
        const QVariant value = settings.value(id);
        // QSettings reads an unquoted INI value with a comma, such as a,b, as a string list; such
        // an id is still registered, but with a null path.
        setTool(id, value.typeId() == QMetaType::QString ? value.toString() : QString());
    }
    registerTools();
    settings.endGroup();
}

void ExternalToolManager::saveFile(QSettings &settings) const
{
    const QMap<QString, QString> tools = getTools();
    settings.beginGroup(kToolsGroup);
    // Clears the open group first; otherwise an id removed from the map would return at the next
    // load.
    settings.remove(QString());
    for (auto it = tools.constBegin(); it != tools.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
}

void ExternalToolManager::loadFile(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    loadFile(settings);
}

bool ExternalToolManager::saveFile(const QString &path) const
{
    QSettings settings(path, QSettings::IniFormat);
    saveFile(settings);
    // Forces the write now, so that the status below reflects it; the destructor would write too
    // late for the check.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::ERROR, QStringLiteral("Cannot save the outside tool paths to ") + path);
        return false;
    }
    return true;
}
