/*
 * Broadcasts flash and device events to TCP clients as JSON messages, each ended by a zero byte.
 * The object lives in its own thread: engine signals arrive there, become an Event, pass through
 * pushEvent() and message(), and send() writes the bytes to one socket or to the whole client
 * list. Other threads hand work over through post() or, when they must wait, runInServerThread().
 * The client list changes in that thread under clientsLock, which lets waitForClient() watch it
 * from outside. Shutdown keeps an order: cut the engine's signals, end the sockets in their
 * thread, then stop it.
 */
#include "app/status/statusserver.h"

#include "core/engine/flashmanager.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/messagehandler.h"
#include "json/jsonobject.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <future>
#include <limits>

namespace {

const QString kProtocolVersion = QStringLiteral("2.0");

MessageHandler *hub()
{
    return MessageHandler::instance();
}

// "type" of "flashStarted" by the configuration's start state; null for the
// states that send no "flashStarted".
QString flashTypeText(FlashTypes::State start)
{
    switch (start) {
    case FlashTypes::DNX_FW:
        return QStringLiteral("DNX FW");
    case FlashTypes::DNX_OS:
        return QStringLiteral("DNX OS");
    case FlashTypes::POS:
        return QStringLiteral("POS");
    case FlashTypes::MOS:
        return QStringLiteral("MOS");
    // A null text makes sendFlashStarted() send nothing, so a new start state stays silent until
    // it gets a case here.
    default:
        return QString();
    }
}

// The status server's own error numbers of a failed flash, by the failing
// command's kind (numbers of the exit-code table); null outside the table.
QString failureErrno(FlashTypes::CommandType type)
{
    switch (type) {
    case FlashTypes::CMD_IFWI:
        return QStringLiteral("32");
    case FlashTypes::CMD_FASTBOOT:
    case FlashTypes::CMD_ADB:
    case FlashTypes::CMD_SHELL:
    case FlashTypes::CMD_MODEM:
    case FlashTypes::CMD_POPUP:
    case FlashTypes::CMD_SLEEP:
        return QStringLiteral("33");
    case FlashTypes::CMD_DEVICE_ENUMERATION:
        return QStringLiteral("35");
    case FlashTypes::CMD_INITIAL_DEVICE_STATE:
        return QStringLiteral("34");
    case FlashTypes::CMD_TOKEN:
        return QStringLiteral("37");
    case FlashTypes::CMD_FLS:
        return QStringLiteral("38");
    case FlashTypes::CMD_INTERNAL:
        return QStringLiteral("7");
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new command kind is left out.
    return QString();
}

QVariantMap deviceEntry(const FlashDevice &device)
{
    QVariantMap entry;
    entry.insert(QStringLiteral("flashStatus"), device.getFlashStateString());
    entry.insert(QStringLiteral("state"), FlashTypes::getStateName(device.getState()));
    entry.insert(QStringLiteral("osSerial"), device.getAndroidSerial());
    entry.insert(QStringLiteral("socSerial"), device.getSocSerial());
    const FlashDevice::PortNumber port = device.getPort();
    // A device gets "usbPath" or "ip" but not both, and neither for another connection type, so
    // readers must allow for both being absent.
    switch (port.getConnectionType()) {
    case FlashDevice::PortNumber::UsbConnection:
        entry.insert(QStringLiteral("usbPath"), port.toString());
        break;
    case FlashDevice::PortNumber::EthernetConnection:
        entry.insert(QStringLiteral("ip"), port.toString());
        break;
    default:
        break;
    }
    entry.insert(QStringLiteral("battery"), device.getBatteryLevel());
    entry.insert(QStringLiteral("flashing"), device.isFlashing());
    const Spid spid = device.getSpid();
    // The dots are part of flat keys; no nested map is built here.
    entry.insert(QStringLiteral("spid.vendor"), spid.vendor);
    entry.insert(QStringLiteral("spid.vendor_id"), spid.vendor_id);
    entry.insert(QStringLiteral("spid.platform_family"), spid.platform_family);
    entry.insert(QStringLiteral("spid.platform_family_id"), spid.platform_family_id);
    entry.insert(QStringLiteral("spid.product_line"), spid.product_line);
    entry.insert(QStringLiteral("spid.product_line_id"), spid.product_line_id);
    entry.insert(QStringLiteral("spid.hardware"), spid.hardware);
    entry.insert(QStringLiteral("spid.hardware_id"), spid.hardware_id);
    return entry;
}

QString peerText(const QTcpSocket *socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

} // namespace

// --- Event ----------------------------------------------------------------------------

StatusServer::Event::Event(const QString &id)
    : Event(id, FlashDevicePtr())
{}

// The time is taken when the Event is built, normally in the server's thread, so it can lag a
// little behind the engine's signal.
StatusServer::Event::Event(const QString &id, const FlashDevicePtr &device)
    : id(id)
    , device(device)
    , time(QDateTime::currentDateTime())
{}

StatusServer::Event::~Event() = default;

StatusServer::Event &StatusServer::Event::pushParameters(const QString &key, const QVariant &value)
{
    // An invalid QVariant removes the key, but a null QString still makes a valid QVariant and
    // would be stored. That is why flashFinished() tests isNull() itself before adding "errno".
    if (value.isValid())
        parameters.insert(key, value);
    else
        parameters.remove(key);
    return *this;
}

// --- Life -----------------------------------------------------------------------------

void StatusServer::runInServerThread(const std::function<void()> &call)
{
    // Waiting for the server's thread from within it would never end, and a stopped thread would
    // never run the queue, so in both cases the call runs right here.
    if (QThread::currentThread() == &serverThread || !serverThread.isRunning()) {
        call();
        return;
    }
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    // Capturing by reference works only because done.wait() keeps both locals alive until the call
    // has run. Calls posted earlier run first, as the queue keeps its order.
    post([&call, &ran] {
        call();
        ran.set_value();
    });
    done.wait();
}

void StatusServer::post(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> locker(m_callsLock);
        m_calls.push_back(std::move(call));
    }
    // The method is looked up by name at run time, so renaming runPendingCalls() without this text
    // still compiles but leaves the queue unserved.
    QMetaObject::invokeMethod(this, "runPendingCalls", Qt::QueuedConnection);
}

// Calls are handed over under a lock of the standard library rather than
// inside a queued call's arguments, so the thread sanitizer sees the hand-over.
void StatusServer::runPendingCalls()
{
    // One wake-up drains the whole queue: after three quick posts the first run may take all three
    // calls, and the other two wake-ups find the queue empty and return.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> locker(m_callsLock);
            if (m_calls.empty())
                return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        // Runs with the lock released, so a call may itself use post() without deadlocking, and
        // other threads can keep adding calls meanwhile.
        call();
    }
}

StatusServer::StatusServer(const QHostAddress &address, unsigned short port,
                           unsigned short maxClients)
    : QObject(nullptr)
    , maxClients(maxClients)
{
    // Being a child of this object, the listening socket moves along with it in moveToThread()
    // below.
    server = new QTcpServer(this);
    serverThread.setObjectName(QStringLiteral("StatusServer"));
    // The last thing the thread does with this object; the destructor takes the
    // same lock after joining, so the thread sanitizer, which cannot see into
    // QThread::wait, sees the order too.
    connect(
        &serverThread, &QThread::finished, &serverThread,
        [this] { std::lock_guard<std::mutex> locker(m_callsLock); }, Qt::DirectConnection);
    serverThread.start(QThread::InheritPriority);
    connect(server, &QTcpServer::newConnection, this, &StatusServer::onConnectionStarts,
            Qt::DirectConnection);
    // The queue holds at least 256 waiting connections even when far fewer clients are allowed: a
    // limit of 1 gives 256, a limit of 300 gives 300. Surplus clients are thus still accepted and
    // told why they are refused, instead of hanging in the system's backlog.
    server->setMaxPendingConnections(maxClients >= 256 ? maxClients : 256);

    if (server->listen(address, port)) {
        m_listening = true;
        // With port 0 the system picks a free port, so the real number is read back instead of
        // keeping the argument.
        m_port = server->serverPort();
        hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("Status server started on %1:%2")
                                              .arg(address.toString())
                                              .arg(server->serverPort()));
        if (!address.isLoopback())
            hub()->logMessage(
                LOGLEVEL::WARNING,
                QStringLiteral("The status server listens on %1:%2, which other machines may "
                               "reach, and has no authentication: anyone who connects reads the "
                               "devices and flashes of this station. Listen on 127.0.0.1 unless "
                               "the status must leave this machine.")
                    .arg(address.toString())
                    .arg(server->serverPort()));
    } else {
        m_lastError = server->errorString();
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Status server failed to start on "
                                                          "%1:%2 (%3)")
                                               .arg(address.toString())
                                               .arg(port)
                                               .arg(server->errorString()));
    }
    // Comes last because Qt lets only the thread an object currently belongs to move it away;
    // after this line the listening socket must be used in serverThread only.
    moveToThread(&serverThread);
}

// Must not run while another thread can still call into this object. tearDown() is queued behind
// calls already posted, so a flash start relayed before the disconnect is still handled while the
// sockets exist.
StatusServer::~StatusServer()
{
    // No new events from the engine (its start relay runs in the engine's
    // threads and would post to this object).
    if (FlashManager *engine = flashManager.load())
        disconnect(engine, nullptr, this, nullptr);
    // Sockets and their notifiers are ended in the thread they belong to; then
    // the thread goes.
    runInServerThread([this] { tearDown(); });
    serverThread.quit();
    if (QThread::currentThread() != &serverThread)
        serverThread.wait();
    std::lock_guard<std::mutex> locker(m_callsLock);
}

void StatusServer::tearDown()
{
    {
        // Emptying the list first means no pointer to a socket deleted below remains in it.
        std::lock_guard<std::mutex> locker(clientsLock);
        clients.clear();
    }
    // The sockets still open are children of the listening socket: deleting it
    // closes them. Nothing reports their disconnection any more.
    if (server) {
        for (QTcpSocket *socket : server->findChildren<QTcpSocket *>())
            socket->disconnect(this);
        delete server;
        // The null pointer makes a second tearDown() harmless and is what closeAllConnections()
        // tests before closing the listener.
        server = nullptr;
    }
    m_listening = false;
}

void StatusServer::connectToFlashManager(FlashManager &engine)
{
    // Messages that list devices and the destructor both use this pointer, so the engine must
    // outlive the server.
    flashManager = &engine;
    // The runner is taken when the engine reports the start, not when the
    // server gets to the event: by then the flash may have ended (no runner) or
    // the next one begun (another configuration).
    connect(
        &engine, &FlashManager::flashStarted, this,
        [this](const FlashDevicePtr &device) {
            const QSharedPointer<FlashRunner> runner =
                device ? device->getFlashFile() : QSharedPointer<FlashRunner>();
            // The shared pointers are captured by value, which keeps the device and its runner
            // alive until the server's thread gets to them.
            post([this, device, runner] { sendFlashStarted(device, runner); });
        },
        Qt::DirectConnection);
    // These connections use the default type: a signal emitted in another thread is queued to the
    // server's thread, so its argument types must be known to Qt's meta-type system.
    connect(&engine, &FlashManager::flashProgress, this, &StatusServer::flashProgress);
    connect(&engine, &FlashManager::flashInfoChanged, this, &StatusServer::flashMessage);
    connect(&engine, &FlashManager::flashFinished, this, &StatusServer::flashFinished);
    connect(&engine, &FlashManager::add_phone, this, &StatusServer::addPhone);
    connect(&engine, &FlashManager::remove_phone, this, &StatusServer::removePhone);
    connect(&engine, &FlashManager::update_phone, this, &StatusServer::updatePhone);
    connect(&engine, &FlashManager::reset_phone, this, &StatusServer::resetPhone);
    connect(&engine, &FlashManager::new_device_ready_to_flash, this,
            &StatusServer::newDeviceReadyToFlash);
    connect(&engine, &FlashManager::battery_too_low, this, &StatusServer::batteryTooLow);
}

bool StatusServer::isListenning() const
{
    return m_listening.load();
}

QString StatusServer::getLastErrorMessage() const
{
    // Filled when listening fails in the constructor; a later close does not change it.
    return m_lastError;
}

quint16 StatusServer::serverPort() const
{
    // Answers 0 as soon as listening has ended, although m_port still holds the old number.
    return m_listening.load() ? m_port.load() : quint16(0);
}

bool StatusServer::waitForClient(unsigned long long timeoutMs)
{
    // The whole 64-bit time-out counts; beyond a century it is no limit.
    constexpr unsigned long long kCenturyMs = 100ULL * 366 * 24 * 3600 * 1000;
    // Returns at once if a client is already connected, and false only when the time runs out.
    // Calling it in the server's thread would block the very code that accepts clients.
    std::unique_lock<std::mutex> locker(clientsLock);
    const auto connected = [this] { return !clients.isEmpty(); };
    // The cut-off, about 3.16e12 ms, keeps the conversion and the addition below in range: the
    // largest unsigned value would turn into -1 as a qint64, a deadline already past.
    if (timeoutMs >= kCenturyMs) {
        clientConnected.wait(locker, connected);
        return true;
    }
    // A spurious wake-up goes back to waiting for the rest of the time.
    return clientConnected.wait_until(
        locker, std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(timeoutMs)),
        connected);
}

void StatusServer::closeAllConnectionsAndWait()
{
    // On return the farewell has been written and listening has stopped, but a slow peer's socket
    // may linger up to closingGraceMs while its last bytes drain.
    runInServerThread([this] { closeAllConnections(); });
}

// --- Clients ----------------------------------------------------------------------------

void StatusServer::onConnectionStarts()
{
    bool accepted = false;
    // Takes every waiting connection, since several may have queued up by the time this slot runs.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Clients have nothing to say: read in small pieces and forget, so the
        // socket keeps noticing a disconnection and never holds much.
        socket->setReadBufferSize(readBufferBytes);
        connect(socket, &QIODevice::readyRead, socket, [socket] {
            char sink[readBufferBytes];
            while (socket->read(sink, sizeof sink) > 0) {
            }
        });
        // Zero means no limit. With a limit of 1 the first client gets in and the second is
        // refused while the first remains connected.
        if (maxClients != 0 && clients.size() >= maxClients) {
            Event refusal(QStringLiteral("connectionFailed"));
            refusal.pushParameters(QStringLiteral("message"),
                                   QStringLiteral("Too many connections"));
            // A refused client learns the reason but not the list of devices.
            refusal.withDevices = false;
            pushEvent(refusal, socket);
            hub()->logMessage(
                LOGLEVEL::ERROR,
                QStringLiteral("Client connection to status server refused due to connection "
                               "limit."));
            closeGracefully(socket);
            // The refused socket never enters the list and is not connected to
            // onConnectionClosed(), so closeGracefully() alone sees to its deletion.
            continue;
        }
        // Turns off the delay that TCP uses to gather small writes, so short status messages leave
        // at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        {
            // Only the server's thread changes the list, so its own reads, such as clients.size(),
            // go without the lock; the lock is there for waitForClient() in other threads.
            std::lock_guard<std::mutex> locker(clientsLock);
            clients.append(socket);
        }
        connect(socket, &QAbstractSocket::disconnected, this, &StatusServer::onConnectionClosed,
                Qt::DirectConnection);
        pushEvent(Event(QStringLiteral("connectionSucceed")), socket);
        hub()->logMessage(LOGLEVEL::INFO,
                          QStringLiteral("Client connection successful (%1 active connections)")
                              .arg(clients.size()));
        accepted = true;
    }
    if (accepted) {
        // Wakes the waiters once, after the whole batch has been greeted. They check the list
        // again, so a client that has already left does not count.
        std::lock_guard<std::mutex> locker(clientsLock);
        clientConnected.notify_all();
    }
}

void StatusServer::onConnectionClosed()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    // False when the socket was already taken off the list, so its deletion and the log line
    // happen once.
    if (!socket || !removeClient(socket))
        return;
    // Deleted later because the socket is still in the middle of emitting the signal that led
    // here.
    socket->deleteLater();
    hub()->logMessage(
        LOGLEVEL::INFO,
        QStringLiteral("Client disconnected (%1 active connections)").arg(clients.size()));
}

bool StatusServer::removeClient(QTcpSocket *socket)
{
    std::lock_guard<std::mutex> locker(clientsLock);
    return clients.removeAll(socket) > 0;
}

void StatusServer::closeGracefully(QTcpSocket *socket)
{
    // Connected before close(), which may report the disconnection at once. close() first lets the
    // bytes already written go out, so the farewell or refusal can still reach the peer.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->close();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // A peer that reads nothing would keep it half-closed for ever.
    QTimer::singleShot(closingGraceMs, socket, [socket] { socket->abort(); });
}

void StatusServer::dropSlowClient(QTcpSocket *socket)
{
    // Logged before abort(), which throws away the unsent bytes and the peer's address that this
    // line reports.
    hub()->logMessage(LOGLEVEL::INFO,
                      QStringLiteral("Status client %1 dropped: it left %2 bytes of status "
                                     "messages unread (limit %3)")
                          .arg(peerText(socket))
                          .arg(socket->bytesToWrite())
                          .arg(maxUnsentBytes));
    // The disconnection normally reports itself; a socket that says nothing is
    // taken off the list here.
    QPointer<QTcpSocket> guard(socket);
    // abort() may run onConnectionClosed() before it returns. The list then no longer holds the
    // socket, removeClient() answers false and the block below is skipped.
    socket->abort();
    if (guard && removeClient(socket)) {
        socket->deleteLater();
        hub()->logMessage(
            LOGLEVEL::INFO,
            QStringLiteral("Client disconnected (%1 active connections)").arg(clients.size()));
    }
}

void StatusServer::send(QTcpSocket *socket, const QByteArray &bytes)
{
    // Empty bytes mean that message() could not build the text.
    if (bytes.isEmpty() || socket->state() != QAbstractSocket::ConnectedState ||
        !socket->isWritable())
        return;
    // Write failures are the disconnection's business.
    socket->write(bytes);
    // Hands the system whatever it takes without blocking, so the count checked next is the real
    // backlog. A refused socket is not in the list and is left to closeGracefully().
    socket->flush();
    if (socket->bytesToWrite() > maxUnsentBytes && clients.contains(socket))
        dropSlowClient(socket);
}

void StatusServer::closeAllConnections()
{
    Event closing(QStringLiteral("connectionClosed"));
    closing.withDevices = false;
    // The farewell must go out before the sockets close, because send() skips any that is no
    // longer connected.
    pushEvent(closing);
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("Status server closing connections"));
    // A close may report the disconnection, and so change the list, at once.
    const QList<QTcpSocket *> open = clients;
    for (QTcpSocket *socket : open) {
        // A socket that left the list since the copy was made is already on its way to deletion,
        // so it is not touched again.
        if (clients.contains(socket))
            closeGracefully(socket);
    }
    if (server)
        server->close();
    m_listening = false;
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("Status server connections closed"));
}

// --- Messages ---------------------------------------------------------------------------

QVariantMap StatusServer::devicesObject() const
{
    QVariantMap devices;
    FlashManager *const engine = flashManager.load();
    // Without an engine the message still has "devices", as an empty object.
    if (!engine)
        return devices;
    // The table is a local copy of shared pointers, so a device unplugged during the walk stays
    // valid.
    const QDeviceManager::DeviceHash table = engine->getDevices();
    for (const FlashDevicePtr &device : table) {
        if (!device)
            continue;
        const FlashDevice::PortNumber port = device->getPort();
        if (port.isVirtualPort())
            continue;
        // The key is the same number that message() puts in "device", here as text: device 7 is
        // found under "7". Clients join an event to its device this way.
        devices.insert(QString::number(port.uniqueId()), deviceEntry(*device));
    }
    return devices;
}

QByteArray StatusServer::message(const Event &event) const
{
    // The fixed keys go in after the parameters, so a parameter named "id" or "time" would be
    // overwritten.
    QVariantMap body = event.parameters;
    body.insert(QStringLiteral("id"), event.id);
    body.insert(QStringLiteral("time"), event.time.toUTC().toString(Qt::ISODate));
    if (event.device)
        body.insert(QStringLiteral("device"), qulonglong(event.device->getPort().uniqueId()));

    QVariantMap top;
    top.insert(QStringLiteral("version"), kProtocolVersion);
    top.insert(QStringLiteral("software"), QCoreApplication::applicationVersion());
    top.insert(QStringLiteral("event"), body);
    // The devices are read now, not when the event happened, so the list may already show a later
    // state than the event describes.
    if (event.withDevices)
        top.insert(QStringLiteral("devices"), devicesObject());

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (!JsonObject::fromQVariantMap(top).saveToDevice(buffer, &error)) {
        hub()->logMessage(LOGLEVEL::WARNING,
                          QStringLiteral("Status event \"%1\" not sent: %2").arg(event.id, error));
        return QByteArray();
    }
    QByteArray bytes = buffer.data();
    // Marks the end of a message in the stream. JSON text holds no raw zero byte, so a reader can
    // split on it.
    bytes.append('\0');
    return bytes;
}

void StatusServer::pushEvent(const StatusServer::Event &event, QTcpSocket *socket)
{
    // Built once and shared, so all receivers get identical bytes.
    const QByteArray bytes = message(event);
    if (socket) {
        send(socket, bytes);
        return;
    }
    // A client dropped on the way leaves the list; the walk goes on with a copy.
    const QList<QTcpSocket *> receivers = clients;
    for (QTcpSocket *client : receivers)
        send(client, bytes);
}

// --- Event slots --------------------------------------------------------------------------

void StatusServer::flashStarted(const FlashDevicePtr &device)
{
    // Takes the runner at the moment of this call; the engine's signal bypasses this slot and
    // brings the runner it saw at the start.
    if (device)
        sendFlashStarted(device, device->getFlashFile());
}

void StatusServer::sendFlashStarted(const FlashDevicePtr &device,
                                    const QSharedPointer<FlashRunner> &runner)
{
    if (!device || !runner)
        return;
    const FlashConfigurationPtr configuration = runner->getConfiguration();
    if (!configuration)
        return;
    const QString type = flashTypeText(configuration->getStartState());
    if (type.isNull())
        return;
    QVariantMap components;
    const FlashParameterMap &parameters = configuration->getParameters();
    // A parameter without an object keeps its id with an empty value, so clients still see that it
    // belongs to the configuration.
    for (const auto &[id, parameter] : parameters)
        components.insert(id, parameter ? parameter->getValue() : QString());
    pushEvent(Event(QStringLiteral("flashStarted"), device)
                  .pushParameters(QStringLiteral("type"), type)
                  .pushParameters(QStringLiteral("components"), components)
                  .pushParameters(QStringLiteral("buildProperties"),
                                  QVariantMap(configuration->getBuildProperties())));
}

void StatusServer::flashProgress(const FlashDevicePtr &device, quint64 done, quint64 total)
{
    // Both counts go out as they come; clients work out the percentage and must allow for a total
    // of 0.
    pushEvent(Event(QStringLiteral("flashProgress"), device)
                  .pushParameters(QStringLiteral("done"), qulonglong(done))
                  .pushParameters(QStringLiteral("total"), qulonglong(total)));
}

void StatusServer::flashMessage(const FlashDevicePtr &device, const QString &message)
{
    pushEvent(Event(QStringLiteral("flashMessage"), device)
                  .pushParameters(QStringLiteral("message"), message));
}

void StatusServer::flashFinished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                                 FlashTypes::CommandType type)
{
    Event event(QStringLiteral("flashFinished"), device);
    // "error" is the command kind as a number, sent even on success, so clients must judge the
    // result by "status". A failed fastboot command gives "FAILED" with errno "33"; the errno
    // values are texts.
    event.pushParameters(QStringLiteral("error"), int(type));
    switch (status) {
    case FlashTypes::SUCCESS:
        event.pushParameters(QStringLiteral("status"), QStringLiteral("SUCCESS"))
            .pushParameters(QStringLiteral("errno"), QStringLiteral("0"));
        break;
    case FlashTypes::FAIL: {
        event.pushParameters(QStringLiteral("status"), QStringLiteral("FAILED"));
        const QString number = failureErrno(type);
        if (!number.isNull())
            event.pushParameters(QStringLiteral("errno"), number);
        break;
    }
    case FlashTypes::INTERRUPTED:
        // A stop always reports 36, whatever command was running.
        event.pushParameters(QStringLiteral("status"), QStringLiteral("STOPPED"))
            .pushParameters(QStringLiteral("errno"), QStringLiteral("36"));
        break;
    }
    pushEvent(event);
}

void StatusServer::addPhone(const FlashDevicePtr &device)
{
    pushEvent(Event(QStringLiteral("phoneDetected"), device));
}

void StatusServer::removePhone(const FlashDevicePtr &device)
{
    // The event's shared pointer keeps the device readable, so "device" still names it even when
    // "devices" no longer lists it.
    pushEvent(Event(QStringLiteral("phoneRemoved"), device));
}

void StatusServer::updatePhone(const FlashDevicePtr &device)
{
    pushEvent(Event(QStringLiteral("phoneUpdated"), device));
}

void StatusServer::resetPhone(const FlashDevicePtr &device)
{
    pushEvent(Event(QStringLiteral("phoneReset"), device));
}

void StatusServer::newDeviceReadyToFlash(const FlashDevicePtr &device)
{
    pushEvent(Event(QStringLiteral("newDeviceReady"), device));
}

void StatusServer::batteryTooLow(const FlashDevicePtr &device)
{
    pushEvent(Event(QStringLiteral("batteryTooLow"), device));
}

void StatusServer::flashStopped()
{
    // Built without a device, so the message has no "device" key and clients cannot tie it to one.
    pushEvent(Event(QStringLiteral("flashStopped")));
}
