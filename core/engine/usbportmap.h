#pragma once

#include "core/runtime/singleton.h"

#include <QMap>
#include <QString>

#include <shared_mutex>

// Replacement USB locations read from an INI file: under the group "USB_MAP",
// each key is a port's unique-id text as the USB scan finds it
// (FlashDevice::PortNumber::uniqueIdToString, lower-case hex) and its value the
// unique-id text to report instead. Keys are matched exactly, case included.
//
//     [USB_MAP]
//     1120000000000002=2000000000000001
//
// One instance per program (Singleton<UsbPortMap>::instance()), created in
// main() before the application object.
//
// Threading: the dialogs load and clear it in the main thread while the scan
// thread looks ports up; the map is replaced as a whole under a lock, so a
// look-up sees the old or the new map, never a mix.
class UsbPortMap final : public Singleton<UsbPortMap>
{
public:
    UsbPortMap();
    ~UsbPortMap() override;

    UsbPortMap(const UsbPortMap &) = delete;
    UsbPortMap &operator=(const UsbPortMap &) = delete;

    // Replaces the map with the file's group "USB_MAP". A missing path logs
    // "Cannot load <path>", leaves the map empty and answers false; a file
    // without that group (or no valid INI at all) gives an empty map and true.
    bool loadConfigFile(const QString &path);
    // Writes every entry into the file's group "USB_MAP"; false when the file
    // could not be written.
    bool saveConfigFile(const QString &path) const;
    // The replacement for `id`, or `id` itself when it has none.
    QString getUsb2Port(const QString &id) const;
    void clear();

private:
    mutable std::shared_mutex m_lock;
    QMap<QString, QString> m_map;
};
