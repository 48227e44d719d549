// Status events per second during a fake flash of 32 phones, to 1 and to 8
// reading clients, against raw writes of the same bytes in the same run.
//
// The engine flashes 32 fake phones at once (each flash K fastboot commands of
// the fake tool), so the status server hears the engine's real events and every
// message carries the devices object of 32 phones. Per client count it prints:
//   - the events the server handled and the time it spent on them (building the
//     message, writing it to every client), as events per second;
//   - the same messages written with plain send() calls to as many loopback
//     sockets (each drained by a reader thread, as the clients are), as
//     messages per second;
//   - server / raw: the share of the bare write speed the server reaches.
// Each count runs a few rounds; the median counts. The clients read everything
// and check that every message arrived.
//
// Usage: bench_statusserver [commands per flash K, default 20] [rounds, default 3]

#include "app/status/statusserver.h"
#include "bench/common/benchengine.h"
#include "bench/common/benchutil.h"
#include "core/runtime/messagehandler.h"
#include "tests/fakes/fakephones.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kPhones = 32;

// The server with a stopwatch around every event it sends to its clients.
class TimedStatusServer final : public StatusServer
{
public:
    using StatusServer::StatusServer;

    void pushEvent(const StatusServer::Event &event, QTcpSocket *socket) override
    {
        QElapsedTimer timer;
        timer.start();
        StatusServer::pushEvent(event, socket);
        const qint64 ns = timer.nsecsElapsed();
        if (socket)
            return;
        busyNs += ns;
        ++events;
        // Built once more, outside the stopwatch, for the raw baseline.
        recorded.push_back(message(event));
    }

    // Server thread only; read through a blocking call.
    qint64 busyNs = 0;
    int events = 0;
    std::vector<QByteArray> recorded;
};

// A client that reads everything and counts the messages (zero bytes).
class Reader
{
public:
    explicit Reader(int fd)
        : m_fd(fd)
    {
        timeval wait{0, 100 * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        m_thread = std::thread([this] {
            std::vector<char> buffer(256 * 1024);
            while (!m_stop) {
                const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
                if (n == 0)
                    break;
                if (n < 0)
                    continue;
                m_messages += std::count(buffer.data(), buffer.data() + n, '\0');
            }
        });
    }
    ~Reader()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    qint64 messages() const { return m_messages.load(); }
    bool waitFor(qint64 count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (messages() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_messages{0};
    std::thread m_thread;
};

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Seconds to write every message to each of `clients` loopback sockets, each
// drained by a reader; negative on failure.
double rawWrites(const std::vector<QByteArray> &messages, int clients)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) ||
        ::listen(listener, clients) ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length))
        return -1;
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<int> writers;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectTo(ntohs(address.sin_port));
        const int accepted = ::accept(listener, nullptr, nullptr);
        if (fd < 0 || accepted < 0)
            return -1;
        readers.push_back(std::make_unique<Reader>(fd));
        writers.push_back(accepted);
    }
    ::close(listener);

    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    for (const QByteArray &message : messages) {
        for (const int fd : writers)
            ok = sendAll(fd, message) && ok;
    }
    for (const auto &reader : readers)
        ok = reader->waitFor(qint64(messages.size())) && ok;
    const double seconds = secondsSince(timer);
    for (const int fd : writers)
        ::close(fd);
    return ok ? seconds : -1;
}

struct Round
{
    int events = 0;
    double flashSeconds = 0;
    double serverSeconds = 0;
    double rawSeconds = 0;
    qint64 bytes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    quietDebugOutput();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    // The per-command log lines would time the terminal.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::ERROR);
    useDefaultFakesDir();
    const QStringList arguments = app.arguments();
    const int commands = intArgument(arguments, 1, 20, 1);
    const int rounds = intArgument(arguments, 2, 3, 1);

    FakePhones world;
    if (!world.isValid())
        return 1;
    for (int i = 0; i < kPhones; ++i)
        world.addPhone(benchSerial(i), QStringLiteral("pos"));
    if (!useFakeTools())
        return 1;

    BenchEngine engine;
    std::vector<FlashDevicePtr> devices;
    for (int i = 0; i < kPhones; ++i) {
        const FlashDevicePtr device = engine.addPhone(i);
        if (!device)
            return 1;
        devices.push_back(device);
    }
    const FlashConfigurationPtr configuration = eraseConfiguration(commands);

    std::printf("status server benchmark: %d phones, %d commands per flash, %d rounds\n", kPhones,
                commands, rounds);
    bool ok = true;
    for (const int clients : {1, 8}) {
        std::vector<Round> results;
        for (int r = 0; r < rounds && ok; ++r) {
            TimedStatusServer server(QHostAddress::LocalHost, 0, 0);
            server.connectToFlashManager(engine.manager());
            std::vector<std::unique_ptr<Reader>> readers;
            for (int i = 0; i < clients; ++i) {
                const int fd = connectTo(server.serverPort());
                if (fd < 0)
                    return 1;
                readers.push_back(std::make_unique<Reader>(fd));
            }
            for (const auto &reader : readers)
                ok = reader->waitFor(1) && ok;

            engine.finished().reset();
            QElapsedTimer timer;
            timer.start();
            for (const FlashDevicePtr &device : devices)
                engine.startFlash(device, configuration);
            ok = engine.finished().waitFor(kPhones) && ok;
            engine.settle();
            // Every event the engine sent has reached the server's queue; the
            // empty call waits until the server has handled them all.
            QMetaObject::invokeMethod(
                &server, [] {}, Qt::BlockingQueuedConnection);
            Round round;
            round.flashSeconds = secondsSince(timer);
            std::vector<QByteArray> recorded;
            QMetaObject::invokeMethod(
                &server,
                [&] {
                    round.events = server.events;
                    round.serverSeconds = server.busyNs / 1e9;
                    recorded.swap(server.recorded);
                },
                Qt::BlockingQueuedConnection);
            for (const auto &reader : readers)
                ok = reader->waitFor(1 + qint64(round.events)) && ok;
            for (const QByteArray &message : recorded)
                round.bytes += message.size();
            round.rawSeconds = rawWrites(recorded, clients);
            ok = ok && round.rawSeconds > 0 && round.events > 0;
            results.push_back(round);
            readers.clear();
        }
        if (!ok) {
            std::fprintf(stderr, "a round with %d client(s) failed\n", clients);
            break;
        }
        std::vector<double> serverRates, rawRates, ratios, flashes;
        for (const Round &round : results) {
            serverRates.push_back(round.events / round.serverSeconds);
            rawRates.push_back(round.events / round.rawSeconds);
            ratios.push_back(round.rawSeconds / round.serverSeconds);
            flashes.push_back(round.events / round.flashSeconds);
        }
        const Round &last = results.back();
        std::printf("%d client(s): %d events of %.0f bytes on average per round\n", clients,
                    last.events, double(last.bytes) / last.events);
        std::printf("  server: %.0f events/s (time spent in the server only); the flash itself "
                    "produced %.0f events/s\n",
                    median(serverRates), median(flashes));
        std::printf("  raw send() of the same bytes to %d socket(s): %.0f messages/s\n", clients,
                    median(rawRates));
        std::printf("  server / raw = %.2f\n", median(ratios));
    }

    return ok ? 0 : 1;
}
