/*
 * Runs a scripted HTTP/1.x server on a thread of its own, so that a test can decide what requests
 * get, including delays, stalls and cut connections. TestHttpServer starts a worker on that
 * thread; the worker listens and makes one connection object per socket, which parses requests,
 * records them, asks the shared state for an answer and plays it. Script and captured requests sit
 * in that state behind one mutex, as the test's threads and the server thread both use them.
 * Starting must succeed before url() names a real port; stop() ends the connections but keeps the
 * script and the captured requests.
 */
#include "tests/support/testhttpserver.h"

#include "tests/support/testbody.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

// A client of a test server is never trusted to be sane: these bound what it can make us hold.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// Compared with the announced Content-Length or, for a chunked body, with the sum so far at each
// chunk size. Exactly 64 MiB still passes.
constexpr qint64 kMaxRequestBody = 64LL * 1024 * 1024;
// Bodies are produced in blocks and only while the socket's queue is short, so a 512 MiB body
// or a client that stops reading costs a few MiB at most.
constexpr qint64 kWriteBlock = 256 * 1024;
// Tested before a block is added, so the queue can go past this mark by about one block.
constexpr qint64 kHighWater = 1024 * 1024;

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first match wins, and an absent header looks the same as an empty one; hasHeaderIn() tells
// those two apart.
QByteArray headerIn(const TestHttpHeaders &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (sameName(header.first, name))
            return header.second;
    }
    return {};
}

bool hasHeaderIn(const TestHttpHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.cbegin(), headers.cend(),
                       [&](const auto &header) { return sameName(header.first, name); });
}

QByteArray standardReason(int code)
{
    switch (code) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// By the rules of HTTP these answers end at the blank line. begin() therefore sends no body for
// them and writeHead() adds no length or chunked header; the client would take any body byte for
// the start of the next answer.
bool bodyForbidden(int code)
{
    return (code >= 100 && code < 200) || code == 204 || code == 304;
}

// Length of the head (request line and headers) and where the body starts, or -1 while the
// blank line has not arrived. Bare LF line ends are accepted.
qsizetype endOfHead(const QByteArray &in, qsizetype *bodyStart)
{
    // Both searches find the LF that ends the last header line, so the head may keep a final CR,
    // which parseHead() strips. In A CR LF CR LF B the match is at 2 and the body starts at 5.
    const qsizetype crlf = in.indexOf("\n\r\n");
    const qsizetype lf = in.indexOf("\n\n");
    if (crlf < 0 && lf < 0)
        return -1;
    // When both forms occur, the earlier one ends the head, since the later one may lie in the
    // body.
    if (lf < 0 || (crlf >= 0 && crlf < lf)) {
        *bodyStart = crlf + 3;
        return crlf;
    }
    *bodyStart = lf + 2;
    return lf;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QByteArray TestHttpRequest::header(const QByteArray &name) const
{
    return headerIn(headers, name);
}

QList<QByteArray> TestHttpRequest::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            values << h.second;
    }
    return values;
}

bool TestHttpRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

QList<QByteArray> TestHttpRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &h : headers)
        names << h.first;
    return names;
}

// ---------------------------------------------------------------------------------------------

TestHttpResponse TestHttpResponse::status(int code, const QByteArray &body)
{
    TestHttpResponse response;
    response.code = code;
    response.body = body;
    if (!body.isEmpty())
        response.setHeader("Content-Type", "text/plain");
    return response;
}

TestHttpResponse TestHttpResponse::ok(const QByteArray &body, const QByteArray &contentType)
{
    TestHttpResponse response;
    response.body = body;
    response.setHeader("Content-Type", contentType);
    return response;
}

TestHttpResponse TestHttpResponse::generated(qint64 size, quint64 seed)
{
    TestHttpResponse response;
    response.setGeneratedBody(size, seed);
    response.setHeader("Content-Type", "application/octet-stream");
    return response;
}

TestHttpResponse TestHttpResponse::redirect(int code, const QByteArray &location)
{
    TestHttpResponse response;
    response.code = code;
    response.setHeader("Location", location);
    return response;
}

// The realm goes between the quotes as it is, so a quote mark or backslash in it must come already
// escaped.
TestHttpResponse TestHttpResponse::basicChallenge(const QByteArray &realm)
{
    TestHttpResponse response = status(401, "Unauthorized\n");
    response.setHeader("WWW-Authenticate", "Basic realm=\"" + realm + '"');
    return response;
}

TestHttpResponse TestHttpResponse::notFound()
{
    return status(404, "Not Found\n");
}

TestHttpResponse &TestHttpResponse::setReason(const QByteArray &phrase)
{
    reason = phrase;
    return *this;
}

// Drops every header of that name, whatever its letter case, and puts the new one last. Use
// addHeader() for a header that has to appear more than once.
TestHttpResponse &TestHttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    removeHeader(name);
    headers.append({name, value});
    return *this;
}

TestHttpResponse &TestHttpResponse::addHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

TestHttpResponse &TestHttpResponse::removeHeader(const QByteArray &name)
{
    headers.removeIf([&](const auto &header) { return sameName(header.first, name); });
    return *this;
}

// A generatedSize of -1 marks a literal body. Each of the two body setters undoes the other, so
// bodySize() and bodyBytes() have one source to read from.
TestHttpResponse &TestHttpResponse::setBody(const QByteArray &bytes)
{
    body = bytes;
    generatedSize = -1;
    return *this;
}

TestHttpResponse &TestHttpResponse::setGeneratedBody(qint64 size, quint64 seed)
{
    body.clear();
    // A negative size would read as "literal body", so it becomes an empty generated one.
    generatedSize = std::max<qint64>(size, 0);
    generatedSeed = seed;
    return *this;
}

// The sums are taken now, so set the body first: changing it later leaves the old sums in the
// headers. A generated body is produced and hashed in full here, which takes time for a large one.
TestHttpResponse &TestHttpResponse::withChecksums()
{
    const TestBody::Digests sums = generatedSize >= 0
                                       ? TestBody::digests(generatedSize, generatedSeed)
                                       : TestBody::digests(body);
    setHeader("X-Checksum-Sha1", sums.sha1);
    setHeader("X-Checksum-Md5", sums.md5);
    return *this;
}

TestHttpResponse &TestHttpResponse::chunked()
{
    framing = Framing::Chunked;
    return *this;
}

TestHttpResponse &TestHttpResponse::closeDelimited()
{
    framing = Framing::CloseDelimited;
    return *this;
}

// Zero or less means no delay, as begin() only waits for a positive time.
TestHttpResponse &TestHttpResponse::delayHeaders(int ms)
{
    headerDelayMs = ms;
    return *this;
}

// Counts body bytes, without the head or the chunk framing. 0 stalls right after the head, and the
// exact body size stalls after the last byte but before the closing chunk or the close; a larger
// count has no effect. With a negative time no timer starts, so the stall lasts until the
// connection ends.
TestHttpResponse &TestHttpResponse::stallAfter(qint64 bytes, int ms)
{
    stallAfterBytes = bytes;
    stallMs = ms;
    return *this;
}

// The head still announces the full length, so a client sees a body cut short. If the body has
// fewer bytes than this, it is sent whole and the connection closes after it.
TestHttpResponse &TestHttpResponse::closeAfter(qint64 bytes)
{
    closeAfterBytes = bytes;
    return *this;
}

TestHttpResponse &TestHttpResponse::closingConnection()
{
    closeConnection = true;
    return *this;
}

qint64 TestHttpResponse::bodySize() const
{
    return generatedSize >= 0 ? generatedSize : body.size();
}

// Both branches stop at the end of the body: with size 10, offset 8 and length 5 give 2 bytes.
QByteArray TestHttpResponse::bodyBytes(qint64 offset, qint64 length) const
{
    if (generatedSize >= 0)
        return TestBody::bytes(offset, std::min(length, generatedSize - offset), generatedSeed);
    return body.mid(qsizetype(offset), qsizetype(length));
}

QByteArray TestHttpResponse::header(const QByteArray &name) const
{
    return headerIn(headers, name);
}

// ---------------------------------------------------------------------------------------------

// Scripts and captured requests, shared by the test's threads and the server thread. The lock is
// a std::mutex so that a thread sanitizer, which cannot see Qt's futex-based QMutex, sees it.
struct TestHttpServerState
{
    // An empty method stands for any method.
    struct Route
    {
        QByteArray method;
        QByteArray path;
        TestHttpResponse response;
    };

    mutable std::mutex mutex;
    QList<Route> routes;
    // Each entry answers one request and is then gone, while those in routes stay.
    QList<Route> queued;
    TestHttpServer::Handler handler;
    TestHttpResponse fallback = TestHttpResponse::notFound();
    QList<TestHttpRequest> requests;
    int failedHandshakes = 0;
    // The state outlives the worker, so numbering runs on over a stop() and a new start, and
    // captured requests from different connections keep different ids.
    int nextConnectionId = 1;

    // With exactMethod the methods must be equal; without it only entries open to any method
    // count. A path with a question mark is compared with the whole target, others with the path
    // alone: "/a" matches a request for "/a?x=1", but "/a?x=1" does not match one for "/a".
    static bool matches(const Route &route, const TestHttpRequest &request, bool exactMethod)
    {
        if (exactMethod ? route.method != request.method : !route.method.isEmpty())
            return false;
        return route.path.contains('?') ? route.path == request.target : route.path == request.path;
    }

    // Tries the handler, then the queue, then the routes and last the fallback. Queue and routes
    // are each searched twice, first for the request's own method and then for entries open to
    // any, so a queued any-method answer still goes before a route made for exactly this method.
    TestHttpResponse answer(const TestHttpRequest &request)
    {
        TestHttpServer::Handler call;
        {
            std::lock_guard lock(mutex);
            // Copied under the lock, so that setHandler() or clearRoutes() on another thread
            // cannot replace the function while it runs.
            call = handler;
        }
        // Called unlocked, so a handler may script the server itself.
        if (call) {
            // An empty result passes the request on to the queue and the routes.
            if (std::optional<TestHttpResponse> response = call(request))
                return *response;
        }
        std::lock_guard lock(mutex);
        for (bool exact : {true, false}) {
            for (qsizetype i = 0; i < queued.size(); ++i) {
                // The search runs from the front, so two answers queued for the same path and
                // method come out in the order they were added, and a third request goes on to the
                // routes.
                if (matches(queued.at(i), request, exact))
                    return queued.takeAt(i).response;
            }
        }
        for (bool exact : {true, false}) {
            for (const Route &route : std::as_const(routes)) {
                if (matches(route, request, exact))
                    return route.response;
            }
        }
        return fallback;
    }
};

// ---------------------------------------------------------------------------------------------

// One client connection: reads requests one after the other and plays the scripted answers.
class TestHttpConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestHttpConnection)

public:
    // The socket becomes a child and is deleted with this object. Owner and state are only
    // borrowed and must live longer, which TestHttpServer::stop() ensures by ending the
    // connections first.
    TestHttpConnection(QTcpSocket *socket, int id, TestHttpServer *owner,
                       TestHttpServerState *state, QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_id(id)
        , m_owner(owner)
        , m_state(state)
    {
        m_socket->setParent(this);
        m_timer.setSingleShot(true);
        // A coarse timer may fire early; a scripted delay is a promised minimum.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &TestHttpConnection::onTimer);
        connect(m_socket, &QTcpSocket::readyRead, this, &TestHttpConnection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &TestHttpConnection::pump);
        // Over TLS, data leaves the plain buffer before it leaves the machine. queuedOut() counts
        // both stages, so pump() must also be woken when the encrypted one drains, or it could
        // stay stopped at the high-water mark.
        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &TestHttpConnection::pump);
        connect(m_socket, &QTcpSocket::disconnected, this, &TestHttpConnection::onDisconnected);
        // The socket may have closed or received data before the signals were connected, and those
        // signals do not come again. The calls are queued so that they run after the constructor.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            QMetaObject::invokeMethod(this, &TestHttpConnection::onDisconnected,
                                      Qt::QueuedConnection);
        else if (m_socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &TestHttpConnection::onReadyRead, Qt::QueuedConnection);
    }

private:
    // Head leads to Body, or to the round of ChunkSize, ChunkData and ChunkEnd that ends in
    // Trailer. Responding lasts for the whole answer, and input that comes meanwhile waits in
    // m_in. finish() then goes back to Head or on to Done.
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Responding, Done };
    enum class Wait { None, HeaderDelay, Stall };

    void onReadyRead()
    {
        // The last bytes of an answer may still be on their way out; what the client sends in that
        // time is read and dropped.
        if (m_phase == Phase::Done) {
            m_socket->readAll();
            return;
        }
        m_in += m_socket->readAll();
        process();
    }

    // Called from a signal of the socket, which is a child of this object, so deletion has to wait
    // for the event loop. Stopping the timer keeps a delay or stall from resuming on a dead
    // connection.
    void onDisconnected()
    {
        m_timer.stop();
        m_phase = Phase::Done;
        deleteLater();
    }

    // Moves what has arrived of the m_remaining body bytes into the request;
    // true once they are all in.
    bool takeBody()
    {
        const qint64 n = std::min<qint64>(m_remaining, m_in.size());
        m_request.body += m_in.left(qsizetype(n));
        m_in.remove(0, qsizetype(n));
        m_remaining -= n;
        return m_remaining <= 0;
    }

    // Takes m_in apart step by step. A break goes on with the next phase on the bytes that are
    // left; a return means that more input is needed, that the request was refused or that an
    // answer is still playing. Incomplete lines stay in m_in, so it does not matter how the
    // network splits the data.
    void process()
    {
        for (;;) {
            switch (m_phase) {
            case Phase::Head: {
                // A line end left over before the request line would be read as an empty request
                // line and refused. A lone CR stays until its LF arrives.
                while (m_in.startsWith("\r\n") || m_in.startsWith('\n'))
                    m_in.remove(0, m_in.startsWith('\n') ? 1 : 2);
                qsizetype bodyStart = 0;
                const qsizetype end = endOfHead(m_in, &bodyStart);
                if (end < 0) {
                    if (m_in.size() > kMaxHeadBytes)
                        refuse(431, "request head too large");
                    return;
                }
                // A long head whose end is already in the buffer does not pass through the check
                // above.
                if (end > kMaxHeadBytes) {
                    refuse(431, "request head too large");
                    return;
                }
                const QByteArray head = m_in.left(end);
                // Must come before parseHead(), which looks at m_in to see whether body bytes have
                // arrived.
                m_in.remove(0, bodyStart);
                if (!parseHead(head))
                    return;
                break;
            }
            case Phase::Body:
                // A request without a body has m_remaining at 0, so this succeeds at once and
                // needs no further input.
                if (!takeBody())
                    return;
                requestComplete();
                break;
            case Phase::ChunkSize: {
                const qsizetype lf = m_in.indexOf('\n');
                if (lf < 0) {
                    if (m_in.size() > 1024)
                        refuse(400, "chunk size line too long");
                    return;
                }
                QByteArray line = m_in.left(lf).trimmed();
                m_in.remove(0, lf + 1);
                // Whatever follows a semicolon is a chunk extension and is ignored: "1A;x=y" means
                // 26 bytes.
                const qsizetype semicolon = line.indexOf(';');
                if (semicolon >= 0)
                    line.truncate(semicolon);
                bool ok = false;
                const qint64 size = line.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    refuse(400, "bad chunk size");
                    return;
                }
                if (m_request.body.size() + size > kMaxRequestBody) {
                    refuse(413, "request body too large");
                    return;
                }
                m_remaining = size;
                m_phase = size == 0 ? Phase::Trailer : Phase::ChunkData;
                break;
            }
            case Phase::ChunkData:
                if (!takeBody())
                    return;
                m_phase = Phase::ChunkEnd;
                break;
            case Phase::ChunkEnd:
                if (m_in.startsWith("\r\n")) {
                    m_in.remove(0, 2);
                } else if (m_in.startsWith('\n')) {
                    m_in.remove(0, 1);
                } else if (m_in.size() >= 2 || (m_in.size() == 1 && m_in.at(0) != '\r')) {
                    refuse(400, "chunk not followed by a line end");
                    return;
                } else {
                    // Nothing has come yet, or a lone CR that may be the first half of a line end,
                    // so wait for more.
                    return;
                }
                m_phase = Phase::ChunkSize;
                break;
            // Reads lines up to the blank one and drops them; trailer fields do not reach the
            // captured request.
            case Phase::Trailer: {
                const qsizetype lf = m_in.indexOf('\n');
                if (lf < 0) {
                    if (m_in.size() > kMaxHeadBytes)
                        refuse(431, "trailer too large");
                    return;
                }
                const bool blank = m_in.left(lf).trimmed().isEmpty();
                m_in.remove(0, lf + 1);
                if (blank)
                    requestComplete();
                break;
            }
            case Phase::Responding:
            case Phase::Done:
                return;
            }
        }
    }

    // Fills m_request and sets the phase in which the body is read. On false, refuse() has already
    // begun an answer, so the caller must only return.
    bool parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // The parts must be separated by single spaces: a double space yields an empty fourth part
        // and a 400.
        if (requestLine.size() != 3 || requestLine.at(0).isEmpty() || requestLine.at(1).isEmpty() ||
            !requestLine.at(2).startsWith("HTTP/1.")) {
            refuse(400, "bad request line");
            return false;
        }
        m_request = TestHttpRequest();
        m_request.method = requestLine.at(0);
        m_request.target = requestLine.at(1);
        m_request.version = requestLine.at(2);
        const qsizetype question = m_request.target.indexOf('?');
        m_request.path = question < 0 ? m_request.target : m_request.target.left(question);
        m_request.query = question < 0 ? QByteArray() : m_request.target.mid(question + 1);
        m_request.connectionId = m_id;
        m_request.encrypted = qobject_cast<QSslSocket *>(m_socket) != nullptr;

        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            if ((line.startsWith(' ') || line.startsWith('\t')) && !m_request.headers.isEmpty()) {
                // An obsolete folded line continues the previous value.
                m_request.headers.last().second += ' ' + line.trimmed();
                continue;
            }
            // Refuses a line with no colon and one with an empty name. The head stops before its
            // last LF, so split() gives no empty line at the end that would fail here.
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                refuse(400, "bad header line");
                return false;
            }
            m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        const QByteArray connection = m_request.header("Connection").toLower();
        // An HTTP/1.0 client expects a close unless it asked for keep-alive; later versions stay
        // open unless they asked for a close.
        m_clientWantsClose = m_request.version == "HTTP/1.0" ? !connection.contains("keep-alive")
                                                             : connection.contains("close");

        const QByteArray transferEncoding = m_request.header("Transfer-Encoding").toLower();
        const QList<QByteArray> lengths = m_request.headerValues("Content-Length");
        const bool wantsContinue =
            m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
        // Chunked framing goes before any Content-Length, which is then not looked at. Only the
        // chunking is undone: a body sent as "gzip, chunked" is stored still compressed.
        if (transferEncoding.trimmed().endsWith("chunked")) {
            m_phase = Phase::ChunkSize;
        } else if (!transferEncoding.isEmpty()) {
            refuse(501, "unsupported transfer coding");
            return false;
        } else if (!lengths.isEmpty()) {
            bool ok = false;
            const qint64 length = lengths.first().toLongLong(&ok);
            const bool allSame =
                std::all_of(lengths.cbegin(), lengths.cend(),
                            [&](const QByteArray &v) { return v == lengths.first(); });
            // Repeated lengths must agree as text: "5" twice passes, "5" with "05" is refused.
            if (!ok || length < 0 || !allSame) {
                refuse(400, "bad Content-Length");
                return false;
            }
            if (length > kMaxRequestBody) {
                refuse(413, "request body too large");
                return false;
            }
            m_remaining = length;
            m_phase = Phase::Body;
        } else {
            m_remaining = 0;
            m_phase = Phase::Body;
        }
        // Sent only when a body is due and none of it has arrived, since a client that has begun
        // sending is no longer waiting for this.
        if (wantsContinue && (m_phase != Phase::Body || m_remaining > 0) && m_in.isEmpty())
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return true;
    }

    void requestComplete()
    {
        m_phase = Phase::Responding;
        {
            // Recorded before the answer is sent, so a test that has seen the answer also finds
            // the request. The block ends the lock before answer(), which takes the same
            // non-recursive mutex.
            std::lock_guard lock(m_state->mutex);
            m_state->requests.append(m_request);
        }
        // Queued to the owner's thread, so a test gets the signal only while that thread's event
        // loop runs. The request is captured by value because finish() resets m_request.
        QMetaObject::invokeMethod(
            m_owner,
            [owner = m_owner, request = m_request] { emit owner->requestReceived(request); },
            Qt::QueuedConnection);
        begin(m_state->answer(m_request), m_clientWantsClose);
    }

    // A request we cannot read ends the connection after a short plain-text answer.
    void refuse(int code, const char *why)
    {
        qWarning("Test HTTP server: %s, answering %d and closing", why, code);
        // After an error there is no telling where the next request starts, so the rest of the
        // input goes too. Refused requests are neither recorded nor shown to the handler.
        m_in.clear();
        TestHttpResponse response = TestHttpResponse::status(code, QByteArray(why) + '\n');
        response.closeConnection = true;
        m_phase = Phase::Responding;
        // parseHead() may have stored the method already, and a leftover HEAD would make begin()
        // leave out the text.
        m_request = TestHttpRequest();
        begin(response, true);
    }

    // Works out once how the answer is to be played and resets every counter, as the connection
    // may have played others before. With a header delay, onTimer() writes the head and starts
    // pump(); otherwise both happen here.
    void begin(const TestHttpResponse &response, bool clientWantsClose)
    {
        m_response = response;
        m_noBody = m_request.method == "HEAD" || bodyForbidden(response.code);
        m_chunked = !m_noBody && response.framing == TestHttpResponse::Framing::Chunked;
        // Settled before the head is written, because writeHead() announces it. A close-delimited
        // body has no other end mark than the close; without a body, that framing leaves the
        // connection open.
        m_close = clientWantsClose || response.closeConnection || response.closeAfterBytes >= 0 ||
                  (!m_noBody && response.framing == TestHttpResponse::Framing::CloseDelimited);
        m_total = m_noBody ? 0 : response.bodySize();
        m_sent = 0;
        m_chunkLeft = 0;
        m_stallPending = response.stallAfterBytes >= 0;
        m_headSent = false;
        if (response.headerDelayMs > 0) {
            m_wait = Wait::HeaderDelay;
            m_timer.start(response.headerDelayMs);
            return;
        }
        m_wait = Wait::None;
        writeHead();
        pump();
    }

    void writeHead()
    {
        const TestHttpResponse &r = m_response;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.code) + ' ' +
                          (r.reason.isEmpty() ? standardReason(r.code) : r.reason) + "\r\n";
        for (const auto &header : r.headers)
            head += header.first + ": " + header.second + "\r\n";
        // Scripted headers win over these, so a test can announce a length that differs from the
        // body. bodySize() is used and not m_total, which is 0 for HEAD, so that HEAD names the
        // same length as GET.
        if (!bodyForbidden(r.code)) {
            if (r.framing == TestHttpResponse::Framing::ContentLength &&
                !hasHeaderIn(r.headers, "Content-Length"))
                head += "Content-Length: " + QByteArray::number(r.bodySize()) + "\r\n";
            if (r.framing == TestHttpResponse::Framing::Chunked &&
                !hasHeaderIn(r.headers, "Transfer-Encoding"))
                head += "Transfer-Encoding: chunked\r\n";
        }
        if (!hasHeaderIn(r.headers, "Connection")) {
            if (m_close)
                head += "Connection: close\r\n";
            else if (m_request.version == "HTTP/1.0")
                head += "Connection: keep-alive\r\n";
        }
        head += "\r\n";
        m_socket->write(head);
        m_headSent = true;
    }

    // Over TLS, bytes wait first in the plain buffer and then in the encrypted one; counting only
    // one would let the other grow past the mark.
    qint64 queuedOut() const
    {
        qint64 queued = m_socket->bytesToWrite();
        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
            queued += ssl->encryptedBytesToWrite();
        return queued;
    }

    // Writes body blocks until a close, a stall, the end or a full queue stops it. begin(), the
    // timer and the socket's written signals call it again, and m_sent tells it where to go on.
    void pump()
    {
        // Written signals also come while the connection is idle, delayed or stalled. Without the
        // m_wait test, the socket draining its queue would end a stall early.
        if (m_phase != Phase::Responding || m_wait != Wait::None || !m_headSent ||
            m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        for (;;) {
            // Tested before the stall, so when both fall on the same byte the connection closes
            // without stalling. disconnectFromHost() first sends what is queued, so the client can
            // still get the bytes before the cut.
            if (m_response.closeAfterBytes >= 0 && m_sent >= m_response.closeAfterBytes) {
                m_phase = Phase::Done;
                m_socket->disconnectFromHost();
                return;
            }
            if (m_stallPending && m_sent >= m_response.stallAfterBytes) {
                // Cleared now, because m_sent is unchanged when the timer calls pump() again and
                // the same stall would start over.
                m_stallPending = false;
                m_wait = Wait::Stall;
                if (m_response.stallMs >= 0)
                    m_timer.start(m_response.stallMs);
                return;
            }
            if (m_sent >= m_total) {
                finish();
                return;
            }
            if (queuedOut() >= kHighWater)
                return; // bytesWritten() comes back here
            // Chunks are announced whole, so a stall or a close can fall inside one, as it
            // does when a real server dies.
            QByteArray out;
            if (m_chunked && m_chunkLeft == 0) {
                // A body of 300000 bytes goes out as chunks of 40000 and 93e0 in hex, that is
                // 262144 and 37856 bytes, and finish() adds the closing one.
                m_chunkLeft = std::min(kWriteBlock, m_total - m_sent);
                out = QByteArray::number(m_chunkLeft, 16) + "\r\n";
            }
            // The checks above leave at least one byte to send, so each pass moves forward. With a
            // stall after 1000 bytes, the 262144-byte chunk is announced, 1000 bytes follow, and
            // after the stall the other 261144 go out without a new size line.
            qint64 n = m_chunked ? m_chunkLeft : std::min(kWriteBlock, m_total - m_sent);
            if (m_stallPending)
                n = std::min(n, m_response.stallAfterBytes - m_sent);
            if (m_response.closeAfterBytes >= 0)
                n = std::min(n, m_response.closeAfterBytes - m_sent);
            out += m_response.bodyBytes(m_sent, n);
            m_sent += n;
            if (m_chunked) {
                m_chunkLeft -= n;
                if (m_chunkLeft == 0)
                    out += "\r\n";
            }
            m_socket->write(out);
        }
    }

    void onTimer()
    {
        const Wait was = m_wait;
        // Must be reset before pump(), which does nothing while a wait is set. One timer is
        // enough, as a stall can only start after the header delay is over.
        m_wait = Wait::None;
        if (was == Wait::HeaderDelay)
            writeHead();
        pump();
    }

    void finish()
    {
        if (m_chunked)
            m_socket->write("0\r\n\r\n");
        if (m_close) {
            // Set first, because disconnectFromHost() can emit signals at once and pump() must
            // then find nothing to do.
            m_phase = Phase::Done;
            m_socket->disconnectFromHost();
            return;
        }
        m_phase = Phase::Head;
        m_request = TestHttpRequest();
        // Input that came during the answer may bring no further readyRead(), so parsing is
        // started here. The call is queued because process() itself may be further up the stack.
        if (!m_in.isEmpty())
            QMetaObject::invokeMethod(this, &TestHttpConnection::process, Qt::QueuedConnection);
    }

    QTcpSocket *m_socket;
    const int m_id;
    TestHttpServer *const m_owner;
    TestHttpServerState *const m_state;
    QTimer m_timer; // header delay and timed stalls
    // Received but not yet parsed; during an answer it can hold the next requests.
    QByteArray m_in;
    Phase m_phase = Phase::Head;
    TestHttpRequest m_request;
    // Bytes still to come of the body or, when chunked, of the current chunk.
    qint64 m_remaining = 0;
    bool m_clientWantsClose = false;

    TestHttpResponse m_response;
    Wait m_wait = Wait::None;
    bool m_noBody = false;
    bool m_chunked = false;
    bool m_close = false;
    bool m_headSent = false;
    bool m_stallPending = false;
    qint64 m_total = 0;
    // Body bytes handed to the socket, which may still be in its queue.
    qint64 m_sent = 0;
    qint64 m_chunkLeft = 0; // data bytes of the announced chunk not sent yet
};

// ---------------------------------------------------------------------------------------------

// Lives on the server thread and owns the listening socket and the connections.
class TestHttpServerWorker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestHttpServerWorker)

public:
    TestHttpServerWorker(TestHttpServer *owner, TestHttpServerState *state)
        : m_owner(owner)
        , m_state(state)
    {}

    // Runs on the server thread, so the listening socket and its connections belong there. Returns
    // the port the system chose, or 0 when listening failed.
    quint16 listen(bool https, TestCerts::Cert cert)
    {
        if (https) {
            auto *server = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(TestCerts::certificate(cert));
            config.setPrivateKey(TestCerts::privateKey(cert));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            connect(server, &QSslServer::errorOccurred, this,
                    [this](QSslSocket *socket, QAbstractSocket::SocketError) {
                        // One failed handshake can raise several errors; the property makes it
                        // count once. Errors after encryption is up are not handshake failures.
                        if (socket->isEncrypted() || socket->property("brimwellFailed").toBool())
                            return;
                        socket->setProperty("brimwellFailed", true);
                        std::lock_guard lock(m_state->mutex);
                        ++m_state->failedHandshakes;
                    });
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        // With TLS this signal comes only after the handshake, so connection objects start on an
        // encrypted socket.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this,
                &TestHttpServerWorker::takeConnections);
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            qWarning("Test HTTP server cannot listen: %s", qPrintable(m_server->errorString()));
            delete m_server;
            m_server = nullptr;
            return 0;
        }
        return m_server->serverPort();
    }

    // Everything socket-bound is deleted here, on its own thread.
    void shutdown()
    {
        // The listener goes first, so that no connection can be added while the others are
        // deleted. After a failed listen() it is null and the delete does nothing.
        delete m_server;
        m_server = nullptr;
        const QList<TestHttpConnection *> connections = findChildren<TestHttpConnection *>();
        qDeleteAll(connections);
    }

private:
    void takeConnections()
    {
        // One call takes all that are waiting, so later signals may find none left.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            int id = 0;
            {
                std::lock_guard lock(m_state->mutex);
                id = m_state->nextConnectionId++;
            }
            new TestHttpConnection(socket, id, m_owner, m_state, this);
        }
    }

    TestHttpServer *const m_owner;
    TestHttpServerState *const m_state;
    QTcpServer *m_server = nullptr;
};

// ---------------------------------------------------------------------------------------------

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
    , m_state(std::make_unique<TestHttpServerState>())
{
    // Lets requestReceived carry its argument through queued connections.
    qRegisterMetaType<TestHttpRequest>();
    m_thread.setObjectName(QStringLiteral("TestHttpServer"));
}

TestHttpServer::~TestHttpServer()
{
    // Needed before the members go, as a QThread must not be destroyed while it runs.
    stop();
}

bool TestHttpServer::start()
{
    return startServer(false, TestCerts::Cert::Localhost);
}

bool TestHttpServer::startHttps(TestCerts::Cert cert)
{
    // Checked up front, so a missing file fails here with its path and not later as a handshake
    // error.
    for (const QString &path : {TestCerts::certPath(cert), TestCerts::keyPath(cert)}) {
        if (!QFileInfo(path).isFile()) {
            qWarning("Test HTTPS server: %s is missing (was openssl there at build time?)",
                     qPrintable(path));
            return false;
        }
    }
    return startServer(true, cert);
}

bool TestHttpServer::startServer(bool https, TestCerts::Cert cert)
{
    stop();
    // Made without a parent, because an object with one cannot be moved to another thread.
    m_worker = new TestHttpServerWorker(this, m_state.get());
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    quint16 port = 0;
    // Waits for the port, so clients can connect as soon as starting returns true. A handler must
    // not start or stop the server: it runs on the server thread, which would then wait for
    // itself.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, https, cert] { return worker->listen(https, cert); },
        Qt::BlockingQueuedConnection, &port);
    if (port == 0) {
        stop();
        return false;
    }
    m_port = port;
    m_https = https;
    return true;
}

void TestHttpServer::stop()
{
    if (!m_worker)
        return;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
    // The sockets are already gone from their own thread. The worker may be deleted from here only
    // once that thread has ended, hence quit, wait and then delete.
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
    m_worker = nullptr;
    // isListening() turns false with this. m_https keeps its value until the next successful
    // start.
    m_port = 0;
}

bool TestHttpServer::isListening() const
{
    return m_port != 0;
}

bool TestHttpServer::isHttps() const
{
    return m_https;
}

quint16 TestHttpServer::port() const
{
    return m_port;
}

// Over HTTPS this is the name the client checks against the certificate, which is why
// Cert::OtherHost fails there.
QString TestHttpServer::host() const
{
    return m_https ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
}

// The argument must already be percent-encoded; strict parsing turns a malformed one into an
// invalid URL. "a" and "/a" give the same result.
QUrl TestHttpServer::url(const QByteArray &pathAndQuery) const
{
    QByteArray text =
        (m_https ? "https://" : "http://") + host().toLatin1() + ':' + QByteArray::number(m_port);
    if (!pathAndQuery.startsWith('/'))
        text += '/';
    text += pathAndQuery;
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

// Replaces only the entry with the same path and method, so a GET route and an any-method route
// for one path can stand side by side.
void TestHttpServer::setRoute(const QByteArray &path, const TestHttpResponse &response,
                              const QByteArray &method)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes.removeIf([&](const TestHttpServerState::Route &route) {
        return route.path == path && route.method == method;
    });
    m_state->routes.append({method, path, response});
}

void TestHttpServer::queueResponse(const QByteArray &path, const TestHttpResponse &response,
                                   const QByteArray &method)
{
    std::lock_guard lock(m_state->mutex);
    m_state->queued.append({method, path, response});
}

// The handler runs on the server thread, so data it shares with the test needs its own locking. An
// empty handler switches this step off.
void TestHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->handler = std::move(handler);
}

void TestHttpServer::setDefaultResponse(const TestHttpResponse &response)
{
    std::lock_guard lock(m_state->mutex);
    m_state->fallback = response;
}

// The whole script is reset under one lock, though a handler that answer() has already copied may
// still run once. Captured requests and the handshake count stay.
void TestHttpServer::clearRoutes()
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes.clear();
    m_state->queued.clear();
    m_state->handler = nullptr;
    m_state->fallback = TestHttpResponse::notFound();
}

// A snapshot: requests that arrive later do not show up in it.
QList<TestHttpRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

QList<TestHttpRequest> TestHttpServer::requestsTo(const QByteArray &path) const
{
    std::lock_guard lock(m_state->mutex);
    QList<TestHttpRequest> found;
    for (const TestHttpRequest &request : std::as_const(m_state->requests)) {
        if (request.path == path)
            found << request;
    }
    return found;
}

int TestHttpServer::requestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->requests.size());
}

// Gives a default request when none was captured, so check requestCount() where the difference
// matters.
TestHttpRequest TestHttpServer::lastRequest() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests.isEmpty() ? TestHttpRequest() : m_state->requests.last();
}

void TestHttpServer::clearRequests()
{
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
}

// Counts from construction on; neither stop() nor clearRequests() resets it.
int TestHttpServer::failedHandshakes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->failedHandshakes;
}

#include "testhttpserver.moc"
