/*
 * Keeps one password text per host and one shared plain password, moves the host entries to and
 * from INI files, and picks the text a host is given. Hosts are keyed by QHostAddress::toString()
 * throughout, so entries from a file, a setter and a lookup meet on one spelling. Saving to a path
 * first makes the file private, then writes it through QSettings; loading from an existing file
 * replaces the whole host map. A lookup tries that map first and falls back to the plain password
 * only for a host in the configured set.
 */
#include "app/services/passwordmanager.h"

#include "core/runtime/messagehandler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &text)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::TRACE, text);
}

void warn(const QString &text)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::WARNING, text);
}

} // namespace

bool PasswordManager::preparePrivateFile(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        warn(QStringLiteral("Cannot create the folder of ") + path);
        return false;
    }
    // Created with its final mode, so the file is never readable by others,
    // not even for a moment.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        warn(QStringLiteral("Cannot create ") + path + QStringLiteral(": ") +
             QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // O_CREAT applies the mode only to a file it creates, so the mode of an existing one is
    // checked through the descriptor. Example: 0644 without the 0600 bits leaves 0044, so fchmod()
    // runs; 0600 or 0400 leaves 0 and nothing is changed.
    bool ok = true;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ok = false;
    } else if ((st.st_mode & 0777 & ~mode_t(S_IRUSR | S_IWUSR)) != 0) {
        // An older file open to others is closed before any secret goes in.
        ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    }
    if (!ok)
        warn(QStringLiteral("Cannot make ") + path + QStringLiteral(" private: ") +
             QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    return ok;
}

void PasswordManager::save(const QString &p_sFilePath) const
{
    if (!preparePrivateFile(p_sFilePath)) {
        warn(QStringLiteral("Host passwords not saved to ") + p_sFilePath);
        return;
    }
    QSettings settings(p_sFilePath, QSettings::IniFormat);
    save(settings);
    // Written out here rather than in the destructor of QSettings, so that status() can still
    // report a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        warn(QStringLiteral("Host passwords could not be written to ") + p_sFilePath);
}

void PasswordManager::save(QSettings &p_kSettings) const
{
    // setValue() adds or overwrites; a host that is in the object but no longer in the map keeps
    // its entry there.
    for (auto it = m_kHostPasswords.constBegin(); it != m_kHostPasswords.constEnd(); ++it)
        p_kSettings.setValue(it.key(), it.value());
}

bool PasswordManager::load(const QString &p_sFilePath)
{
    // Without this test a missing file would read as an empty one, and the call below would clear
    // the map.
    if (!QFileInfo::exists(p_sFilePath))
        return false;
    QSettings settings(p_sFilePath, QSettings::IniFormat);
    return load(settings);
}

bool PasswordManager::load(QSettings &p_kSettings)
{
    m_kHostPasswords.clear();
    const QStringList keys = p_kSettings.allKeys();
    for (const QString &key : keys) {
        const QHostAddress address(key);
        if (address.isNull()) {
            qDebug() << "Invalid address" << key;
            continue;
        }
        const QString password = p_kSettings.value(key).toString();
        // Stored under the normalised address, not the key as spelled: "0:0:0:0:0:0:0:1" becomes
        // "::1", the text a lookup uses. If both spellings are present, the one read later wins.
        m_kHostPasswords.insert(address.toString(), password);
        qDebug() << "Password for" << key << (password.isEmpty() ? "empty" : "valid");
    }
    return true;
}

void PasswordManager::setPlainPassword(const QString &p_sPassword)
{
    m_sPlainPassword = p_sPassword;
}

const QString &PasswordManager::getPlainPassword() const
{
    return m_sPlainPassword;
}

void PasswordManager::setPlainPasswordHosts(const QList<QHostAddress> &p_kHosts)
{
    m_kPlainPasswordHosts.clear();
    for (const QHostAddress &host : p_kHosts) {
        if (!host.isNull())
            m_kPlainPasswordHosts.insert(host.toString());
    }
}

QList<QHostAddress> PasswordManager::getPlainPasswordHosts() const
{
    QList<QHostAddress> hosts;
    // A QSet has no fixed order, so the list need not follow the order given to the setter.
    for (const QString &text : m_kPlainPasswordHosts)
        hosts.append(QHostAddress(text));
    return hosts;
}

void PasswordManager::setHostPassword(const QHostAddress &p_kHost, const QString &p_sPassword)
{
    if (p_kHost.isNull())
        return;
    qDebug() << "setHostPassword";
    m_kHostPasswords.insert(p_kHost.toString(), p_sPassword);
}

QString PasswordManager::getHostPassword(const QHostAddress &p_kHost) const
{
    if (p_kHost.isNull()) {
        qDebug() << "Invalid host password request";
        return QString();
    }
    const QString host = p_kHost.toString();
    const auto it = m_kHostPasswords.constFind(host);
    // Tested by iterator, not by an empty text, so a stored empty password is returned instead of
    // falling through to the plain one.
    if (it != m_kHostPasswords.constEnd()) {
        trace(QStringLiteral("Encrypted password found for ") + host + QStringLiteral("."));
        return it.value();
    }
    if (!m_kPlainPasswordHosts.contains(host)) {
        trace(QStringLiteral("Encrypted password not found for ") + host +
              QStringLiteral(". Host not configured: no password given."));
        return QString();
    }
    trace(QStringLiteral("Encrypted password not found for ") + host +
          QStringLiteral(". Using plain password..."));
    return m_sPlainPassword;
}

bool PasswordManager::unsetHostPassword(const QHostAddress &p_sHost)
{
    if (p_sHost.isNull())
        return false;
    return m_kHostPasswords.remove(p_sHost.toString()) > 0;
}

void PasswordManager::clearPasswords()
{
    qDebug() << "Clear passwords";
    // The configured hosts stay, so a plain password set afterwards goes to them again without
    // another setPlainPasswordHosts() call.
    m_sPlainPassword = QString();
    m_kHostPasswords.clear();
}
