#pragma once

// The small files tests set up and read back.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Writes `content` to `path` in place of what was there, making the folders
// above it; true only when every byte reached the file.
//
// A rewritten file always ends up newer than it was. QSettings keeps each file
// it read in a process-wide cache and reads it again only when its size or
// modification time (in milliseconds) differ; file times move in clock ticks of
// a few milliseconds, so a same-size rewrite within one tick would otherwise
// leave QSettings (and any reader that looks at size and time) on the old text.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QFileInfo before(path);
    const QDateTime previous = before.exists() ? before.lastModified() : QDateTime();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return false;
    if (previous.isValid() && QFileInfo(path).lastModified() <= previous)
        return file.setFileTime(previous.addMSecs(1), QFileDevice::FileModificationTime);
    return true;
}

// Sets the file's modification time; true when it took.
inline bool stampModificationTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file as UTF-8 text; empty when it cannot be read.
inline QString readText(const QString &path)
{
    return QString::fromUtf8(readFile(path));
}
