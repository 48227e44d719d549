#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class FlashManager;
class FlashRunner;
class QTcpServer;
class QTcpSocket;

// Reports the engine's devices and flashes to TCP clients as they happen.
//
// Wire format (protocol "2.0"): every message is one compact JSON object
// followed by one zero byte, nothing else; keys of every object in ascending
// order compared as UTF-16 texts ("10" before "9", "flashStatus" before
// "flashing"); 64-bit ids written exactly (the blank-phone device is
// 18446744073709551615). The top level holds "version", "software", "event"
// (with "id", "time" in UTC ISO 8601 and, for device events, "device") and,
// unless the event says otherwise, "devices" keyed by the decimal port id. A
// new client gets "connectionSucceed" first, a client over the limit
// "connectionFailed" and is closed.
//
// The server never reads: what a client sends is read in small pieces and
// thrown away, so it cannot fill the server's memory. A client that does not
// read is dropped (INFO line) once more than maxUnsentBytes wait for it.
// There is no authentication; listening on anything but a loopback address
// logs a WARNING saying so.
//
// Threading:
//  - The constructor makes a thread of its own (serverThread), starts it at
//    once and moves the object there; the listening socket and the client
//    sockets live there, and so do the event slots, closeAllConnections and
//    the message building. The engine's signals reach the slots queued; for
//    flashStarted the device's runner is taken in the emitting thread first,
//    so the message names the flash that started.
//  - Construct, connectToFlashManager, isListenning, getLastErrorMessage,
//    serverPort, waitForClient and the destructor belong to the creating
//    thread (never the server's own); closeAllConnectionsAndWait and
//    runInServerThread may also be called in the server thread.
//  - The device table is read through FlashManager::getDevices (a copy taken
//    under the engine's lock). The engine must outlive the server: destroy the
//    server first.
//  - The destructor disconnects the engine's signals, closes the clients and
//    the listening socket in the server thread, then ends that thread and
//    waits for it.
class StatusServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusServer)

public:
    // One event until it is sent.
    class Event
    {
    public:
        explicit Event(const QString &id);
        Event(const QString &id, const FlashDevicePtr &device);
        Event(const Event &) = default;
        Event &operator=(const Event &) = default;
        virtual ~Event();

        // An invalid value removes the key; any other sets or replaces it.
        Event &pushParameters(const QString &key, const QVariant &value);

        QString id;
        FlashDevicePtr device; // null: the event concerns no device
        QMap<QString, QVariant> parameters;
        QDateTime time; // local time at construction
        bool withDevices = true;
    };

    // A client that leaves more than this unread is dropped.
    static constexpr qint64 maxUnsentBytes = 4 * 1024 * 1024;
    // What is read (and thrown away) from a client at a time.
    static constexpr qint64 readBufferBytes = 4096;
    // A closed or refused socket that cannot hand over its last message within
    // this time is aborted.
    static constexpr int closingGraceMs = 10000;

    // Listens at once (port 0: any free port); a failure is logged and leaves
    // an object that never has clients. maxClients 0: no limit.
    StatusServer(const QHostAddress &address, unsigned short port, unsigned short maxClients);
    ~StatusServer() override;

    // Remembers the engine (for "devices") and connects its signals to the
    // event slots. Once per server.
    void connectToFlashManager(FlashManager &engine);

    bool isListenning() const;
    QString getLastErrorMessage() const;
    // The port listened on (the one picked when 0 was asked); 0 when not
    // listening.
    quint16 serverPort() const;

    // True when a client is connected now or connects within the time-out.
    bool waitForClient(unsigned long long timeoutMs);

    // closeAllConnections in the server thread, returning when it has run. Safe
    // where a plain blocking queued call would hang: from the server thread
    // itself it runs directly.
    void closeAllConnectionsAndWait();
    // Runs `call` in the server thread and returns when it has run: directly
    // when called there or when the thread has ended. For callers that must
    // look at the server's sockets (tests, diagnostics).
    void runInServerThread(const std::function<void()> &call);

    // The bytes of the event's message: JSON text and the zero byte. Empty
    // (logged) when a parameter has no JSON form. Server thread.
    QByteArray message(const Event &event) const;

    // Sends the event's message to `socket`, or to every client in the order
    // they were accepted. Server thread.
    virtual void pushEvent(const StatusServer::Event &event, QTcpSocket *socket = nullptr);

public slots:
    void flashStarted(const FlashDevicePtr &device);
    void flashProgress(const FlashDevicePtr &device, quint64 done, quint64 total);
    void flashMessage(const FlashDevicePtr &device, const QString &message);
    void flashFinished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                       FlashTypes::CommandType type);
    void addPhone(const FlashDevicePtr &device);
    void removePhone(const FlashDevicePtr &device);
    void updatePhone(const FlashDevicePtr &device);
    void resetPhone(const FlashDevicePtr &device);
    void newDeviceReadyToFlash(const FlashDevicePtr &device);
    void batteryTooLow(const FlashDevicePtr &device);
    void flashStopped();
    // Tells every client, closes them and stops listening. Server thread.
    void closeAllConnections();

private slots:
    void onConnectionStarts();
    void onConnectionClosed();
    void runPendingCalls();

private:
    // "flashStarted" for the flash that `runner` runs on the device.
    void sendFlashStarted(const FlashDevicePtr &device, const QSharedPointer<FlashRunner> &runner);
    QVariantMap devicesObject() const;
    // Writes and flushes; drops a client that lets too much pile up.
    void send(QTcpSocket *socket, const QByteArray &bytes);
    // Removes the socket from the client list; true when it was there.
    bool removeClient(QTcpSocket *socket);
    void dropSlowClient(QTcpSocket *socket);
    // Closes after the pending bytes are out (aborts after closingGraceMs).
    void closeGracefully(QTcpSocket *socket);
    // Server thread: the clients go, then the listening socket.
    void tearDown();
    // Queues `call` for the server thread. Any thread.
    void post(std::function<void()> call);

    std::atomic<FlashManager *> flashManager{nullptr};
    QTcpServer *server = nullptr; // child of this object; its sockets are its children
    QList<QTcpSocket *> clients;  // not owned; changed only in the server thread
    const quint16 maxClients;
    // The standard library's, which the thread sanitizer follows.
    std::mutex clientsLock;
    std::condition_variable clientConnected;
    QThread serverThread;

    std::atomic<bool> m_listening{false};
    std::atomic<quint16> m_port{0};
    QString m_lastError; // written by the constructor only
    std::mutex m_callsLock;
    std::deque<std::function<void()>> m_calls;
};
