#include "core/runtime/messagehandler.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QMutexLocker>
#include <QScrollBar>
#include <QStringConverter>
#include <QTextEdit>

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
    qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
    const auto queued = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(this, &MessageHandler::clearTextEdits, this, &MessageHandler::do_clearTextEdits,
            queued);
    connect(this, &MessageHandler::resetTextEditsFont, this,
            &MessageHandler::do_resetTextEditsFont, queued);
    connect(this, &MessageHandler::updateTextEdits, this, &MessageHandler::do_updateTextEdits,
            queued);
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
    if (device) {
        const QString portText = device->getPort().toString();
        const int channel = device->getVirtualPort();
        logMessage(level, QStringLiteral("Port %1: %2").arg(portText, text), channel);
    } else {
        logMessage(level, text, -1);
    }
    emit resetTextEditsFont();
}

void MessageHandler::logMessage(LOGLEVEL level, const QString &text, int channel)
{
    QMutexLocker locker(&m_mutex);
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
}

void MessageHandler::clear()
{
    emit clearTextEdits();
}

void MessageHandler::do_clearTextEdits()
{
    if (m_mainTextEditLog)
        m_mainTextEditLog->clear();
    for (const auto &view : std::as_const(m_textEditLoggers)) {
        if (view)
            view->clear();
    }
}

void MessageHandler::do_resetTextEditsFont()
{
    auto reset = [](QTextEdit *view) {
        if (!view)
            return;
        view->setTextColor(Qt::black);
        view->setFontWeight(QFont::Normal);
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
    view->setTextColor(levelColour(static_cast<int>(level)));
    view->setFontWeight(QFont::Normal);
    view->append(line);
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
    emit clearTextEdits();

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
