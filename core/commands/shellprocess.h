#pragma once

#include "core/engine/flashdevice.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringDecoder>

class QProcess;

// The output side of one try of a shell command: splits the program's two
// streams into lines as they arrive (an unfinished last line waits for the rest
// of it), passes every line to the log at DEBUG (or to a callback), and keeps
// byte copies of the streams the command asked for, for its success test.
//
// A read of standard output that brings more than 200 lines passes on only its
// last 50, after one WARNING; standard error is never cut. Text after a NUL
// byte in a read goes to the byte copies only.
//
// Threading: lives in the thread that runs the try; the process's signals are
// connected directly, so lines are handled while that thread waits for the
// program. The process belongs to the caller and must outlive this object.
class ShellProcess final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShellProcess)

public:
    // Streams kept as bytes.
    enum CaptureFlag : int { CaptureStdOutput = 1, CaptureStdError = 2, CaptureMerged = 4 };

    // A line and the client data given at registration.
    using LogCallback = void (*)(QString const &line, void *clientData);

    ShellProcess(QProcess *process, FlashDevicePtr const &device, int captureFlags);
    ~ShellProcess() override;

    // Null when the stream is not kept.
    QByteArray *getStdOutput() const { return m_stdOutput; }
    QByteArray *getStdError() const { return m_stdError; }
    QByteArray *getStdMerged() const { return m_stdMerged; }
    QProcess *getProcess() const { return m_process; }

    // Lines go to the callback instead of the log (the WARNING about skipped
    // lines still goes to the log).
    void registerLogCallback(LogCallback callback, void *clientData);
    void unregisterLogCallback();
    void *getLogClientData() const { return m_logClientData; }

protected slots:
    void readStandardOutput();
    void readStandardError();
    // At the program's end: reads what is left and passes on the unfinished
    // last lines.
    void cleanBuffers();

private:
    void readStream(bool standardOutput);
    void passLine(QString const &line);
    void flushBuffer(QString &buffer);

    QProcess *m_process;
    QByteArray *m_stdOutput = nullptr;
    QByteArray *m_stdError = nullptr;
    QByteArray *m_stdMerged = nullptr;
    QString m_stdOutBuffer;
    QString m_stdErrBuffer;
    // Stateful, so a character split between two reads is decoded whole.
    QStringDecoder m_stdOutDecoder{QStringDecoder::System};
    QStringDecoder m_stdErrDecoder{QStringDecoder::System};
    FlashDevicePtr m_device;
    LogCallback m_logCallback = nullptr;
    void *m_logClientData = nullptr;
};
