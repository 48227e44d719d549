#pragma once

#include <QMetaType>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// Throw-away certificates made at build time by tests/support/CMakeLists.txt with the openssl
// program, valid for ten years from the build. Nothing here is trusted by the system: a client
// succeeds only when a test adds caCertificate() to its own configuration.
namespace TestCerts {

enum class Cert {
    Localhost,  // CN=localhost, alternative names DNS:localhost and IP:127.0.0.1, signed by the CA
    SelfSigned, // the same names, but signed by its own key: untrusted even with the CA added
    OtherHost,  // CN=otherhost, DNS:otherhost, signed by the CA: fails the name check for localhost
};

QString directory();
QString caCertPath();
QString caKeyPath();
QString certPath(Cert cert);
QString keyPath(Cert cert);

// True when every file above exists (false when openssl was missing at build time).
bool available();

QSslCertificate caCertificate();
QSslCertificate certificate(Cert cert);
QSslKey privateKey(Cert cert);

// The default client configuration with the test CA added to its trusted certificates.
QSslConfiguration clientConfiguration();

} // namespace TestCerts

Q_DECLARE_METATYPE(TestCerts::Cert)
