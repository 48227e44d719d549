#include "core/runtime/hostfunctions.h"

#include "core/runtime/guardedvalue.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/pingoutput.h"

#include <QDebug>
#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// More than this many running pings and no new one starts.
constexpr std::size_t kMaxRunningPings = 20;
// What a ping may take beyond its echo requests and its reply wait before it
// is stopped.
constexpr qint64 kPingGraceMs = 2000;
// iputils' own reply wait when none is given.
constexpr qint64 kPingDefaultReplyWaitMs = 10000;

GuardedValue<QString> g_pingProgram{QStringLiteral("ping")};

void logLine(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

int clampedMs(qint64 ms)
{
    return int(qBound<qint64>(1, ms, qint64(std::numeric_limits<int>::max())));
}

// The reply wait for "-W", in seconds with a fraction ("0.250"); iputils reads
// the dot whatever the locale says.
QString replyWaitSeconds(unsigned long long timeoutMs)
{
    const unsigned long long ms = qBound<unsigned long long>(1, timeoutMs, 2147483647ULL);
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

qint64 pingLifetimeMs(int count, qint64 replyWaitMs)
{
    return qint64(qMax(count, 1)) * 1000 + replyWaitMs + kPingGraceMs;
}

// Says once per program, not once per scan pass, that it cannot be started.
void warnNotStarted(const QString &program, const QString &reason)
{
    static std::mutex lock;
    static QSet<QString> warned;
    {
        std::lock_guard<std::mutex> locker(lock);
        if (warned.contains(program)) {
            return;
        }
        warned.insert(program);
    }
    logLine(LOGLEVEL::WARNING,
            QStringLiteral("Cannot start the ping program %1: %2").arg(program, reason));
}

bool refusedHost(const QString &host)
{
    if (!host.startsWith(QLatin1Char('-')))
        return false;
    logLine(LOGLEVEL::WARNING, QStringLiteral("Not pinging \"%1\": not a host name").arg(host));
    return true;
}

// One ping program and what is known of its run. `element` is what the caller
// gets back for it (a host, or the URL the host was taken from).
class PingRun final
{
public:
    PingRun(const QString &element, QEventLoop &loop, qint64 lifetimeMs)
        : m_element(element)
    {
        // Every end, a failed start included, wakes the waiting loop. All of it
        // happens in the calling thread, so a wake-up that comes while the loop
        // is not running is never lost: the caller looks at the processes
        // before it runs the loop again.
        QObject::connect(&m_process, &QProcess::finished, &loop, [&loop] { loop.quit(); });
        QObject::connect(&m_process, &QProcess::errorOccurred, &loop,
                         [this, &loop](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart)
                                 warnNotStarted(m_process.program(), m_process.errorString());
                             loop.quit();
                         });
        QObject::connect(&m_process, &QProcess::started, &loop, [this] { m_started = true; });
        m_watchdog.setSingleShot(true);
        // A coarse timer may fire 5 % early and cut a ping inside its limit.
        m_watchdog.setTimerType(Qt::PreciseTimer);
        m_watchdog.setInterval(clampedMs(lifetimeMs));
        QObject::connect(&m_watchdog, &QTimer::timeout, &loop, [this] {
            logLine(LOGLEVEL::DEBUG,
                    QStringLiteral("Ping of %1 did not end in time and was stopped").arg(m_element));
            m_process.kill();
        });
    }

    // A ping still running is stopped here; its last signals wake nobody.
    ~PingRun()
    {
        m_watchdog.stop();
        m_process.disconnect();
    }

    PingRun(const PingRun &) = delete;
    PingRun &operator=(const PingRun &) = delete;

    void start(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments, QIODevice::ReadOnly);
        m_watchdog.start();
    }

    const QString &element() const { return m_element; }
    QProcess &process() { return m_process; }
    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    // A program that never started reads exit code 0: only a run that really
    // took place and ended by itself with 0 is an answer.
    bool endedWithZero() const
    {
        return m_started && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }
    QString output() { return QString::fromLocal8Bit(m_process.readAllStandardOutput()); }

private:
    QString m_element;
    QProcess m_process;
    QTimer m_watchdog;
    bool m_started = false;
};

using PingRuns = std::vector<std::unique_ptr<PingRun>>;

// Hands every ended run to `judge` (in list order) and removes it.
void collectEnded(PingRuns &running, const std::function<void(PingRun &)> &judge)
{
    for (auto it = running.begin(); it != running.end();) {
        if (!(*it)->ended()) {
            ++it;
            continue;
        }
        judge(**it);
        it = running.erase(it);
    }
}

// Runs the loop until every run has ended, or `done` says to stop.
void waitForAll(QEventLoop &loop, PingRuns &running, const std::function<void(PingRun &)> &judge,
                const std::function<bool()> &done = {})
{
    collectEnded(running, judge);
    while (!running.empty() && !(done && done())) {
        loop.exec();
        collectEnded(running, judge);
    }
}

// The fastest-host search of getFastestHost_3 and getFastestHost.
QString fastestHost(const QStringList &urls, int count, bool strict)
{
    if (urls.isEmpty()) {
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Utils::getFastestHost(): Empty host list"));
        return QString();
    }
    const QString program = HostFunctions::pingProgram();
    const qint64 limitMs = qint64(qMax(count, 0) + 1) * 1000;
    QEventLoop loop;
    // The strict search stops every ping still running (count + 1) s after the
    // last one started; the other one only has each ping's own limit.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    PingRuns running;
    for (const QString &url : urls) {
        const QString host = QUrl(url).host();
        if (refusedHost(host))
            continue;
        const QStringList arguments = {QStringLiteral("-c"), QString::number(count), host};
        auto run = std::make_unique<PingRun>(
            url, loop, strict ? limitMs + kPingGraceMs : pingLifetimeMs(count, kPingDefaultReplyWaitMs));
        // Tied to the process, so that a run already collected is not reached.
        if (strict)
            QObject::connect(&deadline, &QTimer::timeout, &run->process(), &QProcess::kill);
        run->start(program, arguments);
        if (strict) {
            run->process().waitForStarted(-1);
            logLine(LOGLEVEL::TRACE, QStringLiteral("Ping command started with args: ")
                                         + arguments.join(QLatin1Char(' ')));
        }
        running.push_back(std::move(run));
    }
    if (strict)
        deadline.start(clampedMs(limitMs));

    QString fastest = urls.first();
    float best = std::numeric_limits<float>::max();
    waitForAll(loop, running, [&](PingRun &run) {
        if (strict && !run.endedWithZero())
            return;
        const QString output = run.output();
        if (strict)
            qDebug() << "Ping result of host" << run.element() << ":" << output;
        float value = 0;
        if (!PingOutput::minimumRoundTrip(output, &value))
            return;
        if (strict)
            logLine(LOGLEVEL::TRACE, QStringLiteral("Ping value host \"%1\": %2")
                                         .arg(run.element(), QString::number(value, 'g', 6)));
        // A tie keeps the one that ended first.
        if (value < best) {
            best = value;
            fastest = run.element();
        }
    });
    return fastest;
}

} // namespace

QString HostFunctions::pingProgram()
{
    return g_pingProgram;
}

void HostFunctions::setPingProgram(const QString &program)
{
    g_pingProgram = program.isEmpty() ? QStringLiteral("ping") : program;
}

QList<QHostAddress> HostFunctions::getHostByName(const QString &name)
{
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.error() != QHostInfo::NoError)
        return {};
    return info.addresses();
}

QList<QHostAddress> HostFunctions::getHostAdresses()
{
    return QNetworkInterface::allAddresses();
}

QStringList HostFunctions::getHostAdressesStringList()
{
    QStringList texts;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        texts << address.toString();
    return texts;
}

QStringList HostFunctions::getLocalHostAdress()
{
    QSet<QString> found;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (!iface.isValid() || !flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack)
            || flags.testFlag(QNetworkInterface::IsPointToPoint))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol
                || address == QHostAddress(QHostAddress::LocalHost)
                || address == QHostAddress(QHostAddress::AnyIPv4))
                continue;
            const QString text = address.toString();
            qDebug() << "NetWorkInterface " << iface.name() << " IP " << text;
            if (text.startsWith(QLatin1String("10.")))
                found.insert(text);
        }
    }
    return QStringList(found.cbegin(), found.cend());
}

QStringList HostFunctions::pingHosts(const QStringList &hosts, int count,
                                     unsigned long long timeout)
{
    if (hosts.isEmpty()) {
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Utils::pingHosts(): Empty host list"));
        return {};
    }
    const QString program = pingProgram();
    const QStringList options = {QStringLiteral("-c"), QString::number(count), QStringLiteral("-W"),
                                 replyWaitSeconds(timeout)};
    const qint64 lifetimeMs =
        pingLifetimeMs(count, qint64(qMin<unsigned long long>(timeout, 2147483647ULL)));

    QEventLoop loop;
    PingRuns running;
    QStringList answered;
    const auto judge = [&answered](PingRun &run) {
        if (run.endedWithZero() && !PingOutput::reportsUnreachable(run.output()))
            answered << run.element();
    };
    for (const QString &host : hosts) {
        if (refusedHost(host))
            continue;
        auto run = std::make_unique<PingRun>(host, loop, lifetimeMs);
        run->start(program, options + QStringList{host});
        running.push_back(std::move(run));
        loop.processEvents();
        collectEnded(running, judge);
        while (running.size() > kMaxRunningPings) {
            loop.exec();
            collectEnded(running, judge);
        }
    }
    waitForAll(loop, running, judge);
    return answered;
}

QString HostFunctions::getFastestHost_3(const QStringList &urls, int count)
{
    return fastestHost(urls, count, true);
}

QString HostFunctions::getFastestHost(const QStringList &urls, int count)
{
    return fastestHost(urls, count, false);
}

QString HostFunctions::getFastestHost_2(const QStringList &urls, int count)
{
    if (urls.isEmpty()) {
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Utils::getFastestHost(): Empty host list"));
        return QString();
    }
    const QString program = pingProgram();
    QEventLoop loop;
    PingRuns running;
    QString first = urls.first();
    logLine(LOGLEVEL::TRACE, QStringLiteral("Default host \"") + first);
    for (const QString &url : urls) {
        const QString host = QUrl(url).host();
        if (refusedHost(host))
            continue;
        const QStringList arguments = {QStringLiteral("-c"), QString::number(count), host};
        auto run = std::make_unique<PingRun>(url, loop,
                                             pingLifetimeMs(count, kPingDefaultReplyWaitMs));
        run->start(program, arguments);
        run->process().waitForStarted(-1);
        logLine(LOGLEVEL::TRACE,
                QStringLiteral("Ping command started with args: ") + arguments.join(QLatin1Char(' ')));
        running.push_back(std::move(run));
    }

    QString winner;
    waitForAll(
        loop, running,
        [&winner](PingRun &run) {
            if (winner.isNull() && run.endedWithZero())
                winner = run.element();
        },
        [&winner] { return !winner.isNull(); });
    // Leaving `running` stops the pings that are still going.
    return winner.isNull() ? first : winner;
}
