#pragma once

#include "app/program/argparser.h"
#include "app/downloads/downloadmanager.h"
#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QTimer>

#include <atomic>

class FlashConfiguration;
class FlashFileManager;
class FlashManager;
class QProcess;
class StatusServer;

using FlashConfigurationPtr = QSharedPointer<FlashConfiguration>;

// Drives one run of brimwellcli: reads the command line (ArgParser), starts the
// console's status server when asked, opens the local flash file or archive,
// picks the configuration and its groups, starts exactly one flash on the
// device that matches the options (or on the blank-phone device), and ends the
// run by emitting finished() with the program's exit code.
//
// The program object creates it in console mode and calls init() before the
// device scan starts and start() once it runs; both answer 0 (go on), 1 (the
// work is done: exit code 0) or an exit code. finished() is emitted at most
// once per run: by the end of the flash, by the console time-out, or when a
// device is ready without a configuration.
//
// Ownership: Cli owns the engine it is given (and deletes it: destroy Cli on
// the thread that created the engine, after the engine thread has ended), its
// status server and its two reboot processes.
//
// Threading: everything runs on the main thread. The engine lives on its own
// thread; its signals arrive queued, and its operations are called directly.
// The blank-phone road blocks the main thread while it waits for two device
// scans and for each reboot command (at most FMConst::REBOOT_TIME_OUT).
//
// Test hook: the environment variable BRIMWELL_CLI_MINUTE_MS, read by init()
// only, sets the length in milliseconds of one minute of "--timeout" (default
// 60000), so that tests can see the time-out end a run; BRIMWELL_CLI_ENUM_TIMEOUT_S,
// also read by init() only, sets how many seconds a flash waits for its device
// to show up in the start state (default 180), so that tests can see that wait
// fail.
class Cli final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Cli)

public:
    Cli(QObject *parent, FlashManager *flashManager);
    ~Cli() override;

    int init();
    int start();

    const ArgParser::Options &getOptions() const { return m_options; }
    // For callers (and tests) that parsed the command line themselves.
    void setOptions(const ArgParser::Options &options) { m_options = options; }

    // The repository road (cli_artifactory.cpp): authenticates with the build
    // repository client, downloads the build named by "--uri" or found by the
    // "--property" search, and leaves flashFile, flashFileName and
    // configuration pointing at the local flash file. 0 when the flash file is
    // local now (or the authentication check alone was asked for and passed),
    // else an error number. Main thread; blocks it during the requests.
    int initArtifactory();

    // The application's arguments as a null-terminated vector of local 8-bit
    // copies, which live until the process ends (or the next call). False when
    // memory runs out.
    static bool regenerateArg(int &argc, char **&argv);

    // The build information file (JSON) at options.buildInfoOutput; false
    // without a configuration, without a path, or when the file cannot be
    // written.
    static bool generateBuildInfoFile(FlashConfigurationPtr configuration,
                                      ArgParser::Options &options);

    // The exit code of a flash that ended with `status` in a command of `type`.
    static int exitCodeOf(FlashTypes::FlashStatus status, FlashTypes::CommandType type);

    // The length of one "--timeout" minute in milliseconds: 60000, or the value
    // of BRIMWELL_CLI_MINUTE_MS when that is a positive number.
    static qint64 minuteMs();

    // Whether `device` is the phone the user named with `requested` (an
    // Android serial). A phone over Ethernet carries its address as serial,
    // "ADDRESS:5555" in Android and "ADDRESS" in fastboot, so for it the two
    // forms name the same phone and one value follows it through a reboot.
    static bool isRequestedSerial(const FlashDevicePtr &device, const QString &requested);

    // What the parser of a flash file named ".json" or ".xml" says is wrong
    // with it, as "<line> : <message>"; empty when it parses (or is neither,
    // or cannot be read).
    static QString flashFileSyntaxError(const QString &path);
    // Logs that text at ERROR, naming the file, when there is one.
    static void logFlashFileSyntaxError(const QString &path);

signals:
    // The run is over; `code` is the program's exit code. Emitted once.
    void finished(int code);
    void startFlash(const FlashDevicePtr &device);

public slots:
    void do_startFlash(const FlashDevicePtr &device);
    // The artifact download manager's progress, connected queued by
    // initArtifactory().
    void onDownloadProgress(quint64 received, quint64 total, quint64 finished, quint64 count);
    // The repository client's request for other credentials, connected
    // directly: runs on the download's thread and reads the console there.
    void onAuthentificationFailed(DownloadItemPtr item, QString *user, QString *password,
                                  bool *cancel);
    void flashFinished(FlashDevicePtr device, FlashTypes::FlashStatus status,
                       FlashTypes::CommandType type);
    // The engine's information line of a flash: the reason of a flash that
    // fails before its commands is told only there.
    void flashInfoChanged(const FlashDevicePtr &device, const QString &text);

private slots:
    void do_startFlashOfConnectedDevices();
    void doAdbRebootProcessFinished(int code);
    void doFastbootRebootProcessFinished(int code);
    void do_cliTimeout();
    void onTimeoutTimer();

private:
    int startCleanEmmc();
    int startLocal();
    int openFlashFile();
    void selectConfiguration();
    int commonTail();
    // The reboot commands of the blank-phone road; false when a flash has
    // been started meanwhile.
    bool rebootBeforeBlankPhoneFlash();
    void runAdbReboot(const QStringList &arguments);
    void runFastbootReboot(const QStringList &arguments);
    void releaseFlashFile();
    // Logs once per device that it is not the one the serial option names.
    void passOver(const FlashDevicePtr &device, const QString &kind, const QString &serial,
                  const QString &option, const QString &requested);
    // Emits finished(code) unless the run has ended already.
    void finish(int code);

    FlashManager *m_flashManager = nullptr;
    QSharedPointer<FlashFileManager> m_flashFile;
    FlashConfigurationPtr m_configuration;
    ArgParser::Options m_options;
    bool m_flashStarted = false;
    QProcess *m_adbRebootProcess = nullptr;
    QProcess *m_fastbootRebootProcess = nullptr;
    // Re-armed in steps until m_timeoutDeadline: a QTimer interval is an int
    // of milliseconds, and a console time-out may be longer.
    QTimer m_timeoutTimer;
    QDeadlineTimer m_timeoutDeadline;
    quint64 m_lastProgressBytes = 0;
    StatusServer *m_statusServer = nullptr;
    // Password prompts of the run; the repository road counts them on the
    // main thread and on download threads.
    std::atomic<int> m_authPromptCount{0};
    bool m_finished = false;
    // Where the archive given by flashFile was extracted.
    QString m_extractionFolder;
    // The engine's last information line of the run's flash, printed when it
    // fails.
    QString m_lastFlashInfo;
    // Devices already reported as not the requested one ("port serial").
    QSet<QString> m_passedOver;
};
