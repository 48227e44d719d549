#include "core/engine/flashrunner.h"

#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <chrono>
#include <climits>
#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr quint64 kAllOnes32 = 0xffffffffu;

// Both all-ones values mean "no limit": flash files store the 64-bit one, older
// callers the 32-bit one. Everything else is a real duration; nothing is cut.
QDeadlineTimer deadlineFor(quint64 ms)
{
    if (ms == FlashRunner::NoTimeout || ms == kAllOnes32 || ms > quint64(LLONG_MAX / 2))
        return QDeadlineTimer(QDeadlineTimer::Forever);
    return QDeadlineTimer(qint64(ms));
}

// One wait on `condition` (the caller holds `locker`) that ends when woken or at
// the deadline. True when woken (or, rarely, spuriously: callers check again).
bool waitStep(std::unique_lock<std::mutex> &locker, std::condition_variable_any &condition,
              const QDeadlineTimer &deadline)
{
    if (deadline.isForever()) {
        condition.wait(locker);
        return true;
    }
    return condition.wait_until(locker, deadline.deadline<std::chrono::steady_clock>()) ==
           std::cv_status::no_timeout;
}

int pidfdOpen(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

bool pidfdKill(int fd)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0u) == 0;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

// A name from a flash file must not lead out of the folder.
QString plainFileName(const QString &name)
{
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')),
                               name.lastIndexOf(QLatin1Char('\\')));
    QString plain = name.mid(cut + 1);
    for (QChar &c : plain) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    if (plain.isEmpty() || plain == QLatin1String(".") || plain == QLatin1String(".."))
        plain = QStringLiteral("tmp");
    return plain;
}

} // namespace

FlashRunner::FlashRunner() = default;

FlashRunner::FlashRunner(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration)
    : m_device(device)
    , m_configuration(configuration)
{
}

FlashRunner::~FlashRunner()
{
    cancelRun(true);
    {
        std::lock_guard<std::mutex> locker(m_filesMutex);
        for (const QString &path : std::as_const(m_temporaryFiles))
            QFile::remove(path);
        m_temporaryFiles.clear();
    }
    m_configuration.reset();
    m_device.reset();
}

void FlashRunner::cancel()
{
    cancelRun(false);
}

void FlashRunner::cancelRun(bool fromDestructor)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        if (m_currentWait)
            m_currentWait->notify_all();
        killCurrentProgramLocked();
    }
    // Outside the mutex: the state change emits, and a receiver may ask this
    // runner whether it is cancelled. The device tests and sets in one step,
    // so a flash that ended meanwhile stays Idle. A dying runner is no longer
    // the current runner of a device that has moved on to another flash, and
    // must not mark that flash Busy.
    if (m_device)
        m_device->setBusyIfFlashing(fromDestructor ? this : nullptr);
}

bool FlashRunner::isCancelled() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_cancelled;
}

void FlashRunner::killCurrentProgramLocked()
{
    // Killed through its pid (pidfd when the kernel has it), never through
    // the QProcess, which belongs to the flash job's thread.
    if (m_programPidFd >= 0 && pidfdKill(m_programPidFd))
        return;
    if (m_programPid > 0)
        ::kill(pid_t(m_programPid), SIGKILL);
}

int FlashRunner::waitForCondition(std::condition_variable_any &condition, quint64 timeoutMs)
{
    std::unique_lock<std::mutex> locker(m_mutex);
    if (m_cancelled)
        return 1;
    const QDeadlineTimer deadline = deadlineFor(timeoutMs);
    m_currentWait = &condition;
    bool woken = false;
    while (!woken && !m_cancelled && !deadline.hasExpired())
        woken = waitStep(locker, condition, deadline);
    m_currentWait = nullptr;
    if (m_cancelled)
        return 1;
    return woken ? 0 : 2;
}

int FlashRunner::sleep(quint64 ms)
{
    // Nobody else knows this condition: only cancel() wakes it, and any other
    // wake-up just resumes the wait until the deadline.
    std::condition_variable_any privateCondition;
    std::unique_lock<std::mutex> locker(m_mutex);
    if (m_cancelled)
        return 1;
    const QDeadlineTimer deadline = deadlineFor(ms);
    m_currentWait = &privateCondition;
    while (!m_cancelled && !deadline.hasExpired())
        waitStep(locker, privateCondition, deadline);
    m_currentWait = nullptr;
    return m_cancelled ? 1 : 0;
}

int FlashRunner::runExternalProgram(QProcess &process, const QString &program,
                                    const QStringList &arguments, quint64 timeoutMs,
                                    QIODevice::OpenMode mode)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_cancelled)
            return 1;
    }
    bool finished = false;
    const QMetaObject::Connection onFinished =
        QObject::connect(&process, &QProcess::finished, &process, [&finished] { finished = true; },
                         Qt::DirectConnection);
    const QDeadlineTimer deadline = deadlineFor(timeoutMs);
    process.start(program, arguments, mode);
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (process.state() != QProcess::NotRunning) {
            m_programPid = process.processId();
            m_programPidFd = m_programPid > 0 ? pidfdOpen(m_programPid) : -1;
        }
        // A cancel that came after the check above found nothing to kill yet.
        if (m_cancelled)
            killCurrentProgramLocked();
    }

    while (!finished && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        const qint64 remaining = deadline.remainingTime(); // -1: no limit
        process.waitForFinished(remaining < 0 ? -1 : int(qMin<qint64>(remaining, INT_MAX)));
    }

    QObject::disconnect(onFinished);
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_programPidFd >= 0)
        ::close(m_programPidFd);
    m_programPidFd = -1;
    m_programPid = 0;
    if (m_cancelled)
        return 1;
    return finished ? 0 : 2;
}

void FlashRunner::setConfigurationProgression(quint64 done, quint64 total)
{
    {
        std::lock_guard<std::mutex> locker(m_progressMutex);
        m_configurationDone = done;
        m_configurationTotal = total;
    }
    emit progressionChanged(done, total);
}

void FlashRunner::setCommandProgression(quint64 done, quint64 total)
{
    quint64 configurationDone;
    quint64 configurationTotal;
    getProgress(configurationDone, configurationTotal);
    emit progressionChanged(configurationDone * total + done, configurationTotal * total);
}

void FlashRunner::setProgressionInfo(const QString &text)
{
    emit progressionInfoChanged(text);
}

void FlashRunner::getProgress(quint64 &done, quint64 &total) const
{
    std::lock_guard<std::mutex> locker(m_progressMutex);
    done = m_configurationDone;
    total = m_configurationTotal;
}

FlashConfigurationPtr FlashRunner::getConfiguration() const
{
    return m_configuration;
}

void FlashRunner::sendDisplayMessageBoxSignal(const QString &kind, const QString &text,
                                              bool *answer)
{
    emit displayMessageBox(kind, text, answer);
}

QString FlashRunner::getTemporaryFile(const QString &name)
{
    std::lock_guard<std::mutex> locker(m_filesMutex);
    if (const auto known = m_temporaryFiles.constFind(name); known != m_temporaryFiles.constEnd())
        return known.value();

    const QString folder = Utils::privateTempFolder(QStringLiteral("lfm-temp"));
    if (folder.isEmpty()) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::ERROR, QStringLiteral("Failed to create temp folder: ") +
                                 Utils::systemTempPath() + QStringLiteral("/lfm-temp/"));
        return QString();
    }
    QTemporaryFile file(folder + plainFileName(name));
    file.setAutoRemove(false);
    if (!file.open()) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::ERROR, QStringLiteral("Failed to create temp file: ") + file.fileName());
        return QString();
    }
    const QString path = file.fileName();
    file.close();
    MessageHandler::instance()->logMessage(
        LOGLEVEL::TRACE, QStringLiteral("Temporary file ") + path + QStringLiteral(" created"));
    m_temporaryFiles.insert(name, path);
    return path;
}
