// brimwell: the desktop program. Its window shows every phone plugged in and
// flashes them from a local flash file or archive; "--help" lists the switches
// and the exit codes in a dialog.
#include "app/program/brimwell.h"
#include "app/program/programentry.h"
#include "app/program/wyxerrorcode.h"
#include "app/services/hashmanager.h"
#include "app/settings/toolconst.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/flashmanagerapplication.h"
#include "core/runtime/loglevel.h"
#include "core/runtime/messagehandler.h"
#include "gui/window/commandlinetextdialog.h"
#include "gui/window/mainwindow.h"
#include "gui/window/mainwindowhost.h"

#include <QByteArray>
#include <QList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Without any of these the toolkit cannot show a window (and aborts when it
// is asked to make a windowed application object).
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void writeLine(std::FILE *stream, const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A hook for tests and pictures: with BRIMWELL_CLOSE_AFTER_MS set, the window
// is closed that long after it shows, as a user would close it; with
// BRIMWELL_GRAB_WINDOW also set, the window is saved there as a PNG first.
void armCloseHook(MainWindow *window)
{
    bool ok = false;
    const int delay = qEnvironmentVariableIntValue("BRIMWELL_CLOSE_AFTER_MS", &ok);
    if (!ok || !window)
        return;
    QTimer::singleShot(qMax(0, delay), window, [window] {
        const QString grab = qEnvironmentVariable("BRIMWELL_GRAB_WINDOW");
        if (!grab.isEmpty())
            window->grab().save(grab, "PNG");
        window->close();
    });
}

} // namespace

int main(int argc, char **argv)
{
    QList<QByteArray> rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    const bool cliRequested = rawArguments.mid(1).contains("--cli");

    ProgramEntry::applyDebugSwitches(QStringList(rawArguments.contains("--debuglog")
                                                     ? QStringLiteral("--debuglog")
                                                     : QString()));

    // Read before the application object exists: a headless one names its
    // platform in the environment.
    const bool display = hasDisplay();

    return ProgramEntry::runGuarded([&]() -> int {
        MessageHandler *hub = MessageHandler::instance();
        // Without a display there is no log pane, and the program ends before
        // it would show one: why it refuses what it was asked goes to standard
        // error, where the exit banner goes too.
        if (!display) {
            QObject::connect(
                hub, &MessageHandler::newLog, hub,
                [](LOGLEVEL level, const QString &, const QString &message) {
                    if (level <= LOGLEVEL::ERROR)
                        writeLine(stderr, getMessage(level, message.toLocal8Bit().toStdString()));
                },
                Qt::DirectConnection);
        }
        auto usbPortMap = std::make_unique<UsbPortMap>();
        // Without a display the answers that need no window are still given;
        // only a window needs one, so the check waits until a window is next.
        auto app = std::make_unique<FlashManagerApplication>(argc, argv, display);
        // After the application object: the hash manager's file watcher runs an
        // event loop in a thread of its own, which needs the application first.
        auto hashManager = std::make_unique<HashManager>();

        ProgramEntry::setApplicationIdentity();
        const QStringList arguments = QCoreApplication::arguments();
        ProgramEntry::applyDebugSwitches(arguments);

        const ProgramEntry::TextRequest request = ProgramEntry::textRequest(arguments);
        if (request.kind == ProgramEntry::TextRequest::MissingErrorCode) {
            hub->logMessage(LOGLEVEL::ERROR, QStringLiteral("Missing error code argument"));
            hashManager.reset();
            return cleanProgram(WyxErrorCode::CliMissingArguments, true);
        }
        if (cliRequested) {
            const QByteArray text =
                QStringLiteral("Brimwell V %1 %2 (build on %3) \n")
                    .arg(QCoreApplication::applicationVersion(),
                         app->property("APP_ARCH").toString(),
                         app->property("APP_BUILD_TIME").toString())
                    .toLocal8Bit() +
                "\"--cli\" option is not activated on Windows OS, use directly the "
                "brimwellcli.exe executable\n";
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
            hashManager.reset();
            return cleanProgram(WyxErrorCode::CliInvalidOptions, true);
        }
        if (!display) {
            writeLine(stderr, getMessage(LOGLEVEL::ERROR,
                                         "No display to show the window on: DISPLAY, "
                                         "WAYLAND_DISPLAY and QT_QPA_PLATFORM are all unset"));
            hashManager.reset();
            return cleanProgram(WyxErrorCode::InternalError, true);
        }
        if (request.kind == ProgramEntry::TextRequest::Text) {
            CommandLineTextDialog dialog(request.text, arguments);
            dialog.fit();
            dialog.exec();
            hashManager.reset();
            return cleanProgram(0, false);
        }

        auto program = std::make_unique<Brimwell>();
        auto host = std::make_unique<MainWindowHost>();
        MainWindowHost *windows = host.get();
        program->setDesktopHost(std::move(host));
        ToolConst::Init();
        ProgramEntry::applyLogLevelSwitches(rawArguments);
        const int result = program->init(app.get(), true);
        if (result == 0) {
            ProgramEntry::logInitialized();
            armCloseHook(windows->window());
            const int code = app->exec();
            std::signal(SIGABRT, SIG_IGN);
            qDebug("Deleting Brimwell");
            program.reset();
            qDebug("Deleting hash manager");
            hashManager.reset();
            app.reset();
            usbPortMap.reset();
            return cleanProgram(code, true);
        }
        qDebug("Deleting Brimwell");
        program.reset();
        qDebug("Deleting hash manager");
        hashManager.reset();
        return cleanProgram(result == 1 ? 0 : result, true);
    });
}
