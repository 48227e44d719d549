/*
 * Changes keys in the general section of an INI file, in the text form QSettings reads, and
 * carries the file's other lines over, comments included. setValue() only queues a change; save()
 * takes a lock, reads the file, lets apply() build the new content in memory and replaces the file
 * in one step if the content differs. apply() works on lines: it indexes the general entries,
 * swaps changed ones in place and inserts new ones as one block. With m_replace set it starts from
 * empty content instead. Entries are matched by their escaped key, so the escaping must give the
 * same bytes as the keys already in the file.
 */
#include "app/settings/inifilewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>
#include <QStringEncoder>

#include <algorithm>

namespace {

// How long a save waits for another program's QSettings to finish with the file.
constexpr int kLockWaitMs = 5000;

bool isHexDigit(uint ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// QSettings' INI form of a key.
QByteArray escapedKey(const QString &key)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    QByteArray result;
    for (const QChar qch : key) {
        const uint ch = qch.unicode();
        if (ch == '/') {
            // The group separator is stored as a backslash: "a/b c" becomes "a\b%20c".
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
                   || ch == '_' || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += hexDigits[ch / 16];
            result += hexDigits[ch % 16];
        } else {
            // Four digits, highest first: U+20AC is shifted right by 12, 8, 4 and 0, which gives
            // 2, 0, A and C, so "%U20AC".
            result += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                result += hexDigits[(ch >> shift) & 0xF];
        }
    }
    return result;
}

// QSettings' INI form of a text value: C-style escapes for control
// characters, quotes and backslashes, UTF-8 for the rest, and double quotes
// around a value holding ";", "," or "=" or beginning or ending with a blank.
QByteArray escapedText(QString text)
{
    // A leading "@" would announce a typed value ("@ByteArray(...)").
    if (text.contains(QChar::Null))
        text = QStringLiteral("@String(") + text + QLatin1Char(')');
    else if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));

    QByteArray result;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // One encoder serves the whole text because it keeps state: a character beyond U+FFFF arrives
    // as two QChars, and the first half has to be remembered until the second comes. A new encoder
    // for each QChar would lose such characters.
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    for (const QChar qch : std::as_const(text)) {
        const uint ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // "\x1" followed by "2" would read as "\x12".
        if (escapeNextIfDigit && isHexDigit(ch)) {
            // The flag stays set, as this escape could swallow a following digit as well:
            // character 1 followed by "23" becomes "\x1\x32\x33".
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            // A digit after "\0" would be read as part of a longer octal escape.
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            if (ch <= 0x1F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += QByteArray(toUtf8(QStringView(&qch, 1)));
            }
        }
    }
    // Checked on the escaped result, so a leading tab, by now "\t", needs no quotes, while a
    // leading blank does.
    if (needsQuotes || result.startsWith(' ') || result.endsWith(' ')) {
        result.prepend('"');
        result += '"';
    }
    return result;
}

QByteArray valueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QByteArray::number(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Kept apart from the signed types, so that numbers above the largest signed 64-bit value
        // keep their digits.
        return QByteArray::number(value.toULongLong());
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        // QSettings' mark for an empty list: it reads back as no list at all.
        if (list.isEmpty())
            return QByteArrayLiteral("@Invalid()");
        QByteArray joined;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                joined += ", ";
            // Each item is quoted on its own, so a comma inside an item differs from the
            // separator: the items "a" and "b,c" become a, "b,c". A list of one item has the same
            // text as that item alone.
            joined += escapedText(list.at(i));
        }
        return joined;
    }
    default:
        return escapedText(value.toString());
    }
}

// A value line that ends in an odd number of backslashes goes on in the next
// line (QSettings reads it so).
bool continues(const QByteArray &line)
{
    qsizetype end = line.size();
    if (end > 0 && line.at(end - 1) == '\r')
        --end;
    qsizetype backslashes = 0;
    while (end - backslashes > 0 && line.at(end - backslashes - 1) == '\\')
        ++backslashes;
    // Backslashes pair up as escaped ones: two at the end are one literal backslash and the entry
    // stops here, while a third, unpaired one joins the next line.
    return backslashes % 2 == 1;
}

bool isGeneralSection(const QByteArray &header)
{
    const qsizetype close = header.indexOf(']');
    // Without a closing bracket the rest of the line is the name. Blanks and case do not matter,
    // so "[ general ]" matches too.
    const QByteArray name = (close > 0 ? header.mid(1, close - 1) : header.mid(1)).trimmed();
    return name.compare("general", Qt::CaseInsensitive) == 0;
}

} // namespace

IniFileWriter::IniFileWriter(const QString &path)
    : m_path(path)
{
}

void IniFileWriter::setValue(const QString &key, const QVariant &value)
{
    // The same key may be queued repeatedly; apply() keeps the last value.
    m_values.append(qMakePair(key, value));
}

QByteArray IniFileWriter::entryText(const QString &key, const QVariant &value)
{
    return escapedKey(key) + '=' + valueText(value);
}

// Builds the new content without touching the disk. Line numbers refer to the original throughout:
// replacements and removals are only marked, and the last loop puts the result together, so no
// recorded position shifts on the way.
QByteArray IniFileWriter::apply(const QByteArray &original,
                                const QList<QPair<QString, QVariant>> &changes)
{
    // Each key once, with its last value.
    QList<QPair<QString, QVariant>> values;
    for (const auto &change : changes) {
        // The place of the first change is kept with the value of the last: a=1, b=2, a=3 becomes
        // a=3, b=2.
        auto same = std::find_if(values.begin(), values.end(),
                                 [&change](const auto &value) { return value.first == change.first; });
        if (same != values.end())
            same->second = change.second;
        else
            values.append(change);
    }

    QList<QByteArray> lines;
    if (!original.isEmpty()) {
        // A final line break leaves an empty last piece, which is removed; otherwise the output
        // would gain a blank line with each save. Text without a final line break gets one.
        lines = original.split('\n');
        if (original.endsWith('\n'))
            lines.removeLast();
    }
    // Splitting at "\n" leaves the "\r" of a Windows line end on the line, so new lines copy that
    // of the first line.
    const QByteArray lineEnd = !lines.isEmpty() && lines.first().endsWith('\r') ? "\r" : "";

    // Where the general section's entries are, and where a new one goes.
    struct Span
    {
        qsizetype first;
        qsizetype count;
    };
    // Keyed by the escaped key as it stands in the file, with the spans in file order.
    QHash<QByteArray, QList<Span>> entries;
    qsizetype generalHeader = -1; // the first "[General]"
    qsizetype generalEnd = -1;    // after the last line of its section that is not blank
    qsizetype topEnd = 0;         // the same for the lines before any header
    bool topHasEntries = false;
    bool beforeHeaders = true;
    // Entries above the first header belong to the general section as well.
    bool inGeneral = true;
    bool inFirstGeneral = false;
    for (qsizetype i = 0; i < lines.size();) {
        const QByteArray trimmed = lines.at(i).trimmed();
        if (trimmed.startsWith('[')) {
            beforeHeaders = false;
            inGeneral = isGeneralSection(trimmed);
            // Entries under a later "[General]" are still indexed and can be replaced, but new
            // ones go into the first such section.
            inFirstGeneral = inGeneral && generalHeader < 0;
            if (inFirstGeneral) {
                generalHeader = i;
                generalEnd = i + 1;
            }
            ++i;
            continue;
        }
        if (trimmed.isEmpty()) {
            ++i;
            continue;
        }
        const bool comment = trimmed.startsWith(';') || trimmed.startsWith('#');
        // Continuation lines are taken along with their entry, so that one starting with "[" or
        // holding "=" is not mistaken for a header or a new entry. Comments never continue.
        qsizetype last = i;
        while (!comment && last + 1 < lines.size() && continues(lines.at(last)))
            ++last;
        if (beforeHeaders)
            topEnd = last + 1;
        if (inFirstGeneral)
            generalEnd = last + 1;
        const qsizetype equals = lines.at(i).indexOf('=');
        // A line without "=", or with nothing before it, is no entry and is copied unchanged.
        if (inGeneral && !comment && equals > 0) {
            entries[lines.at(i).left(equals).trimmed()].append({i, last - i + 1});
            topHasEntries = topHasEntries || beforeHeaders;
        }
        i = last + 1;
    }

    // Changed keys in place; the first copy of a key takes the value and any
    // later copy goes, so the file holds each key once.
    QList<QByteArray> replaced = lines;
    QList<bool> dropped(lines.size(), false);
    QList<QByteArray> added;
    for (const auto &value : values) {
        const QByteArray entry = entryText(value.first, value.second);
        const QList<Span> spans = entries.value(escapedKey(value.first));
        if (spans.isEmpty()) {
            added << entry + lineEnd;
            continue;
        }
        for (qsizetype s = 0; s < spans.size(); ++s) {
            const Span &span = spans.at(s);
            for (qsizetype k = span.first; k < span.first + span.count; ++k)
                dropped[k] = true;
            if (s == 0) {
                const bool cr = lines.at(span.first).endsWith('\r');
                replaced[span.first] = entry + (cr ? "\r" : "");
                dropped[span.first] = false;
            }
        }
    }

    // -1 matches no index in the last loop, so nothing is inserted when all keys were found.
    qsizetype insertAt = -1;
    QList<QByteArray> block = added;
    if (!added.isEmpty()) {
        if (generalHeader >= 0) {
            insertAt = generalEnd;
        } else if (topHasEntries) {
            insertAt = topEnd;
        } else {
            // QSettings' own layout: the general section first, a blank line
            // before the next one.
            insertAt = 0;
            block.prepend(QByteArray("[General]") + lineEnd);
            if (!lines.isEmpty())
                block.append(lineEnd);
        }
    }

    QByteArray result;
    auto appendLine = [&result](const QByteArray &line) {
        result += line;
        result += '\n';
    };
    // Runs one step past the last line so that a block can go at the very end: with "[General]"
    // and "a=1", a new key has insertAt 2, which equals lines.size().
    for (qsizetype i = 0; i <= lines.size(); ++i) {
        if (i == insertAt) {
            for (const QByteArray &line : std::as_const(block))
                appendLine(line);
        }
        if (i < lines.size() && !dropped.at(i))
            appendLine(replaced.at(i));
    }
    return result;
}

bool IniFileWriter::save(QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Nothing queued is a success without touching the disk, but a replace without values still
    // goes on and empties the file.
    if (m_values.isEmpty() && !m_replace)
        return true;

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
    // The folder has to exist before this, as the lock file is created in it. The lock is held
    // until the function returns, so that no program honouring it can change the file between the
    // read and the commit.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs))
        return fail(QStringLiteral("the file stays locked by another program"));

    QByteArray original;
    QFile current(m_path);
    if (current.exists()) {
        // A file that exists but cannot be read ends the save; treated as empty, it would be
        // overwritten and its other entries lost.
        if (!current.open(QIODevice::ReadOnly))
            return fail(current.errorString());
        original = current.readAll();
        // readAll() has no failure result of its own, so a read cut short shows only in error().
        if (current.error() != QFileDevice::NoError)
            return fail(current.errorString());
        current.close();
    }

    const QByteArray updated = apply(m_replace ? QByteArray() : original, m_values);
    // Equal content leaves the file and its time stamp alone. The exists() test matters for a
    // replace without values on a missing file: both texts are empty, yet the file is to be
    // created.
    if (updated == original && current.exists())
        return true;
    // Unbuffered, so that a write the disk refuses shows at once and the old
    // file stays.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(out.errorString());
    if (out.write(updated) != updated.size()) {
        const QString why = out.error() != QFileDevice::NoError
                                ? out.errorString()
                                : QStringLiteral("the disk took only part of it");
        out.cancelWriting();
        return fail(why);
    }
    // The new content sits in a temporary file until commit() renames it over the old one, so a
    // failure up to here leaves the old file whole.
    if (!out.commit())
        return fail(out.errorString());
    return true;
}
