// brimwellcli: flashes one phone per run from a terminal; the exit code is the
// outcome of that flash (see "--help" for the options and the codes).
#include "app/program/brimwell.h"
#include "app/services/hashmanager.h"
#include "app/program/programentry.h"
#include "app/settings/toolconst.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/flashmanagerapplication.h"
#include "core/runtime/messagehandler.h"

#include <QByteArray>
#include <QList>

#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // The "-l" switches are read from the arguments as given, before the
    // application object takes out the ones it knows.
    QList<QByteArray> rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);

    // Until the application's own argument list can be read, the raw one
    // decides whether the toolkit's messages (from its start-up too) are logged.
    ProgramEntry::applyDebugSwitches(QStringList(rawArguments.contains("--debuglog")
                                                     ? QStringLiteral("--debuglog")
                                                     : QString()));

    return ProgramEntry::runGuarded([&]() -> int {
        // The console echoes every log line to standard output.
        MessageHandler::instance()->setShell(true);
        auto usbPortMap = std::make_unique<UsbPortMap>();
        // Headless: without QT_QPA_PLATFORM the offscreen platform is used.
        auto app = std::make_unique<FlashManagerApplication>(argc, argv, false);
        // After the application object: the hash manager's file watcher runs an
        // event loop in a thread of its own, which needs the application first.
        auto hashManager = std::make_unique<HashManager>();

        ProgramEntry::setApplicationIdentity();
        const QStringList arguments = QCoreApplication::arguments();
        ProgramEntry::applyDebugSwitches(arguments);

        const ProgramEntry::TextRequest request = ProgramEntry::textRequest(arguments);
        if (request.kind == ProgramEntry::TextRequest::MissingErrorCode) {
            MessageHandler::instance()->logMessage(LOGLEVEL::ERROR,
                                                   QStringLiteral("Missing error code argument"));
            hashManager.reset();
            return cleanProgram(12, true);
        }
        if (request.kind == ProgramEntry::TextRequest::Text) {
            const QByteArray text = request.text.toLocal8Bit() + '\n';
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
            hashManager.reset();
            return cleanProgram(0, false);
        }

        auto program = std::make_unique<Brimwell>();
        ToolConst::Init();
        ProgramEntry::applyLogLevelSwitches(rawArguments);
        const int result = program->init(app.get(), false);
        if (result == 0) {
            ProgramEntry::logInitialized();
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
