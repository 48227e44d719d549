/*
 * Sets up the station around two threads, runs it and takes it down again. The window and the
 * event loop stay on the calling thread, while the engine is built here and then moved to a worker
 * thread. The window's closing signal ends the loop; only then does stopEngine end the worker,
 * after which the objects can be destroyed one by one from this thread.
 */
#include "production/productionmain.h"

#include "app/program/brimwelltexts.h"
#include "core/commands/dravoflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/engine/qdevicemanager.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "production/flashtoolwindow.h"
#include "production/stationhooks.h"

#include <QApplication>
#include <QIcon>
#include <QThread>

#include <memory>

namespace {

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// A default-constructed QSettings finds its storage through the organization and application
// names, so changing them moves where such settings are looked up.
void setIdentity(QApplication &app)
{
    app.setApplicationName(QStringLiteral("Brimwell Production"));
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/icons/wyxprod.ico")));
    app.setOrganizationName(QStringLiteral("Tavix Corporation"));
    app.setOrganizationDomain(QStringLiteral("tavix.example"));
    app.setApplicationVersion(QStringLiteral(BRIMWELL_VERSION));
    app.setProperty("APP_BUILD_TIME", BrimwellTexts::buildTimeText());
    app.setProperty("APP_BUILD_TIMESTAMP", BrimwellTexts::buildTimestamp());
    app.setProperty("APP_ARCH", QStringLiteral("x86"));
}

} // namespace

QString brimwellproductionLib::getVersion()
{
    return QStringLiteral(BRIMWELL_VERSION);
}

namespace ProductionMain {

// The scan ends first, so that it brings in no further devices while the running flashes are being
// stopped. A null engine is accepted: then only the thread is ended.
void stopEngine(FlashManager *engine, QThread &engineThread)
{
    if (engine) {
        if (QDeviceManager *manager = engine->getDeviceManager()) {
            manager->stopScan();
            manager->waitForFinished();
        }
        if (engine->isDeviceFlashing())
            engine->do_stop_flash();
        engine->do_stop();
    }
    // quit only asks the loop to leave, so wait is needed to know that it has. It has no time
    // limit: work that blocks the engine thread holds up the exit here.
    engineThread.quit();
    engineThread.wait();
    // The finished flashes' statistics and result lines were posted to this
    // thread; they are counted and written before anything goes.
    QCoreApplication::sendPostedEvents();
}

} // namespace ProductionMain

int productionMain(int argc, char **argv)
{
    // Never deleted: a flash job that is still finishing may log at any time.
    MessageHandler::instance();
    auto usbPortMap = std::make_unique<UsbPortMap>();
    auto app = std::make_unique<QApplication>(argc, argv);
    setIdentity(*app);

    auto engineThread = std::make_unique<QThread>();
    engineThread->setObjectName(QStringLiteral("FlashManager"));
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread; hence the explicit delete at the end.
    auto *engine = new FlashManager();
    FMConst::glob_flash_manager = engine;
    engine->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
    engine->setDefaultDeviceManager(2000);

    // The window is built before the move, while the engine still belongs to this thread and its
    // own thread has not started.
    auto window = std::make_unique<FlashToolWindow>(engine);
    window->setManagerThread(engineThread.get());
    engine->moveToThread(engineThread.get());
    engineThread->start(QThread::InheritPriority);

    if (FMConst::applicationLogEnabled_)
        FMConst::startApplicationLog();
    log(LOGLEVEL::INFO,
        QCoreApplication::applicationName() + QStringLiteral(" V %1 (build on %2)")
                                                  .arg(QCoreApplication::applicationVersion(),
                                                       app->property("APP_BUILD_TIME").toString()));
    log(LOGLEVEL::INFO,
        QStringLiteral("Using Qt version: %1").arg(QString::fromLatin1(qVersion())));
    log(LOGLEVEL::INFO, QStringLiteral("Using %1 version: %2")
                            .arg(DravoFlashCommand::toolName(), DravoFlashCommand::toolVersion()));

    // The window's close ends the run; the engine is taken down after the
    // loop, never from inside it.
    QObject::connect(window.get(), &FlashToolWindow::closing, app.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);

    QCoreApplication::processEvents();
    log(LOGLEVEL::WARNING, QStringLiteral("Please select a flash file from 'File->Open' menu..."));

    window->setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ') +
                           QCoreApplication::applicationVersion());
    window->show();
    // The size is set before initAppStyle, which gives the log pane its first height in a window
    // already at 1024 by 768.
    window->resize(1024, 768);
    window->initAppStyle();
    if (QDeviceManager *manager = engine->getDeviceManager())
        manager->startScan();
    StationHooks::install(*window, *engine);

    // QCoreApplication::quit leaves the loop with code 0, so a normal close returns 0.
    const int code = app->exec();

    // The window still exists during this call, so the last statistics delivered in it can reach
    // the counters.
    ProductionMain::stopEngine(engine, *engineThread);
    StationHooks::release();
    // The window goes before the engine whose pointer it holds, and before the application object,
    // which widgets need until their end.
    window.reset();
    delete engine;
    engineThread.reset();
    app.reset();
    usbPortMap.reset();
    return code;
}
