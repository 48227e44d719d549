#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"
#include "core/runtime/singleton.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTextStream>

#include <functional>

class QFile;

// Counts finished flashes (in all, successes, failures, interruptions, and the
// failures by kind: IFWI, enumeration, modem, operating system), announces
// every change by a signal and, while a statistics file is open, appends one
// line per finished flash to it:
//     yyyy.MM.dd;hh:mm:ss;<SoC serial, "?" without a device>;<status>;<reason>
// A serial never splits a line: ";" and control characters in it (line breaks
// among them) are written as "_". Each line is checked once written; a failed
// write is logged as an ERROR and never reported as added.
//
// Threading: the engine holds the one instance as a member, created in the main
// thread without a parent; it stays there when the engine moves to its own
// thread. All slots run in the main thread (handleResult queued from the flash
// threads), so the counters need no lock.
class FlashStats final : public QObject, public Singleton<FlashStats>
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashStats)

public:
    using Clock = std::function<QDateTime()>;

    // The statistics file name inside the home folder until another is opened.
    static inline const QString fileStatsNameDefault = QStringLiteral("lotrix-stats.csv");

    // Throws SingletonException when an instance exists already. Opens no file.
    FlashStats();
    ~FlashStats() override;

    // Opens the file for appending and makes it the statistics file. True on
    // success or when that very file is open already; on failure an ERROR is
    // logged and the file open before, if any, stays in use.
    bool setStatsFile(QString fileName);
    const QString &getStatFileName() const { return m_statsFileName; }

    void incrSuccessFlash();
    void incrFailFlash();
    void incrInterruptedFlash();
    void incrFailFlashIFWI();
    void incrFailAbdEnum();
    void incrFailFlashModem();
    void incrFailFlashOs();

    // The clock that dates the lines; an empty one restores the local clock.
    static void setClock(Clock clock);

signals:
    // successes, failures, interruptions, total
    void phoneFlashGobalStatUpdated(quint64 successes, quint64 failures, quint64 interruptions,
                                    quint64 total);
    void phoneFlashIFWIFailure(int count);
    void phoneFlashAdbEnumFailure(int count);
    void phoneFlashModemFailure(int count);
    void phoneFlashOsFailure(int count);

public slots:
    // Counts one finished flash and writes its line.
    void handleResult(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                      FlashTypes::CommandType type);
    // On: setStatsFile(fileName). Off: closes the open file, if any, and logs
    // INFO "FlashStats export disabled"; the current name stays.
    void setSaveStatsFile(bool enabled, const QString &fileName);
    // All counters to 0, then the five signals with 0.
    void do_reset();
    // The five signals with the current counts.
    void update();

private:
    void emitGlobal();
    void closeStatsFile();
    void writeLine(const QString &line);

    qint32 m_total = 0;
    qint32 m_successes = 0;
    qint32 m_interruptions = 0;
    qint32 m_failures = 0;
    qint32 m_ifwiFailures = 0;
    qint32 m_enumFailures = 0;
    qint32 m_modemFailures = 0;
    qint32 m_osFailures = 0;
    QFile *m_statsFile = nullptr; // owned
    QString m_statsFileName;
    QTextStream m_stream;
};
