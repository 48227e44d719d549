#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// A QSettings reader of an INI file as it is on disk when the object is made.
//
// QSettings keeps a file's content per path for the whole process and reads it
// again only when its size or time stamp (in milliseconds) changed, so a save
// by IniFileWriter within the same millisecond that keeps the size would go
// unseen. The snapshot reads a private copy instead. A missing or unreadable
// file reads as empty. Read only: nothing is ever written through it.
class IniFileSnapshot final
{
public:
    explicit IniFileSnapshot(const QString &path);

    IniFileSnapshot(const IniFileSnapshot &) = delete;
    IniFileSnapshot &operator=(const IniFileSnapshot &) = delete;

    QSettings &settings() { return *m_settings; }

private:
    QTemporaryFile m_copy;
    std::unique_ptr<QSettings> m_settings;
};
