#pragma once

// FakePhones: the test side of the fake phone tools (tests/fakes/README.md).
//
// One object is one world of phones that do not exist: a state folder that the fake
// adb, fastboot, downloader program and ping read on every call. Creating the object
// points BRIMWELL_FAKE_STATE at that folder for every child process the test starts;
// destroying it restores the variable (and PATH, see usePath()). The fake programs
// themselves are found through BRIMWELL_FAKES_DIR, which every test made by
// brimwell_add_test gets.
//
//     FakePhones world;
//     world.addPhone("R1234567", "mos");
//     world.addFault("R1234567", FakePhones::Fault::fail("flash system*", 1, "flash write failure"));
//     QProcess::execute(FakePhones::adbPath(), {"-s", "R1234567", "reboot", "bootloader"});
//     QTRY_COMPARE(world.mode("R1234567"), QString("pos"));
//     QCOMPARE(world.calls("adb").last().args, QStringList({"-s", "R1234567", "reboot", "bootloader"}));
//
// Threads: the object itself is not thread-safe (use it from one thread), but any
// number of fake tool processes may run against its world at the same time; every
// change is written whole under the world's file lock.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

class FakePhones final {
public:
    // A phone as it is added. Modes: "dnx_fw", "dnx_os", "pos" (fastboot lists the two
    // middle ones), "mos", "ros", "cos", "tos" (adb lists these, told apart by
    // ro.bootmode "normal", "fota", "charger", "fastboot" with ro.manufacturing "1"),
    // and "off" (listed nowhere).
    struct Phone {
        QString serial;             // Android serial: what adb and fastboot list and -s selects
        QString mode = QStringLiteral("mos");
        QString socSerial;          // the downloader's serial ("DRAVO-…--USBSN:<socSerial>--…")
        QString usbLocation;        // USB port path such as "1-2.3", for a fake sysfs tree
        QString tcpAddress;         // set: the phone is reached over TCP at this IPv4 address
        int battery = 85;           // "level: N" of dumpsys battery and oem get_batt_info
        int rebootDelayMs = -1;     // a reboot shows the phone nowhere for this long;
                                    // -1: the world's option "reboot_delay_ms" (default 0)
        QString dnxNext = QStringLiteral("pos"); // mode after a successful download
        QMap<QString, QString> properties; // getprop answers; the mode's boot-mode keys by default
        QMap<QString, QString> variables;  // fastboot getvar answers (product, max-download-size, ...)
    };

    // A scripted misbehaviour. It hits calls of `tool` (empty: any tool) whose
    // command text matches the glob `match`; the command text is the tool's
    // arguments without its own options, joined by blanks ("flash system /x.img",
    // "shell getprop ro.bootmode"; the nine arguments for the downloader; the host for
    // ping). Faults are tried in the order they were added; the phone's first, then
    // the world-wide ones. `count` limits it to the next N calls (-1: every call).
    struct Fault {
        QString match = QStringLiteral("*");
        QString tool;
        QString action;     // ok fail hang crash abort sleep chatty crlf answer vanish stuck
        int code = -1;      // exit code; -1: 1 for fail and vanish, 0 for answer
        QString text;       // fail: the phone's reason, e.g. "flash write failure"
        int ms = 0;         // sleep: delay before answering; vanish: delay before vanishing
        int backMs = -1;    // vanish: the phone returns to its mode after this many ms
        int lines = 250;    // chatty: lines written before the normal answer
        QString stream;     // chatty: "out" or "err" (default: the tool's usual stream)
        QString out;        // answer: standard output
        QString err;        // answer: standard error
        int count = -1;

        Fault& onTool(const QString& name) { tool = name; return *this; }
        Fault& times(int n) { count = n; return *this; }

        static Fault fail(const QString& match, int code = 1, const QString& text = QString());
        static Fault hang(const QString& match);
        static Fault crash(const QString& match);
        static Fault sleep(const QString& match, int ms);
        static Fault chatty(const QString& match, int lines, const QString& stream = QString());
        static Fault crlf(const QString& match);
        static Fault answer(const QString& match, const QString& out, const QString& err = QString(), int code = 0);
        static Fault vanish(const QString& match, int ms = 20, int backMs = -1);
        static Fault stuck(const QString& match); // a reboot is accepted, the mode stays
    };

    // One call of a fake tool, in the order the calls started.
    struct Call {
        QString tool;       // "adb", "fastboot", "dravoFlashTool" or "ping"
        QStringList args;   // exactly as the program received them
        qint64 timeMs = 0;  // start, milliseconds since the epoch
        qint64 pid = 0;
    };

    // A world in a fresh temporary folder, removed with the object.
    FakePhones();
    // A world in the given folder (created when missing, kept afterwards).
    explicit FakePhones(const QString& stateDir);
    ~FakePhones();
    FakePhones(const FakePhones&) = delete;
    FakePhones& operator=(const FakePhones&) = delete;

    bool isValid() const;
    QString stateDir() const;

    // The fake programs: BRIMWELL_FAKES_DIR and the names in it.
    static QString fakesDir();
    static QString toolPath(const QString& name);
    static QString adbPath() { return toolPath(QStringLiteral("adb")); }
    static QString fastbootPath() { return toolPath(QStringLiteral("fastboot")); }
    static QString downloaderPath() { return toolPath(QStringLiteral("dravoFlashTool")); }
    static QString pingPath() { return toolPath(QStringLiteral("ping")); }
    // Puts fakesDir() first in PATH until the object goes, for code that finds
    // programs by name.
    void usePath();

    // Phones, named by their Android serial. Every setter returns false when the
    // phone does not exist or the value is refused.
    bool addPhone(const Phone& phone); // replaces a phone of the same serial
    bool addPhone(const QString& serial, const QString& mode);
    bool removePhone(const QString& serial);
    QStringList phones() const;
    QString mode(const QString& serial) const; // now, delayed changes applied; empty if unknown
    bool setMode(const QString& serial, const QString& mode);
    bool setModeLater(const QString& serial, const QString& mode, int delayMs); // off until then
    bool setProperty(const QString& serial, const QString& key, const QString& value);
    bool setBattery(const QString& serial, int level);
    bool setRebootDelay(const QString& serial, int ms);
    // Any key of the phone's file (README: adb_state, listed_serial, oem.<words>, ...).
    bool setValue(const QString& serial, const QString& key, const QString& value);
    QString value(const QString& serial, const QString& key) const;

    // Faults of one phone, or of every call when serial is empty. addFault returns
    // the fault's index (for callsLeft), or -1.
    int addFault(const QString& serial, const Fault& fault);
    bool clearFaults(const QString& serial);
    int callsLeft(const QString& serial, int faultIndex) const; // -1: unlimited or unknown

    // World-wide options (README): crlf, accept_i, adb_banner, fastboot_devices_stream,
    // dnx_wait_ms, ping_silent_cap_ms, max_download_size, hang_max_ms, ...
    bool setOption(const QString& key, const QString& value);
    QString option(const QString& key) const;
    // How ping treats a host: "answer", "silent" or "unreachable"; rttMs >= 0 fixes the
    // round-trip time it reports.
    bool setHost(const QString& host, const QString& kind, double rttMs = -1);

    QList<Call> calls(const QString& tool = QString()) const;
    void clearCalls();

private:
    void init(const QString& dir);

    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dir;
    QByteArray m_oldState;
    bool m_hadState = false;
    QByteArray m_oldPath;
    bool m_pathChanged = false;
};
