// A stand-in for the self-updater's outside program, for tests.
//
// Command line, as the self-updater builds it:
//     --check|--install|--download|--update  --gui|--no-gui  [--debug-log]
//     [--info-channel]  --source URL  --program NAME  --program-version VERSION  -l LEVEL
//
// Environment:
//   BRIMWELL_UPGRADE_AGENT_LOG     a file that gets one line per run: the arguments, each
//                                  percent-encoded, separated by single spaces
//   BRIMWELL_UPGRADE_AGENT_SCRIPT  a script run before anything else (below)
//   BRIMWELL_UPGRADE_AGENT_CA      the one certificate authority trusted for HTTPS; without
//                                  it no server is trusted
//   BRIMWELL_UPGRADE_AGENT_TARGET  the folder a package is installed into
//
// Script: one command per line, "<operation> <command> [value]", where the operation is
// check, install, download, update or any. Commands: "out TEXT" and "err TEXT" write TEXT
// to standard output or standard error with \n \r \t \0 \\ and \xHH undone and no line end
// added; "sleep MS"; "touch PATH" (creates an empty file); "exit CODE"; "crash" (abort);
// "hang" (sleeps a minute, then exits 124). When the script does not end the run, the
// operation itself follows.
//
// The update description at --source is "key=value" lines: version, package (an address,
// relative to the description's), sha256 (of the package, hex), file (the plain name to
// install as) and notes (a release-notes address, optional). A check exits 1 when version
// is newer than --program-version, else 0. The other operations fetch the package, check
// its SHA-256 before writing anything, and replace <target>/<file> through a temporary file
// and a rename. Failures: 2 bad command line or source, 3 network, 4 digest mismatch,
// 5 bad target or description, 6 write failure.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVersionNumber>

#include <cstdio>
#include <cstdlib>

namespace {

void write(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void say(const QString &line)
{
    write(stderr, line.toLocal8Bit() + '\n');
}

QByteArray unescape(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char next = text.at(++i);
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case 'x':
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
            break;
        default: out += '\\'; out += next; break;
        }
    }
    return out;
}

void logRun(const QStringList &args)
{
    const QString path = qEnvironmentVariable("BRIMWELL_UPGRADE_AGENT_LOG");
    if (path.isEmpty())
        return;
    QByteArrayList encoded;
    for (const QString &arg : args)
        encoded << QUrl::toPercentEncoding(arg);
    QFile log(path);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(encoded.join(' ') + '\n');
}

// Runs the script lines of this operation; returns an exit code when one ended the run.
int runScript(const QString &operation, bool *ended)
{
    *ended = false;
    const QString path = qEnvironmentVariable("BRIMWELL_UPGRADE_AGENT_SCRIPT");
    if (path.isEmpty())
        return 0;
    QFile script(path);
    if (!script.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("Error: cannot read the script ") + path);
        *ended = true;
        return 2;
    }
    const QByteArray op = operation.toLatin1();
    for (QByteArray line : script.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype first = line.indexOf(' ');
        const QByteArray who = first < 0 ? line : line.left(first);
        if (who != op && who != "any")
            continue;
        const QByteArray rest = first < 0 ? QByteArray() : line.mid(first + 1);
        const qsizetype second = rest.indexOf(' ');
        const QByteArray command = second < 0 ? rest : rest.left(second);
        const QByteArray value = second < 0 ? QByteArray() : rest.mid(second + 1);
        if (command == "out") {
            write(stdout, unescape(value));
        } else if (command == "err") {
            write(stderr, unescape(value));
        } else if (command == "sleep") {
            QThread::msleep(value.toULong());
        } else if (command == "touch") {
            QFile marker(QString::fromLocal8Bit(value));
            if (!marker.open(QIODevice::WriteOnly))
                say(QStringLiteral("Error: cannot create ") + marker.fileName());
        } else if (command == "exit") {
            *ended = true;
            return value.toInt();
        } else if (command == "crash") {
            std::abort();
        } else if (command == "hang") {
            // Long past any test's wait, yet a test whose kill failed still ends.
            QThread::sleep(60);
            *ended = true;
            return 124;
        }
    }
    return 0;
}

struct Fetched
{
    QByteArray body;
    QString error;
};

class Client
{
public:
    Client()
    {
        // Only the test's authority: a certificate the system trusts is not enough.
        m_tls = QSslConfiguration::defaultConfiguration();
        const QString ca = qEnvironmentVariable("BRIMWELL_UPGRADE_AGENT_CA");
        m_tls.setCaCertificates(ca.isEmpty() ? QList<QSslCertificate>()
                                             : QSslCertificate::fromPath(ca));
        m_manager.setProxy(QNetworkProxy::NoProxy);
    }

    Fetched get(const QUrl &url, bool progress)
    {
        Fetched result;
        if (url.scheme() != QLatin1String("https")) {
            result.error = QStringLiteral("not an https address: ") + url.toString();
            return result;
        }
        QNetworkRequest request(url);
        request.setSslConfiguration(m_tls);
        request.setTransferTimeout(30000);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_manager.get(request);
        if (progress) {
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                             [](qint64 received, qint64 total) {
                                 if (total > 0)
                                     say(QStringLiteral("Progress %1 %2").arg(received).arg(total));
                             });
        }
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError)
            result.error = reply->errorString();
        else if (status != 200)
            result.error = QStringLiteral("HTTP status %1").arg(status);
        else
            result.body = reply->readAll();
        reply->deleteLater();
        return result;
    }

private:
    QNetworkAccessManager m_manager;
    QSslConfiguration m_tls;
};

QString valueAfter(const QStringList &args, const QString &option)
{
    const qsizetype at = args.indexOf(option);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

bool insideForbiddenRoot(const QString &folder)
{
    QStringList roots = QString::fromUtf8(BRIMWELL_AGENT_FORBIDDEN_ROOTS).split(QLatin1Char('|'));
    roots << QCoreApplication::applicationDirPath();
    for (const QString &root : std::as_const(roots)) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (!canonical.isEmpty()
            && (folder == canonical || folder.startsWith(canonical + QLatin1Char('/'))))
            return true;
    }
    return false;
}

int install(Client &client, const QUrl &source, const QMap<QString, QString> &description)
{
    const QString fileName = description.value(QStringLiteral("file"));
    const QUrl package = source.resolved(QUrl(description.value(QStringLiteral("package"))));
    const QByteArray expected = description.value(QStringLiteral("sha256")).toLatin1().toLower();
    if (fileName.isEmpty() || fileName != QFileInfo(fileName).fileName() || fileName == QLatin1String("..")
        || expected.isEmpty()) {
        say(QStringLiteral("Error: the update description names no plain file and digest"));
        return 5;
    }
    const QString target = QFileInfo(qEnvironmentVariable("BRIMWELL_UPGRADE_AGENT_TARGET"))
                               .canonicalFilePath();
    if (target.isEmpty() || !QFileInfo(target).isDir() || insideForbiddenRoot(target)) {
        say(QStringLiteral("Error: no usable target folder"));
        return 5;
    }

    say(QStringLiteral("Message Downloading %1").arg(description.value(QStringLiteral("version"))));
    const Fetched fetched = client.get(package, true);
    if (!fetched.error.isEmpty()) {
        say(QStringLiteral("Error: cannot download the package: ") + fetched.error);
        return 3;
    }
    const QByteArray actual =
        QCryptographicHash::hash(fetched.body, QCryptographicHash::Sha256).toHex();
    if (actual != expected) {
        say(QStringLiteral("Error: package digest mismatch, expected %1, got %2")
                .arg(QString::fromLatin1(expected), QString::fromLatin1(actual)));
        return 4;
    }

    QSaveFile file(QDir(target).filePath(fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(fetched.body) != fetched.body.size()
        || !file.commit()) {
        say(QStringLiteral("Error: cannot write %1: %2").arg(file.fileName(), file.errorString()));
        return 6;
    }
    write(stdout, QStringLiteral("Installed %1\n").arg(file.fileName()).toLocal8Bit());
    say(QStringLiteral("Message Installed %1").arg(description.value(QStringLiteral("version"))));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    logRun(args);

    const QString operation = args.value(0);
    static const QStringList operations{QStringLiteral("--check"), QStringLiteral("--install"),
                                        QStringLiteral("--download"), QStringLiteral("--update")};
    if (!operations.contains(operation)) {
        say(QStringLiteral("Error: no operation given"));
        return 2;
    }
    bool ended = false;
    const int scripted = runScript(operation.mid(2), &ended);
    if (ended)
        return scripted;

    const QUrl source(valueAfter(args, QStringLiteral("--source")), QUrl::StrictMode);
    if (!source.isValid() || source.scheme() != QLatin1String("https")) {
        say(QStringLiteral("Error: the update description must be an https address"));
        return 2;
    }
    Client client;
    const Fetched fetched = client.get(source, false);
    if (!fetched.error.isEmpty()) {
        say(QStringLiteral("Error: cannot read the update description: ") + fetched.error);
        return 3;
    }
    QMap<QString, QString> description;
    for (const QByteArray &line : fetched.body.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            description.insert(QString::fromUtf8(line.left(eq)).trimmed(),
                               QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    const QVersionNumber latest =
        QVersionNumber::fromString(description.value(QStringLiteral("version")));
    const QVersionNumber installed =
        QVersionNumber::fromString(valueAfter(args, QStringLiteral("--program-version")));
    if (latest.isNull()) {
        say(QStringLiteral("Error: the update description holds no version"));
        return 5;
    }

    if (operation == QLatin1String("--check")) {
        if (QVersionNumber::compare(latest, installed) > 0) {
            say(QStringLiteral("Message Version %1 is available").arg(latest.toString()));
            const QString notes = description.value(QStringLiteral("notes"));
            if (!notes.isEmpty())
                say(QStringLiteral("ReleaseNotes ") + source.resolved(QUrl(notes)).toString());
            return 1;
        }
        say(QStringLiteral("Message %1 is up to date").arg(installed.toString()));
        return 0;
    }
    return install(client, source, description);
}
