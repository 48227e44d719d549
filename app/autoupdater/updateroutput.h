#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The line protocol of the outside updater program, as pure functions on text.
//
// The program writes plain lines on standard output (shown as they are) and
// one message per line on standard error, a key and a value separated by the
// first space:
//     Progress 5 10
//     Message Downloading 5.3.0.0\nplease wait
//     ReleaseNotes https://updates.example/notes/5.3.0.0.html
// Anything else on standard error is an error line to be shown as it is.
// Lines end in a line feed only: a carriage return before it stays in the line.
namespace UpdaterOutput {

// The text of one read of a channel: the bytes before the first NUL, in the
// locale's 8-bit encoding (what the updater program writes on this system).
QString decodeRead(const QByteArray &bytes);

// Appends `text` to the channel's `pending` text and returns the whole lines it
// now holds, split at runs of line feeds. Unless `final` is set, an unended
// last line stays in `pending` for the next read; with `final`, it is returned
// too and `pending` is emptied.
QStringList takeLines(QString &pending, const QString &text, bool final);

// One standard error line, read.
struct Item
{
    enum class Kind {
        Progress,     // done of total
        Message,      // text with its escapes undone and trimmed
        ReleaseNotes, // url: a valid http or https address, as written
        ErrorLine,    // text: the whole line, unchanged
    };
    Kind kind = Kind::ErrorLine;
    int done = 0;
    int total = 0;
    QString text;

    bool operator==(const Item &other) const;
};

// The effects of the standard error lines of one read, in their order, followed
// by the error lines in theirs: the program's own messages are shown before any
// text it did not mean as one. Lines that carry nothing to show (a blank
// Message, a malformed Progress, "Qt:" and "logHandler" lines without the debug
// switch) leave no item.
QList<Item> readErrorLines(const QStringList &lines, bool debugLog);

// The rich text forms shown in the updater dialog. Every text from the program
// is escaped: its output never becomes markup.
//
// A console line: "<div style=\"color:<colour>;\">" + escaped line + "</div>".
QString consoleLineHtml(const QString &line, const QString &colour);
// A Message for the information label: escaped, each line feed a line break.
QString messageHtml(const QString &text);
// The release-notes link that follows the messages of a check:
//     " <a href=\"<url>\">(Release notes)</a>"
// with the address encoded and escaped for the attribute.
QString releaseNotesHtml(const QString &url);

// Whether `text` is an address a release-notes link may point to: a valid
// absolute http or https URL with a host.
bool isReleaseNotesUrl(const QString &text);

} // namespace UpdaterOutput
