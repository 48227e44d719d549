#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// Changes keys of the general section of an INI file that QSettings reads, and
// saves the file as a whole or not at all.
//
// Why not QSettings itself: with Qt 6.4 its save (and a buffered QSaveFile)
// does not notice a write that fails when the file is closed (disk full, file
// size limit) and renames the cut file over the good one, reporting success.
// Here every byte written is checked before the new file replaces the old one.
//
// The rest of the file is kept as it was: other sections, comments, the order
// of the lines and their line ends. A key already in the general section
// (before the first section header or under "[General]") gets its new value
// in place; a new key joins the end of that section, which is made when the
// file has none. Values are written as QSettings writes them, so QSettings
// reads back exactly what was set. The save holds QSettings' own lock file
// ("<file>.lock"), so QSettings objects of other programs never interleave.
//
// Not thread-safe; one object per save, on any thread.
class IniFileWriter final
{
public:
    explicit IniFileWriter(const QString &path);

    // Booleans, integers, texts and string lists; other values are written as
    // their text. A string list takes QSettings' form: the elements joined by
    // ", ", each escaped (and quoted) as a text, one element as a plain value,
    // an empty list as "@Invalid()". Later calls for the same key win.
    void setValue(const QString &key, const QVariant &value);

    // The saved file then holds the values set here and nothing else: the
    // old content, every other key and section included, is dropped. With no
    // value set the file is saved empty.
    void replaceWholeFile() { m_replace = true; }

    // Creates the file's folder when needed. On failure the file is unchanged
    // and `error` (may be null) says why. A file that exists but cannot be
    // read is never replaced.
    bool save(QString *error = nullptr);

    // The text of `original` with the values applied (the pure part of save()).
    static QByteArray apply(const QByteArray &original,
                            const QList<QPair<QString, QVariant>> &values);
    // "key=value" as QSettings writes it in the general section.
    static QByteArray entryText(const QString &key, const QVariant &value);

private:
    QString m_path;
    QList<QPair<QString, QVariant>> m_values;
    bool m_replace = false;
};
