/*
 * Turns the end of each flash into counters, signals and, while a file is open, one line of text.
 * handleResult maps the status and the command type to counters and a reason, lets the incr
 * methods count and emit, then hands the assembled line to writeLine. Counting comes first and
 * does not depend on the file, so the totals hold when no file is open or a write fails. m_stream
 * writes through m_statsFile, so both are replaced or dropped together through closeStatsFile.
 */
#include "core/engine/flashstats.h"

#include "core/runtime/messagehandler.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>

namespace {

// The function-local static is built on first use, so setClock works before a FlashStats exists.
// One clock serves the whole process and outlives the instance.
FlashStats::Clock &clockHook()
{
    static FlashStats::Clock clock;
    return clock;
}

// The line has no quoting, so a serial that holds the separator or a line break
// would shift or split it.
QString fieldSafe(const QString &value)
{
    QString safe = value;
    for (QChar &c : safe) {
        if (c == QLatin1Char(';') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return safe;
}

// The reason of a failure; a counting kind, when the type has one.
enum class FailureKind { None, Ifwi, Enumeration, Modem, Os };

// Each listed type sets `reason`; a value outside the list ends below with an empty one. There is
// no default label, so a compiler that warns about unhandled enumerators points at a type added
// later.
FailureKind failureKind(FlashTypes::CommandType type, QString &reason)
{
    switch (type) {
    case FlashTypes::CMD_IFWI:
        reason = QStringLiteral("FAIL_IFWI");
        return FailureKind::Ifwi;
    case FlashTypes::CMD_MODEM:
        reason = QStringLiteral("FAIL_MODEM");
        return FailureKind::Modem;
    case FlashTypes::CMD_DEVICE_ENUMERATION:
    case FlashTypes::CMD_INITIAL_DEVICE_STATE:
        reason = QStringLiteral("FAIL_ENUM");
        return FailureKind::Enumeration;
    case FlashTypes::CMD_FLS:
        reason = QStringLiteral("FAIL_FLS_FLASH");
        return FailureKind::Os;
    case FlashTypes::CMD_FASTBOOT:
    case FlashTypes::CMD_ADB:
    case FlashTypes::CMD_SHELL:
    case FlashTypes::CMD_POPUP:
    case FlashTypes::CMD_SLEEP:
    case FlashTypes::CMD_TOKEN:
        reason = QStringLiteral("FAIL_OS");
        return FailureKind::Os;
    // Internal failures have a reason but no counter of their own, so the four kind counters may
    // add up to less than m_failures.
    case FlashTypes::CMD_INTERNAL:
        reason = QStringLiteral("FAIL_INTERNAL");
        return FailureKind::None;
    }
    reason.clear();
    return FailureKind::None;
}

// A counter on a signal: widened with its sign.
quint64 widened(qint32 count)
{
    // A negative count is sign-extended before it turns unsigned: -1 becomes 18446744073709551615.
    return static_cast<quint64>(static_cast<qint64>(count));
}

} // namespace

FlashStats::FlashStats()
    : m_statsFileName(QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
                      QLatin1Char('/') + fileStatsNameDefault)
{
}

FlashStats::~FlashStats()
{
    qDebug() << "destructor FileStat";
    closeStatsFile();
    qDebug() << "destructor FileStat OK";
}

void FlashStats::setClock(Clock clock)
{
    clockHook() = std::move(clock);
}

// The stream lets go of the file before it is deleted, since it holds only a plain pointer;
// setDevice also flushes what the stream still buffers. m_statsFileName is kept, and deleting a
// null file does nothing.
void FlashStats::closeStatsFile()
{
    m_stream.setDevice(nullptr);
    delete m_statsFile;
    m_statsFile = nullptr;
}

bool FlashStats::setStatsFile(QString fileName)
{
    // The name alone is not enough: after closeStatsFile it still holds the last file, which then
    // has to be opened again.
    if (m_statsFile && fileName == m_statsFileName)
        return true;

    // Unbuffered: a line that fails to reach the file is dropped with its
    // error instead of waiting in a buffer to turn up behind a later line.
    auto *file = new QFile(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                    QIODevice::Unbuffered)) {
        delete file;
        MessageHandler::instance()->logMessage(
            LOGLEVEL::ERROR, QStringLiteral("FlashStats module cannot open %1 file").arg(fileName));
        return false;
    }
    closeStatsFile();
    m_statsFile = file;
    m_stream.setDevice(m_statsFile);
    m_statsFileName = fileName;
    return true;
}

void FlashStats::setSaveStatsFile(bool enabled, const QString &fileName)
{
    if (enabled) {
        setStatsFile(fileName);
        return;
    }
    closeStatsFile();
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO,
                                           QStringLiteral("FlashStats export disabled"));
}

void FlashStats::emitGlobal()
{
    emit phoneFlashGobalStatUpdated(widened(m_successes), widened(m_failures),
                                    widened(m_interruptions), widened(m_total));
}

void FlashStats::incrSuccessFlash()
{
    // Each outcome raises its own counter and m_total before the signal, so receivers see total =
    // successes + failures + interruptions.
    ++m_successes;
    ++m_total;
    emitGlobal();
}

void FlashStats::incrFailFlash()
{
    ++m_failures;
    ++m_total;
    emitGlobal();
}

void FlashStats::incrInterruptedFlash()
{
    ++m_interruptions;
    ++m_total;
    emitGlobal();
}

void FlashStats::incrFailFlashIFWI()
{
    // Counts the kind only; m_failures and m_total change in incrFailFlash, which handleResult
    // calls for the same failure.
    emit phoneFlashIFWIFailure(++m_ifwiFailures);
}

void FlashStats::incrFailAbdEnum()
{
    emit phoneFlashAdbEnumFailure(++m_enumFailures);
}

void FlashStats::incrFailFlashModem()
{
    emit phoneFlashModemFailure(++m_modemFailures);
}

void FlashStats::incrFailFlashOs()
{
    emit phoneFlashOsFailure(++m_osFailures);
}

void FlashStats::handleResult(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                              FlashTypes::CommandType type)
{
    const QString serial = device ? device->getSocSerial() : QStringLiteral("?");
    QString statusText;
    QString reason;

    switch (status) {
    case FlashTypes::FAIL:
        switch (failureKind(type, reason)) {
        case FailureKind::Ifwi:
            incrFailFlashIFWI();
            break;
        case FailureKind::Enumeration:
            incrFailAbdEnum();
            break;
        case FailureKind::Modem:
            incrFailFlashModem();
            break;
        case FailureKind::Os:
            incrFailFlashOs();
            break;
        case FailureKind::None:
            break;
        }
        // Runs for every failure, with or without a kind, and after the kind's own signal: a
        // failed CMD_MODEM emits phoneFlashModemFailure first, then the totals.
        incrFailFlash();
        statusText = QStringLiteral("FAIL");
        break;
    case FlashTypes::INTERRUPTED:
        incrInterruptedFlash();
        statusText = reason = QStringLiteral("INTERRUPTED");
        break;
    case FlashTypes::SUCCESS:
        incrSuccessFlash();
        statusText = reason = QStringLiteral("SUCCESS");
        break;
    default:
        break;
    }

    if (!m_statsFile || !m_statsFile->isWritable())
        return;
    // Read once, so the date and the time of a line belong to the same instant even around
    // midnight.
    const QDateTime now = clockHook() ? clockHook()() : QDateTime::currentDateTime();
    const QString line = now.toString(QStringLiteral("yyyy.MM.dd")) + QLatin1Char(';') +
                         now.toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(';') +
                         fieldSafe(serial) + QLatin1Char(';') + statusText + QLatin1Char(';') +
                         reason;
    writeLine(line);
}

void FlashStats::writeLine(const QString &line)
{
    MessageHandler *hub = MessageHandler::instance();
    hub->logMessage(LOGLEVEL::TRACE, QStringLiteral("Writing flash result to the statistic file ..."));
    m_stream << line << '\n';
    // The flush pushes the text out of the stream into the unbuffered file, so a failure shows in
    // the check below and not at some later line.
    m_stream.flush();
    if (m_stream.status() != QTextStream::Ok || m_statsFile->error() != QFileDevice::NoError) {
        // The message is copied before unsetError() clears it.
        const QString error = m_statsFile->errorString().trimmed();
        // Later lines get their own chance: the disk may have room again.
        m_stream.resetStatus();
        m_statsFile->unsetError();
        hub->logMessage(LOGLEVEL::ERROR, QStringLiteral("FlashStats module cannot write %1 file: %2")
                                             .arg(m_statsFileName, error));
        return;
    }
    hub->logMessage(LOGLEVEL::INFO, QStringLiteral("Flash result '") + line.trimmed() +
                                        QStringLiteral("' added to the statistic file"));
}

void FlashStats::do_reset()
{
    m_total = m_successes = m_interruptions = m_failures = 0;
    m_ifwiFailures = m_enumFailures = m_modemFailures = m_osFailures = 0;
    // Announces the zeros; the statistics file keeps its lines.
    update();
}

void FlashStats::update()
{
    emitGlobal();
    emit phoneFlashIFWIFailure(m_ifwiFailures);
    emit phoneFlashAdbEnumFailure(m_enumFailures);
    emit phoneFlashModemFailure(m_modemFailures);
    emit phoneFlashOsFailure(m_osFailures);
}
