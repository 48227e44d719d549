#pragma once

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class QSettings;

// The build repository client's credentials: the plain password as the user
// typed it, and one password text per server host (the encrypted password a
// server issues after a log-in), keyed by the host's address text.
//
// Stored form: inside a QSettings object each host is one key, its address
// text, with its password text as the value, unchanged. The plain password is
// never written. Files written here are created readable by their owner only
// (mode 0600); no password text is ever logged.
//
// The plain password goes only to the hosts the user configured
// (setPlainPasswordHosts); any other host without a password of its own gets a
// null text.
//
// Threading: no lock; its owner uses it from one thread.
class PasswordManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordManager)

public:
    PasswordManager() = default;

    // Makes sure the file at `path` exists and is readable by its owner only,
    // before secrets are written into it: a missing file is created empty with
    // mode 0600, an existing one loses every permission beyond 0600. The
    // repository client calls it before syncing its credentials file through
    // its own QSettings object. False (with a WARNING) when it cannot.
    static bool preparePrivateFile(const QString &path);

public slots:
    // Writes every host entry into the INI file at the path, which is created
    // with mode 0600. Other keys of the file stay.
    void save(const QString &p_sFilePath) const;
    // Writes every host entry into the object's current group, in ascending
    // key order; neither clears nor syncs the object.
    void save(QSettings &p_kSettings) const;
    // False, with nothing changed, when no file exists at the path.
    bool load(const QString &p_sFilePath);
    // Replaces the host entries by those of the object; keys that are no host
    // address (the client's "USER") are skipped. Keeps the plain password.
    bool load(QSettings &p_kSettings);

    void setPlainPassword(const QString &p_sPassword);
    const QString &getPlainPassword() const;

    // The hosts that may be given the plain password.
    void setPlainPasswordHosts(const QList<QHostAddress> &p_kHosts);
    QList<QHostAddress> getPlainPasswordHosts() const;

    // A null address is ignored.
    void setHostPassword(const QHostAddress &p_kHost, const QString &p_sPassword);
    // The host's own password when one is stored (even an empty one); else
    // the plain password for a configured host; else a null text.
    QString getHostPassword(const QHostAddress &p_kHost) const;
    bool unsetHostPassword(const QHostAddress &p_sHost);
    // Forgets the plain password and every host password (not the configured
    // hosts).
    void clearPasswords();

private:
    QString m_sPlainPassword;
    QMap<QString, QString> m_kHostPasswords;
    QSet<QString> m_kPlainPasswordHosts;
};
