#pragma once

// What the repository client's tests share: a client wired to the scripted
// HTTPS server (the server's name resolves to the loopback address through an
// injected resolver, its CA is trusted), a private download folder, a capture
// of the toolkit's debug output, and the fixtures of tests/data/artifactory.

#include "app/repository/artifactory.h"
#include "app/services/hashmanager.h"
#include "app/settings/toolconst.h"
#include "tests/app/downloads/downloadtestsupport.h"
#include "tests/support/testcerts.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhttpserver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace ArtifactoryTest {

inline QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(BRIMWELL_TEST_DATA "/artifactory/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline int fileMode(const QString &path)
{
    const QFile::Permissions p = QFileInfo(path).permissions();
    int mode = 0;
    mode |= p.testFlag(QFile::ReadOwner) ? 0400 : 0;
    mode |= p.testFlag(QFile::WriteOwner) ? 0200 : 0;
    mode |= p.testFlag(QFile::ExeOwner) ? 0100 : 0;
    mode |= p.testFlag(QFile::ReadGroup) ? 0040 : 0;
    mode |= p.testFlag(QFile::WriteGroup) ? 0020 : 0;
    mode |= p.testFlag(QFile::ExeGroup) ? 0010 : 0;
    mode |= p.testFlag(QFile::ReadOther) ? 0004 : 0;
    mode |= p.testFlag(QFile::WriteOther) ? 0002 : 0;
    mode |= p.testFlag(QFile::ExeOther) ? 0001 : 0;
    return mode;
}

// Every message of the toolkit's debug channel, from any thread; nothing is
// printed.
class DebugCapture final
{
public:
    DebugCapture()
    {
        QMutexLocker locker(&mutex());
        lines().clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    QStringList all() const
    {
        QMutexLocker locker(&mutex());
        return lines();
    }
    QStringList matching(const QString &prefix) const
    {
        QStringList result;
        for (const QString &line : all()) {
            if (line.startsWith(prefix))
                result.append(line);
        }
        return result;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtFatalMsg)
            abort();
        QMutexLocker locker(&mutex());
        lines().append(message);
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    QtMessageHandler m_previous = nullptr;
};

// The scripted server's name answers with the loopback address; any other
// name does not resolve.
inline void resolveServerOnly()
{
    Artifactory::setHostResolver([](const QString &host) -> QList<QHostAddress> {
        if (host == QLatin1String("localhost"))
            return {QHostAddress(QHostAddress::LocalHost)};
        return {};
    });
}

// One client per test, on the test's own thread, pointed at the server.
class Fixture
{
public:
    bool setUp(TestHttpServer &server)
    {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            return false;
        downloadDir = m_dir->path() + QStringLiteral("/download");
        ToolConst::onUsingDownloadDirName = downloadDir;
        QDir().mkpath(downloadDir);
        serverUrl = server.url("/").toString();
        serverUrl.chop(1);
        ToolConst::artifactoryDownloadUrl_ = serverUrl;
        resolveServerOnly();
        client = std::make_unique<Artifactory>();
        client->addCaCertificates({TestCerts::caCertificate()});
        return client->getDownloadIP() == QHostAddress(QHostAddress::LocalHost);
    }
    void tearDown()
    {
        client.reset();
        QFile::remove(ToolConst::artifactorySettingsFile);
        m_dir.reset();
    }

    QString serverUrl;
    QString downloadDir;
    std::unique_ptr<Artifactory> client;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace ArtifactoryTest
