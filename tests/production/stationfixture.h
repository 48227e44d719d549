#pragma once

// Shared by the production station's tests: the station built as the
// program builds it (engine in its own thread, device manager, window), flash
// files and archives, the option file, and the fake phones' world.

#include "core/engine/flashmanager.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/fmconst.h"
#include "production/flashtoolwindow.h"
#include "production/productionmain.h"
#include "production/settingsdialog.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QPair>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace StationTest {

inline QString home()
{
    return QDir::homePath();
}

inline QString optionFile()
{
    return SettingsDialog::defaultOptionName;
}

inline QString statsFile()
{
    return home() + QStringLiteral("/lotrix-stats.csv");
}

// The outside tool paths of every run: the fake adb and fastboot.
inline bool writeToolPaths(const QString &homeFolder)
{
    const QString flasher = homeFolder + QStringLiteral("/.flasher");
    QDir().mkpath(flasher);
    QSettings tools(flasher + QStringLiteral("/.externalTools.opt"), QSettings::IniFormat);
    tools.setValue(QStringLiteral("Tools/adb"), FakePhones::adbPath());
    tools.setValue(QStringLiteral("Tools/fastboot"), FakePhones::fastbootPath());
    tools.sync();
    return tools.status() == QSettings::NoError;
}

// Replaces the option file with exactly these keys (none: no file).
inline bool writeOptions(const QVariantMap &values)
{
    QFile::remove(optionFile());
    if (values.isEmpty())
        return true;
    QSettings options(optionFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        options.setValue(it.key(), it.value());
    options.sync();
    return options.status() == QSettings::NoError;
}

inline QVariant storedOption(const QString &key)
{
    QFile file(optionFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A private copy: QSettings caches a file by its size and time stamp.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.opt"));
    writeFile(copy, file.readAll());
    return QSettings(copy, QSettings::IniFormat).value(key);
}

inline QStringList storedKeys()
{
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.opt"));
    writeFile(copy, readFile(optionFile()));
    QStringList keys = QSettings(copy, QSettings::IniFormat).allKeys();
    keys.sort();
    return keys;
}

inline QString fastboot(const QString &args)
{
    return QStringLiteral("{\"tool\": \"fastboot\", \"args\": \"%1\", \"timeout\": 60000, "
                          "\"retry\": 1, \"description\": \"%1\", \"mandatory\": true}")
        .arg(args);
}

// A JSON flash file: configurations "id" -> start state (the first is the
// default), an "image" file parameter "boot.img", every command run by every
// configuration.
inline QByteArray flashJson(const QList<QPair<QString, QString>> &configurations,
                            const QStringList &commands)
{
    QByteArray text = "{\"build_info\": {\"build\": \"42\"},\n \"flash\": {\"version\": \"2.1\", "
                      "\"osplatform\": \"android\",\n  \"parameters\": {\"image\": {\"type\": "
                      "\"file\", \"name\": \"Boot\", \"value\": \"boot.img\", "
                      "\"description\": \"Boot image\"}},\n"
                      "  \"configurations\": {";
    for (int i = 0; i < configurations.size(); ++i) {
        text += QStringLiteral("%1\"%2\": {\"name\": \"%2\", \"startState\": \"%3\"%4}")
                    .arg(i ? QStringLiteral(", ") : QString(), configurations[i].first,
                         configurations[i].second,
                         i == 0 ? QStringLiteral(", \"default\": true") : QString())
                    .toUtf8();
    }
    text += "},\n  \"commands\": [" + commands.join(QStringLiteral(",\n")).toUtf8() + "]}}\n";
    return text;
}

// Flashes a phone in fastboot and leaves it there.
inline QByteArray posFlashFile(const QString &name = QStringLiteral("android"))
{
    return flashJson(
        {{name, QStringLiteral("pos")}},
        {fastboot(QStringLiteral("erase cache")), fastboot(QStringLiteral("flash boot ${image}"))});
}

inline QByteArray mosFlashFile()
{
    return flashJson({{QStringLiteral("android"), QStringLiteral("mos")}},
                     {fastboot(QStringLiteral("erase cache"))});
}

// A zip of the entries (name -> bytes), made with 7z as the station reads it.
inline bool makeZip(const QString &zip, const QList<QPair<QString, QByteArray>> &entries)
{
    QTemporaryDir stage;
    QStringList names;
    for (const auto &entry : entries) {
        if (!writeFile(stage.filePath(entry.first), entry.second))
            return false;
        names << entry.first;
    }
    QFile::remove(zip);
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(stage.path());
    sevenZip.start(QStringLiteral("7z"), QStringList{"a", "-tzip", zip} + names);
    return sevenZip.waitForFinished(30000) && sevenZip.exitStatus() == QProcess::NormalExit &&
           sevenZip.exitCode() == 0;
}

// The station as productionMain builds it, without the event loop of its own:
// the test's loop runs it. The scan runs every `scanMs`.
class Station final
{
public:
    explicit Station(int scanMs = 100)
    {
        thread = std::make_unique<QThread>();
        engine = new FlashManager();
        FMConst::glob_flash_manager = engine;
        engine->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
        engine->setDefaultDeviceManager(scanMs);
        window = std::make_unique<FlashToolWindow>(engine);
        window->setManagerThread(thread.get());
        engine->moveToThread(thread.get());
        thread->start();
    }
    ~Station()
    {
        ProductionMain::stopEngine(engine, *thread);
        window.reset();
        delete engine;
    }
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    void startScan() { engine->getDeviceManager()->startScan(); }

    template<typename T>
    T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    std::unique_ptr<QThread> thread;
    FlashManager *engine = nullptr;
    std::unique_ptr<FlashToolWindow> window;
};

} // namespace StationTest
