#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"
#include "core/runtime/singleton.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

// Writes one result file per finished flash when "FlashLogResultEnabled" is on,
// and expands the keyword patterns ("$name", "${name}", "$$") that name the
// result files, the per-device flash logs and the application log.
//
// Keywords: "$", "soc_serial", "android_serial", "year", "month", "day", "24h",
// "12h", "ampm", "minute", "second", "msecond", "timestamp", "software_name",
// "software_version", "serial" (only with a device that has a serial) and, in
// result files only, "status", "errno" and "reason". A keyword the map does not
// hold stays in the text as written.
//
// Values that a device reports (its serials) are made safe before they become
// part of a file name: "/", "\", "..", control characters and :*?"<>| become
// "_". The user's own pattern is kept as written, so a pattern may still name
// an absolute path or climb out of the log folder on purpose. The content of a
// result file gets the values unchanged (and unescaped).
//
// Threading: the object lives in the main thread (created without a parent by
// the engine, which moves to its own thread without it), so logResult runs
// there, queued from the flash thread that finished. The static operations may
// be called from any thread; building a keyword map holds one process-wide
// lock from the reading of the clock to the last insertion.
class FlashLogger final : public QObject, public Singleton<FlashLogger>
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashLogger)

public:
    using Clock = std::function<QDateTime()>;

    // Throws SingletonException when an instance exists already.
    FlashLogger();
    ~FlashLogger() override;

    // Expansion without a device (the application log's name).
    static QString getStrFromPattern(const QString &pattern);
    // Expansion with the device's serial keywords, made safe for a file name.
    static QString getStrFromPattern(const QString &pattern, const FlashDevicePtr &device);

    // Puts the fixed, date, time and software keywords into the map, replacing
    // values held under the same names.
    static void updateKeywordMap(QMap<QString, QString> &keywords);
    // The pattern, trimmed, with every keyword of the map replaced by its value.
    // An inserted value is never expanded again.
    static QString replaceKeywords(const QString &pattern, const QMap<QString, QString> &keywords);

    // The clock that keyword maps read; an empty one restores the local clock.
    // For tests that need a fixed date and time.
    static void setClock(Clock clock);

    // A device-reported value made fit for a file name (see above).
    static QString fileNameSafe(const QString &value);

public slots:
    // Writes the result file of one finished flash. Failures are logged and go
    // no further: they never change the outcome of the flash.
    void logResult(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                   FlashTypes::CommandType type);

private:
    // Adds "soc_serial", "android_serial" and "serial" for a non-null device,
    // each only when the device's value is not empty.
    static void addDeviceKeywords(QMap<QString, QString> &keywords, const FlashDevicePtr &device,
                                  bool forFileName);
    enum class WriteResult { Written, OpenFailed, WriteFailed };
    // Writes `content` whole: through a temporary file in the same folder and a
    // rename, or appended; a special file (a device, a pipe) is written in
    // place. On failure `error` holds the system's error text.
    static WriteResult writeResultFile(const QString &path, const QByteArray &content, bool append,
                                       QString &error);
};
