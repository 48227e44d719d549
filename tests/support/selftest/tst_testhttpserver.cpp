/*
 * Runs the scripted HTTP server against real clients and compares what the client saw with what
 * the server was told to send and what it recorded. Most tests go through fetch(), which drives a
 * QNetworkAccessManager in a nested event loop; the wire-level ones use a blocking QTcpSocket,
 * partly with readAnswer(). Each test starts its own server on the port the server reports, so
 * routes and recorded requests do not carry over between tests.
 */
#include "tests/support/testbody.h"
#include "tests/support/testcerts.h"
#include "tests/support/testhttpserver.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslError>
#include <QTcpSocket>
#include <QTest>

namespace {

// What a client saw of one transfer. The body is hashed as it arrives, so large bodies are
// checked without being held.
struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    qint64 received = 0;
    // received and the two hashes cover the whole transfer, so only comparisons of body are bound
    // by this limit.
    QByteArray body; // the first MiB only
    QByteArray sha1;
    QByteArray md5;
    QList<QSslError> sslErrors;
    QList<QNetworkReply::RawHeaderPair> headers;
    QString realm; // from a challenge, when one came

    // Gives the first header of that name, ignoring case. A missing header and an empty one both
    // come back as an empty array.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

// Sends one request and returns once the reply has finished or the time is up. A time-out only
// prints a warning; the caller's comparisons then judge whatever had arrived.
Fetched fetch(QNetworkRequest request, const QByteArray &method = "GET",
              const QByteArray &body = {}, int timeoutMs = 20000)
{
    QNetworkAccessManager manager;
    // Qt 6 follows redirects by default; here the 302 itself has to reach the caller, with its
    // Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    Fetched fetched;
    // The authenticator is left without credentials, so the request is not repeated and ends with
    // AuthenticationRequiredError, the realm having been noted.
    QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired,
                     [&](QNetworkReply *, QAuthenticator *auth) { fetched.realm = auth->realm(); });
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // The lambda holds references to locals of this function, which is why the reply must be gone
    // before they are.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray chunk = reply->readAll();
        fetched.received += chunk.size();
        md5.addData(chunk);
        sha1.addData(chunk);
        // The cap holds within a chunk too: with 1048000 bytes kept, a chunk of 16384 adds only
        // the 576 that are left of the MiB.
        if (fetched.body.size() < 1024 * 1024)
            fetched.body += chunk.left(1024 * 1024 - fetched.body.size());
    });
    // The errors are recorded but not ignored, so a bad certificate still fails the handshake.
    QObject::connect(reply, &QNetworkReply::sslErrors,
                     [&](const QList<QSslError> &errors) { fetched.sslErrors = errors; });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that is already finished would not signal again, and waiting for it would use up the
    // whole time-out.
    if (!reply->isFinished() && !finished.wait(timeoutMs))
        qWarning("reply did not finish in %d ms", timeoutMs);
    fetched.error = reply->error();
    // Without an HTTP answer, as after a failed handshake, the attribute is unset and the status
    // stays 0.
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.headers = reply->rawHeaderPairs();
    fetched.md5 = md5.result().toHex();
    fetched.sha1 = sha1.result().toHex();
    // Deleted here rather than left to the manager: this ends the connections whose lambdas refer
    // to the hashes and to fetched.
    delete reply;
    return fetched;
}

Fetched fetch(const QUrl &url)
{
    return fetch(QNetworkRequest(url));
}

// Reads one answer from a blocking socket: status code and body (Content-Length framing).
QPair<int, QByteArray> readAnswer(QTcpSocket &socket)
{
    QByteArray in;
    // The 5 seconds apply to each wait, not to the whole answer. Code -1 means that no complete
    // head arrived, -2 below that the body stopped short.
    while (!in.contains("\r\n\r\n")) {
        if (!socket.waitForReadyRead(5000))
            return {-1, {}};
        in += socket.readAll();
    }
    const qsizetype headEnd = in.indexOf("\r\n\r\n");
    // Splitting at the line feed leaves a carriage return on each line. It does no harm: the code
    // is the second word of "HTTP/1.1 200 OK", and the length is trimmed before conversion.
    const QList<QByteArray> lines = in.left(headEnd).split('\n');
    const int code = lines.first().split(' ').value(1).toInt();
    // Stays 0 without a Content-Length header; the body is then just what arrived together with
    // the head.
    qint64 length = 0;
    for (const QByteArray &line : lines) {
        // The prefix is 15 characters long, so "Content-Length: 9" leaves " 9", which converts to
        // 9.
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    QByteArray body = in.mid(headEnd + 4);
    // Bytes beyond the announced length would end up in this body as well, so a caller must read
    // one answer before it sends the next request.
    while (body.size() < length) {
        if (!socket.waitForReadyRead(5000))
            return {-2, body};
        body += socket.readAll();
    }
    return {code, body};
}

} // namespace

// Qt Test runs the slots in the order declared here, with transfers() and tls() repeated for each
// row of their _data tables.
class tst_TestHttpServer final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scriptedAnswers();
    void queuedAnswersAndHandler();
    void transfers_data();
    void transfers();
    void tls_data();
    void tls();
    void requestCapture();
    void blockingRawClient();
    void stopWithStalledConnection();
    void largeGeneratedBody();
};

void tst_TestHttpServer::initTestCase()
{
    // A failure in initTestCase() keeps the other tests from running, and the message shows the
    // directory where the certificates were expected.
    QVERIFY2(TestCerts::available(), qPrintable(TestCerts::directory()));
}

void tst_TestHttpServer::scriptedAnswers()
{
    TestHttpServer server;
    QVERIFY(server.start());
    const QByteArray body = "flash file contents\n";
    // withChecksums() adds the X-Checksum headers, which are compared below with hashes computed
    // here from the same body.
    server.setRoute("/ok.txt", TestHttpResponse::ok(body, "text/plain").withChecksums());
    server.setRoute("/secret", TestHttpResponse::basicChallenge("Artifactory Realm"));

    const Fetched ok = fetch(server.url("/ok.txt"));
    QCOMPARE(ok.error, QNetworkReply::NoError);
    QCOMPARE(ok.status, 200);
    QCOMPARE(ok.body, body);
    QCOMPARE(ok.header("Content-Type"), QByteArray("text/plain"));
    QCOMPARE(ok.header("X-Checksum-Sha1"),
             QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    QCOMPARE(ok.header("X-Checksum-Md5"),
             QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());

    // A path without a route is answered with 404, which the client maps to ContentNotFoundError.
    const Fetched missing = fetch(server.url("/nothing/here?x=1"));
    QCOMPARE(missing.error, QNetworkReply::ContentNotFoundError);
    QCOMPARE(missing.status, 404);

    // The client parsing the realm out of the challenge shows it is well formed.
    const Fetched challenged = fetch(server.url("/secret"));
    QCOMPARE(challenged.error, QNetworkReply::AuthenticationRequiredError);
    QCOMPARE(challenged.status, 401);
    QCOMPARE(challenged.header("WWW-Authenticate"),
             QByteArray("Basic realm=\"Artifactory Realm\""));
    QCOMPARE(challenged.realm, QStringLiteral("Artifactory Realm"));

    // Routes can be added while the server is running and has already answered requests.
    server.setRoute("/moved", TestHttpResponse::redirect(302, "/ok.txt"));
    const Fetched moved = fetch(server.url("/moved"));
    QCOMPARE(moved.status, 302);
    QCOMPARE(moved.header("Location"), QByteArray("/ok.txt"));
}

void tst_TestHttpServer::queuedAnswersAndHandler()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // Queued answers go out first, in order and once each; after that the standing route answers
    // as often as asked. Four GETs therefore give 503, 500, "finally", "finally".
    server.queueResponse("/flaky", TestHttpResponse::status(503, "busy"));
    server.queueResponse("/flaky", TestHttpResponse::status(500, "broken"));
    server.setRoute("/flaky", TestHttpResponse::ok("finally"));
    // A route given for one method applies to that method only: DELETE gets 405 while GET keeps
    // the general route.
    server.setRoute("/flaky", TestHttpResponse::status(405), "DELETE");

    QCOMPARE(fetch(server.url("/flaky")).status, 503);
    QCOMPARE(fetch(server.url("/flaky")).status, 500);
    QCOMPARE(fetch(server.url("/flaky")).body, QByteArray("finally"));
    QCOMPARE(fetch(server.url("/flaky")).body, QByteArray("finally"));
    QCOMPARE(fetch(QNetworkRequest(server.url("/flaky")), "DELETE").status, 405);

    // The handler sees every request first and may pass it on to the routes.
    server.setHandler([](const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
        if (request.path != "/echo")
            return std::nullopt;
        return TestHttpResponse::ok(request.query);
    });
    QCOMPARE(fetch(server.url("/echo?serial=ABC123")).body, QByteArray("serial=ABC123"));
    QCOMPARE(fetch(server.url("/flaky")).body, QByteArray("finally"));
    // Four GETs, one DELETE, the echo and the last GET make seven: requests answered by the
    // handler are counted like those answered by routes.
    QCOMPARE(server.requestCount(), 7);
}

void tst_TestHttpServer::transfers_data()
{
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<int>("transferTimeoutMs");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<qint64>("expectedReceived");
    // The server's own waits are lower bounds (the client's time-out timer may fire early).
    QTest::addColumn<int>("minimumMs");

    const qint64 size = 300000;
    // Builds a new response for each row, so a stall or cut set for one row cannot carry over into
    // the next.
    const auto body = [&] { return TestHttpResponse::generated(size, 11); };
    // The pause of 300 ms comes after 70000 bytes and the client has no time limit, so the full
    // size arrives, but no sooner than after 300 ms.
    QTest::newRow("timed-stall-resumes")
        << body().stallAfter(70000, 300) << 0 << int(QNetworkReply::NoError) << size << 300;
    // Without a duration the stall does not end by itself. The client gives up after 400 ms
    // without progress, holding the 70000 bytes sent before it.
    QTest::newRow("stall-forever-hits-transfer-timeout")
        << body().stallAfter(70000) << 400 << int(QNetworkReply::OperationCanceledError)
        << qint64(70000) << 0;
    QTest::newRow("stall-before-body")
        << body().stallAfter(0) << 400 << int(QNetworkReply::OperationCanceledError) << qint64(0)
        << 0;
    QTest::newRow("close-mid-body")
        << body().closeAfter(70000) << 0 << int(QNetworkReply::RemoteHostClosedError)
        << qint64(70000) << 0;
    QTest::newRow("chunked") << body().chunked() << 0 << int(QNetworkReply::NoError) << size << 0;
    // With neither a length nor chunks, the close is the regular end of the body, hence no error,
    // unlike in the row "close-mid-body".
    QTest::newRow("close-delimited")
        << body().closeDelimited() << 0 << int(QNetworkReply::NoError) << size << 0;
    QTest::newRow("header-delay") << body().delayHeaders(300) << 0 << int(QNetworkReply::NoError)
                                  << size << 300;
    // The header announces 100 bytes, but "short" has 5 and the connection then closes, so the
    // client sees a premature end after 5 bytes.
    QTest::newRow("length-longer-than-body")
        << TestHttpResponse::ok("short").setHeader("Content-Length", "100").closingConnection() << 0
        << int(QNetworkReply::RemoteHostClosedError) << qint64(5) << 0;
}

void tst_TestHttpServer::transfers()
{
    QFETCH(TestHttpResponse, response);
    QFETCH(int, transferTimeoutMs);
    QFETCH(int, expectedError);
    QFETCH(qint64, expectedReceived);
    QFETCH(int, minimumMs);

    TestHttpServer server;
    QVERIFY(server.start());
    server.setRoute("/file.bin", response);
    QNetworkRequest request(server.url("/file.bin"));
    // A value of 0 switches the transfer time-out off, leaving only the limit in fetch().
    request.setTransferTimeout(transferTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    const Fetched fetched = fetch(request);
    QVERIFY2(clock.elapsed() >= minimumMs, qPrintable(QString::number(clock.elapsed())));

    // Qt 6.4's client now and then takes a close before the announced length for the end of
    // the body and reports no error (seen about once in twenty runs under load); the byte
    // count still shows where the server cut.
    if (expectedError == QNetworkReply::RemoteHostClosedError &&
        fetched.error == QNetworkReply::NoError)
        qInfo("client missed the early close; %lld bytes arrived", fetched.received);
    else
        QCOMPARE(int(fetched.error), expectedError);
    QCOMPARE(fetched.received, expectedReceived);
    // The largest row is 300000 bytes, below the MiB that fetch() keeps, so this compares all the
    // bytes received, for cut transfers the part before the cut.
    QCOMPARE(fetched.body, response.bodyBytes(0, expectedReceived));
}

void tst_TestHttpServer::tls_data()
{
    QTest::addColumn<TestCerts::Cert>("cert");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<int>("expectedSslError");

    QTest::newRow("ca-trusted") << TestCerts::Cert::Localhost << true << int(QSslError::NoError);
    // The certificate is the same as in the row above; only the client's knowledge of the test CA
    // differs.
    QTest::newRow("ca-not-trusted")
        << TestCerts::Cert::Localhost << false << int(QSslError::UnableToGetLocalIssuerCertificate);
    QTest::newRow("self-signed") << TestCerts::Cert::SelfSigned << true
                                 << int(QSslError::SelfSignedCertificate);
    // The client trusts the CA here, so the mismatch between the certificate's name and localhost
    // is what must be reported.
    QTest::newRow("other-name") << TestCerts::Cert::OtherHost << true
                                << int(QSslError::HostNameMismatch);
}

void tst_TestHttpServer::tls()
{
    QFETCH(TestCerts::Cert, cert);
    QFETCH(bool, trustCa);
    QFETCH(int, expectedSslError);

    TestHttpServer server;
    QVERIFY(server.startHttps(cert));
    QCOMPARE(server.url("/a").toString(),
             QStringLiteral("https://localhost:%1/a").arg(server.port()));
    server.setRoute("/a", TestHttpResponse::ok("secure"));
    QNetworkRequest request(server.url("/a"));
    request.setSslConfiguration(trustCa ? TestCerts::clientConfiguration()
                                        : QSslConfiguration::defaultConfiguration());
    const Fetched fetched = fetch(request);

    if (expectedSslError == QSslError::NoError) {
        QCOMPARE(fetched.error, QNetworkReply::NoError);
        QCOMPARE(fetched.body, QByteArray("secure"));
        QVERIFY(server.lastRequest().encrypted);
        QCOMPARE(server.failedHandshakes(), 0);
        return;
    }
    QCOMPARE(fetched.error, QNetworkReply::SslHandshakeFailedError);
    QStringList seen;
    bool found = false;
    // One handshake can report several errors, so the expected one need only be among them; the
    // texts of all are kept for the failure message.
    for (const QSslError &error : fetched.sslErrors) {
        seen << error.errorString();
        found = found || error.error() == QSslError::SslError(expectedSslError);
    }
    QVERIFY2(found, qPrintable(seen.join(QStringLiteral("; "))));
    // The client breaks off during the handshake, before any HTTP request is sent.
    QCOMPARE(server.requestCount(), 0);
    // Polled, because the server may notice the failed handshake only after the client's reply has
    // finished.
    QTRY_COMPARE(server.failedHandshakes(), 1);
}

void tst_TestHttpServer::requestCapture()
{
    TestHttpServer server;
    QVERIFY(server.start());
    QSignalSpy spy(&server, &TestHttpServer::requestReceived);
    // The encoded space must come through as "%20" in both target and query; a decoded one would
    // fail the comparisons below.
    QNetworkRequest request(server.url("/api/search/prop?branch=main%20line&type=user"));
    request.setRawHeader("X-Result-Detail", "info, properties");
    request.setRawHeader("User-Agent", "Brimwell 5.2.3.0");
    request.setRawHeader("Authorization", "Basic " + QByteArray("u:p").toBase64());
    const QByteArray payload = "items.find({\"repo\":\"builds\"})";
    // No route is set, so the answer is 404, yet the request is recorded in full.
    QCOMPARE(fetch(request, "POST", payload).status, 404);

    // Polled, since the signal need not have been delivered by the time fetch() returns.
    QTRY_COMPARE(spy.count(), 1);
    const auto fromSignal = spy.first().first().value<TestHttpRequest>();
    QCOMPARE(fromSignal.target, server.lastRequest().target);

    const TestHttpRequest captured = server.lastRequest();
    QCOMPARE(captured.method, QByteArray("POST"));
    QCOMPARE(captured.version, QByteArray("HTTP/1.1"));
    QCOMPARE(captured.target, QByteArray("/api/search/prop?branch=main%20line&type=user"));
    QCOMPARE(captured.path, QByteArray("/api/search/prop"));
    QCOMPARE(captured.query, QByteArray("branch=main%20line&type=user"));
    QCOMPARE(captured.body, payload);
    // Sent as "User-Agent" and asked for in lower case: lookups in a captured request ignore case,
    // while the list of names below is compared exactly.
    QCOMPARE(captured.header("user-agent"), QByteArray("Brimwell 5.2.3.0"));
    QCOMPARE(captured.header("AUTHORIZATION"), QByteArray("Basic dTpw"));
    QCOMPARE(captured.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    // hasHeader() tells a missing header from an empty one; header() returns an empty array for a
    // missing one.
    QVERIFY(!captured.hasHeader("Proxy-Authorization"));
    QVERIFY(captured.header("Proxy-Authorization").isEmpty());
    const QList<QByteArray> names = captured.headerNames();
    QVERIFY(names.contains("User-Agent"));
    QVERIFY(names.indexOf("X-Result-Detail") < names.indexOf("User-Agent"));
    QCOMPARE(server.requestsTo("/api/search/prop").size(), 1);
    server.clearRequests();
    QCOMPARE(server.requestCount(), 0);
}

// A raw client blocking the test's own thread still gets its answers (the server has its own
// thread): keep-alive, Content-Length and chunked request bodies, broken requests.
void tst_TestHttpServer::blockingRawClient()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // Only POST is answered here. The GET below falls through to the routes, finds none and gets
    // 404.
    server.setHandler([](const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
        if (request.method != "POST")
            return std::nullopt;
        return TestHttpResponse::ok("got " + request.body);
    });

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));

    socket.write("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    QCOMPARE(readAnswer(socket), qMakePair(200, QByteArray("got hello")));

    // This head ends its lines with a bare line feed and the first chunk size carries an
    // extension; the server must accept both. The chunks of 5 and 6 bytes join to "hello world".
    socket.write("POST /upload HTTP/1.1\nHost: x\nTransfer-Encoding: chunked\n\n"
                 "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    QCOMPARE(readAnswer(socket), qMakePair(200, QByteArray("got hello world")));

    socket.write("GET /none HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(readAnswer(socket).first, 404);

    // One word is no request line, so the server answers 400 and then closes the connection.
    socket.write("NONSENSE\r\n\r\n");
    QCOMPARE(readAnswer(socket).first, 400);
    // waitForDisconnected() returns false on a socket that is already unconnected, so the state
    // has to be checked first.
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(5000));

    const QList<TestHttpRequest> requests = server.requests();
    // Four requests were sent, but the malformed one is not recorded.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(1).body, QByteArray("hello world"));
    QCOMPARE(requests.at(2).method, QByteArray("GET"));
    // Equal connection ids on the first and third request show that keep-alive held across the
    // answers in between.
    QCOMPARE(requests.at(0).connectionId, requests.at(2).connectionId);

    // Cut inside an announced chunk (checked on the wire: Qt's client may take such a cut for
    // the end of the body).
    server.setRoute("/cut", TestHttpResponse::generated(1000).chunked().closeAfter(10));
    QTcpSocket cut;
    cut.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(cut.waitForConnected(5000));
    cut.write("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray wire;
    // Reads until the server closes; the read after the loop collects what was still buffered at
    // that moment.
    while (cut.state() == QAbstractSocket::ConnectedState && cut.waitForReadyRead(5000))
        wire += cut.readAll();
    wire += cut.readAll();
    QVERIFY(wire.contains("\r\nTransfer-Encoding: chunked\r\n"));
    // The chunk size is hexadecimal: 3e8 is 1000, the full body, but only 10 bytes follow before
    // the cut. The client-side framing is compared raw, without decoding.
    QCOMPARE(wire.mid(wire.indexOf("\r\n\r\n") + 4), "3e8\r\n" + TestBody::bytes(0, 10));
    // Empties the record, so that the count of 0 at the end speaks for the oversized request
    // alone.
    server.clearRequests();

    QTcpSocket huge;
    huge.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(huge.waitForConnected(5000));
    // No body follows, so the 413 must come from the announced length alone; a server waiting for
    // the bytes would run into the time-out of readAnswer().
    huge.write("POST /upload HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n");
    QCOMPARE(readAnswer(huge).first, 413);
    QCOMPARE(server.requestCount(), 0);
}

// Stopping the server ends a connection it is still answering, and it can start again.
void tst_TestHttpServer::stopWithStalledConnection()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // After 10 of 1000 bytes the answer hangs for good, so the connection is still busy when
    // stop() is called.
    server.setRoute("/stuck", TestHttpResponse::generated(1000).stallAfter(10));
    server.setRoute("/again", TestHttpResponse::ok("kept"));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray in;
    // Waits for the head only; body bytes may arrive later and are collected after the disconnect.
    while (!in.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        in += socket.readAll();
    QVERIFY(in.startsWith("HTTP/1.1 200 OK\r\n"));

    server.stop();
    QVERIFY(!server.isListening());
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(5000));
    in += socket.readAll();
    // The bytes sent before the stall still reach the client, and nothing is added to them by
    // stopping.
    QCOMPARE(in.mid(in.indexOf("\r\n\r\n") + 4), TestBody::bytes(0, 10));

    // The port may differ after a restart, so the URL is asked for again. The route was set before
    // stop() and must still be there.
    QVERIFY(server.start());
    QCOMPARE(fetch(server.url("/again")).body, QByteArray("kept"));
}

void tst_TestHttpServer::largeGeneratedBody()
{
    // That is 67108867 bytes, far more than fetch() keeps, so the whole is checked by count and
    // hashes and only the start byte by byte.
    const qint64 size = 64LL * 1024 * 1024 + 3; // not a multiple of any block size
    TestHttpServer server;
    QVERIFY(server.start());
    server.setRoute("/big.bin", TestHttpResponse::generated(size, 42).withChecksums());

    // Allows 120 seconds instead of the default 20 for the large transfer.
    const Fetched fetched = fetch(QNetworkRequest(server.url("/big.bin")), "GET", {}, 120000);
    QCOMPARE(fetched.error, QNetworkReply::NoError);
    QCOMPARE(fetched.received, size);
    // The client's hash of what arrived is compared with the one the server announced in its
    // header.
    QCOMPARE(fetched.sha1, fetched.header("X-Checksum-Sha1"));
    QCOMPARE(fetched.md5, fetched.header("X-Checksum-Md5"));
    QCOMPARE(fetched.body.left(64), TestBody::bytes(0, 64, 42));
    // Another seed gives another body.
    QVERIFY(TestBody::sha1Hex(4096, 42) != TestBody::sha1Hex(4096, 43));
    // Content depends on position and seed, not on where reading starts: 20 bytes from offset 5
    // equal the tail of the first 25. This lets a partial transfer be checked without generating
    // the whole body.
    QCOMPARE(TestBody::bytes(5, 20, 42), TestBody::bytes(0, 25, 42).mid(5));
}

// No GUI is needed, but the network classes depend on the event loop of the core application
// created here.
QTEST_GUILESS_MAIN(tst_TestHttpServer)
#include "tst_testhttpserver.moc"
