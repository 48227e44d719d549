/*
 * Turns the updater program's raw output into text lines, typed items and escaped rich text. A
 * read goes through decodeRead and takeLines, which carries an unfinished line over in the
 * caller's pending text; standard error lines then go to readErrorLines. The functions keep no
 * state between calls, so each channel needs its own pending text.
 */
#include "app/autoupdater/updateroutput.h"

#include <QRegularExpression>
#include <QUrl>

namespace UpdaterOutput {

namespace {

const QString kProgress = QStringLiteral("Progress");
const QString kMessage = QStringLiteral("Message");
const QString kReleaseNotes = QStringLiteral("ReleaseNotes");
// Compared with everything before the first space, so the colon is part of the key: "Qt: text"
// matches, "Qt:text more" does not.
const QString kQtDebug = QStringLiteral("Qt:");
const QString kLogHandler = QStringLiteral("logHandler");

// A decimal integer the progress bar can hold; anything else is not a number.
bool readCount(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok;
}

// The program escapes the line breaks of a message so that it stays one line.
// Undone in this order, as the program writes them.
QString unescapeMessage(QString text)
{
    text.replace(QLatin1String("\\r"), QLatin1String("\r"));
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\\t"), QLatin1String("\t"));
    // Trimmed after the escapes are undone, so a message made only of escaped line breaks becomes
    // empty and is dropped by readErrorLines.
    return text.trimmed();
}

} // namespace

bool Item::operator==(const Item &other) const
{
    return kind == other.kind && done == other.done && total == other.total && text == other.text;
}

QString decodeRead(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromLocal8Bit(nul < 0 ? bytes : bytes.left(nul));
}

QStringList takeLines(QString &pending, const QString &text, bool final)
{
    pending += text;
    if (pending.isEmpty())
        return {};
    static const QRegularExpression lineFeeds(QStringLiteral("[\n]+"));
    QStringList lines = pending.split(lineFeeds, Qt::SkipEmptyParts);
    // With "ab" pending, reading "c\nde" returns "abc" and keeps "de"; a further "f\n" then
    // returns "def".
    if (!final && !pending.endsWith(QLatin1Char('\n')) && !lines.isEmpty())
        pending = lines.takeLast();
    else
        pending.clear();
    return lines;
}

QList<Item> readErrorLines(const QStringList &lines, bool debugLog)
{
    QList<Item> items;
    QStringList errors;
    for (const QString &line : lines) {
        // A key without a space after it, such as a bare "Progress", is an error line.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space < 0) {
            errors.append(line);
            continue;
        }
        const QString key = line.left(space);
        const QString value = line.mid(space + 1).trimmed();
        if (key == kProgress) {
            const QStringList numbers = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            Item item;
            item.kind = Item::Kind::Progress;
            // "Progress 5 10" gives done 5 and total 10. "Progress 5" or "Progress 5 x" is dropped
            // without becoming an error line.
            if (numbers.size() == 2 && readCount(numbers.at(0), &item.done)
                && readCount(numbers.at(1), &item.total))
                items.append(item);
        } else if (key == kMessage) {
            Item item;
            item.kind = Item::Kind::Message;
            item.text = unescapeMessage(value);
            if (!item.text.isEmpty())
                items.append(item);
        } else if (key == kReleaseNotes) {
            // A link is made only to a web address; anything else (a script
            // address, a local file, plain words) is shown as the line it is.
            if (isReleaseNotesUrl(value)) {
                Item item;
                item.kind = Item::Kind::ReleaseNotes;
                item.text = value;
                items.append(item);
            } else {
                errors.append(line);
            }
        } else if (key == kQtDebug || key == kLogHandler) {
            if (debugLog)
                errors.append(line);
        } else {
            errors.append(line);
        }
    }
    for (const QString &error : std::as_const(errors)) {
        Item item;
        item.kind = Item::Kind::ErrorLine;
        item.text = error;
        items.append(item);
    }
    return items;
}

QString consoleLineHtml(const QString &line, const QString &colour)
{
    return QStringLiteral("<div style=\"color:%1;\">").arg(colour) + line.toHtmlEscaped()
           + QStringLiteral("</div>");
}

QString messageHtml(const QString &text)
{
    // Escaping comes first, or the inserted breaks would be escaped too: "a<b", a line feed and
    // "c" become "a&lt;b<br>c".
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return html;
}

bool isReleaseNotesUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // An address without a scheme, such as "updates.example/notes", counts as relative and is
    // turned down.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString releaseNotesHtml(const QString &url)
{
    // The encoded form is pure ASCII, so the Latin-1 conversion loses nothing. Escaping then turns
    // an "&" in the query into "&amp;" for the attribute.
    const QString encoded = QString::fromLatin1(QUrl(url, QUrl::StrictMode).toEncoded());
    return QStringLiteral(" <a href=\"%1\">(Release notes)</a>").arg(encoded.toHtmlEscaped());
}

} // namespace UpdaterOutput
