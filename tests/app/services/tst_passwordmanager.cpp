/*
 * Checks a password manager that keeps one secret per host address, plus a plain password that
 * serves as the fallback for a chosen list of hosts. Each test gets a fresh temporary folder from
 * init() and builds its own managers, so no stored password passes from one test to the next.
 * Settings files written there are loaded, saved and read back through QSettings, which shows both
 * what the manager keeps and what it leaves alone in a file shared with other keys. Two further
 * concerns are the permissions of a saved file and the absence of secrets from the debug output
 * and the log.
 */
#include "app/services/passwordmanager.h"
#include "core/runtime/messagehandler.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// None of the three texts contains another, so a substring search in captured output can't mistake
// one for another.
const QString kSecretA = QStringLiteral("enc-secret-A");
const QString kSecretB = QStringLiteral("enc-secret-B");
const QString kPlain = QStringLiteral("typed-plain-secret");

// Everything written to the toolkit's debug output while it lives; the log
// hub's lines come from a LogCapture beside it.
class DebugCapture final
{
public:
    DebugCapture()
    {
        // Set before the handler goes in, so the first message already finds its capture.
        ms_current = this;
        m_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture()
    {
        // The earlier handler returns first; only then may the pointer go, as no message reaches
        // handler() any more.
        qInstallMessageHandler(m_previous);
        ms_current = nullptr;
    }
    // A copy would put the earlier handler back a second time and clear ms_current under the
    // original.
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    bool mentions(const QString &text) const
    {
        for (const QString &line : m_lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        // The message stops here and isn't passed on to the earlier handler, so it's missing from
        // the test's own output while a capture lives.
        if (ms_current)
            ms_current->m_lines.append(message);
    }

    // A Qt message handler is a plain function without a context argument, so it finds its object
    // through this pointer. That allows one capture at a time.
    static inline DebugCapture *ms_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// Permission bits without the file type: a regular file's 0100600 gives 0600. On failure the
// result is mode_t(-1), which no masked value can equal, so a missing file fails the comparison.
mode_t fileMode(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

} // namespace

class TestPasswordManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row; replacing m_dir deletes the
    // former folder with its files.
    void init();
    void iniRoundTrip();
    void loadReplacesHostsOnly();
    void hostPasswords();
    void plainPasswordOnlyForConfiguredHosts();
    void savedFileIsPrivate_data();
    void savedFileIsPrivate();
    void passwordsAreNeverLogged();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPasswordManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPasswordManager::iniRoundTrip()
{
    // The repository client's credentials file: its own "USER" key beside
    // the host keys.
    const QString clientFile = m_dir->filePath(QStringLiteral(".artifactory"));
    {
        // The inner scope matters: QSettings writes its pending values when destroyed, so the file
        // is complete before load() opens it.
        QSettings settings(clientFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("USER"), QStringLiteral("jdoe"));
        settings.setValue(QStringLiteral("10.1.2.3"), kSecretA);
        settings.setValue(QStringLiteral("fe80::1"), kSecretB);
        settings.setValue(QStringLiteral("192.168.0.7"), QString());
        settings.setValue(QStringLiteral("build-server"), QStringLiteral("not a host"));
    }

    PasswordManager manager;
    // Has to be announced before load(). Qt Test also fails the test if an announced message never
    // comes, so this proves that the key was rejected.
    QTest::ignoreMessage(QtDebugMsg, "Invalid address \"USER\"");
    QTest::ignoreMessage(QtDebugMsg, "Invalid address \"build-server\"");
    QVERIFY(manager.load(clientFile));
    QCOMPARE(manager.getHostPassword(QHostAddress(QStringLiteral("10.1.2.3"))), kSecretA);
    QCOMPARE(manager.getHostPassword(QHostAddress(QStringLiteral("fe80::1"))), kSecretB);
    // QString's == treats null and empty alike, so this alone doesn't show that the entry exists;
    // the key list of the saved file does.
    QCOMPARE(manager.getHostPassword(QHostAddress(QStringLiteral("192.168.0.7"))), QString());

    const QString saved = m_dir->filePath(QStringLiteral("saved.ini"));
    manager.save(saved);
    {
        QSettings settings(saved, QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        keys.sort();
        QCOMPARE(keys, QStringList({QStringLiteral("10.1.2.3"), QStringLiteral("192.168.0.7"),
                                    QStringLiteral("fe80::1")}));
        QCOMPARE(settings.value(QStringLiteral("fe80::1")).toString(), kSecretB);
    }

    PasswordManager reloaded;
    QVERIFY(reloaded.load(saved));
    for (const char *host : {"10.1.2.3", "fe80::1", "192.168.0.7"}) {
        const QHostAddress address(QString::fromLatin1(host));
        QCOMPARE(reloaded.getHostPassword(address), manager.getHostPassword(address));
    }

    // A failed load leaves the hosts loaded earlier in place.
    QVERIFY(!reloaded.load(m_dir->filePath(QStringLiteral("missing.ini"))));
    QCOMPARE(reloaded.getHostPassword(QHostAddress(QStringLiteral("10.1.2.3"))), kSecretA);
}

void TestPasswordManager::loadReplacesHostsOnly()
{
    PasswordManager manager;
    manager.setPlainPassword(kPlain);
    manager.setHostPassword(QHostAddress(QStringLiteral("10.9.9.9")), kSecretA);

    QSettings settings(m_dir->filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    // Two spellings of one address: one entry, the later key's value.
    settings.setValue(QStringLiteral("0:0:0:0:0:0:0:1"), QStringLiteral("first"));
    // This key comes last both in the order of writing and in sorted order, since '0' (0x30) sorts
    // before ':' (0x3A).
    settings.setValue(QStringLiteral("::1"), QStringLiteral("second"));
    QVERIFY(manager.load(settings));

    QCOMPARE(manager.getPlainPassword(), kPlain);
    // False means there was nothing to remove: load() had already dropped this host.
    QVERIFY(!manager.unsetHostPassword(QHostAddress(QStringLiteral("10.9.9.9"))));
    QCOMPARE(manager.getHostPassword(QHostAddress::LocalHostIPv6), QStringLiteral("second"));

    // Saving after clearing writes nothing and leaves other keys alone.
    manager.clearPasswords();
    QSettings target(m_dir->filePath(QStringLiteral("t.ini")), QSettings::IniFormat);
    target.setValue(QStringLiteral("USER"), QStringLiteral("jdoe"));
    manager.save(target);
    QCOMPARE(target.allKeys(), QStringList({QStringLiteral("USER")}));
}

void TestPasswordManager::hostPasswords()
{
    PasswordManager manager;
    const QHostAddress host(QStringLiteral("10.1.2.3"));
    // A null address is ignored without an error, as the lookup and the removal below confirm.
    manager.setHostPassword(QHostAddress(), kSecretA);
    QTest::ignoreMessage(QtDebugMsg, "Invalid host password request");
    QVERIFY(manager.getHostPassword(QHostAddress()).isNull());
    QVERIFY(!manager.unsetHostPassword(QHostAddress()));

    manager.setHostPassword(host, kSecretA);
    manager.setHostPassword(host, kSecretB);
    QCOMPARE(manager.getHostPassword(host), kSecretB);
    QVERIFY(manager.unsetHostPassword(host));
    QVERIFY(!manager.unsetHostPassword(host));
    QVERIFY(manager.getHostPassword(host).isNull());
}

void TestPasswordManager::plainPasswordOnlyForConfiguredHosts()
{
    PasswordManager manager;
    const QHostAddress configured(QStringLiteral("10.1.2.3"));
    const QHostAddress withOwn(QStringLiteral("10.1.2.4"));
    const QHostAddress stranger(QStringLiteral("203.0.113.9"));
    manager.setPlainPassword(kPlain);
    manager.setPlainPasswordHosts({configured, withOwn});
    // QString("") is empty but not null, unlike QString(). The manager's answers rest on that
    // difference: null means no password is known.
    manager.setHostPassword(withOwn, QString(""));

    QCOMPARE(manager.getHostPassword(configured), kPlain);
    // A stored empty text is that host's answer, not the plain password.
    const QString own = manager.getHostPassword(withOwn);
    QVERIFY(own.isEmpty() && !own.isNull());
    QVERIFY(manager.getHostPassword(stranger).isNull());

    manager.clearPasswords();
    QVERIFY(manager.getHostPassword(configured).isNull());
    QVERIFY(manager.getPlainPassword().isNull());
    // Clearing removes the secrets but keeps the list of hosts entitled to the plain password.
    QCOMPARE(manager.getPlainPasswordHosts().size(), 2);
}

void TestPasswordManager::savedFileIsPrivate_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new-file-in-new-folder") << false;
    QTest::newRow("older-file-open-to-all") << true;
}

void TestPasswordManager::savedFileIsPrivate()
{
    QFETCH(bool, existing);
    const QString file = m_dir->filePath(QStringLiteral(".flasher/.artifactory"));
    if (existing) {
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(writeFile(file, "USER=jdoe\n"));
        // Set explicitly because the umask would have trimmed the mode at creation, for example
        // 0666 to 0644 under 022.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
    }

    PasswordManager manager;
    manager.setHostPassword(QHostAddress(QStringLiteral("10.1.2.3")), kSecretA);
    // With no umask at all a file made with default permissions would be
    // readable by everybody.
    const mode_t oldMask = ::umask(0);
    manager.save(file);
    ::umask(oldMask);

    QCOMPARE(fileMode(file), mode_t(0600));
    QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("10.1.2.3")).toString(), kSecretA);
    // Saving merges into an existing file, so the foreign key survives there.
    QCOMPARE(settings.value(QStringLiteral("USER")).toString(),
             existing ? QStringLiteral("jdoe") : QString());
}

void TestPasswordManager::passwordsAreNeverLogged()
{
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    DebugCapture debug;
    LogCapture log;
    const auto mentions = [&](const QString &text) {
        return log.mentions(text) || debug.mentions(text);
    };
    PasswordManager manager;
    manager.setPlainPassword(kPlain);
    manager.setPlainPasswordHosts({QHostAddress(QStringLiteral("10.1.2.3"))});
    manager.setHostPassword(QHostAddress(QStringLiteral("10.1.2.4")), kSecretA);
    const QString file = m_dir->filePath(QStringLiteral("p.ini"));
    manager.save(file);
    QVERIFY(manager.load(file));
    // The three lookups take the three ways to an answer: the plain password, the host's own
    // secret, and none.
    manager.getHostPassword(QHostAddress(QStringLiteral("10.1.2.3")));
    manager.getHostPassword(QHostAddress(QStringLiteral("10.1.2.4")));
    manager.getHostPassword(QHostAddress(QStringLiteral("10.1.2.5")));

    // The lines are there, the values are not.
    QVERIFY(mentions(QStringLiteral("Encrypted password found for 10.1.2.4.")));
    // Without these positive checks, a capture that recorded nothing would pass the two below.
    QVERIFY(mentions(QStringLiteral("Password for")));
    QVERIFY(!mentions(kPlain));
    QVERIFY(!mentions(kSecretA));
}

QTEST_GUILESS_MAIN(TestPasswordManager)
#include "tst_passwordmanager.moc"
