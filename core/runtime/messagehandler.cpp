#include "core/runtime/messagehandler.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QMutexLocker>
#include <QScrollBar>
#include <QStringConverter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <utility>

std::atomic<MessageHandler *> MessageHandler::m_Instance{nullptr};
QMutex MessageHandler::m_instance_mutex;

namespace {

constexpr int kLevelCount = 6;

// Each tag is nine characters: two blanks and the name padded to seven.
const char *const kLevelTags[kLevelCount] = {
    "  FATAL  ", "  ERROR  ", "  WARNING", "  INFO   ", "  DEBUG  ", "  TRACE  ",
};

QColor levelColour(int index)
{
    switch (index) {
    case 0:
        return QColor(205, 16, 118);
    case 1:
        return QColor(255, 0, 0);
    case 2:
        return QColor(255, 140, 0);
    case 3:
        return QColor(0, 0, 0);
    case 4:
        return QColor(128, 128, 0);
    default:
        return QColor(160, 160, 164);
    }
}

const QString kTimeFormat = QStringLiteral("MM/dd/yy hh:mm:ss.zzz");

QString cantOpenWarning(const QString &fileName)
{
    return QStringLiteral("messageHandler(): Can't open log file \"%1\". Disabling log-file creation!")
        .arg(fileName);
}

using PendingLines = QList<std::pair<LOGLEVEL, QString>>;

// The format of a line of the level in a view.
const QTextCharFormat &lineFormat(LOGLEVEL level)
{
    static const QList<QTextCharFormat> formats = [] {
        QList<QTextCharFormat> list;
        for (int index = 0; index < kLevelCount; ++index) {
            QTextCharFormat format;
            format.setForeground(levelColour(index));
            format.setFontWeight(QFont::Normal);
            list.append(format);
        }
        return list;
    }();
    return formats.at(static_cast<int>(level));
}

// What a view's next typed or appended text looks like, as a line of the
// hub's would leave it. A selection is left alone: setting the format would
// recolour the text the user selected.
void setNextFormat(QTextEdit *view, const QColor &colour)
{
    if (view->textCursor().hasSelection())
        return;
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontWeight(QFont::Normal);
    view->mergeCurrentCharFormat(format);
}

// Layout cost of a line, in units: its characters plus a share per block.
constexpr qint64 kUnitsPerBlock = 40;
// However slow the last passes were, a pass takes this much text, so that an
// ordinary burst still goes in as one edit.
constexpr qint64 kMinPassUnits = 32 * 1024;
// Passes smaller than this teach nothing about the cost of a unit.
constexpr qint64 kMinLearningUnits = 4096;

// Where QTextCursor::insertText() begins a new block: at a line feed, a
// carriage return (once for "\r\n"), a paragraph separator or a frame mark.
// Returns the index just past the break at `i`, or -1 when there is none.
qsizetype blockBreakEnd(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c == u'\r')
        return i + 1 < text.size() && text.at(i + 1) == u'\n' ? i + 2 : i + 1;
    if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1))
        return i + 1;
    return -1;
}

qint32 blocksOf(const QString &text)
{
    qint32 blocks = 1;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype end = blockBreakEnd(text, i);
        if (end < 0) {
            ++i;
        } else {
            ++blocks;
            i = end;
        }
    }
    return blocks;
}

// The text from its block `skip` on; `skip` is below the text's block count.
QString fromBlock(const QString &text, qint64 skip)
{
    for (qsizetype i = 0; i < text.size() && skip > 0;) {
        const qsizetype end = blockBreakEnd(text, i);
        if (end < 0) {
            ++i;
            continue;
        }
        i = end;
        if (--skip == 0)
            return text.mid(i);
    }
    return text;
}

// The number of the first block that a view with room for `maximum` blocks
// keeps once it has been given `given` blocks. It drops whole halves: it holds
// every block up to the maximum, then from just over half of it up to the
// maximum, whatever the passes were that brought the blocks.
qint64 firstKept(qint64 given, int maximum)
{
    if (maximum <= 0 || given <= maximum)
        return 0;
    const qint64 half = std::max(1, maximum / 2);
    return (given - maximum + half - 1) / half * half;
}

} // namespace

MessageHandler *MessageHandler::instance()
{
    MessageHandler *hub = m_Instance.load(std::memory_order_acquire);
    if (hub)
        return hub;
    QMutexLocker locker(&m_instance_mutex);
    hub = m_Instance.load(std::memory_order_relaxed);
    if (!hub) {
        hub = new MessageHandler;
        m_Instance.store(hub, std::memory_order_release);
    }
    return hub;
}

MessageHandler::MessageHandler()
{
    m_levelNames << QStringLiteral("FATAL") << QStringLiteral("ERROR") << QStringLiteral("WARNING")
                 << QStringLiteral("INFO") << QStringLiteral("DEBUG") << QStringLiteral("TRACE");
    init(false, QString(), nullptr, nullptr, LOGLEVEL::INFO);
}

MessageHandler::~MessageHandler()
{
    qDebug() << "destructor WYX messageHandler ...";
    QMutexLocker locker(&m_mutex);
    closeLogFileLocked();
    qDeleteAll(m_fileLoggers);
    m_fileLoggers.clear();
    qDebug() << "destructor WYX messageHandler OK";
}

void MessageHandler::init(bool shell, QString logFileName, QTextEdit *mainView,
                          QStatusBar *statusBar, LOGLEVEL level)
{
    {
        QMutexLocker locker(&m_mutex);
        for (int i = 0; i < kLevelCount - 1; ++i)
            m_msgPrefix[i] = m_levelNames.at(i);
    }
    setLogLevel(level);
    m_shell.store(shell);
    // The three view signals are for outside receivers: the hub's own views
    // take the same steps from its queue, in one pass per turn (see the class
    // comment), not as one queued call each.
    qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
    m_mainTextEditLog = mainView;
    m_statusBar = statusBar;
    if (!logFileName.isEmpty())
        setLogFile(logFileName);
}

bool MessageHandler::isDefined(LOGLEVEL level)
{
    return static_cast<quint32>(level) < quint32(kLevelCount);
}

void MessageHandler::setLogLevel(LOGLEVEL level)
{
    if (!isDefined(level)) {
        m_logLevel.store(LOGLEVEL::TRACE);
        logMessage(LOGLEVEL::WARNING,
                   QStringLiteral("setLogLevel(): Undefined log level - Setting to max"), -1);
        return;
    }
    m_logLevel.store(level);
}

QString MessageHandler::getLogLevelStr(LOGLEVEL level) const
{
    if (!isDefined(level))
        return QString();
    return m_levelNames.value(static_cast<int>(level));
}

void MessageHandler::setMainTextEditLog(QTextEdit *view)
{
    m_mainTextEditLog = view;
}

void MessageHandler::setStatus(QStatusBar *statusBar)
{
    m_statusBar = statusBar;
}

void MessageHandler::setMsgPrefix(LOGLEVEL level, QString prefix)
{
    if (!isDefined(level))
        return;
    QMutexLocker locker(&m_mutex);
    m_msgPrefix[static_cast<int>(level)] = std::move(prefix);
}

void MessageHandler::logMessage(LOGLEVEL level, const char *text)
{
    logMessage(level, QString::fromUtf8(text), -1);
}

void MessageHandler::logMessage(LOGLEVEL level, QString text)
{
    logMessage(level, text, -1);
}

void MessageHandler::logMessage(LOGLEVEL level, FlashDevicePtr device, QString text)
{
    QString line = text;
    int channel = -1;
    if (device) {
        const QString portText = device->getPort().toString();
        channel = device->getVirtualPort();
        line = QStringLiteral("Port %1: %2").arg(portText, text);
    }
    {
        QMutexLocker locker(&m_mutex);
        logLocked(level, line, channel);
        queueViewOpLocked({ViewOp::ResetFont, LOGLEVEL::INFO, -1, QString()});
    }
    emit resetTextEditsFont();
}

void MessageHandler::logMessage(LOGLEVEL level, const QString &text, int channel)
{
    QMutexLocker locker(&m_mutex);
    logLocked(level, text, channel);
}

void MessageHandler::logLocked(LOGLEVEL level, const QString &text, int channel)
{
    if (!isDefined(level)) {
        warnUndefinedLevelLocked();
        level = LOGLEVEL::TRACE;
    }
    writeLineLocked(level, text, channel);
}

void MessageHandler::warnUndefinedLevelLocked()
{
    // Written within the caller's locked section: the lock is not recursive.
    writeLineLocked(LOGLEVEL::WARNING,
                    QStringLiteral("logMessage(...): Undefined log level - Setting to max"), -1);
}

void MessageHandler::writeLineLocked(LOGLEVEL level, const QString &text, int channel)
{
    const int index = static_cast<int>(level);
    const QString time = QDateTime::currentDateTime().toString(kTimeFormat);
    m_msgPrefix[index] = time + QLatin1String(kLevelTags[index]);
    const QString line = m_msgPrefix[index] + QLatin1String(": ") + text;

    if (m_shell.load() && level <= m_logLevel.load()) {
        QByteArray bytes = line.toUtf8();
        bytes += '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    if (m_logFile) {
        m_logStream << line << '\n';
        m_logStream.flush();
        m_logFile->flush();
    }
    const auto channelFile = m_fileLoggers.constFind(channel);
    if (channelFile != m_fileLoggers.constEnd() && (*channelFile)->isOpen()) {
        QByteArray bytes = line.toUtf8();
        bytes += '\n';
        (*channelFile)->write(bytes);
        (*channelFile)->flush();
    }
    emit updateTextEdits(channel, level, line);
    queueViewOpLocked({ViewOp::Line, level, channel, line});
    emit newLog(level, time, text);
}

void MessageHandler::logMessageWithDate(LOGLEVEL level, QString date, QString text)
{
    QMutexLocker locker(&m_mutex);
    if (text.isEmpty())
        return;
    if (!isDefined(level)) {
        warnUndefinedLevelLocked();
        level = LOGLEVEL::TRACE;
    }
    const int index = static_cast<int>(level);
    m_msgPrefix[index] = date + QLatin1String(kLevelTags[index]);
    const QString line = m_msgPrefix[index] + QLatin1String(": ") + text;
    emit updateTextEdits(-1, level, line);
    queueViewOpLocked({ViewOp::Line, level, -1, line}, true);
}

void MessageHandler::clear()
{
    {
        QMutexLocker locker(&m_mutex);
        // Everything still queued or held for the views was logged before the
        // clear, and so is every line a running replay still has to send:
        // none of it may reach the views after the clear.
        m_viewOps.clear();
        m_heldOps.clear();
        if (m_replayOwner)
            m_replayCleared = true;
        queueViewOpLocked({ViewOp::Clear, LOGLEVEL::INFO, -1, QString()});
    }
    emit clearTextEdits();
}

void MessageHandler::beginReplay(QObject *owner, std::function<void()> ready)
{
    {
        QMutexLocker locker(&m_mutex);
        m_heldOps.clear();
        m_replayOwner = owner;
        m_replayCleared = false;
        queueViewOpLocked({ViewOp::Clear, LOGLEVEL::INFO, -1, QString()}, true);
        // Posted under the lock that every line posts its queued calls under:
        // it reaches the owner after the calls of the lines logged so far and
        // before those of any later line.
        QMetaObject::invokeMethod(owner, std::move(ready), Qt::QueuedConnection);
    }
    emit clearTextEdits();
}

void MessageHandler::endReplay(QObject *owner)
{
    QMutexLocker locker(&m_mutex);
    if (!owner || m_replayOwner != owner)
        return;
    m_replayOwner = nullptr;
    m_replayCleared = false;
    if (m_heldOps.isEmpty())
        return;
    m_viewOps.append(std::move(m_heldOps));
    m_heldOps.clear();
    postPassLocked();
}

void MessageHandler::queueViewOpLocked(ViewOp op, bool replayed)
{
    if (m_replayOwner) {
        // A clear during the replay ended what the replay was for: its
        // lines are dropped, and live ones need not wait for it.
        if (replayed && m_replayCleared)
            return;
        if (!replayed && !m_replayCleared) {
            m_heldOps.append(std::move(op));
            return;
        }
    }
    m_viewOps.append(std::move(op));
    postPassLocked();
}

void MessageHandler::postPassLocked()
{
    if (m_passPosted)
        return;
    m_passPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { runViewPass(); }, Qt::QueuedConnection);
}

MessageHandler::ViewState &MessageHandler::stateOf(QTextEdit *view)
{
    auto it = m_viewStates.find(view);
    if (it == m_viewStates.end()) {
        it = m_viewStates.insert(view, ViewState());
        it->view = view;
    } else if (it->view != view) {
        // The view it was kept for is gone and a new one took its address.
        *it = ViewState();
        it->view = view;
    }
    return *it;
}

void MessageHandler::runViewPass()
{
    QList<ViewOp> ops;
    {
        QMutexLocker locker(&m_mutex);
        m_passPosted = false;
        ops.swap(m_viewOps);
    }
    m_inViewPass = true;
    for (const ViewOp &op : std::as_const(ops)) {
        switch (op.kind) {
        case ViewOp::Line:
            do_updateTextEdits(op.channel, op.level, op.line);
            break;
        case ViewOp::Clear:
            do_clearTextEdits();
            break;
        case ViewOp::ResetFont:
            do_resetTextEditsFont();
            break;
        }
    }
    ops.clear();

    qint64 budget = std::max<qint64>(kMinPassUnits, qint64(kViewPassBudgetMs * 1e6 / m_nsPerUnit));
    bool left = false;
    for (auto it = m_viewStates.begin(); it != m_viewStates.end();) {
        if (!it->view) {
            it = m_viewStates.erase(it);
            continue;
        }
        if (!it->staged.isEmpty() && !writeStaged(*it, budget))
            left = true;
        ++it;
    }
    m_inViewPass = false;
    if (left) {
        QMutexLocker locker(&m_mutex);
        postPassLocked();
    }
}

bool MessageHandler::writeStaged(ViewState &state, qint64 &budget)
{
    QTextEdit *view = state.view;
    QTextDocument *document = view->document();
    const int maximum = document->maximumBlockCount();

    // Someone else changed the view (its own clear button, a line of its
    // own): count on from what it holds now. A document of one empty block
    // may hold one block of the hub's (the end of a line that ended with a
    // line break) or none, so the block count alone cannot tell.
    const qint64 counted = state.given - state.first;
    if (document->characterCount() != state.length ||
        document->blockCount() != std::max<qint64>(1, counted)) {
        state.first = 0;
        state.given = document->isEmpty() ? 0 : document->blockCount();
    }
    const qint64 held = state.given - state.first;

    QScrollBar *bar = view->verticalScrollBar();
    // A view that showed its end keeps showing it, as QTextEdit::append does.
    const bool atEnd =
        view->isReadOnly() ? bar->value() >= bar->maximum() : view->textCursor().atEnd();

    // Lines whose blocks would all be dropped before the view could show them
    // are never laid out; they count as given all the same.
    const qint64 keepFrom = firstKept(state.given + state.stagedBlocks, maximum);
    const qint64 givenBefore = state.given;
    qsizetype next = 0;
    while (next < state.staged.size() && state.given + state.staged.at(next).blocks <= keepFrom) {
        state.given += state.staged.at(next).blocks;
        state.stagedBlocks -= state.staged.at(next).blocks;
        ++next;
    }

    // The oldest blocks go in an edit of their own, so the view can be kept on
    // the lines a reader scrolled to.
    if (keepFrom > state.first) {
        const qint64 drop = std::min(keepFrom, givenBefore) - state.first;
        QTextCursor cursor(document);
        if (drop >= held && held > 0) {
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
        } else if (drop > 0) {
            const QTextBlock kept = document->findBlockByNumber(int(drop));
            const QAbstractTextDocumentLayout *layout = document->documentLayout();
            const qreal removed = layout->blockBoundingRect(kept).top() -
                                  layout->blockBoundingRect(document->begin()).top();
            const int value = bar->value();
            cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            if (!atEnd)
                bar->setValue(value - int(removed));
        }
        state.first = keepFrom;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 units = 0;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    while (next < state.staged.size() && (units == 0 || units < budget)) {
        const StagedLine &staged = state.staged.at(next);
        const QTextCharFormat &format = lineFormat(staged.level);
        // A line that begins among the dropped blocks shows only its kept ones.
        const QString text =
            state.given < keepFrom ? fromBlock(staged.line, keepFrom - state.given) : staged.line;
        // The hub's count, not the document, says whether the view holds a
        // block: an empty last block of a line looks like an empty view.
        if (state.given <= state.first)
            cursor.setBlockCharFormat(format);
        else
            cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(text, format);
        units += text.size() + kUnitsPerBlock * staged.blocks;
        state.given += staged.blocks;
        state.stagedBlocks -= staged.blocks;
        state.lastLevel = staged.level;
        ++next;
    }
    cursor.endEditBlock();
    if (units >= kMinLearningUnits) {
        const double observed = double(clock.nsecsElapsed()) / double(units);
        m_nsPerUnit = 0.75 * m_nsPerUnit + 0.25 * observed;
    }
    budget = std::max<qint64>(0, budget - units);
    state.staged.remove(0, next);
    state.length = document->characterCount();
    if (atEnd)
        bar->setValue(bar->maximum());
    if (!state.staged.isEmpty())
        return false;
    setNextFormat(view, state.resetAfter ? QColor(Qt::black)
                                         : levelColour(static_cast<int>(state.lastLevel)));
    state.resetAfter = false;
    return true;
}

void MessageHandler::do_clearTextEdits()
{
    // Whatever was staged would have been cleared with the rest.
    for (ViewState &state : m_viewStates) {
        state.staged.clear();
        state.stagedBlocks = 0;
        state.resetAfter = false;
    }
    auto clearView = [this](QTextEdit *view) {
        if (!view)
            return;
        view->clear();
        ViewState &state = stateOf(view);
        state.given = 0;
        state.first = 0;
        state.length = view->document()->characterCount();
    };
    clearView(m_mainTextEditLog);
    for (const auto &view : std::as_const(m_textEditLoggers))
        clearView(view);
}

void MessageHandler::do_resetTextEditsFont()
{
    auto reset = [this](QTextEdit *view) {
        if (!view)
            return;
        const auto it = m_viewStates.find(view);
        if (it != m_viewStates.end() && it->view == view && !it->staged.isEmpty())
            it->resetAfter = true;
        else
            setNextFormat(view, Qt::black);
    };
    reset(m_mainTextEditLog);
    for (const auto &view : std::as_const(m_textEditLoggers))
        reset(view);
}

void MessageHandler::do_updateTextEdits(int channel, LOGLEVEL level, const QString &line)
{
    QTextEdit *view = nullptr;
    if (channel != -1)
        view = m_textEditLoggers.value(channel);
    if (!view)
        view = m_mainTextEditLog;
    if (!view || !isDefined(level) || level > m_logLevel.load())
        return;
    ViewState &state = stateOf(view);
    const qint32 blocks = blocksOf(line);
    state.staged.append({level, blocks, line});
    state.stagedBlocks += blocks;
    state.lastLevel = level;
    state.resetAfter = false;
    if (!m_inViewPass) {
        QMutexLocker locker(&m_mutex);
        postPassLocked();
    }
}

void MessageHandler::registerTextEditLogger(int channel, QTextEdit *view)
{
    m_textEditLoggers.insert(channel, view);
}

QTextEdit *MessageHandler::getTextEditLogger(int channel) const
{
    return m_textEditLoggers.value(channel);
}

void MessageHandler::scrollTextEditsToBottom()
{
    auto scroll = [](QTextEdit *view) {
        if (!view)
            return;
        QScrollBar *bar = view->verticalScrollBar();
        bar->setValue(bar->maximum());
    };
    scroll(m_mainTextEditLog);
    for (const auto &view : std::as_const(m_textEditLoggers))
        scroll(view);
    emit scrolledToBottom();
}

void MessageHandler::registerFileLogger(int channel, const QString &fileName)
{
    PendingLines pending;
    {
        QMutexLocker locker(&m_mutex);
        if (m_fileLoggers.contains(channel)) {
            pending.append({LOGLEVEL::WARNING,
                            QStringLiteral("Log file for channel #%1 already registered")
                                .arg(channel)});
        } else if (fileName.isEmpty()) {
            pending.append({LOGLEVEL::ERROR, QStringLiteral("Invalid filename (empty)")});
        } else {
            const QString base = QCoreApplication::applicationDirPath();
            const QDir baseDir(base);
            if (!baseDir.exists() && !QDir().mkpath(base))
                pending.append({LOGLEVEL::WARNING, QStringLiteral("Fail create log directory")});
            const QFileInfo info(baseDir.absoluteFilePath(fileName));
            if (!QDir().mkpath(info.absolutePath())) {
                pending.append(
                    {LOGLEVEL::WARNING, QStringLiteral("Fail create parent folder to log file")});
            }
            auto *file = new QFile(info.absoluteFilePath());
            if (file->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
                m_fileLoggers.insert(channel, file);
                pending.append({LOGLEVEL::DEBUG, QStringLiteral("Log file for channel #%1 "
                                                                "registered (%2)")
                                                     .arg(channel)
                                                     .arg(fileName)});
            } else {
                delete file;
                pending.append({LOGLEVEL::WARNING, cantOpenWarning(info.absoluteFilePath())});
            }
        }
    }
    for (const auto &[level, text] : pending)
        logMessage(level, text, -1);
}

void MessageHandler::unregisterFileLogger(int channel)
{
    bool closed = false;
    {
        QMutexLocker locker(&m_mutex);
        QFile *file = m_fileLoggers.take(channel);
        if (file) {
            file->close();
            delete file;
            closed = true;
        }
    }
    if (closed)
        logMessage(LOGLEVEL::DEBUG, QStringLiteral("Log file for channel #%1 closed").arg(channel),
                   -1);
}

void MessageHandler::closeLogFileLocked()
{
    if (!m_logFile)
        return;
    m_logStream.flush();
    m_logStream.setDevice(nullptr);
    m_logFile->close();
    delete m_logFile;
    m_logFile = nullptr;
}

bool MessageHandler::openLogFileLocked(const QString &fileName)
{
    auto *file = new QFile(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        delete file;
        return false;
    }
    m_logFile = file;
    m_logStream.setDevice(m_logFile);
    m_logStream.setEncoding(QStringConverter::Utf8);
    return true;
}

bool MessageHandler::setLogFile(QString fileName)
{
    bool opened = true;
    {
        QMutexLocker locker(&m_mutex);
        closeLogFileLocked();
        if (!fileName.isEmpty())
            opened = openLogFileLocked(fileName);
    }
    if (!opened)
        logMessage(LOGLEVEL::WARNING, cantOpenWarning(fileName), -1);
    return opened;
}

void MessageHandler::reset()
{
    {
        QMutexLocker locker(&m_mutex);
        for (int i = 0; i < kLevelCount; ++i)
            m_msgPrefix[i] = m_levelNames.at(i);
    }
    m_logLevel.store(LOGLEVEL::DEBUG);
    clear();

    QString failedName;
    {
        QMutexLocker locker(&m_mutex);
        if (m_logFile) {
            const QString name = m_logFile->fileName();
            closeLogFileLocked();
            if (!openLogFileLocked(name))
                failedName = name;
        }
    }
    if (!failedName.isEmpty()) {
        logMessage(LOGLEVEL::WARNING,
                   QStringLiteral("messageHandler(): Can't re-open log file \"%1\". Disabling "
                                  "log-file creation!")
                       .arg(failedName),
                   -1);
    }
}
