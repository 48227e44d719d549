/*
 * Finds the test certificates in a directory fixed at compile time and loads them as Qt SSL
 * objects. A Cert maps to a base name shared by its .crt and .key files, and the loaders read the
 * file afresh on each call. A file that cannot be read gives a warning and a null object, so tests
 * can ask available() first.
 */
#include "tests/support/testcerts.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace {

QString fileIn(const char *name)
{
    return TestCerts::directory() + QLatin1Char('/') + QLatin1String(name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Test certificate %s cannot be read: %s", qPrintable(path),
                 qPrintable(file.errorString()));
        return {};
    }
    return file.readAll();
}

const char *baseName(TestCerts::Cert cert)
{
    switch (cert) {
    case TestCerts::Cert::Localhost:
        return "localhost";
    case TestCerts::Cert::SelfSigned:
        return "selfsigned";
    case TestCerts::Cert::OtherHost:
        return "otherhost";
    }
    // Reached only by a value outside the enumeration.
    return "localhost";
}

} // namespace

namespace TestCerts {

QString directory()
{
    return QStringLiteral(BRIMWELL_TEST_CERT_DIR);
}

QString caCertPath()
{
    return fileIn("ca.crt");
}

QString caKeyPath()
{
    return fileIn("ca.key");
}

QString certPath(Cert cert)
{
    return directory() + QLatin1Char('/') + QLatin1String(baseName(cert)) + QLatin1String(".crt");
}

QString keyPath(Cert cert)
{
    return directory() + QLatin1Char('/') + QLatin1String(baseName(cert)) + QLatin1String(".key");
}

bool available()
{
    QStringList paths{caCertPath(), caKeyPath()};
    // With the CA's own pair this makes eight files; one missing is enough for false. Their
    // contents are not looked at.
    for (Cert cert : {Cert::Localhost, Cert::SelfSigned, Cert::OtherHost})
        paths << certPath(cert) << keyPath(cert);
    for (const QString &path : paths) {
        if (!QFileInfo(path).isFile())
            return false;
    }
    return true;
}

QSslCertificate caCertificate()
{
    return QSslCertificate(readAll(caCertPath()), QSsl::Pem);
}

QSslCertificate certificate(Cert cert)
{
    return QSslCertificate(readAll(certPath(cert)), QSsl::Pem);
}

QSslKey privateKey(Cert cert)
{
    // The keys are EC P-256 (see CMakeLists.txt): quick to make and to handshake with.
    return QSslKey(readAll(keyPath(cert)), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
}

QSslConfiguration clientConfiguration()
{
    // This is a copy, so the CA is added for the caller's use only and the process-wide default
    // stays as it was.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(caCertificate());
    return config;
}

} // namespace TestCerts
