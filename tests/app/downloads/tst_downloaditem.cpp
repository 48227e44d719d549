// One download against the scripted loopback server: integrity checks, HTTP
// and TLS failures, time-outs, the request it sends, aborts, device and
// relative outputs, post-processing of flash files, and links.

#include "app/downloads/downloaditem.h"
#include "app/downloads/downloadmanager.h"
#include "app/downloads/legacynetworkerror.h"
#include "app/settings/toolconst.h"
#include "tests/app/downloads/downloadtestsupport.h"
#include "tests/support/testbody.h"
#include "tests/support/testcerts.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhttpserver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using Status = DownloadManager::DownloadStatus;

// QHostAddress::LocalHost is the IPv4 address 127.0.0.1. It goes to the manager beside the URL, so
// a case can keep the host name a certificate is issued for and still reach the loopback server.
const QHostAddress kLoopback(QHostAddress::LocalHost);

// Header names are case-insensitive and their order carries no meaning, so both are evened out
// before a comparison. "Host" and "Connection" give "connection,host". Repeated names are not
// merged here.
QByteArray lowerNames(const TestHttpRequest &request)
{
    QList<QByteArray> names;
    for (const QByteArray &name : request.headerNames())
        names.append(name.toLower());
    std::sort(names.begin(), names.end());
    return names.join(',');
}

} // namespace

// The four servers and the packed archives are made once and shared by the cases, while the output
// folder and the manager are new for each run. A typical case sets a route, creates a download,
// starts it, waits with waitForEnd() and then checks status, files, signals and the requests the
// server saw.
class TstDownloadItem final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first case. A failed check in it stops the whole run, so
    // no case has to test for a missing server or archive.
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row, not merely around each function, so
    // rows share neither files nor downloads.
    void init();
    void cleanup();

    void integrity_data();
    void integrity();
    void integrityOptionOff();
    void httpErrors_data();
    void httpErrors();
    void legacyErrorNumbers_data();
    void legacyErrorNumbers();
    void sslErrorTexts_data();
    void sslErrorTexts();
    void failedDownloadKeepsEarlierCopy();
    void timeouts_data();
    void timeouts();
    void requestHeaders_data();
    void requestHeaders();
    void credentialsAfterChallenge_data();
    void credentialsAfterChallenge();
    void tls_data();
    void tls();
    void abortRunning();
    void abortLargeTransfer();
    void abortBeforeRunAndAfterEnd();
    void deviceDownloads();
    void relativeOutputPaths();
    void progress();
    void postProcessing_data();
    void postProcessing();
    void parentCompletesAfterChildren();
    void linkOperations();

private:
    // Creates the download in m_manager without starting it, which leaves a case room to connect
    // recorders or link parents before startDownload().
    DownloadItemPtr simpleDownload(const QUrl &url, const QString &path,
                                   const QString &user = QString(),
                                   const QString &password = QString());

    // Holds the sources and the packed archives for the whole run, unlike m_dir, which is replaced
    // for each row.
    QTemporaryDir m_archives;
    // Archive bytes kept in memory, since postProcessing_data() serves them as response bodies.
    // They are filled in initTestCase(), which Qt Test runs before it asks for the rows.
    QByteArray m_tarGz;
    QByteArray m_zip;
    // Held by pointer so that init() can put a fresh, empty folder in place. The manager has to go
    // first, because its downloads write into this folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DownloadManager> m_manager;
    // Plain HTTP. The three servers below speak TLS and differ in the certificate they present,
    // which is what tls() chooses between.
    TestHttpServer m_http;
    TestHttpServer m_https;
    TestHttpServer m_selfSigned;
    TestHttpServer m_otherHost;
};

void TstDownloadItem::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
    QVERIFY(TestCerts::available());
    QVERIFY(m_http.start());
    QVERIFY(m_https.startHttps(TestCerts::Cert::Localhost));
    QVERIFY(m_selfSigned.startHttps(TestCerts::Cert::SelfSigned));
    QVERIFY(m_otherHost.startHttps(TestCerts::Cert::OtherHost));

    // Archives of a small build: a flash file and an image.
    QVERIFY(m_archives.isValid());
    const QString content = m_archives.filePath(QStringLiteral("content"));
    QVERIFY(QDir().mkpath(content));
    QVERIFY(writeFile(content + QStringLiteral("/flash.xml"),
                      "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\"></flashfile>\n"));
    // The same arguments rebuild these 4096 bytes in postProcessing(), where the unpacked image is
    // compared with them.
    QVERIFY(writeFile(content + QStringLiteral("/boot.img"), TestBody::bytes(0, 4096, 3)));
    // The run needs a tar program on the path. With -C the members are stored as bare names, so
    // flash.xml sits at the top of the archive and not below "content".
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("czf"),
                                      m_archives.filePath(QStringLiteral("build.tar.gz")),
                                      QStringLiteral("-C"), content, QStringLiteral("flash.xml"),
                                      QStringLiteral("boot.img")});
    // waitForFinished() also returns false when the program could not be started, so a missing tar
    // fails here and not later as an odd archive error.
    QVERIFY(tar.waitForFinished() && tar.exitCode() == 0);
    // 7z is the second outside program needed. It is given a working folder in place of tar's -C,
    // to the same end: members without a leading folder.
    QProcess zip;
    zip.setWorkingDirectory(content);
    zip.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"),
                                     m_archives.filePath(QStringLiteral("build.zip")),
                                     QStringLiteral("flash.xml"), QStringLiteral("boot.img")});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    m_tarGz = readFile(m_archives.filePath(QStringLiteral("build.tar.gz")));
    m_zip = readFile(m_archives.filePath(QStringLiteral("build.zip")));
    // An empty body would let the unpacking rows fail for a reason far from its cause.
    QVERIFY(!m_tarGz.isEmpty() && !m_zip.isEmpty());
}

void TstDownloadItem::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A manager per row means that neither time-outs nor downloads of an earlier row are left
    // over.
    m_manager = std::make_unique<DownloadManager>(4);
    // Makes the certificates issued by the test authority acceptable. tls() swaps in a manager
    // without this step to see the same server refused.
    m_manager->addCaCertificates({TestCerts::caCertificate()});
    // The servers live on between rows. Without clearing, requestCount() would include earlier
    // rows, and checks for exactly one or zero requests would fail.
    for (TestHttpServer *server : {&m_http, &m_https, &m_selfSigned, &m_otherHost}) {
        server->clearRoutes();
        server->clearRequests();
    }
}

void TstDownloadItem::cleanup()
{
    // The manager goes before the folder, so that its downloads are gone before the files they
    // write to are removed.
    m_manager.reset();
    // Both settings are static and outlast a case. Qt Test runs cleanup() after a failed case too,
    // so a case that changed one and stopped halfway does not affect the next.
    ToolConst::artifactoryIntegrityCheck_.store(true);
    ToolConst::downloadOnly_.store(false);
    m_dir.reset();
}

DownloadItemPtr TstDownloadItem::simpleDownload(const QUrl &url, const QString &path,
                                                const QString &user, const QString &password)
{
    // The server listens on 127.0.0.1 only, and "localhost" may resolve to ::1.
    return m_manager->downloadSimpleFile(url, kLoopback, QFile(path), user, password,
                                         DownloadManager::AlwaysDownload);
}

// The status column holds the plain numbers of the manager's enum: 504 is success and 405 a failed
// integrity check. An empty message means that the text is not compared.
void TstDownloadItem::integrity_data()
{
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("size");

    const qint64 size = 200000;
    // Large enough for the digests to be computed side by side.
    const qint64 large = 9 << 20;
    // Digests of the very body that the rows generate with the same size and second argument, so a
    // header built from them is right.
    const TestBody::Digests digests = TestBody::digests(size, 1);
    // Thirty-two hex digits, the length of an MD5. With "01234567" appended below it has the 40
    // digits of a SHA-1, so these rows fail on the value and not on the length.
    const QByteArray wrong(32, '0');
    QTest::newRow("sha1-and-md5") << TestHttpResponse::generated(size, 1).withChecksums() << 504
                                  << "Success (Integrity checked with Sha-1 and MD5)" << size;
    QTest::newRow("sha1-only")
        << TestHttpResponse::generated(size, 1).setHeader("X-Checksum-Sha1", digests.sha1) << 504
        << "Success (Integrity checked with Sha-1)" << size;
    // Without checksum headers there is nothing to compare, and the download still succeeds. The
    // message is what tells this case from a checked one.
    QTest::newRow("no-checksum") << TestHttpResponse::generated(size, 1) << 504
                                 << "Success (No integrity check available)" << size;
    // A chunked reply carries no Content-Length, so success here shows that the end of the body is
    // recognised without a size announced up front.
    QTest::newRow("chunked") << TestHttpResponse::generated(size, 1).withChecksums().chunked()
                             << 504 << "Success (Integrity checked with Sha-1 and MD5)" << size;
    // Only the MD5 is wrong. The text names the failed digest first and then both that were
    // tested, so a partial match is still a failure.
    QTest::newRow("md5-wrong")
        << TestHttpResponse::generated(size, 1).withChecksums().setHeader("X-Checksum-Md5", wrong)
        << 405 << "Integrity check failed with MD5 (Integrity tested with Sha-1 and MD5)" << size;
    QTest::newRow("both-wrong") << TestHttpResponse::generated(size, 1)
                                       .setHeader("X-Checksum-Sha1", wrong + "01234567")
                                       .setHeader("X-Checksum-Md5", wrong)
                                << 405
                                << "Integrity check failed with Sha-1 and MD5 (Integrity tested "
                                   "with Sha-1 and MD5)" << size;
    // The digest is right apart from its case. The comparison is exact, so a server sending
    // capitals is treated as a mismatch.
    QTest::newRow("upper-case-hex")
        << TestHttpResponse::generated(size, 1).setHeader("X-Checksum-Sha1", digests.sha1.toUpper())
        << 405 << "Integrity check failed with Sha-1 (Integrity tested with Sha-1)" << size;
    // The toolkit may see no error when the server closes early; the count
    // of bytes received must.
    QTest::newRow("closed-early") << TestHttpResponse::generated(size, 1).closeAfter(size / 2)
                                  << 2 << QString() << size;
    // A body of no bytes has well-defined digests too, so the check runs and reports success and
    // does not fall back to "no integrity check available".
    QTest::newRow("empty") << TestHttpResponse::ok(QByteArray()).withChecksums() << 504
                           << "Success (Integrity checked with Sha-1 and MD5)" << qint64(0);
    QTest::newRow("large") << TestHttpResponse::generated(large, 1).withChecksums() << 504
                           << "Success (Integrity checked with Sha-1 and MD5)" << large;
    QTest::newRow("large-md5-wrong")
        << TestHttpResponse::generated(large, 1).withChecksums().setHeader("X-Checksum-Md5", wrong)
        << 405 << "Integrity check failed with MD5 (Integrity tested with Sha-1 and MD5)" << large;
    // The last 1000 bytes are missing and the checksum headers are those of the full body. Status
    // 2, the toolkit's number for a closed connection, is expected and not 405: the short transfer
    // is reported ahead of the digest mismatch it causes.
    QTest::newRow("large-closed-early")
        << TestHttpResponse::generated(large, 1).withChecksums().closeAfter(large - 1000) << 2
        << QString() << large;
}

void TstDownloadItem::integrity()
{
    QFETCH(TestHttpResponse, response);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(qint64, size);

    m_http.setRoute("/builds/file.bin", response);
    // The folder "cache" does not exist yet, so the download has to create it on the way.
    const QString path = m_dir->filePath(QStringLiteral("cache/file.bin"));
    DownloadItemPtr item = simpleDownload(m_http.url("/builds/file.bin"), path);
    QVERIFY(item);
    QVERIFY(m_manager->startDownload(item));
    // Returns false on a time-out, so a download that hangs fails here and the checks below see
    // only a finished one.
    QVERIFY(waitForEnd(item));

    QCOMPARE(int(item->getStatus()), status);
    if (!message.isEmpty())
        QCOMPARE(item->getStatusMessage(), message);
    // The data is collected under the ".part" name. It must be gone in both outcomes: renamed or
    // moved on success, removed on failure.
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    if (status == 504) {
        QVERIFY(QFile::exists(path));
        QCOMPARE(readFile(path), TestBody::bytes(0, size, 1));
        // The digest getters are left out for the empty body; the row's message already shows that
        // the check took place.
        if (size > 0) {
            QCOMPARE(item->getMD5().toLatin1(), TestBody::md5Hex(size, 1));
            QCOMPARE(item->getSha1().toLatin1(), TestBody::sha1Hex(size, 1));
        }
    } else {
        QVERIFY2(!QFile::exists(path), "a failed download left a file at the cache path");
        // A failed download offers no digests, so a caller cannot take those of a rejected body
        // for the digests of a file.
        QVERIFY(item->getMD5().isEmpty());
        QVERIFY(item->getSha1().isEmpty());
    }
}

// Turning the option off does not skip the check. The mismatch is still found and told in the
// message, but the status stays success and the file is kept.
void TstDownloadItem::integrityOptionOff()
{
    ToolConst::artifactoryIntegrityCheck_.store(false);
    // The SHA-1 stays right and only the MD5 is replaced, so this is the mismatch that ends with
    // 405 in integrity() while the option is on.
    m_http.setRoute("/f.bin", TestHttpResponse::generated(5000, 2).withChecksums().setHeader(
                                  "X-Checksum-Md5", QByteArray(32, 'f')));
    const QString path = m_dir->filePath(QStringLiteral("f.bin"));
    DownloadItemPtr item = simpleDownload(m_http.url("/f.bin"), path);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadSuccess);
    QCOMPARE(item->getStatusMessage(),
             QStringLiteral("Integrity check failed with MD5 (Integrity tested with Sha-1 and "
                            "MD5)"));
    QCOMPARE(readFile(path), TestBody::bytes(0, 5000, 2));
}

// The expected numbers differ from those of the current toolkit for several replies, because
// LegacyNetworkError maps them back. An empty reason leaves the message unchecked.
void TstDownloadItem::httpErrors_data()
{
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    // The numbers the Qt 4 stack gave, which never collide with 401-403 or 499.
    QTest::newRow("404") << TestHttpResponse::notFound() << 203 << "Not Found";
    // The current toolkit numbers a 403 reply as 201, access denied. Here it has to come out as
    // 202.
    QTest::newRow("403") << TestHttpResponse::status(403, "no") << 202 << "Forbidden";
    // 299 is the toolkit's number for an unknown content error, shared here by the 400 and the 500
    // replies.
    QTest::newRow("400") << TestHttpResponse::status(400, "bad") << 299 << "Bad Request";
    QTest::newRow("500") << TestHttpResponse::status(500, "oops") << 299
                         << "Internal Server Error";
    // The toolkit's own number for 503 is 403, which in this manager means an archive that did not
    // unpack, as in postProcessing_data(). Mapping it to 301 keeps the two apart.
    QTest::newRow("503") << TestHttpResponse::status(503, "later") << 301
                         << "Service Unavailable";
    // No credentials were given, so the challenge ends the download with 204, the toolkit's number
    // for a missing authentication.
    QTest::newRow("401") << TestHttpResponse::basicChallenge("repo") << 204 << QString();
}

void TstDownloadItem::httpErrors()
{
    QFETCH(TestHttpResponse, response);
    QFETCH(int, status);
    QFETCH(QString, reason);

    // Created before the download starts, so no line written during the transfer is missed.
    LogCapture log;
    m_http.setRoute("/missing.bin", response);
    const QString path = m_dir->filePath(QStringLiteral("missing.bin"));
    const QUrl url = m_http.url("/missing.bin");
    DownloadItemPtr item = simpleDownload(url, path);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));

    QCOMPARE(int(item->getStatus()), status);
    QVERIFY(item->hasFailed());
    if (!reason.isEmpty()) {
        QCOMPARE(item->getStatusMessage(),
                 QStringLiteral("Error downloading %1 - server replied: %2")
                     .arg(url.toString(), reason));
    }
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    // Polled, since the line may be written from another thread after the download already counts
    // as finished.
    QTRY_VERIFY(log.contains(LOGLEVEL::ERROR, url.toString() + QStringLiteral(" failed")));
}

// Each row calls the translation alone, without a server. An httpStatus of 0 stands for an error
// that came without an HTTP reply.
void TstDownloadItem::legacyErrorNumbers_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("expected");

    QTest::newRow("no-error") << int(QNetworkReply::NoError) << 200 << 0;
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << 0 << 1;
    QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << 0 << 6;
    QTest::newRow("session") << int(QNetworkReply::NetworkSessionFailedError) << 0 << 7;
    // The two redirect errors have no counterpart among the old numbers and fall back to 99, the
    // toolkit's unknown network error.
    QTest::newRow("redirects") << int(QNetworkReply::TooManyRedirectsError) << 0 << 99;
    QTest::newRow("insecure-redirect") << int(QNetworkReply::InsecureRedirectError) << 0 << 99;
    QTest::newRow("405") << int(QNetworkReply::ContentOperationNotPermittedError) << 405 << 202;
    QTest::newRow("407") << int(QNetworkReply::ProxyAuthenticationRequiredError) << 407 << 105;
    // Conflict and gone have numbers of their own in the current toolkit, 206 and 207, yet both
    // are folded into the general 299.
    QTest::newRow("409") << int(QNetworkReply::ContentConflictError) << 409 << 299;
    QTest::newRow("410") << int(QNetworkReply::ContentGoneError) << 410 << 299;
    QTest::newRow("418") << int(QNetworkReply::ProtocolInvalidOperationError) << 418 << 302;
    // The toolkit would say 402 here, which the manager uses for an invalid flash file. 501 and
    // the unknown 599 both become 301.
    QTest::newRow("501") << int(QNetworkReply::OperationNotImplementedError) << 501 << 301;
    QTest::newRow("599") << int(QNetworkReply::UnknownServerError) << 599 << 301;
    // With no HTTP status to go by, the error number alone decides, and the result is the same 301
    // as for a real 503 reply.
    QTest::newRow("server-error-without-status") << int(QNetworkReply::ServiceUnavailableError)
                                                 << 0 << 301;
    // A connection error wins over the HTTP status. Status 500 alone would give 299, but the
    // closed connection keeps its own number 2.
    QTest::newRow("closed-on-error-page") << int(QNetworkReply::RemoteHostClosedError) << 500
                                          << 2;
}

void TstDownloadItem::legacyErrorNumbers()
{
    QFETCH(int, error);
    QFETCH(int, httpStatus);
    QFETCH(int, expected);
    // Rows carry plain ints, hence the cast back to the toolkit's enum.
    QCOMPARE(LegacyNetworkError::translate(QNetworkReply::NetworkError(error), httpStatus),
             expected);
}

void TstDownloadItem::sslErrorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // 0 is the toolkit's NoError, so even a call without an error gives a complete text with the
    // usual prefix.
    QTest::newRow("none") << 0 << "SSL error: No error";
    QTest::newRow("self-signed") << int(QSslError::SelfSignedCertificate)
                                 << "SSL error: Self signed certificate";
    QTest::newRow("blacklisted") << int(QSslError::CertificateBlacklisted)
                                 << "SSL error: Certificate blacklisted";
    // Codes the old stack did not have read as unknown, never as another text.
    QTest::newRow("ocsp") << int(QSslError::CertificateStatusUnknown)
                          << "SSL error: Unknown error";
    QTest::newRow("ocsp-later") << int(QSslError::OcspStatusUnknown) << "SSL error: Unknown error";
    // UnspecifiedError is -1 in the toolkit, so the lookup has to cope with a negative code too.
    QTest::newRow("unspecified") << int(QSslError::UnspecifiedError)
                                 << "SSL error: Unknown error";
}

void TstDownloadItem::sslErrorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(LegacyNetworkError::sslErrorText(code), text);
}

// An existing file at the output path may be replaced only after the new body has passed its
// check. The bytes go to the ".part" file first, which is why a mismatch leaves the old copy as it
// was.
void TstDownloadItem::failedDownloadKeepsEarlierCopy()
{
    const QString path = m_dir->filePath(QStringLiteral("old.bin"));
    QVERIFY(writeFile(path, "earlier copy"));
    // Forty zeros have the length of a SHA-1 but not its value, so the whole body arrives and the
    // download fails only at the final check.
    m_http.setRoute("/old.bin", TestHttpResponse::generated(8000, 4).withChecksums().setHeader(
                                    "X-Checksum-Sha1", QByteArray(40, '0')));
    DownloadItemPtr item = simpleDownload(m_http.url("/old.bin"), path);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatus(), DownloadManager::IntegrityCheckFailedError);
    QCOMPARE(readFile(path), QByteArray("earlier copy"));
}

void TstDownloadItem::timeouts_data()
{
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<quint64>("startTimeout");
    QTest::addColumn<quint64>("stallTimeout");

    // Some data arrives and then the server falls silent, so only the stall time-out can end this
    // download early. The start time-out is passed as 0.
    QTest::newRow("stall") << TestHttpResponse::generated(300000, 5).withChecksums().stallAfter(
                                  20000, 5000)
                           << quint64(0) << quint64(300);
    // Not even the headers arrive in time, which is the case for the start time-out. The body is
    // small, so nothing else delays the end.
    QTest::newRow("no-start") << TestHttpResponse::generated(1000, 5).delayHeaders(5000)
                              << quint64(300) << quint64(0);
}

void TstDownloadItem::timeouts()
{
    QFETCH(TestHttpResponse, response);
    QFETCH(quint64, startTimeout);
    QFETCH(quint64, stallTimeout);

    m_http.setRoute("/slow.bin", response);
    const QString path = m_dir->filePath(QStringLiteral("slow.bin"));
    DownloadItemPtr item = simpleDownload(m_http.url("/slow.bin"), path);
    // Existing downloads get new time-outs through their own thread.
    m_manager->setTimeouts(startTimeout, stallTimeout);
    // The new values reach an existing download through its own thread, so they are not there at
    // once and have to be polled for.
    QTRY_COMPARE(item->getStartTimeout(), startTimeout);
    QTRY_COMPARE(item->getStallTimeout(), stallTimeout);
    // A download made after setTimeouts() takes the new values at creation. Here a direct
    // comparison is enough.
    DownloadItemPtr later = simpleDownload(m_http.url("/slow.bin"), path);
    QCOMPARE(later->getStartTimeout(), startTimeout);
    QCOMPARE(later->getStallTimeout(), stallTimeout);
    // Both downloads have the same output path. The second was made only to read its time-outs and
    // is released before the first one starts.
    m_manager->releaseDownload(later);
    QVERIFY(m_manager->startDownload(item));
    // Four seconds is less than the five the server holds back, so a download that merely waited
    // for the server to go on would fail here.
    QVERIFY(waitForEnd(item, 4000));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadStalled);
    // The time is given in whole minutes, and a time-out of 300 falls far below one, so the text
    // reads 0.
    QCOMPARE(item->getStatusMessage(), QStringLiteral("No data retrieved in 0 minutes"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
}

void TstDownloadItem::requestHeaders_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("authorization");

    // requestHeaders() passes a password in each row. Without a user name it is not used: no
    // Authorization header and no warning.
    QTest::newRow("http") << false << QString() << QByteArray();
    // Basic credentials over plain HTTP would be readable on the wire.
    QTest::newRow("http-user") << false << "alice" << QByteArray();
    QTest::newRow("https") << true << QString() << QByteArray();
    // The password itself contains a colon. Basic credentials are split at the first one only, so
    // "alice:s3cret:x" is the whole text to encode, with nothing escaped.
    QTest::newRow("https-user") << true << "alice"
                                << "Basic " + QByteArray("alice:s3cret:x").toBase64();
}

void TstDownloadItem::requestHeaders()
{
    QFETCH(bool, https);
    QFETCH(QString, user);
    QFETCH(QByteArray, authorization);

    LogCapture log;
    TestHttpServer &server = https ? m_https : m_http;
    server.setRoute("/repo/file.bin", TestHttpResponse::generated(100, 6).withChecksums());
    const QUrl url = server.url("/repo/file.bin");
    DownloadItemPtr item = simpleDownload(url, m_dir->filePath(QStringLiteral("file.bin")), user,
                                          QStringLiteral("s3cret:x"));
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadSuccess);

    // Exactly one request shows that the credentials go out with the first one and do not wait for
    // a challenge.
    QCOMPARE(server.requestCount(), 1);
    const TestHttpRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/repo/file.bin"));
    // The bare host name is expected, with no port after it.
    QCOMPARE(request.header("Host"), url.host().toUtf8());
    QCOMPARE(request.header("X-Result-Detail"), QByteArray("info, properties"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Brimwell 5.2.3.0"));
    QCOMPARE(request.header("Connection"), QByteArray("close"));
    QCOMPARE(request.header("Authorization"), authorization);
    // Besides ours, only the two the toolkit always adds.
    QByteArray expected = "accept-encoding,accept-language,";
    // The expected list is put together in sorted order, as lowerNames() returns it:
    // "authorization" falls between "accept-language" and "connection".
    expected += authorization.isEmpty() ? "" : "authorization,";
    expected += "connection,host,user-agent,x-result-detail";
    // Comparing the full list, and not single headers, also catches one that is sent without being
    // asked for.
    QCOMPARE(lowerNames(request), expected);
    QCOMPARE(request.encrypted, https);

    const bool warned = log.count(LOGLEVEL::WARNING, QStringLiteral("Credentials of alice not sent")) > 0;
    // Of the four rows only "http-user" may warn: it has a user and no encryption. For
    // "https-user" the credentials are sent, and the other two have none to hold back.
    QCOMPARE(warned, !user.isEmpty() && !https);
}

// Both rows begin with a wrong password and are offered the right one. Over HTTPS the retry
// succeeds, over plain HTTP the download ends with 204 because credentials are not sent there.
void TstDownloadItem::credentialsAfterChallenge_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<int>("status");

    QTest::newRow("https") << true << 504;
    QTest::newRow("http") << false << 204;
}

void TstDownloadItem::credentialsAfterChallenge()
{
    QFETCH(bool, https);
    QFETCH(int, status);

    TestHttpServer &server = https ? m_https : m_http;
    // The reply depends on the request, which a fixed route cannot express: the right credentials
    // get the file, anything else gets the challenge again.
    server.setHandler([](const TestHttpRequest &request) -> std::optional<TestHttpResponse> {
        if (request.header("Authorization") ==
            "Basic " + QByteArray("bob:right").toBase64())
            return TestHttpResponse::ok("granted");
        return TestHttpResponse::basicChallenge("repo");
    });
    DownloadItemPtr item = simpleDownload(server.url("/secret.txt"),
                                          m_dir->filePath(QStringLiteral("secret.txt")),
                                          QStringLiteral("bob"), QStringLiteral("wrong"));
    // Atomics, because the lambda below runs in whichever thread emits the signal while this
    // thread reads the results.
    std::atomic<int> asked{0};
    std::atomic<bool> rightUser{true};
    // The connection must be direct. The slot answers through the pointers it is given, and the
    // emitter reads them as soon as the emission returns; a queued call would come too late.
    connect(item, &DownloadItem::authentificationFailed, item,
            [&asked, &rightUser](DownloadItemPtr, QString *user, QString *password, bool *cancel) {
                ++asked;
                // The user name arrives filled in with the one given at creation, so a slot may
                // change the password alone.
                if (*user != QStringLiteral("bob"))
                    rightUser = false;
                *password = QStringLiteral("right");
                *cancel = false;
            },
            Qt::DirectConnection);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(int(item->getStatus()), status);
    // Holds for both rows: over plain HTTP the signal is emitted as well, although its answer does
    // not lead to credentials on the wire.
    QVERIFY(asked.load() >= 1);
    QVERIFY(rightUser.load());
    // For plain HTTP each recorded request is looked at, the first as well as any sent after the
    // slot supplied a password.
    for (const TestHttpRequest &request : server.requests()) {
        if (!https)
            QVERIFY(!request.hasHeader("Authorization"));
    }
    // The server is shared with later cases, so its handler is taken out again to let their routes
    // answer.
    server.setHandler({});
}

// The server column is an index into the array in tls(): 0 has the certificate for localhost, 1
// the self-signed one, 2 the one for another host.
void TstDownloadItem::tls_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sslText");

    QTest::newRow("trusted") << 0 << true << 504 << QString();
    QTest::newRow("self-signed") << 1 << true << 6 << "SSL error: Self signed certificate";
    QTest::newRow("other-host") << 2 << true << 6 << "SSL error: Host name mismatch";
    // The same server as in the "trusted" row. Only the missing authority makes it fail, which
    // shows that the trust comes from addCaCertificates().
    QTest::newRow("unknown-ca") << 0 << false << 6
                                << "SSL error: Unable to get local issuer certificate";
}

void TstDownloadItem::tls()
{
    QFETCH(int, server);
    QFETCH(bool, trustTestCa);
    QFETCH(int, status);
    QFETCH(QString, sslText);

    // The manager made by init() already knows the test authority, so this row replaces it by one
    // that was never told.
    if (!trustTestCa)
        m_manager = std::make_unique<DownloadManager>(2);
    TestHttpServer *servers[] = {&m_https, &m_selfSigned, &m_otherHost};
    TestHttpServer &target = *servers[server];
    target.setRoute("/tls.bin", TestHttpResponse::generated(3000, 7).withChecksums());
    LogCapture log;
    const QString path = m_dir->filePath(QStringLiteral("tls.bin"));
    DownloadItemPtr item = simpleDownload(target.url("/tls.bin"), path);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(int(item->getStatus()), status);
    if (status == 504) {
        QCOMPARE(target.requestCount(), 1);
        QVERIFY(log.count(LOGLEVEL::ERROR, QStringLiteral("SSL error: ")) == 0);
        return;
    }
    // The handshake fails before any HTTP is spoken, so neither path nor headers reach a server
    // that could not prove its identity.
    QCOMPARE(target.requestCount(), 0);
    QVERIFY(!QFile::exists(path));
    // Two lines per error: our text, then the toolkit's own.
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    // The whole line has to match, not a part of it. On a miss the message below lists all the
    // error lines, to show what was logged instead.
    const int at = errors.indexOf(sslText);
    QVERIFY2(at >= 0, qPrintable(errors.join(QLatin1Char('\n'))));
    QVERIFY(at + 1 < errors.size());
    QVERIFY(!errors.at(at + 1).startsWith(QStringLiteral("SSL error: ")));
    QVERIFY(!errors.at(at + 1).isEmpty());
}

void TstDownloadItem::abortRunning()
{
    // The server stops after 64 KiB of 1 MiB, so the transfer cannot finish by itself before
    // abort() is called.
    m_http.setRoute("/big.bin", TestHttpResponse::generated(1 << 20, 8).stallAfter(65536));
    const QString path = m_dir->filePath(QStringLiteral("big.bin"));
    DownloadItemPtr item = simpleDownload(m_http.url("/big.bin"), path);
    SignalRecorder recorder(item);
    QVERIFY(m_manager->startDownload(item));
    // Waiting for the file and for the status makes sure that abort() meets a running transfer. An
    // earlier call would take the path checked in abortBeforeRunAndAfterEnd(), with another
    // message.
    QTRY_VERIFY(QFile::exists(path + QStringLiteral(".part")));
    QTRY_COMPARE(item->getStatus(), DownloadManager::DownloadInProgress);
    item->abort();
    QVERIFY(waitForEnd(item));
    // 5 is the toolkit's number for a cancelled operation.
    QCOMPARE(int(item->getStatus()), 5);
    QCOMPARE(item->getStatusMessage(), QStringLiteral("Download aborted"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    // Signals are queued to this thread, hence the polling. The exact list shows that aborting
    // announces the end once and not twice.
    QTRY_COMPARE(recorder.finished, QList<int>{5});
}

void TstDownloadItem::abortLargeTransfer()
{
    // Aborted while both digests are being computed.
    m_http.setRoute("/huge.bin", TestHttpResponse::generated(32 << 20, 8).stallAfter(12 << 20));
    const QString path = m_dir->filePath(QStringLiteral("huge.bin"));
    DownloadItemPtr item = simpleDownload(m_http.url("/huge.bin"), path);
    QVERIFY(m_manager->startDownload(item));
    // 8 MiB is well within the 12 MiB the server sends before it stalls, so the condition can be
    // met and the transfer is still open then. QFileInfo caches the size, so a new one is built at
    // each poll; for a missing file it gives 0.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path + QStringLiteral(".part")).size() >= (8 << 20), 20000);
    item->abort();
    QVERIFY(waitForEnd(item));
    QCOMPARE(int(item->getStatus()), 5);
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
}

void TstDownloadItem::abortBeforeRunAndAfterEnd()
{
    m_http.setRoute("/small.bin", TestHttpResponse::generated(10, 9));
    DownloadItemPtr waiting =
        simpleDownload(m_http.url("/small.bin"), m_dir->filePath(QStringLiteral("a.bin")));
    SignalRecorder recorder(waiting);
    // Nothing runs yet, so the new status can be read directly after the call, without waiting.
    // The text says "cancelled" here and "aborted" for a running download.
    waiting->abort();
    QCOMPARE(int(waiting->getStatus()), 5);
    QCOMPARE(waiting->getStatusMessage(), QStringLiteral("Download cancelled"));
    QTRY_COMPARE(recorder.finished, QList<int>{5});

    DownloadItemPtr done =
        simpleDownload(m_http.url("/small.bin"), m_dir->filePath(QStringLiteral("b.bin")));
    QVERIFY(m_manager->startDownload(done));
    QVERIFY(waitForEnd(done));
    // Aborting a finished download changes nothing: the success stays.
    done->abort();
    QCOMPARE(done->getStatus(), DownloadManager::DownloadSuccess);
    // The only request is that of the second download; the one aborted beforehand never reached
    // the server.
    QCOMPARE(m_http.requestCount(), 1);
}

void TstDownloadItem::deviceDownloads()
{
    m_http.setRoute("/dev.bin", TestHttpResponse::generated(70000, 10).withChecksums());
    // Passed in closed. The download opens it for the transfer and closes it again, as the
    // isOpen() check below confirms.
    QBuffer buffer;
    DownloadItemPtr item = m_manager->downloadSimpleFile(m_http.url("/dev.bin"), kLoopback,
                                                         &buffer);
    QCOMPARE(item->getType(), DownloadItem::DeviceDownload);
    // A device has no path, so callers that use getOutputFile() have to expect an empty string for
    // this type.
    QVERIFY(item->getOutputFile().isEmpty());
    QVERIFY(m_manager->startPriorityDownload(item));
    QVERIFY(waitForEnd(item));
    QCOMPARE(item->getStatus(), DownloadManager::DownloadSuccess);
    QCOMPARE(buffer.data(), TestBody::bytes(0, 70000, 10));
    QVERIFY(!buffer.isOpen());

    // A device the caller has opened already is refused before any request.
    QBuffer open;
    QVERIFY(open.open(QIODevice::ReadWrite));
    DownloadItemPtr refused = m_manager->downloadSimpleFile(m_http.url("/dev.bin"), kLoopback,
                                                            &open);
    QVERIFY(m_manager->startPriorityDownload(refused));
    QVERIFY(waitForEnd(refused));
    QCOMPARE(refused->getStatus(), DownloadManager::OutputError);
    QCOMPARE(refused->getStatusMessage(), QStringLiteral("File already open"));
    // Still the one request of the first download, which shows that the refusal came before the
    // network was used.
    QCOMPARE(m_http.requestCount(), 1);

    // A null device gives a null item and not a download that fails later. The cast makes the
    // argument a device pointer, so that the device overload is the one called.
    QVERIFY(!m_manager->downloadSimpleFile(m_http.url("/dev.bin"), kLoopback,
                                           static_cast<QIODevice *>(nullptr)));
    // The devices are the caller's; their downloads go first.
    m_manager->releaseDownload(item);
    m_manager->releaseDownload(refused);
    // The handles turn null as soon as the release returns, with no event loop in between. A
    // caller keeping one can test it, but must not use it afterwards.
    QVERIFY(item.isNull() && refused.isNull());
}

void TstDownloadItem::relativeOutputPaths()
{
    // The working folder belongs to the whole process. It is put back at the end, before cleanup()
    // removes the folder it points to.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_http.setRoute("/r.bin", TestHttpResponse::generated(1000, 11).withChecksums());
    // A bare name lands in the working folder, not in a folder named after it.
    for (const QString &name : {QStringLiteral("plain.bin"), QStringLiteral("sub/dir/r.bin")}) {
        // The second name needs "sub/dir", which does not exist, so missing folders below the
        // working folder have to be created.
        DownloadItemPtr item = simpleDownload(m_http.url("/r.bin"), name);
        QVERIFY(m_manager->startDownload(item));
        QVERIFY(waitForEnd(item));
        QCOMPARE(item->getStatus(), DownloadManager::DownloadSuccess);
        // Read through the absolute path, which proves where the relative name was resolved.
        QCOMPARE(readFile(m_dir->filePath(name)), TestBody::bytes(0, 1000, 11));
    }
    QVERIFY(QDir::setCurrent(previous));
}

void TstDownloadItem::progress()
{
    LogCapture log;
    m_http.setRoute("/p/progress.bin", TestHttpResponse::generated(2 << 20, 12).withChecksums());
    DownloadItemPtr item =
        simpleDownload(m_http.url("/p/progress.bin"), m_dir->filePath(QStringLiteral("p.bin")));
    QList<QPair<quint64, quint64>> reports;
    // The reports come queued from the download's thread, some still on their
    // way when this case ends: their receiver ends before the list, and with
    // it those still queued, which would otherwise land in a gone stack frame.
    QObject receiver;
    // The lambda runs in the receiver's thread, which is this one, so the list needs no lock.
    connect(item, &DownloadItem::downloadProgress, &receiver,
            [&reports](DownloadManager::DownloadId, quint64 received, quint64 total) {
                reports.append({received, total});
            },
            Qt::QueuedConnection);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    // The final report may still be queued when waitForEnd() returns. It has to carry the full 2
    // MiB, or 2097152 bytes, as both received and total.
    QTRY_VERIFY(!reports.isEmpty() && reports.last().first == quint64(2 << 20));
    QCOMPARE(reports.last().second, quint64(2 << 20));
    quint64 received = 0;
    quint64 total = 0;
    // The getter must agree with the last report, for callers that ask and do not listen.
    item->getDownloadProgress(received, total);
    QCOMPARE(received, quint64(2 << 20));
    QCOMPARE(total, quint64(2 << 20));
    // One line at the first report, then at most one per further 5 %.
    const QString prefix = QStringLiteral("Downloading progress.bin (127.0.0.1) [");
    const int lines = log.count(LOGLEVEL::DEBUG, prefix);
    QVERIFY(lines >= 1);
    // One first line plus 100 / 5 = 20 further steps gives 21 as the upper limit. The lower limit
    // is 1, since a fast transfer may report only once.
    QVERIFY(lines <= 21);
    // Each progress line has to end with the total, written as 2.00 MB for 2 << 20 bytes, so a MB
    // here is 1024 * 1024 bytes.
    for (const QString &line : log.texts(LOGLEVEL::DEBUG)) {
        if (line.startsWith(prefix))
            QVERIFY2(line.endsWith(QStringLiteral("/2.00 MB]")), qPrintable(line));
    }
    QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("Downloading %1 in %2")
                                             .arg(m_http.url("/p/progress.bin").toString(),
                                                  m_dir->filePath(QStringLiteral("p.bin")))));
}

void TstDownloadItem::postProcessing_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("downloadOnly");
    // The status of each downloadFinished signal in order, since one download may announce more
    // than one. The last entry is also the final status.
    QTest::addColumn<QList<int>>("statuses");
    // Tested only for being empty or not: if set, the contents must turn up in the folder "build",
    // the archive's name without its suffix.
    QTest::addColumn<QString>("unpacked");

    const QByteArray xml = "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\"></flashfile>\n";
    QTest::newRow("tar.gz") << QByteArray("build.tar.gz") << m_tarGz << false << QList<int>{504}
                            << "build";
    QTest::newRow("zip") << QByteArray("build.zip") << m_zip << false << QList<int>{504}
                         << "build";
    // The same archive as in the first row, kept packed because of the setting. That is a success
    // as well.
    QTest::newRow("download-only")
        << QByteArray("build.tar.gz") << m_tarGz << true << QList<int>{504} << QString();
    // An archive that does not unpack is an error, not a success.
    QTest::newRow("broken-archive") << QByteArray("build.tar.gz")
                                    << QByteArray("not an archive at all") << false
                                    << QList<int>{403} << QString();
    // A flash file that is not in an archive announces 505 first and 504 after it. Listeners that
    // act on the first signal see a status that is not the final one.
    QTest::newRow("xml") << QByteArray("flash.xml") << xml << false << QList<int>{505, 504}
                         << QString();
    // A description that names no hardware starts no further downloads, so it completes at once.
    QTest::newRow("hardware-description")
        << QByteArray("build.json") << QByteArray("{\"hardwares\": {}}") << false
        << QList<int>{504} << QString();
    // The transfer itself works and the checksums match. The file is turned down afterwards with
    // 402, because its type is none that can be processed.
    QTest::newRow("text") << QByteArray("notes.txt") << QByteArray("hello") << false
                          << QList<int>{402} << QString();
}

void TstDownloadItem::postProcessing()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, body);
    QFETCH(bool, downloadOnly);
    QFETCH(QList<int>, statuses);
    QFETCH(QString, unpacked);

    // Set before the download is created and started, so it holds throughout. cleanup() sets it
    // back to false.
    ToolConst::downloadOnly_.store(downloadOnly);
    LogCapture log;
    m_http.setRoute("/builds/" + name, TestHttpResponse::ok(body).withChecksums());
    const QUrl url = m_http.url("/builds/" + name);
    const QDir folder(m_dir->filePath(QStringLiteral("downloads")));
    DownloadItemPtr item = m_manager->downloadFlashFile(url, kLoopback, folder,
                                                        DownloadManager::AlwaysDownload);
    QCOMPARE(item->getType(), DownloadItem::FlashFileDownload);
    // Only a folder was given; the file name comes from the last part of the URL.
    QCOMPARE(item->getOutputFile(), folder.absoluteFilePath(QString::fromLatin1(name)));
    SignalRecorder recorder(item);
    QVERIFY(m_manager->startDownload(item));
    QVERIFY(waitForEnd(item));
    // The whole list is compared, so both an extra signal and a wrong order fail. Polling is
    // needed because the recorder gets its signals queued.
    QTRY_COMPARE(recorder.finished, statuses);
    QCOMPARE(int(item->getStatus()), statuses.last());

    const QString extracted = folder.absoluteFilePath(QStringLiteral("build"));
    if (!unpacked.isEmpty()) {
        QVERIFY(QFile::exists(extracted + QStringLiteral("/flash.xml")));
        QCOMPARE(readFile(extracted + QStringLiteral("/boot.img")), TestBody::bytes(0, 4096, 3));
    } else if (name.endsWith(".tar.gz")) {
        // Covers "download-only" and "broken-archive": neither may leave an unpacked flash file
        // behind.
        QVERIFY(!QFile::exists(extracted + QStringLiteral("/flash.xml")));
    }
    if (statuses.last() == 402)
        QCOMPARE(item->getStatusMessage(), QStringLiteral("Invalid flash file ") + url.toString());
    if (name == "flash.xml") {
        QCOMPARE(log.count(LOGLEVEL::ERROR, QStringLiteral("Download from FlashFile")), 1);
        QVERIFY(log.contains(LOGLEVEL::ERROR,
                             QStringLiteral("Download from FlashFile (xml or json) not supported (") +
                                 url.toString() + QLatin1Char('}')));
    }
}

void TstDownloadItem::parentCompletesAfterChildren()
{
    m_http.setRoute("/b/build.json", TestHttpResponse::ok("{\"hardwares\": {}}"));
    m_http.setRoute("/b/one.bin", TestHttpResponse::notFound());
    m_http.setRoute("/b/two.bin", TestHttpResponse::generated(100, 13));
    const QDir folder(m_dir->path());
    // Its own file names no hardware, so the two children linked by hand below are the only ones
    // it can wait for.
    DownloadItemPtr parent = m_manager->downloadFlashFile(m_http.url("/b/build.json"), kLoopback,
                                                          folder, DownloadManager::AlwaysDownload);
    DownloadItemPtr one = simpleDownload(m_http.url("/b/one.bin"), folder.filePath("one.bin"));
    DownloadItemPtr two = simpleDownload(m_http.url("/b/two.bin"), folder.filePath("two.bin"));
    SignalRecorder recorder(parent);
    int completed = 0;
    QObject receiver; // ends first, with the notices still queued for it
    // The signal belongs to the manager and not to one download, so the lambda filters by id. It
    // tests the handle first, because that turns null once the download is released.
    connect(m_manager.get(), &DownloadManager::flashFileCompleted, &receiver,
            [&completed, &parent](DownloadManager::DownloadId id) {
                if (parent && id == parent->getId())
                    ++completed;
            },
            Qt::QueuedConnection);
    // The links are made before the parent starts. With no children at that time it would finish
    // as soon as its own file was processed.
    parent->addChildDownload(one);
    parent->addChildDownload(two);
    QCOMPARE(parent->getChildren().size(), 2);
    QCOMPARE(one->getParents(), QList<DownloadItemPtr>{parent});

    // Done with its own file, the parent waits for its children.
    QVERIFY(m_manager->startDownload(parent));
    // Neither child has been started yet, so the parent cannot leave this status and the check
    // does not race against them.
    QTRY_COMPARE(parent->getStatus(), DownloadManager::DownloadPostProcessing);
    QVERIFY(m_manager->startDownload(one));
    QVERIFY(waitForEnd(one));
    // The first child fails on purpose. A failed child counts as ended just like a successful one.
    QCOMPARE(int(one->getStatus()), 203);
    // One child is still open, so the end of the first must not complete the parent.
    QCOMPARE(parent->getStatus(), DownloadManager::DownloadPostProcessing);
    QVERIFY(m_manager->startDownload(two));
    QVERIFY(waitForEnd(two));
    QVERIFY(waitForEnd(parent));
    // The parent succeeds although one child ended with 203. Whoever needs the children's results
    // has to look at each child.
    QCOMPARE(parent->getStatus(), DownloadManager::DownloadSuccess);
    QTRY_VERIFY(recorder.events.contains(QStringLiteral("finished 504")));
    const int children = recorder.events.indexOf(QStringLiteral("children"));
    QVERIFY(children >= 0);
    // The notice that the children are done comes before the parent's own final status.
    QVERIFY(children < recorder.events.indexOf(QStringLiteral("finished 504")));
    // The manager announces the completed flash file exactly once for this parent.
    QTRY_COMPARE(completed, 1);

    // An ended parent announces its status again whenever a child ends.
    recorder.finished.clear();
    // A finished download can be run again. Its second end passes through the parent link, which
    // is still in place.
    QVERIFY(m_manager->retryDownload(two));
    QVERIFY(waitForEnd(two));
    // The repeated signal carries the unchanged 504, so listeners must be ready for the same end
    // more than once.
    QTRY_COMPARE(recorder.finished, QList<int>{504});
    disconnect(m_manager.get(), nullptr, this, nullptr);
}

void TstDownloadItem::linkOperations()
{
    m_http.setRoute("/l.bin", TestHttpResponse::generated(10, 14));
    const QUrl url = m_http.url("/l.bin");
    DownloadItemPtr a = simpleDownload(url, m_dir->filePath(QStringLiteral("a")));
    DownloadItemPtr b = simpleDownload(url, m_dir->filePath(QStringLiteral("b")));
    DownloadItemPtr c = simpleDownload(url, m_dir->filePath(QStringLiteral("c")));
    SignalRecorder recorder(a);

    // Linking twice has the effect of linking once: one entry in the list of children and one
    // "added" event.
    b->addToParent(a);
    b->addToParent(a);
    QCOMPARE(a->getChildren(), QList<DownloadItemPtr>{b});
    QTRY_COMPARE(recorder.events, QStringList{QStringLiteral("added %1").arg(b->getId())});

    // No download may become its own ancestor.
    a->addToParent(b);
    a->addToParent(a);
    QVERIFY(a->getParents().isEmpty());
    QCOMPARE(b->getChildren().size(), 0);

    // Taking the link away has to clear both sides, the parent's list and the child's.
    b->removeFromParent(a);
    QVERIFY(a->getChildren().isEmpty());
    QVERIFY(b->getParents().isEmpty());
    // The child's end no longer reaches the former parent.
    recorder.finished.clear();
    // b was never started, so its end comes at once within this call.
    b->abort();
    // A parent's re-announcement would have been posted during abort().
    QCoreApplication::sendPostedEvents();
    QVERIFY(recorder.finished.isEmpty());
    // A download that has ended may still be linked to a parent.
    b->addToParent(a);
    QCOMPARE(a->getChildren(), QList<DownloadItemPtr>{b});

    // c gets two parents, one of them the parent of the other. That is allowed, as no download
    // becomes its own ancestor by it.
    c->addToParent(a);
    c->addToParent(b);
    c->removeFromAllParents();
    QVERIFY(c->getParents().isEmpty());
    // Only the links of c are gone; the one between a and b stays.
    QCOMPARE(a->getChildren(), QList<DownloadItemPtr>{b});

    // Releasing a parent leaves its children unlinked.
    m_manager->releaseDownload(a);
    QVERIFY(a.isNull());
    // The child itself lives on and holds no reference to the released parent.
    QVERIFY(b->getParents().isEmpty());
}

// Supplies a main() with a QCoreApplication, which gives the event loop for queued signals without
// needing a display.
QTEST_GUILESS_MAIN(TstDownloadItem)
#include "tst_downloaditem.moc"
