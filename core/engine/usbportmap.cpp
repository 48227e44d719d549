/*
 * Keeps a table that replaces one port id text with another, and moves it between memory and an
 * INI file. Loading builds a new map without the lock and swaps it in; saving copies the map and
 * writes the copy, so file access does not hold up look-ups.
 */
#include "core/engine/usbportmap.h"

#include "core/runtime/messagehandler.h"

#include <QFileInfo>
#include <QSettings>

#include <mutex>

namespace {

const QString kGroup = QStringLiteral("USB_MAP");

void writeLog(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

} // namespace

UsbPortMap::UsbPortMap() = default;

UsbPortMap::~UsbPortMap() = default;

bool UsbPortMap::loadConfigFile(const QString &path)
{
    // Emptied before the path is checked, so a failed load leaves no old entries behind. Until the
    // swap, look-ups return their id unchanged.
    clear();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        writeLog(LOGLEVEL::ERROR, QStringLiteral("Cannot load ") + path);
        return false;
    }
    QSettings settings(info.absoluteFilePath(), QSettings::IniFormat);
    settings.beginGroup(kGroup);
    writeLog(LOGLEVEL::INFO, QStringLiteral("Loading USB Map from ") + path + QStringLiteral(" ..."));
    QMap<QString, QString> loaded;
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        const QString value = settings.value(key).toString();
        loaded.insert(key, value);
        writeLog(LOGLEVEL::DEBUG, QStringLiteral("USB_MAP[%1]=%2").arg(key, value));
    }
    settings.endGroup();
    {
        std::unique_lock<std::shared_mutex> locker(m_lock);
        m_map.swap(loaded);
    }
    writeLog(LOGLEVEL::INFO, QStringLiteral("USB Map loaded from ") + path);
    return true;
}

bool UsbPortMap::saveConfigFile(const QString &path) const
{
    QMap<QString, QString> entries;
    {
        std::shared_lock<std::shared_mutex> locker(m_lock);
        entries = m_map;
    }
    // QSettings writes the INI file through a save file: a failed write
    // leaves the old file whole.
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    // Forces the write now; without it, status() could not yet tell whether writing the file
    // failed.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString UsbPortMap::getUsb2Port(const QString &id) const
{
    std::shared_lock<std::shared_mutex> locker(m_lock);
    // The id serves as its own default, so a caller can pass every port through here without
    // asking first whether it is mapped.
    return m_map.value(id, id);
}

void UsbPortMap::clear()
{
    std::unique_lock<std::shared_mutex> locker(m_lock);
    m_map.clear();
}
