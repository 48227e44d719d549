// The updater program's line protocol, on verbatim output.

#include "app/autoupdater/updateroutput.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using UpdaterOutput::Item;

namespace {

// Turns an Item into one line of text, so that readErrorLines can compare whole lists as strings
// and a failing row prints something readable. The prefix comes from the kind, which means the
// same text under a different kind still fails. Progress uses only done and total, and the other
// kinds use only text: done 5 and total 10 give "progress 5/10".
QString describe(const Item &item)
{
    switch (item.kind) {
    case Item::Kind::Progress:
        return QStringLiteral("progress %1/%2").arg(item.done).arg(item.total);
    case Item::Kind::Message:
        return QStringLiteral("message ") + item.text;
    case Item::Kind::ReleaseNotes:
        return QStringLiteral("notes ") + item.text;
    case Item::Kind::ErrorLine:
        return QStringLiteral("error ") + item.text;
    }
    // Reached only when kind matches none of the cases. With no default label, a compiler that
    // checks switches over enums can warn about a new Kind that has no case here; until it gets
    // one, it shows up as an empty string.
    return QString();
}

} // namespace

// Qt Test runs the private slots and pairs each one with the slot of the same name plus "_data".
// That slot fills a table, and the test body then runs once per row, fetching columns by name with
// QFETCH. Column names and types must therefore match in both slots. A slot without a "_data"
// partner runs once.
class TestUpdaterOutput final : public QObject
{
    Q_OBJECT

private slots:
    void decodeRead_data();
    void decodeRead();
    void takeLines_data();
    void takeLines();
    void readErrorLines_data();
    void readErrorLines();
    void markup_data();
    void markup();
    void releaseNotesLinkIsTheOnlyAnchor();
};

void TestUpdaterOutput::decodeRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QByteArray("Progress 5 10\n") << QStringLiteral("Progress 5 10\n");
    // The explicit length is needed because QByteArray would otherwise stop at the NUL itself and
    // the row would prove nothing. It counts 13 bytes, the NUL, 14 bytes and the line feed, 29 in
    // all. Change it along with the text.
    QTest::newRow("bytes-after-nul-dropped")
        << QByteArray("Message shown\0Message hidden\n", 29) << QStringLiteral("Message shown");
    QTest::newRow("nul-first") << QByteArray("\0Message hidden\n", 16) << QString();
    // The bytes are the UTF-8 forms of ü and ß. The literal is split before the "e" because e is a
    // hex digit and would otherwise be read as part of the \x9f escape.
    QTest::newRow("eight-bit-text")
        << QByteArray("Message Gr\xc3\xbc\xc3\x9f" "e\n") << QStringLiteral("Message Grüße\n");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestUpdaterOutput::decodeRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(UpdaterOutput::decodeRead(bytes), text);
}

void TestUpdaterOutput::takeLines_data()
{
    // Every read but the last is handed over as the program runs; the last
    // call is the one after the program ended (final, usually with no text).
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("lines"); // "<index of the call>:<line>"

    QTest::newRow("whole-lines")
        << QStringList{"Progress 1 2\nProgress 2 2\n", ""}
        << QStringList{"0:Progress 1 2", "0:Progress 2 2"};
    // The number before the colon is the call that completed the line, not the one that began it.
    // Call 0 returns nothing and leaves "Progress 5" pending; call 1 joins it to " 10" and returns
    // both lines.
    QTest::newRow("line-split-over-two-reads")
        << QStringList{"Progress 5", " 10\nMessage done\n", ""}
        << QStringList{"1:Progress 5 10", "1:Message done"};
    QTest::newRow("line-split-over-three-reads")
        << QStringList{"Mess", "age half", "way\n", ""} << QStringList{"2:Message halfway"};
    // A last line without a line feed is held back until the final call, which hands it out even
    // though that call brings no text.
    QTest::newRow("unended-last-line-handled-at-the-end")
        << QStringList{"Message one\nMessage two", ""}
        << QStringList{"0:Message one", "1:Message two"};
    QTest::newRow("unended-text-in-the-final-read")
        << QStringList{"Message one\n", "Message two"}
        << QStringList{"0:Message one", "1:Message two"};
    // Empty lines are dropped rather than returned as empty strings, so later stages do not see
    // them.
    QTest::newRow("runs-of-line-feeds")
        << QStringList{"\n\nfirst\n\n\nsecond\n", ""} << QStringList{"0:first", "0:second"};
    QTest::newRow("carriage-return-kept")
        << QStringList{"Boom\r\nProgress 1 2\r\n", ""}
        << QStringList{"0:Boom\r", "0:Progress 1 2\r"};
    QTest::newRow("nothing") << QStringList{"", "", ""} << QStringList{};
    QTest::newRow("only-line-feeds") << QStringList{"\n\n", ""} << QStringList{};
}

void TestUpdaterOutput::takeLines()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, lines);

    // Carries the unfinished line from one call to the next, so it has to live outside the loop.
    QString pending;
    QStringList got;
    for (int i = 0; i < reads.size(); ++i) {
        const bool final = i == reads.size() - 1;
        // The line is filled in last, so a percent sign inside it cannot be taken for a place
        // marker.
        for (const QString &line : UpdaterOutput::takeLines(pending, reads.at(i), final))
            got << QStringLiteral("%1:%2").arg(i).arg(line);
    }
    QCOMPARE(got, lines);
    // After the final call nothing may be left over, or the end of the output would be lost
    // unnoticed.
    QVERIFY(pending.isEmpty());
}

void TestUpdaterOutput::readErrorLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("debugLog");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("progress-5-of-10") << QStringList{"Progress 5 10"} << false
                                      << QStringList{"progress 5/10"};
    QTest::newRow("progress-runs-of-spaces") << QStringList{"Progress   5    10   "} << false
                                             << QStringList{"progress 5/10"};
    QTest::newRow("progress-carriage-return-trimmed") << QStringList{"Progress 5 10\r"} << false
                                                      << QStringList{"progress 5/10"};
    // A Progress line with the wrong number of values, or with values that do not parse, is
    // dropped. It yields neither a progress item nor an error line.
    QTest::newRow("progress-one-number") << QStringList{"Progress 5"} << false << QStringList{};
    QTest::newRow("progress-three-numbers") << QStringList{"Progress 1 2 3"} << false
                                            << QStringList{};
    QTest::newRow("progress-word") << QStringList{"Progress five 10"} << false << QStringList{};
    // 99999999999 is more than a 32-bit int can hold. The line is dropped, not clamped or wrapped.
    QTest::newRow("progress-beyond-the-bar") << QStringList{"Progress 1 99999999999"} << false
                                             << QStringList{};
    QTest::newRow("progress-lower-case-is-an-error-line")
        << QStringList{"progress 5 10"} << false << QStringList{"error progress 5 10"};
    // On the wire this is a backslash followed by the letter n, as the doubled backslash in the
    // literal shows. A real line feed would already have ended the line in takeLines.
    QTest::newRow("message-escaped-line-feed") << QStringList{"Message a\\nb"} << false
                                               << QStringList{"message a\nb"};
    QTest::newRow("message-escapes") << QStringList{"Message x\\ty\\rz"} << false
                                     << QStringList{"message x\ty\rz"};
    // Undone in order \r, \n, \t: the second backslash and the n become a line feed.
    QTest::newRow("message-escaped-backslash") << QStringList{"Message a\\\\nb"} << false
                                               << QStringList{"message a\\\nb"};
    // Trimming has to come after unescaping. Done the other way round, the line feed and the tab
    // would still be escapes when trimmed and would survive around "hi".
    QTest::newRow("message-trimmed-after-unescaping") << QStringList{"Message \\n hi \\t"} << false
                                                      << QStringList{"message hi"};
    QTest::newRow("message-blank") << QStringList{"Message    "} << false << QStringList{};
    QTest::newRow("message-only-escapes") << QStringList{"Message \\n\\t"} << false
                                          << QStringList{};
    // The key counts only with a space after it. A bare "Message" is therefore an error line,
    // while "Message" followed by blanks alone gives nothing.
    QTest::newRow("message-without-space") << QStringList{"Message"} << false
                                           << QStringList{"error Message"};
    // Text stays raw at this stage; messageHtml does the escaping when markup is built.
    QTest::newRow("message-markup-kept-as-text") << QStringList{"Message <img src=x>"} << false
                                                 << QStringList{"message <img src=x>"};
    QTest::newRow("release-notes-then-message")
        << QStringList{"ReleaseNotes https://updates.example/notes/5.3.html", "Message Ready"}
        << false
        << QStringList{"notes https://updates.example/notes/5.3.html", "message Ready"};
    QTest::newRow("release-notes-http") << QStringList{"ReleaseNotes http://updates.example/n"}
                                        << false << QStringList{"notes http://updates.example/n"};
    // An address that is refused is not lost: the whole line, key included, comes back as an error
    // item. The rows below do the same for a local file, raw markup, a missing host and plain
    // words.
    QTest::newRow("release-notes-javascript")
        << QStringList{"ReleaseNotes javascript:alert(1)"} << false
        << QStringList{"error ReleaseNotes javascript:alert(1)"};
    QTest::newRow("release-notes-local-file") << QStringList{"ReleaseNotes file:///etc/passwd"}
                                              << false
                                              << QStringList{"error ReleaseNotes file:///etc/passwd"};
    QTest::newRow("release-notes-raw-markup")
        << QStringList{"ReleaseNotes https://u.example/\"><img src=x>"} << false
        << QStringList{"error ReleaseNotes https://u.example/\"><img src=x>"};
    QTest::newRow("release-notes-no-host") << QStringList{"ReleaseNotes https:///notes"} << false
                                           << QStringList{"error ReleaseNotes https:///notes"};
    QTest::newRow("release-notes-words") << QStringList{"ReleaseNotes see the web site"} << false
                                         << QStringList{"error ReleaseNotes see the web site"};
    // Lines starting with "Qt:" or "logHandler" are dropped unless debugLog is set, and then
    // appear unchanged as error lines.
    QTest::newRow("qt-line-without-debug-log") << QStringList{"Qt: QSslSocket warning"} << false
                                               << QStringList{};
    QTest::newRow("qt-line-with-debug-log") << QStringList{"Qt: QSslSocket warning"} << true
                                            << QStringList{"error Qt: QSslSocket warning"};
    QTest::newRow("loghandler-line-without-debug-log")
        << QStringList{"logHandler opened UpgradeLog"} << false << QStringList{};
    QTest::newRow("loghandler-line-with-debug-log")
        << QStringList{"logHandler opened UpgradeLog"} << true
        << QStringList{"error logHandler opened UpgradeLog"};
    QTest::newRow("unknown-key") << QStringList{"Error: cannot reach the server"} << false
                                 << QStringList{"error Error: cannot reach the server"};
    // Error lines are passed on untrimmed, unlike Progress, where the carriage return is stripped.
    QTest::newRow("unknown-key-keeps-carriage-return") << QStringList{"Warning low disk\r"} << false
                                                       << QStringList{"error Warning low disk\r"};
    QTest::newRow("line-without-space") << QStringList{"Segfault"} << false
                                        << QStringList{"error Segfault"};
    QTest::newRow("keys-case-sensitive") << QStringList{"MESSAGE hi", "releasenotes https://a.b/"}
                                         << false
                                         << QStringList{"error MESSAGE hi",
                                                        "error releasenotes https://a.b/"};
    // Error items come after all the others, whatever their place in the input. Within each group
    // the input order is kept.
    QTest::newRow("error-lines-follow-the-effects")
        << QStringList{"Bad one", "Message m", "Bad two", "Progress 1 2"} << false
        << QStringList{"message m", "progress 1/2", "error Bad one", "error Bad two"};
}

void TestUpdaterOutput::readErrorLines()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, debugLog);
    QFETCH(QStringList, items);

    QStringList got;
    for (const Item &item : UpdaterOutput::readErrorLines(lines, debugLog))
        got << describe(item);
    QCOMPARE(got, items);
}

// The markup functions are called here, while the table is built, so the rows already hold
// finished html and markup() only compares strings.
void TestUpdaterOutput::markup_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    QTest::newRow("console-line-escaped")
        << UpdaterOutput::consoleLineHtml(QStringLiteral("<img src=x> & \"q\""),
                                          QStringLiteral("red"))
        << QStringLiteral("<div style=\"color:red;\">&lt;img src=x&gt; &amp; &quot;q&quot;</div>");
    QTest::newRow("console-line-white")
        << UpdaterOutput::consoleLineHtml(QStringLiteral("Downloading"), QStringLiteral("white"))
        << QStringLiteral("<div style=\"color:white;\">Downloading</div>");
    // The line feed becomes a br tag while tags in the message are escaped. The break must not
    // pass through the escaping itself, or it would show as text.
    QTest::newRow("message-line-breaks")
        << UpdaterOutput::messageHtml(QStringLiteral("a\nb <b>c</b>"))
        << QStringLiteral("a<br>b &lt;b&gt;c&lt;/b&gt;");
    // The leading space is part of the result: it separates the link from the message it is
    // appended to.
    QTest::newRow("release-notes-ampersand-escaped")
        << UpdaterOutput::releaseNotesHtml(QStringLiteral("https://u.example/n?a=1&b=2"))
        << QStringLiteral(" <a href=\"https://u.example/n?a=1&amp;b=2\">(Release notes)</a>");
    QTest::newRow("release-notes-plain")
        << UpdaterOutput::releaseNotesHtml(QStringLiteral("http://u.example/notes.html"))
        << QStringLiteral(" <a href=\"http://u.example/notes.html\">(Release notes)</a>");
}

void TestUpdaterOutput::markup()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(html, expected);
}

void TestUpdaterOutput::releaseNotesLinkIsTheOnlyAnchor()
{
    // A crafted address cannot close the attribute and add markup of its own.
    const QString url = QStringLiteral("https://u.example/x?q=%22%3E%3Cimg%20src=y%3E&r='1'");
    // The address must pass the check first; otherwise the rest would test one that readErrorLines
    // never lets through.
    QVERIFY(UpdaterOutput::isReleaseNotesUrl(url));
    QTextDocument document;
    document.setHtml(UpdaterOutput::messageHtml(QStringLiteral("Ready"))
                     + UpdaterOutput::releaseNotesHtml(url));
    QCOMPARE(document.toPlainText(), QStringLiteral("Ready (Release notes)"));
    QStringList anchors;
    // Walks the parsed text fragment by fragment. One link may be spread over several fragments,
    // so each address is collected once.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString href = it.fragment().charFormat().anchorHref();
            if (!href.isEmpty() && !anchors.contains(href))
                anchors << href;
        }
    }
    // Must come before first(): a failed QCOMPARE leaves the function, so an empty list is never
    // read.
    QCOMPARE(anchors.size(), 1);
    QCOMPARE(QUrl(anchors.first()), QUrl(url));
    // An img tag that had been parsed as an image would be written out again as a tag, whereas
    // escaped text would not match.
    QVERIFY(!document.toHtml().contains(QLatin1String("<img")));
}

// QTextDocument needs a GUI application object, which this macro creates when the GUI module is in
// the build. The moc output is included below because the Q_OBJECT class is defined in this source
// file, not in a header.
QTEST_MAIN(TestUpdaterOutput)
#include "tst_updateroutput.moc"
