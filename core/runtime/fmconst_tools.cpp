// Outside program paths: the registry instance, the defaults beside the running
// program and the preparation of the outside tool paths file.
#include "core/commands/adbflashcommand.h"
#include "core/commands/externaltoolmanager.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/runtime/fmconst.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

ExternalToolManager FMConst::ms_kExternalToolsManager;

namespace {

// A plain name is what QProcess looks up in PATH; anything with a separator is
// a path of its own.
bool isPlainName(const QString &path)
{
    return !path.contains(QLatin1Char('/')) && !path.contains(QDir::separator());
}

// The program beside the running one when it is there, else the plain name.
QString &defaultProgram(QString &member, const char *name)
{
    const QString plain = QLatin1String(name);
    const QString folder =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QFileInfo beside(QDir(folder).absoluteFilePath(plain));
    if (!folder.isEmpty() && beside.isFile() && beside.isExecutable())
        member = QDir::toNativeSeparators(beside.absoluteFilePath());
    else
        member = plain;
    return member;
}

// The repair test: a configured file that exists, or a plain name that PATH
// resolves. A plain name must never count as missing merely because no file
// of that name sits in the working folder.
bool programExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (isPlainName(path))
        return !QStandardPaths::findExecutable(path).isEmpty();
    return QFileInfo::exists(path);
}

void prepareToolKey(QSettings &settings, const QString &key, const QString &legacyKey,
                    const QString &defaultPath)
{
    if (!settings.contains(key)) {
        QString path;
        if (settings.contains(legacyKey))
            path = settings.value(legacyKey).toString();
        if (path.isEmpty())
            path = defaultPath;
        settings.setValue(key, path);
    }
    if (!programExists(settings.value(key).toString()))
        settings.setValue(key, defaultPath);
}

} // namespace

ExternalToolManager *FMConst::getExternalToolManager()
{
    return &ms_kExternalToolsManager;
}

QString FMConst::getTool(const QString &toolId)
{
    return ms_kExternalToolsManager.getTool(toolId);
}

bool FMConst::isRunnableProgram(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (isPlainName(path))
        return !QStandardPaths::findExecutable(path).isEmpty();
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

bool FMConst::setTool(const QString &toolId, const QString &path)
{
    if (isRunnableProgram(path)) {
        ms_kExternalToolsManager.setTool(toolId, path);
        ms_kExternalToolsManager.registerTools();
        return true;
    }
    if (toolId == AdbFlashCommand::toolId())
        ms_kExternalToolsManager.setTool(toolId, defaultAdbCmd());
    else if (toolId == FastbootFlashCommand::toolId())
        ms_kExternalToolsManager.setTool(toolId, defaultFastbootCmd());
    return false;
}

QString &FMConst::defaultAdbCmd()
{
    return defaultProgram(defaultADBCmd_, "adb");
}

QString &FMConst::defaultFastbootCmd()
{
    return defaultProgram(defaultFastbootCmd_, "fastboot");
}

QString &FMConst::defaultDldrCmd()
{
    return defaultProgram(defaultDldrCmd_, "dldr");
}

QString &FMConst::defaultFlsDownloaderCmd()
{
    return defaultProgram(defaultFlsDownloaderCmd_, "Vantrell");
}

void FMConst::initExternalTools(const QString &settingsFile)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    prepareToolKey(settings, QStringLiteral("Tools/") + AdbFlashCommand::toolId(), KEY_ADB,
                   defaultAdbCmd());
    prepareToolKey(settings, QStringLiteral("Tools/") + FastbootFlashCommand::toolId(),
                   KEY_FASTBOOT, defaultFastbootCmd());
    ms_kExternalToolsManager.loadFile(settings);
    // A file that cannot be written loses only the repair, which the next
    // start makes again; the registry has the repaired values either way.
    settings.sync();
}
