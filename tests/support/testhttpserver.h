#pragma once

#include "tests/support/testcerts.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

using TestHttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server read it off the wire.
struct TestHttpRequest
{
    QByteArray method;
    QByteArray target;       // path with query, still percent-encoded, as sent
    QByteArray path;         // target up to '?'
    QByteArray query;        // after '?', without it; empty when there is none
    QByteArray version;      // "HTTP/1.1"
    TestHttpHeaders headers; // in the order received, names as the client spelled them
    QByteArray body;         // de-chunked when the client sent it chunked
    int connectionId = 0;    // numbers the TCP connections: equal ids share a connection
    bool encrypted = false;

    // Look-ups ignore the case of the name; header() gives the first value, empty when absent.
    QByteArray header(const QByteArray &name) const;
    QList<QByteArray> headerValues(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QList<QByteArray> headerNames() const;
};
Q_DECLARE_METATYPE(TestHttpRequest)

// A scripted answer. Plain data plus chainable setters, e.g.
//   TestHttpResponse::generated(1 << 20, 7).withChecksums().stallAfter(4096, 2000)
struct TestHttpResponse
{
    enum class Framing {
        ContentLength,  // "Content-Length" is added unless the headers already hold one
        Chunked,        // "Transfer-Encoding: chunked"
        CloseDelimited, // neither; the body ends when the server closes the connection
    };

    int code = 200;
    QByteArray reason;       // empty: the usual phrase of `code`
    TestHttpHeaders headers; // sent in this order
    QByteArray body;
    qint64 generatedSize = -1; // >= 0: the body is TestBody's `generatedSize` bytes from the seed
    quint64 generatedSeed = 0;
    Framing framing = Framing::ContentLength;
    int headerDelayMs = 0;        // wait before the status line
    qint64 stallAfterBytes = -1;  // >= 0: stop sending after this many body bytes ...
    int stallMs = -1;             // ... for this long, or for good when < 0
    qint64 closeAfterBytes = -1;  // >= 0: close the connection after this many body bytes
    bool closeConnection = false; // "Connection: close" and close once the answer is sent

    static TestHttpResponse status(int code, const QByteArray &body = {});
    static TestHttpResponse ok(const QByteArray &body,
                               const QByteArray &contentType = "application/octet-stream");
    static TestHttpResponse generated(qint64 size, quint64 seed = 0);
    static TestHttpResponse redirect(int code, const QByteArray &location);
    static TestHttpResponse basicChallenge(const QByteArray &realm); // 401 + WWW-Authenticate
    static TestHttpResponse notFound();

    TestHttpResponse &setReason(const QByteArray &phrase);
    TestHttpResponse &setHeader(const QByteArray &name, const QByteArray &value); // replaces
    TestHttpResponse &addHeader(const QByteArray &name, const QByteArray &value); // appends
    TestHttpResponse &removeHeader(const QByteArray &name);
    TestHttpResponse &setBody(const QByteArray &bytes);
    TestHttpResponse &setGeneratedBody(qint64 size, quint64 seed = 0);
    // "X-Checksum-Sha1" and "X-Checksum-Md5" of the body (a generated body is hashed once, here).
    TestHttpResponse &withChecksums();
    TestHttpResponse &chunked();
    TestHttpResponse &closeDelimited();
    TestHttpResponse &delayHeaders(int ms);
    TestHttpResponse &stallAfter(qint64 bytes, int ms = -1);
    TestHttpResponse &closeAfter(qint64 bytes);
    TestHttpResponse &closingConnection();

    qint64 bodySize() const;
    QByteArray bodyBytes(qint64 offset, qint64 length) const;
    QByteArray header(const QByteArray &name) const;
};
Q_DECLARE_METATYPE(TestHttpResponse)

struct TestHttpServerState;
class TestHttpServerWorker;

// A scripted HTTP/1.1 server on 127.0.0.1, plain or TLS, for tests.
//
// Threading: the sockets live on a thread of the server's own, started by start() and joined by
// stop() or the destructor, so a test may block its own thread in a synchronous client call
// (or run its client on any other thread). start(), startHttps() and stop() belong to the thread
// that owns the server object; scripting, the captured requests and the accessors may be used
// from any thread. requestReceived() is emitted, queued, in the thread the server object belongs
// to (so QSignalSpy::wait works there); requests() is already up to date before the server
// begins its answer.
//
// Answering a request: the handler (if set and it returns a response), else the first queued
// answer that matches (used once), else the route set for it, else the default (404). A route
// whose path holds '?' matches the whole target, otherwise the path alone; paths are compared
// as sent (percent-encoded). A route with an empty method matches every method; one naming
// the request's method wins over it. HEAD gets the GET answer's headers without a body.
// Connections are kept alive between requests unless the client or the answer closes them.
class TestHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestHttpServer)

public:
    // Runs on the server thread, unlocked, so it may script the server; it must not call stop()
    // or wait on the test's thread. Returning std::nullopt passes the request on to the routes.
    using Handler = std::function<std::optional<TestHttpResponse>(const TestHttpRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1, port 0. False (and a warning) when it cannot, or when a certificate
    // file is missing. Starting again restarts the server on a new port; scripts are kept.
    bool start();
    bool startHttps(TestCerts::Cert cert = TestCerts::Cert::Localhost);
    void stop();

    bool isListening() const;
    bool isHttps() const;
    quint16 port() const;
    // "127.0.0.1" for plain HTTP; "localhost" for HTTPS, the name the certificates carry.
    QString host() const;
    // Scheme, host and port followed by `pathAndQuery`, which must be encoded already.
    QUrl url(const QByteArray &pathAndQuery = "/") const;

    void setRoute(const QByteArray &path, const TestHttpResponse &response,
                  const QByteArray &method = {});
    void queueResponse(const QByteArray &path, const TestHttpResponse &response,
                       const QByteArray &method = {});
    void setHandler(Handler handler);
    void setDefaultResponse(const TestHttpResponse &response);
    void clearRoutes(); // routes, queued answers, handler and default (back to 404)

    QList<TestHttpRequest> requests() const;
    QList<TestHttpRequest> requestsTo(const QByteArray &path) const;
    int requestCount() const;
    TestHttpRequest lastRequest() const; // empty request when none came
    void clearRequests();

    // TLS handshakes that ended in an error (e.g. the client refused the certificate).
    int failedHandshakes() const;

signals:
    void requestReceived(const TestHttpRequest &request);

private:
    bool startServer(bool https, TestCerts::Cert cert);

    std::unique_ptr<TestHttpServerState> m_state;
    QThread m_thread;
    TestHttpServerWorker *m_worker = nullptr;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_https{false};
};
