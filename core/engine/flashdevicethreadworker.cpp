/*
 * Finds out whether a phone still holds crash logs that were not uploaded, by running adb in a
 * helper thread while the calling thread keeps an event loop turning. checkPendingLogs copies the
 * serial and state under the device's lock, starts the worker and stays in a local loop until the
 * thread reports its end. The worker runs three adb commands in a fixed order and turns the last
 * output into a Result code. That code travels back through an int on the caller's stack, which is
 * read only after wait().
 */
#include "core/engine/flashdevicethreadworker.h"

#include "core/engine/flashdevice.h"
#include "core/runtime/flashutils.h"
#include "json/jsonobject.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QVariantMap>

#include <memory>

namespace {

constexpr int kRootTimeoutMs = 10000;
constexpr int kWaitForDeviceTimeoutMs = 30000;
constexpr int kCrashInfoTimeoutMs = 10000;

// These leave as plain int, so the numbers are part of the interface. NotApplicable comes from
// checkPendingLogs alone, before a worker exists.
enum Result {
    NotApplicable = 0,
    CheckFailed = 1,
    IncompatibleTool = 2,
    MalformedOutput = 3,
    AllUploaded = 4,
    NotUploaded = 5
};

// Reads a value the way the tool's numbers have always been read: integers,
// and texts or booleans that convert to one.
bool readInt(const QVariant &value, int &number)
{
    bool ok = false;
    number = value.toInt(&ok);
    return ok;
}

} // namespace

FlashDeviceThreadWorker::FlashDeviceThreadWorker(const QString &serial, int *result)
    : QThread(nullptr)
    , serial(serial)
    , result(result)
{}

FlashDeviceThreadWorker::~FlashDeviceThreadWorker() = default;

int FlashDeviceThreadWorker::evaluateCrashInfo(const QString &output)
{
    // The shell and usage messages are tested before the lines are parsed, since as non-JSON text
    // they would otherwise end as MalformedOutput.
    if (output.contains(QLatin1String("/system/bin/sh: crashinfo: not found")))
        return CheckFailed;
    if (output.contains(QLatin1String("checkArgs failed")) ||
        output.contains(QLatin1String("usage: crashinfo getevent")))
        return IncompatibleTool;

    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    // Output without any line skips the loop and so counts as AllUploaded.
    const QStringList lines = output.split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        JsonObject event;
        if (!event.loadMemory(line.toUtf8()))
            return MalformedOutput;
        const QVariantMap &fields = event.toQVariantMap();
        if (!fields.contains(QStringLiteral("uploaded")) ||
            !fields.contains(QStringLiteral("logsuploaded")) ||
            !fields.contains(QStringLiteral("crashdir")))
            return MalformedOutput;
        int uploaded = 0;
        if (!readInt(fields.value(QStringLiteral("uploaded")), uploaded))
            return MalformedOutput;
        if (uploaded == 0)
            return NotUploaded;
        // An event with an empty "crashdir" has no logs to wait for, so its "logsuploaded" is not
        // even converted; the next line decides.
        if (uploaded == 1 && !fields.value(QStringLiteral("crashdir")).toString().isEmpty()) {
            int logsUploaded = 0;
            if (!readInt(fields.value(QStringLiteral("logsuploaded")), logsUploaded))
                return MalformedOutput;
            if (logsUploaded == 0)
                return NotUploaded;
        }
    }
    return AllUploaded;
}

int FlashDeviceThreadWorker::check() const
{
    const QStringList select{QStringLiteral("-s"), serial};
    bool ok = false;
    QString output;
    FlashUtils::executeAdbCmd(select + QStringList{QStringLiteral("root")}, kRootTimeoutMs, true,
                              &ok, output);
    if (!ok || output.contains(QLatin1String("error"), Qt::CaseInsensitive))
        return CheckFailed;
    // "adb root" restarts the daemon on the phone, which drops the connection for a moment;
    // without this wait the shell command could find no device.
    FlashUtils::executeAdbCmd(select + QStringList{QStringLiteral("wait-for-device")},
                              kWaitForDeviceTimeoutMs, true, &ok, output);
    if (!ok)
        return CheckFailed;
    FlashUtils::executeAdbCmd(select + QStringList{QStringLiteral("shell"),
                                                   QStringLiteral("crashinfo"),
                                                   QStringLiteral("getevent"),
                                                   QStringLiteral("--full"), QStringLiteral("-j")},
                              kCrashInfoTimeoutMs, true, &ok, output);
    if (!ok)
        return CheckFailed;
    return evaluateCrashInfo(output);
}

void FlashDeviceThreadWorker::run()
{
    *result = check();
}

int FlashDevice::checkPendingLogs() const
{
    QString serial;
    FlashTypes::State mode;
    {
        // The lock covers only the two copies. Held across the loop below, it could block writers
        // for the 50 seconds that the three timeouts add up to.
        std::shared_lock<std::shared_mutex> locker(lock);
        serial = androidSerial;
        mode = state;
    }
    if (serial.isEmpty() || mode != FlashTypes::MOS)
        return NotApplicable;

    int result = CheckFailed;
    const auto worker = std::make_unique<FlashDeviceThreadWorker>(serial, &result);
    QEventLoop loop;
    // finished() is emitted in the worker's thread, so quit() is queued to this one. A worker that
    // ends before exec() therefore still stops the loop.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start(QThread::InheritPriority);
    loop.exec();
    // finished() comes from the worker's thread just before it ends; deleting
    // a thread that still runs would abort the program, so wait for its end.
    worker->wait();
    return result;
}
