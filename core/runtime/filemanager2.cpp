/*
 * Decides what kind of thing a path names, from its suffix and, for xml, json and tmt, from its
 * content. getFileType passes each of those three suffixes to a helper, which answers
 * FILE_TYPE_OTHER when the file cannot be read or does not fit. getExpectedFileTypes defers to it
 * for an existing path and otherwise works from the name alone, while getFiles applies it to each
 * folder entry. Nothing is kept between calls but the two compiled patterns.
 */
#include "core/runtime/filemanager2.h"

#include "json/jsonobject.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// An XML flash file names its root element within its first kilobyte: an XML
// declaration and a document type declaration at most, then <flashfile> or
// <flashfile version="1.0">.
constexpr qint64 kXmlProbeSize = 1024;

// Token files are a few kilobytes; a larger file of that name is searched only
// this far, so typing a folder never pulls a huge file into memory.
constexpr qint64 kTokenProbeSize = qint64(64) * 1024 * 1024;

// The bytes up to the first NUL, as 8-bit text.
QString textUpToNul(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
}

// False means the file could not be opened, and text is then left as it was.
bool readProbe(const QString &path, qint64 size, QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    text = textUpToNul(file.read(size));
    return true;
}

const QRegularExpression &flashFilePattern()
{
    // Anchored at the start, so only white space, the optional declaration and the optional
    // document type may precede the root. A version, when given, must be 1 or 1.0; a root with
    // version 2.0 does not match.
    static const QRegularExpression pattern(QStringLiteral(
        R"re(^(\s*<\?xml\s+version=('1\.[0-9]+'|"1\.[0-9]+"))re"
        R"re((\s+encoding=('[A-Za-z]([A-Za-z0-9._]|-)*'|"[A-Za-z]([A-Za-z0-9._]|-)*"))?)re"
        R"re(\s*(\s+standalone=('(yes|no)'|"(yes|no)"))?\s*\?>)?)re"
        // A document type declaration ("<!DOCTYPE flashfile SYSTEM
        // "flashfile.dtd">", with or without an internal subset) may stand
        // before the root: the reader loads such files, so typing them as
        // something else would hide flash files from the callers. Whether an
        // internal subset is acceptable is the reader's to say, with an ERROR.
        R"re((\s*<!DOCTYPE\s+[A-Za-z_:][-A-Za-z0-9._:]*)re"
        R"re((\s+(SYSTEM\s+("[^"]*"|'[^']*')|PUBLIC\s+("[^"]*"|'[^']*')\s+("[^"]*"|'[^']*')))?)re"
        R"re(\s*(\[[^\]]*\])?\s*>)?)re"
        R"re(\s*<flashfile(\s+version=("1(\.0)?"|'1(\.0)?'))?>)re"));
    return pattern;
}

const QRegularExpression &dataGroupPattern()
{
    // Other attributes may stand on either side of the id, but its value needs double quotes.
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<datagroup(?:\s+[^>]+)?\s+id="([0-9]+)"[^>]*>)re"));
    return pattern;
}

FileManager2::FileType xmlFileType(const QString &path)
{
    QString text;
    if (!readProbe(path, kXmlProbeSize, text))
        return FileManager2::FILE_TYPE_OTHER;
    // The root tag must end within the probe; one cut off at byte 1024 gives OTHER.
    return flashFilePattern().match(text).hasMatch() ? FileManager2::FILE_TYPE_FLASH_FILE
                                                     : FileManager2::FILE_TYPE_OTHER;
}

FileManager2::FileType jsonFileType(const QString &path)
{
    JsonObject object;
    if (!object.loadFile(path))
        return FileManager2::FILE_TYPE_OTHER;
    const int flash = object.hasObject(QStringLiteral("flash"));
    const int hardwares = object.hasObject(QStringLiteral("hardwares"));
    if (flash == 0 && hardwares == 2)
        return FileManager2::FILE_TYPE_FLASH_FILE;
    if (flash == 2 && hardwares == 0)
        return FileManager2::FILE_TYPE_BUILD_INFO;
    // Reached for every other pair of results, such as 2 and 2 or 0 and 0.
    return FileManager2::FILE_TYPE_OTHER;
}

FileManager2::FileType tokenFileType(const QString &path)
{
    QString text;
    if (!readProbe(path, kTokenProbeSize, text))
        return FileManager2::FILE_TYPE_OTHER;
    // Only the first matching data group decides; later ones are not looked at.
    const QRegularExpressionMatch match = dataGroupPattern().match(text);
    if (!match.hasMatch())
        return FileManager2::FILE_TYPE_OTHER;
    bool ok = false;
    // The pattern lets only digits through, so this fails just for an id above 2147483647.
    const int id = match.captured(1).toInt(&ok, 10);
    if (!ok) {
        qDebug() << "Cannot find the token type for file " << path << " ";
        return FileManager2::FILE_TYPE_OTHER;
    }
    // The low 16 bits alone select the kind: 65542 is 0x10006, whose low half is 6, so it is typed
    // like id 6.
    const quint16 low = quint16(id & 0xffff);
    if (low == 6)
        return FileManager2::FILE_TYPE_TOKEN_6;
    if (low >= 15 && low <= 24)
        return FileManager2::FILE_TYPE_TOKEN;
    return FileManager2::FILE_TYPE_OTHER;
}

} // namespace

FileManager2::FileType FileManager2::getFileType(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return FILE_TYPE_NONE;
    // Tested before the suffix, so a folder named "x.zip" is a folder and not an archive.
    if (info.isDir())
        return FILE_TYPE_DIRECTORY;

    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("zip") || suffix == QLatin1String("tgz"))
        return FILE_TYPE_ARCHIVE;
    if (suffix == QLatin1String("gz")) {
        // completeSuffix() starts after the first dot of the name, so the dot is put back:
        // "a.tar.gz" gives ".tar.gz" and passes, "a.gz" gives ".gz" and is OTHER.
        const QString complete = QLatin1Char('.') + info.completeSuffix().toLower();
        return complete.endsWith(QLatin1String(".tar.gz")) ? FILE_TYPE_ARCHIVE : FILE_TYPE_OTHER;
    }
    if (suffix == QLatin1String("xml"))
        return xmlFileType(path);
    if (suffix == QLatin1String("json"))
        return jsonFileType(path);
    if (suffix == QLatin1String("tmt"))
        return tokenFileType(path);
    return FILE_TYPE_OTHER;
}

FileManager2::FileTypes FileManager2::getExpectedFileTypes(const QString &path)
{
    if (QFileInfo::exists(path))
        return getFileType(path);

    const QString slashed = QDir::fromNativeSeparators(path);
    if (slashed.endsWith(QLatin1Char('/')))
        return FILE_TYPE_DIRECTORY;

    // Cutting the folders off first keeps their dots out of the test: "v1.2/readme" has no suffix
    // and is OTHER. An empty path ends there too.
    const QString name = slashed.mid(slashed.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
    if (lastDot < 0)
        return FILE_TYPE_OTHER;
    const QString last = name.mid(lastDot).toLower();
    const QString complete = name.mid(name.indexOf(QLatin1Char('.'))).toLower();

    if (last == QLatin1String(".zip"))
        return FILE_TYPE_ARCHIVE;
    if (last == QLatin1String(".gz"))
        return complete.endsWith(QLatin1String(".tar.gz")) ? FILE_TYPE_ARCHIVE : FILE_TYPE_OTHER;
    if (last == QLatin1String(".tgz"))
        return FileTypes(FILE_TYPE_ARCHIVE) | FILE_TYPE_OTHER;
    // The content cannot be tested yet, so the answer holds both outcomes that xmlFileType could
    // give.
    if (last == QLatin1String(".xml"))
        return FileTypes(FILE_TYPE_FLASH_FILE) | FILE_TYPE_OTHER;
    if (last == QLatin1String(".json"))
        return FileTypes(FILE_TYPE_FLASH_FILE) | FILE_TYPE_BUILD_INFO | FILE_TYPE_OTHER;
    if (last == QLatin1String(".tmt"))
        return FileTypes(FILE_TYPE_TOKEN) | FILE_TYPE_TOKEN_6 | FILE_TYPE_OTHER;
    return FILE_TYPE_OTHER;
}

QStringList FileManager2::getFiles(const QString &folder, FileTypes types)
{
    const QDir dir(folder);
    QStringList result;
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : entries) {
        // FILE_TYPE_NONE is 0 and shares no bit with a mask, so an entry that vanishes after the
        // listing is left out.
        if (types & getFileType(dir.absoluteFilePath(name)))
            result.append(name);
    }
    return result;
}

QDir FileManager2::getFileFolder(const QString &path)
{
    // Worked out from the text of the path, which need not exist; "/a/b" gives "/a", but "/a/b/"
    // gives "/a/b".
    return QFileInfo(path).absoluteDir();
}

QString FileManager2::getFileBaseName(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.endsWith(QLatin1String(".tar.gz")))
        return name.chopped(7);
    // Cuts at the last dot only, so "build-1.2.zip" becomes "build-1.2"; baseName() would stop at
    // "build-1".
    return info.completeBaseName();
}
