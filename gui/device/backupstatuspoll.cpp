/*
 * Waits for a phone's backup property to leave "running" by reading it over adb from a single-shot
 * timer. start() arms the timer, and each timeout reads once and then either emits finished() or
 * arms the timer again. The interval and the cap are shared by all objects, while the device and
 * the clock belong to one wait. The static helpers work without a running wait.
 */
#include "gui/device/backupstatuspoll.h"

#include "core/runtime/flashutils.h"
#include "core/runtime/messagehandler.h"

namespace {

int s_intervalMs = 2000;
qint64 s_limitMs = 30 * 60 * 1000;

const QString kStatusProperty = QStringLiteral("sys.backup_status");

} // namespace

BackupStatusPoll::BackupStatusPoll(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BackupStatusPoll::readOnce);
}

void BackupStatusPoll::start(const FlashDevicePtr &device, bool logReadings)
{
    // A start() during a wait replaces it: device, clock and timer begin anew, so a single
    // finished() follows.
    m_device = device;
    m_log = logReadings;
    m_elapsed.start();
    m_timer.start(s_intervalMs);
}

void BackupStatusPoll::stop()
{
    m_timer.stop();
}

void BackupStatusPoll::setTiming(int intervalMs, qint64 limitMs)
{
    s_intervalMs = intervalMs;
    s_limitMs = limitMs;
}

int BackupStatusPoll::intervalMs()
{
    return s_intervalMs;
}

qint64 BackupStatusPoll::limitMs()
{
    return s_limitMs;
}

void BackupStatusPoll::readOnce()
{
    const QString status = readStatus(m_device, 10000, m_log);
    if (status != QLatin1String("running")) {
        emit finished(status, false);
        return;
    }
    // The cap is tested only after a reading that still says "running", so a final status that
    // arrives past the limit is still reported as a normal end.
    if (m_elapsed.elapsed() >= s_limitMs) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::WARNING, m_device,
            QStringLiteral("The device still reports a running backup after %1 s; giving up")
                .arg(m_elapsed.elapsed() / 1000));
        emit finished(status, true);
        return;
    }
    // Single shot, restarted after the reading: a slow reading never queues a
    // second one behind it.
    m_timer.start(s_intervalMs);
}

QString BackupStatusPoll::readStatus(const FlashDevicePtr &device, int timeoutMs, bool log)
{
    QString output;
    FlashUtils::executeAdbCmd(device, {QStringLiteral("shell"), QStringLiteral("getprop"), kStatusProperty},
                              timeoutMs, log, nullptr, output);
    return output.trimmed().toLower();
}

bool BackupStatusPoll::probe(const FlashDevicePtr &device, int timeoutMs)
{
    QString output;
    FlashUtils::executeAdbCmd(device,
                              {QStringLiteral("shell"), QStringLiteral("setprop"), kStatusProperty,
                               QStringLiteral("done")},
                              timeoutMs, false, nullptr, output);
    // The outcome of the write is dropped and only the value read back decides; a failed read
    // gives an empty string and so false.
    return readStatus(device, timeoutMs, false) == QLatin1String("done");
}

bool BackupStatusPoll::checkDevice(const FlashDevicePtr &device)
{
    if (device && !device->getAndroidSerial().isEmpty())
        return true;
    MessageHandler::instance()->logMessage(LOGLEVEL::WARNING, QStringLiteral("Invalid device"));
    return false;
}

QString BackupStatusPoll::commandText(const QString &program, const QStringList &args)
{
    QStringList words{QLatin1Char('"') + program + QLatin1Char('"')};
    for (const QString &arg : args) {
        // An empty argument is quoted too, or it would vanish from the joined line. For example,
        // the words pull and /tmp/my data become pull "/tmp/my data".
        if (arg.isEmpty() || arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('"')))
            words << QLatin1Char('"') + arg + QLatin1Char('"');
        else
            words << arg;
    }
    return words.join(QLatin1Char(' '));
}
