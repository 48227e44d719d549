#include "core/commands/qapkthread.h"

#include "core/commands/adbflashcommand.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QProcess>

QAPKThread::QAPKThread(QString serial, QList<QString> apks, QList<QString> datas,
                       QList<QString> dataDests)
    : QThread(nullptr)
    , m_serial(std::move(serial))
    , m_apks(std::move(apks))
    , m_datas(std::move(datas))
    , m_dataDests(std::move(dataDests))
{}

QAPKThread::~QAPKThread()
{
    QProcess *process = m_process.exchange(nullptr);
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(-1);
    }
    delete process;
}

void QAPKThread::stop()
{
    m_stop = true;
    QProcess *process = m_process.load();
    if (process && process->state() != QProcess::NotRunning)
        process->kill();
}

void QAPKThread::run()
{
    if (m_stop)
        return;
    // adb would take the next argument ("install", "push") for the serial, or
    // pick whichever phone it finds.
    if (m_serial.isEmpty()) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::ERROR,
            QStringLiteral("Cannot install or push: the device has no serial, nothing is run"));
        return;
    }
    for (const QString &apk : std::as_const(m_apks))
        executeCmd({QStringLiteral("-s"), m_serial, QStringLiteral("install"), apk});
    if (m_datas.size() == m_dataDests.size()) {
        for (qsizetype i = 0; i < m_datas.size(); ++i)
            executeCmd({QStringLiteral("-s"), m_serial, QStringLiteral("push"), m_datas.at(i),
                        m_dataDests.at(i)});
    }
    // The owner deletes the process with this object, in its own thread.
    if (QProcess *process = m_process.load())
        process->moveToThread(thread());
}

void QAPKThread::executeCmd(QStringList args)
{
    if (m_stop)
        return;
    MessageHandler *const log = MessageHandler::instance();
    const QString program = FMConst::getTool(AdbFlashCommand::toolId());

    // The log shows the file paths in quotes; the program gets each argument
    // whole, blanks included, and nothing is ever split again.
    QString command = QLatin1Char('"') + program + QLatin1Char('"');
    for (qsizetype i = 0; i < args.size(); ++i)
        command += i >= 3 ? QStringLiteral(" \"") + args.at(i) + QLatin1Char('"')
                          : QLatin1Char(' ') + args.at(i);

    QProcess *process = m_process.load();
    if (!process) {
        process = new QProcess;
        m_process.store(process);
    }
    log->logMessage(LOGLEVEL::INFO,
                    QStringLiteral("Executing ") + command + QStringLiteral(" ..."));
    // A stop that came while the line above was written: the step was not
    // started yet, so it is skipped.
    if (m_stop)
        return;
    process->start(program, args, QIODevice::ReadWrite);
    // A stop that came between the check above and the start found nothing
    // running to kill; without this the step would run to its end, and one
    // that hangs would keep the owner waiting for good.
    if (m_stop)
        process->kill();
    if (!process->waitForFinished(-1) && process->state() == QProcess::NotRunning &&
        process->error() == QProcess::FailedToStart) {
        log->logMessage(LOGLEVEL::ERROR, QStringLiteral("Executing ") + command +
                                             QStringLiteral(" failed: adb could not be started (") +
                                             process->errorString() + QLatin1Char(')'));
        return;
    }

    auto untilNul = [](const QByteArray &bytes) {
        const qsizetype nul = bytes.indexOf('\0');
        return QString::fromLocal8Bit(nul < 0 ? bytes : bytes.left(nul)).trimmed();
    };
    const QString error = untilNul(process->readAllStandardError());
    const QString output = untilNul(process->readAllStandardOutput());
    if (process->exitStatus() != QProcess::NormalExit) {
        log->logMessage(LOGLEVEL::ERROR, QStringLiteral("Executing ") + command +
                                             QStringLiteral(": adb ended abnormally"));
    } else if (error.contains(QLatin1String("failed"), Qt::CaseInsensitive) ||
               error.contains(QLatin1String("error"), Qt::CaseInsensitive)) {
        log->logMessage(LOGLEVEL::ERROR,
                        QStringLiteral("Executing ") + command + QLatin1Char(':') + error);
    } else if (process->exitCode() != 0) {
        // adb may tell why on either stream, or on none.
        const QString reason = !error.isEmpty() ? error : output;
        log->logMessage(LOGLEVEL::ERROR,
                        QStringLiteral("Executing ") + command +
                            QStringLiteral(": failed with exit code ") +
                            QString::number(process->exitCode()) +
                            (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    } else if (error.isEmpty()) {
        log->logMessage(LOGLEVEL::INFO,
                        QStringLiteral("Executing ") + command + QStringLiteral(" OK "));
    } else {
        log->logMessage(LOGLEVEL::INFO, QStringLiteral("Executing ") + command +
                                            QStringLiteral("at ") + error + QStringLiteral(" OK "));
    }
}
