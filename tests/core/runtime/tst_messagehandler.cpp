/*
 * Checks the logging hub from the outside: which lines reach the application log, the channel
 * files, stdout, the newLog signal and the text views, and in what form and order. There is one
 * hub instance for the whole program, so init() and cleanup() put its settings back around each
 * case. Files and signals can be checked as soon as a logging call returns, but views are filled
 * later, in passes run from events posted to the hub. A case therefore either calls runViewPass()
 * or lets a QTRY_ macro run the event loop before it looks at a view. What a view should hold is
 * worked out separately, from the texts sent, from recorded signals or from a second QTextEdit.
 */
#include "core/engine/flashdevice.h"
#include "core/runtime/messagehandler.h"
#include "tests/core/runtime/viewparagraphs.h"
#include "tests/support/testfiles.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <climits>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The stamp is 21 characters wide: 8 for the date, a space, and 12 for the time with milliseconds.
// Together with a 9-character tag and ": " the text of a line starts at column 32, which is where
// the left(21), mid(21) and mid(32) calls below come from.
const QString kTime = QStringLiteral(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})");

// The line of `text` at `tag`, anchored: "<time><tag>: <text>".
QRegularExpression lineRe(const QString &tag, const QString &text)
{
    // The tag and the text are escaped, so markup, dots or brackets in a tested text match only
    // themselves, while the time stays a pattern because its value is not known beforehand.
    return QRegularExpression(QStringLiteral("^") + kTime +
                              QRegularExpression::escape(tag + QStringLiteral(": ") + text) +
                              QStringLiteral("$"));
}

// The file's lines, which must all end with "\n" alone.
QStringList readLines(const QString &path)
{
    const QByteArray bytes = readFile(path);
    // An empty file gives an empty list, and a size check in the caller reports it. Wrong line
    // ends give one marker line instead, which no expected pattern matches, so the caller's check
    // fails with the reason in its message.
    if (bytes.isEmpty())
        return {};
    if (!bytes.endsWith('\n') || bytes.contains('\r'))
        return {QStringLiteral("<bad line ends>")};
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives "a", "b" and "", and the last entry is only what follows the final
    // line feed.
    lines.removeLast();
    return lines;
}

// Sends file descriptor 1 to a file for the life of the object.
class StdoutCapture final
{
public:
    // Needs a path that can be opened for writing. The object must live in a block of its own, so
    // that stdout is back in place before the test framework reports anything.
    explicit StdoutCapture(const QString &path)
    {
        // Text already in the stdio buffer belongs to the old target and has to leave before
        // descriptor 1 is pointed elsewhere. The duplicate in m_saved keeps that old target open.
        // Once dup2() has run, descriptor 1 itself holds the file open, so fd can be closed.
        std::fflush(stdout);
        m_saved = ::dup(1);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC,
                              0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture()
    {
        // What was printed during the capture may still sit in the buffer; flushed after the
        // switch back, it would land on the real stdout and be absent from the file.
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

private:
    int m_saved = -1;
};

// Builds a device without an owner object, with just its port and state set. The slot matters for
// logging: a message for the device goes to the channel with that number, as deviceLines() checks
// with slot 3 and channel 3.
FlashDevicePtr makeDevice(quint64 portId, int slot)
{
    FlashDevice::DeviceProp prop;
    prop.port = FlashDevice::PortNumber(portId, FlashDevice::PortNumber::Usb2_0);
    prop.state = FlashTypes::MOS;
    return FlashDevicePtr::create(nullptr, prop, slot);
}

// Bytes 11 20 00 00 00 00 00 02: the USB location 1/2/3.
constexpr quint64 kUsb123 = Q_UINT64_C(0x0200000000002011);

// A fixed stamp of the same 21 characters as a real one, so dated lines can be compared as whole
// strings instead of through a pattern.
const QString kDate = QStringLiteral("01/02/03 04:05:06.789");

// Runs the hub's pending pass over its views, if one is posted.
void runViewPass()
{
    // Restricting the call to the hub and to MetaCall events runs the queued calls to the hub and
    // leaves events for views and other objects in the queue. A case can thus decide exactly where
    // one pass ends and the next begins.
    QCoreApplication::sendPostedEvents(MessageHandler::instance(), QEvent::MetaCall);
}

// Plain text of the blocks without colour or weight, for comparison with datedBlocks(). An empty
// document still has one block and so gives a list with one empty string.
QStringList blockTexts(const QTextDocument *document)
{
    QStringList texts;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        texts.append(block.text());
    return texts;
}

// Indexed by the numeric level, 0 for FATAL to 5 for TRACE. The padding makes each tag 9
// characters wide, which the fixed columns depend on.
const char *const kTags[] = {"  FATAL  ", "  ERROR  ", "  WARNING",
                             "  INFO   ", "  DEBUG  ", "  TRACE  "};

// The blocks the texts make as dated lines, line i at level i % 6.
QStringList datedBlocks(const QStringList &texts)
{
    // Only the first block of a text carries stamp and tag. For example {"a\nb", "c"} gives three
    // blocks: the stamp with "  FATAL  : a", then "b" alone, then the stamp with "  ERROR  : c". A
    // text that ends in a line feed adds an empty block.
    QStringList blocks;
    for (int i = 0; i < texts.size(); ++i)
        blocks.append((kDate + QLatin1String(kTags[i % 6]) + QStringLiteral(": ") + texts.at(i))
                          .split(QLatin1Char('\n')));
    return blocks;
}

// Clears the view, then gives it the texts as dated lines, line i at level
// i % 6, `burst(turn)` lines per pass; returns what it shows.
QStringList feedView(const QTextEdit &view, const QStringList &texts,
                     const std::function<int(int)> &burst)
{
    MessageHandler *hub = MessageHandler::instance();
    hub->clear();
    // The clear takes effect in the view through a pass as well, so it is run on its own here and
    // the first burst starts from an empty view.
    runViewPass();
    for (int next = 0, turn = 0; next < texts.size(); ++turn) {
        const int count = burst(turn);
        // The level follows from the index of the text and not from the turn, so each split into
        // bursts sends identical lines. With INT_MAX as the count the second condition ends the
        // loop and all texts fall into one pass.
        for (int i = 0; i < count && next < texts.size(); ++i, ++next)
            hub->logMessageWithDate(LOGLEVEL(next % 6), kDate, texts.at(next));
        runViewPass();
    }
    return viewParagraphs(view.document());
}

} // namespace

// The cases share the hub and one temporary folder. A file name such as app.log is used by several
// cases and data rows, so a check on its line count also relies on setLogFile() starting the file
// afresh.
class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void warningAtErrorLevelSkipsStdout();
    void deviceLines();
    void channelFileRegistry();
    void setLogFileFailureReturnsFalse();
    void undefinedLevelDoesNotDeadlock();
    void setLogLevelClampsUndefined_data();
    void setLogLevelClampsUndefined();
    void viewsUpdatedOnlyInHubThread();
    void datedLineReachesViewsOnly();
    void burstFromThreadsMatchesLineByLine();
    void markupShownVerbatim_data();
    void markupShownVerbatim();
    void limitedViewIndependentOfPasses_data();
    void limitedViewIndependentOfPasses();
    void limitedViewLineBreaksAndCuts_data();
    void limitedViewLineBreaksAndCuts();
    void readerStaysWhenOldBlocksDrop();
    void replayHoldsLaterLines();
    void laterReplayTakesOver();
    void clearDropsEverythingLoggedBefore_data();
    void clearDropsEverythingLoggedBefore();

private:
    MessageHandler *hub() const { return MessageHandler::instance(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Made once with the test object and removed with it, so files from earlier cases stay there
    // during later ones.
    QTemporaryDir m_dir;
};

// Runs before each data row as well as before each plain case. The level is set here and not in
// cleanup(), so a case may leave it changed.
void TestMessageHandler::init()
{
    QVERIFY(m_dir.isValid());
    // View updates still queued from an earlier case must not reach this one's views.
    QCoreApplication::sendPostedEvents();
    hub()->setShell(false);
    hub()->setLogLevel(LOGLEVEL::INFO);
    hub()->setMainTextEditLog(nullptr);
    // An empty name means no application log and counts as success; it also closes the file an
    // earlier case left open.
    QVERIFY(hub()->setLogFile(QString()));
}

// A failed check returns from the case at once and skips its closing lines, so stdout output, the
// main view and the log file are reset here too. Channel files and channel views are not, and a
// case has to unregister those itself.
void TestMessageHandler::cleanup()
{
    QCoreApplication::sendPostedEvents();
    hub()->setShell(false);
    hub()->setMainTextEditLog(nullptr);
    hub()->setLogFile(QString());
}

void TestMessageHandler::lineFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("name");

    QTest::newRow("fatal") << 0 << "text" << "  FATAL  " << "FATAL";
    QTest::newRow("error") << 1 << "text" << "  ERROR  " << "ERROR";
    QTest::newRow("warning") << 2 << "text" << "  WARNING" << "WARNING";
    QTest::newRow("info") << 3 << "text" << "  INFO   " << "INFO";
    QTest::newRow("debug") << 4 << "text" << "  DEBUG  " << "DEBUG";
    QTest::newRow("trace") << 5 << "text" << "  TRACE  " << "TRACE";
    QTest::newRow("empty-text") << 3 << "" << "  INFO   " << "INFO";
    // The "%1" would be swallowed if the text were passed on as a format string, and the umlaut,
    // the sharp s and the euro sign show that the file is written in UTF-8.
    QTest::newRow("utf8-text") << 2 << QString::fromUtf8("Größe 5 €, %1 stays") << "  WARNING"
                               << "WARNING";
}

// Every level reaches the application log (whatever the current level) as
// "<time><tag>: <text>", UTF-8 with "\n"; newLog carries the time and the text.
void TestMessageHandler::lineFormat()
{
    QFETCH(int, level);
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QFETCH(QString, name);

    const auto logLevel = static_cast<LOGLEVEL>(level);
    QCOMPARE(hub()->getLogLevelStr(logLevel), name);
    // Every row writes to the same app.log. The single line expected below holds only because
    // opening the file drops what the previous row wrote.
    QVERIFY(hub()->setLogFile(path(QStringLiteral("app.log"))));
    QSignalSpy newLog(hub(), &MessageHandler::newLog);

    hub()->logMessage(logLevel, text);

    // The file is read while the hub still has it open, so the line must have been written out by
    // the time logMessage() returns.
    const QStringList lines = readLines(path(QStringLiteral("app.log")));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lineRe(tag, text).match(lines.first()).hasMatch(), qPrintable(lines.first()));
    // Column 32 is 21 for the stamp, 9 for the tag and 2 for ": ". For the row with empty text
    // this compares two empty strings and shows that nothing follows the separator.
    QCOMPARE(lines.first().mid(32), text);
    QCOMPARE(readFile(path(QStringLiteral("app.log"))), lines.first().toUtf8() + QByteArray("\n"));

    QCOMPARE(newLog.size(), 1);
    QCOMPARE(newLog.at(0).at(0).value<LOGLEVEL>(), logLevel);
    // The stamp in the signal must be the very one in the file, so the time is taken once per
    // message and not anew for each target.
    QCOMPARE(newLog.at(0).at(1).toString(), lines.first().left(21));
    QCOMPARE(newLog.at(0).at(2).toString(), text);
}

// At level ERROR a WARNING is kept from stdout, yet still goes to the application log, the channel
// file and newLog. The ERROR line after it shows that stdout output was working at all.
void TestMessageHandler::warningAtErrorLevelSkipsStdout()
{
    const int channel = 7;
    // Registering a channel logs a message of its own. Doing it before the application log opens
    // and before the spy exists keeps that message out of both, so index 0 below is the WARNING.
    hub()->registerFileLogger(channel, path(QStringLiteral("channel7.log")));
    QVERIFY(hub()->setLogFile(path(QStringLiteral("app.log"))));
    hub()->setShell(true);
    hub()->setLogLevel(LOGLEVEL::ERROR);
    QSignalSpy newLog(hub(), &MessageHandler::newLog);
    {
        StdoutCapture capture(path(QStringLiteral("stdout.txt")));
        hub()->logMessage(LOGLEVEL::WARNING, QStringLiteral("text"), channel);
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("shown"), channel);
    }
    hub()->setShell(false);
    hub()->unregisterFileLogger(channel);

    const auto warningLine = lineRe(QStringLiteral("  WARNING"), QStringLiteral("text"));
    const auto errorLine = lineRe(QStringLiteral("  ERROR  "), QStringLiteral("shown"));
    for (const QString &file : {QStringLiteral("app.log"), QStringLiteral("channel7.log")}) {
        const QStringList lines = readLines(path(file));
        // At least two and not exactly two, because unregistering the channel logs a further
        // message, which may follow the lines under test.
        QVERIFY2(lines.size() >= 2, qPrintable(file));
        QVERIFY2(warningLine.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
        QVERIFY2(errorLine.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    }
    const QString out = QString::fromUtf8(readFile(path(QStringLiteral("stdout.txt"))));
    QVERIFY2(!out.contains(QStringLiteral("WARNING: text")), qPrintable(out));
    const QStringList outLines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(outLines.size() == 1 && errorLine.match(outLines.first()).hasMatch(),
             qPrintable(out));
    QVERIFY(newLog.size() >= 2);
    QCOMPARE(newLog.at(0).at(0).value<LOGLEVEL>(), LOGLEVEL::WARNING);
}

// A message for a device goes to the file of its slot and to the application log, with the port
// put in front of the text. With a null device there is no prefix and no line in the slot's file.
void TestMessageHandler::deviceLines()
{
    const FlashDevicePtr device = makeDevice(kUsb123, 3);
    hub()->registerFileLogger(3, path(QStringLiteral("slot3.log")));
    QVERIFY(hub()->setLogFile(path(QStringLiteral("app.log"))));
    QSignalSpy newLog(hub(), &MessageHandler::newLog);
    QSignalSpy fontReset(hub(), &MessageHandler::resetTextEditsFont);

    hub()->logMessage(LOGLEVEL::INFO, device, QStringLiteral("hello"));
    hub()->logMessage(LOGLEVEL::INFO, FlashDevicePtr(), QStringLiteral("no device"));
    hub()->unregisterFileLogger(3);

    const auto deviceLine = lineRe(QStringLiteral("  INFO   "), QStringLiteral("Port 1/2/3: hello"));
    const QStringList slotLines = readLines(path(QStringLiteral("slot3.log")));
    // Exactly one line: neither the message without a device nor the hub's own notes about the
    // channel end up in the slot's file.
    QCOMPARE(slotLines.size(), 1);
    QVERIFY2(deviceLine.match(slotLines.first()).hasMatch(), qPrintable(slotLines.first()));

    const QStringList appLines = readLines(path(QStringLiteral("app.log")));
    QVERIFY(appLines.size() >= 2);
    QVERIFY(deviceLine.match(appLines.at(0)).hasMatch());
    QVERIFY2(lineRe(QStringLiteral("  INFO   "), QStringLiteral("no device"))
                 .match(appLines.at(1))
                 .hasMatch(),
             qPrintable(appLines.at(1)));

    QCOMPARE(newLog.at(0).at(2).toString(), QStringLiteral("Port 1/2/3: hello"));
    // One signal for each call that takes a device, including the one where the device is null.
    QCOMPARE(fontReset.size(), 2);
}

// Walks one channel after another through the registry's outcomes, using the text in newLog to
// tell what the hub did: registered, already registered, closed, refused for an empty name, or not
// openable.
void TestMessageHandler::channelFileRegistry()
{
    QSignalSpy newLog(hub(), &MessageHandler::newLog);
    // Returns the texts since the last call and empties the spy, so each check sees just the
    // messages of the step before it. A step whose messages don't matter must still call it, as
    // after "to first".
    auto messages = [&newLog]() {
        QStringList texts;
        for (const auto &args : std::as_const(newLog))
            texts << args.at(2).toString();
        newLog.clear();
        return texts;
    };

    // The folders nested/dir do not exist yet; registering a channel file creates them, which
    // setLogFile() does not do for the application log.
    hub()->registerFileLogger(4, path(QStringLiteral("nested/dir/first.log")));
    QCOMPARE(messages(), QStringList{QStringLiteral("Log file for channel #4 registered (%1)")
                                         .arg(path(QStringLiteral("nested/dir/first.log")))});

    // A second registration leaves the first file in use and does not even create the new one. To
    // change the file of a channel it has to be unregistered first.
    hub()->registerFileLogger(4, path(QStringLiteral("second.log")));
    QCOMPARE(messages(), QStringList{QStringLiteral("Log file for channel #4 already registered")});
    QVERIFY(!QFile::exists(path(QStringLiteral("second.log"))));

    hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("to first"), 4);
    messages();
    QVERIFY(readLines(path(QStringLiteral("nested/dir/first.log"))).value(0).endsWith(": to first"));

    hub()->unregisterFileLogger(4);
    QCOMPARE(messages(), QStringList{QStringLiteral("Log file for channel #4 closed")});
    // Unregistering an unknown channel is silent, so callers need not keep track of whether one is
    // registered.
    hub()->unregisterFileLogger(4);
    QCOMPARE(messages(), QStringList());

    hub()->registerFileLogger(5, QString());
    QCOMPARE(messages(), QStringList{QStringLiteral("Invalid filename (empty)")});

    // A missing folder that cannot be made: a file stands where it should be.
    QFile blocker(path(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = path(QStringLiteral("blocker/sub/x.log"));
    hub()->registerFileLogger(6, blocked);
    // Both messages are expected in this order: the folder cannot be made, and then opening the
    // file fails as well.
    QCOMPARE(messages(),
             (QStringList{QStringLiteral("Fail create parent folder to log file"),
                          QStringLiteral("messageHandler(): Can't open log file \"%1\". Disabling "
                                         "log-file creation!")
                              .arg(blocked)}));
    // Nothing was registered, so a new file may be registered for the channel.
    hub()->registerFileLogger(6, path(QStringLiteral("six.log")));
    QCOMPARE(messages().value(0), QStringLiteral("Log file for channel #6 registered (%1)")
                                      .arg(path(QStringLiteral("six.log"))));
    hub()->unregisterFileLogger(6);
}

// A path in a missing folder makes setLogFile() return false and log one message, and neither the
// folder nor the file is created.
void TestMessageHandler::setLogFileFailureReturnsFalse()
{
    QVERIFY(hub()->setLogFile(path(QStringLiteral("old.log"))));
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("before"));
    QSignalSpy newLog(hub(), &MessageHandler::newLog);

    const QString missing = path(QStringLiteral("no/such/folder/app.log"));
    QVERIFY(!hub()->setLogFile(missing));
    QVERIFY(!QFile::exists(missing));
    QCOMPARE(newLog.size(), 1);
    QCOMPARE(newLog.at(0).at(2).toString(),
             QStringLiteral("messageHandler(): Can't open log file \"%1\". Disabling log-file "
                            "creation!")
                 .arg(missing));

    // The old file was closed first: later lines no longer reach it.
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("after"));
    const QStringList oldLines = readLines(path(QStringLiteral("old.log")));
    QCOMPARE(oldLines.size(), 1);
    QVERIFY(oldLines.first().endsWith(QStringLiteral(": before")));

    // Switching the log off is a success even after a failed attempt.
    QVERIFY(hub()->setLogFile(QString()));
}

// The warning about an undefined level is written while the hub's own
// (non-recursive) lock is held; a second lock would hang the logging thread.
void TestMessageHandler::undefinedLevelDoesNotDeadlock()
{
    hub()->registerFileLogger(2, path(QStringLiteral("two.log")));
    QVERIFY(hub()->setLogFile(path(QStringLiteral("app.log"))));

    // The calls run in a thread of their own so that a hang can be noticed: the test waits ten
    // seconds at most. Both an undefined level above the range and one below it are tried.
    QThread *worker = QThread::create([this] {
        hub()->logMessage(static_cast<LOGLEVEL>(9), QStringLiteral("odd level"), 2);
        hub()->logMessageWithDate(static_cast<LOGLEVEL>(-3), QStringLiteral("date"),
                                  QStringLiteral("dated"));
    });
    worker->start();
    const bool finished = worker->wait(QDeadlineTimer(10000));
    // A failed check would only end this case, while the stuck thread would still hold the lock
    // that later cases need. Ending the whole program is the only way on.
    if (!finished)
        qFatal("logging with an undefined level hung");
    delete worker;
    hub()->unregisterFileLogger(2);

    const QString warning = QStringLiteral("logMessage(...): Undefined log level - Setting to max");
    const QStringList lines = readLines(path(QStringLiteral("app.log")));
    // Order in the file: the warning for level 9, the line itself raised to TRACE, then the
    // warning for level -3. The dated line is missing because dated lines go to views only. The
    // message about closing channel 2 may come after these.
    QVERIFY(lines.size() >= 3);
    QVERIFY2(lineRe(QStringLiteral("  WARNING"), warning).match(lines.at(0)).hasMatch(),
             qPrintable(lines.at(0)));
    QVERIFY2(lineRe(QStringLiteral("  TRACE  "), QStringLiteral("odd level")).match(lines.at(1)).hasMatch(),
             qPrintable(lines.at(1)));
    QVERIFY(lineRe(QStringLiteral("  WARNING"), warning).match(lines.at(2)).hasMatch());

    // The warning goes to channel -1 only; the line itself to its channel.
    const QStringList channelLines = readLines(path(QStringLiteral("two.log")));
    QCOMPARE(channelLines.size(), 1);
    QVERIFY(channelLines.first().endsWith(QStringLiteral("  TRACE  : odd level")));
}

void TestMessageHandler::setLogLevelClampsUndefined_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("seven") << 7;
    QTest::newRow("minus-one") << -1;
}

// Undefined levels end at TRACE on both sides of the range, so -1 becomes the most talkative level
// and not FATAL.
void TestMessageHandler::setLogLevelClampsUndefined()
{
    QFETCH(int, level);
    QSignalSpy newLog(hub(), &MessageHandler::newLog);
    hub()->setLogLevel(static_cast<LOGLEVEL>(level));
    QCOMPARE(hub()->getLogLevel(), LOGLEVEL::TRACE);
    QCOMPARE(newLog.size(), 1);
    QCOMPARE(newLog.at(0).at(0).value<LOGLEVEL>(), LOGLEVEL::WARNING);
    QCOMPARE(newLog.at(0).at(2).toString(),
             QStringLiteral("setLogLevel(): Undefined log level - Setting to max"));
    // 6 is the first value past TRACE. QCOMPARE treats null and empty strings as equal, so
    // isNull() is asked separately.
    QCOMPARE(hub()->getLogLevelStr(LOGLEVEL(6)), QString());
    QVERIFY(hub()->getLogLevelStr(LOGLEVEL(6)).isNull());
}

void TestMessageHandler::viewsUpdatedOnlyInHubThread()
{
    QTextEdit mainView;
    QTextEdit channelView;
    QThread *const hubThread = QThread::currentThread();
    QList<QThread *> touchedFrom;
    auto record = [&touchedFrom] { touchedFrom << QThread::currentThread(); };
    // A direct connection runs the recorder in whichever thread changed the text. A queued one
    // would run it in the test's thread and hide a change made by the worker.
    connect(&mainView, &QTextEdit::textChanged, this, record, Qt::DirectConnection);
    connect(&channelView, &QTextEdit::textChanged, this, record, Qt::DirectConnection);

    hub()->setMainTextEditLog(&mainView);
    hub()->registerTextEditLogger(5, &channelView);
    QCOMPARE(hub()->getTextEditLogger(5), &channelView);
    QCOMPARE(hub()->getTextEditLogger(8), nullptr);
    hub()->setLogLevel(LOGLEVEL::ERROR);

    QThread *worker = QThread::create([this] {
        // Four lines for four outcomes: a WARNING held back by level ERROR, a line for the main
        // view, one for the view of channel 5, and one for channel 8, which has no view and
        // therefore falls back to the main view.
        hub()->logMessage(LOGLEVEL::WARNING, QStringLiteral("hidden"), -1);
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("main line"), -1);
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("channel line"), 5);
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("no view"), 8);
    });
    worker->start();
    // Waiting for the thread does not run the event loop, so no pass can have happened when the
    // views are checked for being empty.
    QVERIFY(worker->wait(QDeadlineTimer(10000)));
    delete worker;
    // The worker never touched a view: the updates wait for the hub's thread.
    QVERIFY(mainView.toPlainText().isEmpty());
    QVERIFY(touchedFrom.isEmpty());

    QTRY_VERIFY(mainView.toPlainText().contains(QStringLiteral("no view")));
    QTRY_VERIFY(channelView.toPlainText().contains(QStringLiteral("channel line")));
    const QStringList mainLines = mainView.toPlainText().split(QLatin1Char('\n'));
    // "main line" and "no view" in the order logged. The line for channel 5 is not repeated in the
    // main view.
    QCOMPARE(mainLines.size(), 2);
    QVERIFY(lineRe(QStringLiteral("  ERROR  "), QStringLiteral("main line")).match(mainLines.at(0)).hasMatch());
    QVERIFY(mainLines.at(1).endsWith(QStringLiteral("  ERROR  : no view")));
    QCOMPARE(channelView.toPlainText().split(QLatin1Char('\n')).size(), 1);

    // ERROR lines are shown in red.
    QTextCursor cursor(mainView.document()->firstBlock());
    // charFormat() describes the character before the cursor, so at the end of the block it gives
    // the format of the line's last character.
    cursor.movePosition(QTextCursor::EndOfBlock);
    QCOMPARE(cursor.charFormat().foreground().color(), QColor(255, 0, 0));

    for (QThread *thread : std::as_const(touchedFrom))
        QCOMPARE(thread, hubThread);
    QVERIFY(!touchedFrom.isEmpty());

    hub()->clear();
    // The clear reaches the views through the event loop too, hence the retrying check. It empties
    // channel views as well as the main one.
    QTRY_VERIFY(mainView.toPlainText().isEmpty() && channelView.toPlainText().isEmpty());

    // cleanup() does not touch channel views, so channel 5 is taken back here while channelView
    // still exists.
    hub()->registerTextEditLogger(5, nullptr);
    hub()->setMainTextEditLog(nullptr);
    hub()->setLogLevel(LOGLEVEL::INFO);
}

void TestMessageHandler::datedLineReachesViewsOnly()
{
    QTextEdit mainView;
    hub()->setMainTextEditLog(&mainView);
    QVERIFY(hub()->setLogFile(path(QStringLiteral("app.log"))));
    QSignalSpy newLog(hub(), &MessageHandler::newLog);

    const QString date = QStringLiteral("01/02/03 04:05:06.789");
    // A null text adds nothing: the view is compared as a whole below and holds the second line
    // alone.
    hub()->logMessageWithDate(LOGLEVEL::WARNING, date, QString());
    hub()->logMessageWithDate(LOGLEVEL::WARNING, date, QStringLiteral("dated"));
    QTRY_VERIFY(!mainView.toPlainText().isEmpty());

    QCOMPARE(mainView.toPlainText(), date + QStringLiteral("  WARNING: dated"));
    QVERIFY(readFile(path(QStringLiteral("app.log"))).isEmpty());
    QCOMPARE(newLog.size(), 0);
    hub()->setMainTextEditLog(nullptr);
}

// Lines from several threads that reach the view within one turn go in as one
// edit, and the view holds what putting them in one by one would show.
void TestMessageHandler::burstFromThreadsMatchesLineByLine()
{
    QTextEdit mainView;
    hub()->setMainTextEditLog(&mainView);
    hub()->setLogLevel(LOGLEVEL::DEBUG);
    const FlashDevicePtr device = makeDevice(kUsb123, 3);

    // The lines in the hub's own order: it emits them under its lock.
    QMutex mutex;
    QList<std::pair<LOGLEVEL, QString>> emitted;
    // The lambda runs in the logging threads, so the list needs its mutex. It is read without the
    // mutex only after all four threads have ended and the connection is gone.
    const auto connection = connect(
        hub(), &MessageHandler::updateTextEdits, hub(),
        [&](int, LOGLEVEL level, const QString &line) {
            QMutexLocker locker(&mutex);
            emitted.append({level, line});
        },
        Qt::DirectConnection);
    // Installed before the threads start, so that every change to the document is counted.
    QSignalSpy edits(mainView.document(), &QTextDocument::contentsChange);

    QList<QThread *> workers;
    for (int t = 0; t < 4; ++t) {
        workers << QThread::create([this, t, device] {
            for (int i = 0; i < 25; ++i) {
                const auto level = LOGLEVEL((t + i) % 6);
                const QString text = QStringLiteral("thread %1 line %2").arg(t).arg(i);
                // Of every five lines one goes through the device overload, one brings two more
                // line breaks of different kinds, and three are plain.
                if (i % 5 == 0)
                    hub()->logMessage(level, device, text);
                else if (i % 5 == 1)
                    hub()->logMessage(level, text + QStringLiteral("\nsecond\r\nthird"));
                else
                    hub()->logMessage(level, text);
            }
        });
    }
    for (QThread *worker : std::as_const(workers))
        worker->start();
    for (QThread *worker : std::as_const(workers)) {
        QVERIFY(worker->wait(QDeadlineTimer(10000)));
        delete worker;
    }
    disconnect(connection);
    // The main thread has only been waiting, so all lines are still queued and will arrive in a
    // single pass.
    QVERIFY(mainView.document()->isEmpty());

    QTextEdit lineByLine;
    for (const auto &[level, line] : std::as_const(emitted)) {
        // The view leaves out TRACE at level DEBUG, so the reference view has to skip it too.
        if (level > LOGLEVEL::DEBUG)
            continue;
        lineByLine.setTextColor(hubLevelColour(int(level)));
        lineByLine.setFontWeight(QFont::Normal);
        lineByLine.append(line);
    }
    QTRY_COMPARE(viewParagraphs(mainView.document()), viewParagraphs(lineByLine.document()));

    int textEdits = 0;
    // The signal's arguments are position, characters removed and characters added. Counting only
    // edits that add more than they remove leaves out changes of format alone, which report equal
    // numbers.
    for (const QList<QVariant> &edit : std::as_const(edits))
        textEdits += edit.at(2).toInt() > edit.at(1).toInt() ? 1 : 0;
    QCOMPARE(textEdits, 1);
    hub()->setMainTextEditLog(nullptr);
}

void TestMessageHandler::markupShownVerbatim_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("bold tags") << "<b>bold</b> stays as typed";
    QTest::newRow("entities") << "&lt;serial&gt; &amp; more";
    QTest::newRow("font tag") << "<font color=\"#00ff00\">green?</font>";
}

// Tool output that looks like markup is a log line like any other.
void TestMessageHandler::markupShownVerbatim()
{
    QFETCH(QString, text);
    QTextEdit mainView;
    hub()->setMainTextEditLog(&mainView);
    hub()->logMessage(LOGLEVEL::ERROR, text);
    QTRY_VERIFY(!mainView.document()->isEmpty());
    const QStringList paragraphs = viewParagraphs(mainView.document());
    QCOMPARE(paragraphs.size(), 1);
    // viewParagraphs() puts colour and weight after the text. Red is the colour for ERROR and 400
    // is the normal weight, so neither the bold tag nor the green font tag had an effect.
    QVERIFY2(lineRe(QStringLiteral("  ERROR  "), text + QStringLiteral(" | #ff0000 400"))
                 .match(paragraphs.first())
                 .hasMatch(),
             qPrintable(paragraphs.first()));
    hub()->setMainTextEditLog(nullptr);
}

void TestMessageHandler::limitedViewIndependentOfPasses_data()
{
    // The row {7, 1, 13, 3} repeats until the 61 lines are used up: two full rounds take 48 lines,
    // then 7, 1 and the last 5 follow. With 40 a single pass brings more than the 12 blocks
    // allowed.
    QTest::addColumn<QList<int>>("bursts"); // lines per turn, repeated

    QTest::newRow("line by line") << QList<int>{1};
    QTest::newRow("pairs") << QList<int>{2};
    QTest::newRow("uneven") << QList<int>{7, 1, 13, 3};
    QTest::newRow("more than the view holds") << QList<int>{40};
}

// A view with a maximum block count ends with the same newest blocks however
// the lines were split into turns: an interrupted replay then ends like an
// uninterrupted one.
void TestMessageHandler::limitedViewIndependentOfPasses()
{
    QFETCH(QList<int>, bursts);
    constexpr int kMaximum = 12;
    hub()->setLogLevel(LOGLEVEL::TRACE);
    QTextEdit view;
    view.document()->setMaximumBlockCount(kMaximum);
    hub()->setMainTextEditLog(&view);

    QStringList texts;
    for (int i = 0; i < 61; ++i) {
        // Twelve of the 61 texts, those with i = 4, 9 and so on up to 59, have three blocks. That
        // makes 49 + 36 = 85 blocks in all.
        texts.append(i % 5 == 4 ? QStringLiteral("line %1\nmore %1\nlast %1").arg(i)
                                : QStringLiteral("line %1").arg(i));
    }
    const QStringList allBlocks = datedBlocks(texts);

    const QStringList inOneTurn = feedView(view, texts, [](int) { return INT_MAX; });
    // The view may drop more than it strictly has to, so any size from 7 to 12 passes here.
    QVERIFY2(inOneTurn.size() > kMaximum / 2 && inOneTurn.size() <= kMaximum,
             qPrintable(QString::number(inOneTurn.size())));
    // Whatever the number of blocks kept, they must be the newest without a gap: with 10 kept,
    // these are blocks 75 to 84 of the 85.
    QCOMPARE(blockTexts(view.document()), allBlocks.mid(allBlocks.size() - inOneTurn.size()));
    QCOMPARE(feedView(view, texts, [&](int turn) { return bursts.at(turn % bursts.size()); }),
             inOneTurn);
    hub()->setMainTextEditLog(nullptr);
}

void TestMessageHandler::limitedViewLineBreaksAndCuts_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("maximum");

    QTest::newRow("line ending with a break, then short ones")
        << QStringList{"a1\na2\n", "b", "c", "d"} << 4;
    QTest::newRow("lines of only a break")
        << QStringList{"\n", "x", "\n", "\n", "y", "\n\n", "z", "\n", "\n"} << 4;
    QTest::newRow("cuts inside long lines")
        << QStringList{"a\nb\nc\nd\ne", "f", "g\nh\ni\nj", "k\nl", "m\nn\no\np\nq\nr", "s"}
        << 5;
    QTest::newRow("carriage returns and separators")
        << QStringList{"a\r\nb\r\n", "c\rd", "e\u2029f\n", "g", "\r\n", "h"} << 3;

    // Many lines of every kind, so that the view drops blocks again and again.
    QStringList mixed;
    // The fixed seed gives the same 300 texts on each run, so a failure can be repeated.
    QRandomGenerator random(20261227);
    const QStringList pieces{"word", "\n", "\r\n", "", "two words", "\n\n"};
    for (int i = 0; i < 300; ++i) {
        QString text;
        // The upper bound is exclusive, so a text has one to four pieces. As "" is one of them, a
        // text may also be empty.
        const int parts = random.bounded(1, 5);
        for (int part = 0; part < parts; ++part)
            text += pieces.at(random.bounded(int(pieces.size())));
        mixed.append(text);
    }
    QTest::newRow("mixed, odd maximum") << mixed << 7;
    QTest::newRow("mixed, even maximum") << mixed << 10;
}

// Lines that end with a line break, lines of only a line break and drops
// that cut through a line: the view holds the newest blocks, the same ones
// however the lines fall into passes, and goes on counting them right.
void TestMessageHandler::limitedViewLineBreaksAndCuts()
{
    QFETCH(QStringList, texts);
    QFETCH(int, maximum);
    hub()->setLogLevel(LOGLEVEL::TRACE);
    QTextEdit view;
    view.document()->setMaximumBlockCount(maximum);
    hub()->setMainTextEditLog(&view);
    // A carriage return, alone or before a line feed, and a paragraph
    // separator end a block as a line feed does.
    QStringList normalised;
    for (const QString &text : texts) {
        // The pair has to go first. If the lone carriage return were replaced before it, "\r\n"
        // would turn into two line feeds and add a block the view does not have.
        normalised.append(QString(text)
                              .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                              .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                              .replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    }
    const QStringList allBlocks = datedBlocks(normalised);

    const QStringList inOnePass = feedView(view, texts, [](int) { return INT_MAX; });
    const QStringList shown = blockTexts(view.document());
    QVERIFY2(shown.size() <= maximum, qPrintable(QString::number(shown.size())));
    // The lower limit applies only if blocks had to be dropped. For a maximum of 7 it allows 4 to
    // 7 blocks, for 3 it allows 2 or 3.
    if (allBlocks.size() > maximum)
        QVERIFY2(shown.size() > maximum / 2, qPrintable(QString::number(shown.size())));
    QCOMPARE(shown, allBlocks.mid(allBlocks.size() - shown.size()));

    QCOMPARE(feedView(view, texts, [](int) { return 1; }), inOnePass);
    // The generator carries on from round to round, so the five rounds try different splits, with
    // one to five lines per pass.
    QRandomGenerator random(7);
    for (int round = 0; round < 5; ++round) {
        const QStringList split =
            feedView(view, texts, [&](int) { return random.bounded(1, 6); });
        QCOMPARE(split, inOnePass);
    }
    // A last look at the document's own count after seven refills of the same view, each of which
    // began with a clear.
    QCOMPARE(view.document()->blockCount(), int(inOnePass.size()));
    hub()->setMainTextEditLog(nullptr);
}

// A reader who scrolled up keeps the lines in front of him when the oldest
// blocks go.
void TestMessageHandler::readerStaysWhenOldBlocksDrop()
{
    QTextEdit view;
    view.setReadOnly(true);
    // The first 38 lines stay below this limit, so nothing is dropped before the reader has
    // scrolled.
    view.document()->setMaximumBlockCount(40);
    view.resize(320, 120);
    view.show();
    // Scroll range and cursorForPosition() depend on the laid out and visible view, so the window
    // has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    hub()->setMainTextEditLog(&view);
    for (int i = 0; i < 38; ++i)
        hub()->logMessageWithDate(LOGLEVEL::INFO, kDate, QStringLiteral("line %1").arg(i));
    runViewPass();
    // Line 25 at the top: above the end, and among the blocks that stay.
    QScrollBar *bar = view.verticalScrollBar();
    const QTextBlock line25 = view.document()->findBlockByNumber(25);
    bar->setValue(int(view.document()->documentLayout()->blockBoundingRect(line25).top()) + 2);
    QVERIFY(bar->value() < bar->maximum());
    const QString top = view.cursorForPosition(QPoint(4, 4)).block().text();
    QVERIFY2(top.endsWith(QStringLiteral(": line 25")), qPrintable(top));

    for (int i = 38; i < 50; ++i)
        hub()->logMessageWithDate(LOGLEVEL::INFO, kDate, QStringLiteral("line %1").arg(i));
    runViewPass();
    QVERIFY(view.document()->blockCount() < 40);
    QVERIFY(!view.document()->begin().text().endsWith(QStringLiteral(": line 0")));
    // The block numbers and heights above have changed, so the scroll value must have been moved
    // along for the same line to be at the top.
    QCOMPARE(view.cursorForPosition(QPoint(4, 4)).block().text(), top);
    hub()->setMainTextEditLog(nullptr);
}

// Between beginReplay() and endReplay() lines logged meanwhile wait; the
// owner learns exactly which lines the views lost.
void TestMessageHandler::replayHoldsLaterLines()
{
    QTextEdit mainView;
    hub()->setMainTextEditLog(&mainView);
    hub()->setLogLevel(LOGLEVEL::TRACE);
    QStringList delivered;
    // Declared after the list, so it is destroyed first. That ends the queued connection before
    // the list it writes to is gone.
    QObject owner;
    connect(
        hub(), &MessageHandler::newLog, &owner,
        [&delivered](LOGLEVEL, const QString &, const QString &text) { delivered << text; },
        Qt::QueuedConnection);

    constexpr int kLines = 20000;
    QScopedPointer<QThread> worker(QThread::create([this] {
        for (int i = 0; i < kLines; ++i)
            hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("worker %1").arg(i));
    }));
    worker->start();
    // Makes sure that the replay starts in the middle of the flood, with lines on both sides of
    // it.
    QTRY_VERIFY(delivered.size() > 100);
    qsizetype boundary = -1;
    // The callback notes how many lines the owner has at that moment. Those before the boundary
    // are gone from the views and are the owner's to replay, while those from the boundary on are
    // held by the hub.
    hub()->beginReplay(&owner, [&] { boundary = delivered.size(); });
    QTRY_VERIFY(boundary >= 0);
    hub()->logMessageWithDate(LOGLEVEL::WARNING, kDate, QStringLiteral("replayed"));
    QVERIFY(worker->wait(QDeadlineTimer(30000)));
    // The count is exactly that of the worker's lines, because the replayed line is a dated one
    // and sends no newLog.
    QTRY_COMPARE(delivered.size(), kLines);
    runViewPass();
    // During the replay a dated line is shown at once, while the worker's held lines are not in
    // the view even after all of them were logged.
    QCOMPARE(mainView.toPlainText(), kDate + QStringLiteral("  WARNING: replayed"));

    hub()->endReplay(&owner);
    // The replayed line comes first, then the held lines from the boundary on. A boundary that is
    // off by one would show as a missing or a doubled line.
    QStringList expected{QStringLiteral("  WARNING: replayed")};
    for (const QString &text : delivered.mid(boundary))
        expected.append(QStringLiteral("  INFO   : ") + text);
    QTRY_COMPARE(mainView.document()->blockCount(), int(expected.size()));
    QStringList shown;
    for (const QString &text : blockTexts(mainView.document()))
        shown.append(text.mid(21));
    QCOMPARE(shown, expected);
    hub()->setMainTextEditLog(nullptr);
}

void TestMessageHandler::laterReplayTakesOver()
{
    QTextEdit mainView;
    hub()->setMainTextEditLog(&mainView);
    QObject first;
    QObject second;
    hub()->beginReplay(&first, [] {});
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("held for the first"));
    // The new clear would remove the held line and the new replay brings it back.
    hub()->beginReplay(&second, [] {});
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("held for the second"));
    // The first owner lost its replay when the second one began. Its late end must not release the
    // lines held for the second, so the view stays empty.
    hub()->endReplay(&first);
    QCoreApplication::sendPostedEvents();
    runViewPass();
    QVERIFY(mainView.document()->isEmpty());

    hub()->endReplay(&second);
    QTRY_VERIFY(!mainView.document()->isEmpty());
    // The pattern covers the whole text of the view, so the line held for the first replay must
    // not be there.
    QVERIFY2(lineRe(QStringLiteral("  INFO   "), QStringLiteral("held for the second"))
                 .match(mainView.toPlainText())
                 .hasMatch(),
             qPrintable(mainView.toPlainText()));
    hub()->setMainTextEditLog(nullptr);
}

void TestMessageHandler::clearDropsEverythingLoggedBefore_data()
{
    // What the lines logged before the clear are doing when it comes.
    QTest::addColumn<QString>("pending");
    QTest::newRow("queued for the next pass") << "queued";
    QTest::newRow("staged beyond one pass") << "staged";
    QTest::newRow("held behind a replay") << "held";
    QTest::newRow("a replay still sending") << "replaying";
    QTest::newRow("cleared from another thread") << "other thread";
}

// After clear() no line logged before it reaches a view, whatever it was
// doing at that moment; every line logged after it is shown once, in order,
// at once and after the replay it interrupted has ended.
void TestMessageHandler::clearDropsEverythingLoggedBefore()
{
    QFETCH(QString, pending);
    QTextEdit view;
    hub()->setMainTextEditLog(&view);
    hub()->setLogLevel(LOGLEVEL::TRACE);
    QObject owner;
    // A failed check must not leave the hub replaying for a gone owner.
    const auto ending = qScopeGuard([&owner] { MessageHandler::instance()->endReplay(&owner); });
    bool replaying = false;

    if (pending == QLatin1String("staged")) {
        // More text than one pass lays out.
        const QString padding(200, QLatin1Char('x'));
        for (int i = 0; i < 20000; ++i)
            hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("before %1 ").arg(i) + padding);
        runViewPass();
        QVERIFY(!view.document()->isEmpty());
        // The pass showed some of the 20000 lines but not the last, which proves that lines are
        // still waiting inside the hub when the clear comes.
        QVERIFY(!view.document()->lastBlock().text().contains(QStringLiteral("before 19999 ")));
    } else if (pending == QLatin1String("held") || pending == QLatin1String("replaying")) {
        hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("before the replay"));
        replaying = true;
        hub()->beginReplay(&owner, [] {});
        if (pending == QLatin1String("replaying")) {
            hub()->logMessageWithDate(LOGLEVEL::INFO, kDate, QStringLiteral("replayed before"));
            runViewPass();
            // One block: the start of the replay removed "before the replay", and the replayed
            // line is in the view.
            QCOMPARE(view.document()->blockCount(), 1);
        }
        hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("held before"));
    } else {
        for (int i = 0; i < 10; ++i)
            hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("before %1").arg(i));
    }

    if (pending == QLatin1String("other thread")) {
        QScopedPointer<QThread> clearer(QThread::create([this] { hub()->clear(); }));
        // No pass can run in between, because the main thread blocks until the clear has returned.
        clearer->start();
        QVERIFY(clearer->wait(QDeadlineTimer(10000)));
    } else {
        hub()->clear();
    }
    // The replay has not been ended, so its owner goes on sending. This line is not in the
    // expected list: after the clear, what remains of the interrupted replay must not be shown.
    if (replaying)
        hub()->logMessageWithDate(LOGLEVEL::INFO, kDate, QStringLiteral("replayed after"));

    QStringList after;
    // The main thread's line is logged before the worker starts, which fixes the order. The list
    // is filled here and not in the worker, so the two threads share nothing but the hub.
    after << QStringLiteral("after, main thread");
    hub()->logMessage(LOGLEVEL::WARNING, after.last());
    QScopedPointer<QThread> worker(QThread::create([this] {
        for (int i = 0; i < 50; ++i)
            hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("after, worker %1").arg(i));
    }));
    for (int i = 0; i < 50; ++i)
        after << QStringLiteral("after, worker %1").arg(i);
    worker->start();
    QVERIFY(worker->wait(QDeadlineTimer(10000)));

    auto shownTexts = [&view] {
        QStringList texts;
        // An empty document has one empty block, which would otherwise count as a line. Cutting 32
        // characters from each block is right as long as the texts have no line breaks, as is the
        // case here.
        if (!view.document()->isEmpty()) {
            for (const QString &block : blockTexts(view.document()))
                texts.append(block.mid(32));
        }
        return texts;
    };
    // At once: a pass shows the later lines, and nothing else.
    runViewPass();
    // In the replay cases endReplay() has not been called yet, so this also shows that the clear
    // stopped the holding of new lines.
    QTRY_COMPARE(shownTexts(), after);
    if (replaying) {
        // Still part of the interrupted replay, so it must not show either. After endReplay() no
        // held line may follow a second time.
        hub()->logMessageWithDate(LOGLEVEL::INFO, kDate, QStringLiteral("replayed last"));
        hub()->endReplay(&owner);
    }
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("last"));
    after << QStringLiteral("last");
    QTRY_COMPARE(shownTexts(), after);
    // Delivers whatever is still posted and runs one more pass, so that a line shown late or twice
    // would be caught.
    QCoreApplication::sendPostedEvents();
    runViewPass();
    QCOMPARE(shownTexts(), after);
    hub()->setMainTextEditLog(nullptr);
}

// Builds the application object that the views and the posted events need, and runs the slots of
// the class. The moc output is included after it because the class with Q_OBJECT is declared in a
// source file and not in a header.
QTEST_MAIN(TestMessageHandler)
#include "tst_messagehandler.moc"
