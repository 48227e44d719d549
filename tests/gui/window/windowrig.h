#pragma once

// The main window bound to an engine that lives in a thread of its own and
// scans fake phones on a fake USB tree, torn down in the program's order:
// the scan and the flashes stop, the engine thread ends, then the window goes
// and deletes the engine it was given.
//
//     WindowRig rig;                       // window shown, engine scanning
//     rig.phones.addPhone("R1", "mos", "1-1");
//     FlashDevicePtr device = rig.waitForTile("R1");
//     rig.loadFlashFile(path);             // the flash page's configuration

#include "app/program/programentry.h"
#include "app/settings/toolconst.h"
#include "core/engine/flashmanager.h"
#include "core/runtime/fmconst.h"
#include "gui/pages/flashbasicwidget.h"
#include "gui/window/mainwindow.h"
#include "gui/device/qphonewidget.h"
#include "gui/widgets/startstoppushbutton.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

// A JSON flash file: one configuration "cfg" starting in `startState`, the
// given command objects.
inline QByteArray windowFlashJson(const QString &startState, const QStringList &commands,
                                  const QString &name = QStringLiteral("Flash all"))
{
    return QStringLiteral("{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\",\n"
                          "  \"configurations\": {\"cfg\": {\"name\": \"%1\", \"startState\": "
                          "\"%2\", \"default\": true}},\n  \"commands\": [%3]}}\n")
        .arg(name, startState, commands.join(QStringLiteral(",\n")))
        .toUtf8();
}

inline QString sleepJson(int ms)
{
    return QStringLiteral("{\"tool\": \"sleep\", \"duration\": %1, \"description\": \"wait\"}")
        .arg(ms);
}

inline QString adbJson(const QString &args)
{
    return QStringLiteral("{\"tool\": \"adb\", \"args\": \"%1\", \"timeout\": 60000, "
                          "\"retry\": 1, \"description\": \"%1\", \"mandatory\": true}")
        .arg(args);
}

class WindowRig final
{
public:
    // `scanPeriodMs` 0: no device manager scan (devices are handed over by
    // the test).
    explicit WindowRig(int scanPeriodMs = 100)
        : phones(world, sysfs)
    {
        sysfs.setRootForProcess();
        phones.follow();
        engine = new FlashManager();
        engine->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
        if (scanPeriodMs > 0)
            engine->setDefaultDeviceManager(scanPeriodMs);
        events = std::make_unique<EngineEvents>(engine);
        engine->moveToThread(&thread);
        syncer.moveToThread(&thread);
        thread.start();
        FMConst::glob_flash_manager = engine;

        window = std::make_unique<MainWindow>();
        window->setFlashManager(engine);
        QObject::connect(engine, &FlashManager::displayMessageBox, window.get(),
                         &MainWindow::displayMessageBox, Qt::BlockingQueuedConnection);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        if (QDeviceManager *manager = engine->getDeviceManager())
            manager->startScan();
        // The first turn of the event loop makes the flash page current.
        (void)QTest::qWaitFor([this] { return flashPage()->isVisible(); }, 5000);
    }

    ~WindowRig() { tearDown(); }
    WindowRig(const WindowRig &) = delete;
    WindowRig &operator=(const WindowRig &) = delete;

    // The program's order; idempotent.
    void tearDown()
    {
        if (!window)
            return;
        if (QDeviceManager *manager = engine->getDeviceManager()) {
            manager->stopScan();
            manager->waitForFinished();
        }
        QObject::disconnect(engine, nullptr, nullptr, nullptr);
        engine->do_stop_flash();
        engine->do_stop();
        syncer.sync();
        thread.quit();
        thread.wait();
        events.reset();
        window.reset(); // deletes the engine
        engine = nullptr;
        FMConst::glob_flash_manager = nullptr;
    }

    FlashBasicWidget *flashPage() const
    {
        return window->findChild<FlashBasicWidget *>(QStringLiteral("widgetFlashBasic"));
    }
    StartStopPushButton *startButton() const
    {
        return window->findChild<StartStopPushButton *>(QStringLiteral("startFlashingMain"));
    }
    QCheckBox *onDemandBox() const
    {
        return window->findChild<QCheckBox *>(QStringLiteral("useOnDemandMode"));
    }
    StartStopPushButton *tileButton(int tile) const
    {
        return window->tiles().at(tile)->findChild<StartStopPushButton *>(
            QStringLiteral("pushButton_startStop"));
    }
    QString tileBarStyle(int tile) const
    {
        QWidget *bar = window->tiles().at(tile)->findChild<QWidget *>(QStringLiteral("progressBar"));
        return bar ? bar->styleSheet() : QString();
    }

    // Loads a flash file into the flash page and waits until it offers it.
    bool loadFlashFile(const QString &path)
    {
        flashPage()->loadLocalFile(path);
        return QTest::qWaitFor([this] { return bool(flashPage()->getCurrentFlashFile()); }, 10000);
    }

    // The tile index that holds the device with this Android or SoC serial
    // and shows it; -1 when none does within the time.
    int waitForTile(const QString &serial, int timeoutMs = 20000) const
    {
        int found = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = 0; i < window->tiles().size(); ++i) {
                    QPhoneWidget *tile = window->tiles().at(i);
                    if (tile->isVisible() && !tile->isDisconnected() &&
                        (tile->getAndroidSerial() == serial || tile->getSocSerial() == serial)) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    FakePhones world;
    FakeSysfs sysfs;
    FakeUsbPhones phones;
    QThread thread;
    FlashManager *engine = nullptr;
    EngineSync syncer;
    std::unique_ptr<EngineEvents> events;
    std::unique_ptr<MainWindow> window;
};

// Once per test program: the identity, the fake tools, a quick OS wait.
inline void prepareWindowTests()
{
    ProgramEntry::setApplicationIdentity();
    ToolConst::Init();
    FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath());
    FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath());
    FMConst::OS_NO_ENUM = 30;
}
