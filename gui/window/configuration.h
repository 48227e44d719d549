#pragma once

#include <QString>
#include <QStringList>

// The provisioning page's three lists as they travel between the page and a
// provisioning list file: the APK files, the data files and, element for
// element, each data file's destination on the device.
//
// The file is an INI file in QSettings' form with three keys of the general
// section, "apks", "datas" and "dataDests", each a string list as QSettings
// writes one; a key whose list is empty is left out, so an empty list and a
// missing key mean the same. A plain value type; any thread.
class Configuration
{
public:
    Configuration() = default;
    Configuration(const QStringList &apks, const QStringList &datas, const QStringList &dataDests);
    // Reads the file; a missing or unreadable one gives three empty lists.
    // Keys other than the three are ignored.
    explicit Configuration(const QString &path);

    // Replaces the whole file with the lists that are not empty (so every
    // other key goes), through a save that keeps the old file whole on any
    // failure. False, with the reason in `error` (may be null), when the
    // file could not be written.
    bool saveToIniFile(const QString &path, QString *error = nullptr) const;

    QStringList apks;
    QStringList datas;
    QStringList dataDests;
};
