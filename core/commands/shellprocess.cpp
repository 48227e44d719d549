/*
 * Turns the raw output of a running QProcess into log lines. The two ready-read signals and the
 * finish signal all lead to readStream, which fills the requested byte captures, decodes the text,
 * adds it to that stream's own buffer and hands finished lines to passLine. Text without a line
 * break stays in the buffer until a later read completes it or cleanBuffers flushes it. Standard
 * output and standard error share the merged capture but have separate buffers and decoders, so
 * their partial lines never mix.
 */
#include "core/commands/shellprocess.h"

#include "core/runtime/messagehandler.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

// A read that brings more lines than this passes on only the last kFloodKept.
constexpr qsizetype kFloodLimit = 200;
constexpr qsizetype kFloodKept = 50;

} // namespace

ShellProcess::ShellProcess(QProcess *process, FlashDevicePtr const &device, int captureFlags)
    : QObject(nullptr)
    , m_process(process)
    , m_device(device)
{
    // The flags are independent bits: 5 keeps standard output and the merged stream. A pointer
    // whose bit is not set stays null, and readStream tests for that before it appends.
    if (captureFlags & CaptureStdOutput)
        m_stdOutput = new QByteArray;
    if (captureFlags & CaptureStdError)
        m_stdError = new QByteArray;
    if (captureFlags & CaptureMerged)
        m_stdMerged = new QByteArray;
    if (m_process) {
        connect(m_process, &QProcess::readyReadStandardError, this,
                &ShellProcess::readStandardError, Qt::DirectConnection);
        connect(m_process, &QProcess::readyReadStandardOutput, this,
                &ShellProcess::readStandardOutput, Qt::DirectConnection);
        connect(m_process, &QProcess::finished, this, &ShellProcess::cleanBuffers,
                Qt::DirectConnection);
    }
}

ShellProcess::~ShellProcess()
{
    delete m_stdOutput;
    delete m_stdError;
    delete m_stdMerged;
}

void ShellProcess::registerLogCallback(LogCallback callback, void *clientData)
{
    m_logCallback = callback;
    m_logClientData = clientData;
}

void ShellProcess::unregisterLogCallback()
{
    m_logCallback = nullptr;
    m_logClientData = nullptr;
}

void ShellProcess::readStandardOutput()
{
    readStream(true);
}

void ShellProcess::readStandardError()
{
    readStream(false);
}

void ShellProcess::readStream(bool standardOutput)
{
    if (!m_process)
        return;
    const QByteArray data =
        standardOutput ? m_process->readAllStandardOutput() : m_process->readAllStandardError();
    // Reading empties the process's buffer, so a further call, such as the one from cleanBuffers,
    // ends here when nothing new has arrived.
    if (data.isEmpty())
        return;
    if (QByteArray *capture = standardOutput ? m_stdOutput : m_stdError)
        capture->append(data);
    if (m_stdMerged)
        m_stdMerged->append(data);

    const qsizetype nul = data.indexOf('\0');
    QStringDecoder &decoder = standardOutput ? m_stdOutDecoder : m_stdErrDecoder;
    QString &buffer = standardOutput ? m_stdOutBuffer : m_stdErrBuffer;
    buffer += decoder.decode(nul < 0 ? data : data.left(nul));

    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    // A run of breaks counts as one, so "\r\n" gives no empty line. If the "\n" arrives in the
    // next read, it yields no lines and the buffer is just reset.
    QStringList lines = buffer.split(lineBreaks, Qt::SkipEmptyParts);
    if (lines.isEmpty()) {
        buffer = QString();
        return;
    }
    const QChar last = buffer.back();
    if (last == QLatin1Char('\n') || last == QLatin1Char('\r')) {
        // The text ends with a break, so its last line is complete. If that line is only blanks,
        // it goes back into the buffer with its break and is passed on with the next text, or
        // dropped by flushBuffer.
        if (!lines.last().trimmed().isEmpty()) {
            buffer.clear();
        } else {
            buffer = lines.takeLast() + QLatin1Char('\n');
        }
    } else {
        // The last line is not finished yet: it waits for the next read.
        buffer = lines.takeLast();
    }

    // The unfinished line has already been taken out and is not counted. With 260 finished lines
    // the WARNING reports 210 skipped and the last 50 are passed on.
    if (standardOutput && lines.size() > kFloodLimit) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::WARNING, QStringLiteral("External program sent too much logs, skipping ") +
                                   QString::number(lines.size() - kFloodKept) +
                                   QStringLiteral(" lines..."));
        lines = lines.mid(lines.size() - kFloodKept);
    }
    for (const QString &line : std::as_const(lines))
        passLine(line);
}

void ShellProcess::passLine(QString const &line)
{
    if (m_logCallback)
        m_logCallback(line, m_logClientData);
    else
        MessageHandler::instance()->logMessage(LOGLEVEL::DEBUG, m_device, line);
}

void ShellProcess::flushBuffer(QString &buffer)
{
    if (!buffer.trimmed().isEmpty())
        passLine(buffer);
    buffer.clear();
}

void ShellProcess::cleanBuffers()
{
    // Both reads come before the flushes: the remaining bytes may complete a waiting line, which
    // would otherwise be logged in two pieces.
    readStream(true);
    readStream(false);
    flushBuffer(m_stdOutBuffer);
    flushBuffer(m_stdErrBuffer);
}
