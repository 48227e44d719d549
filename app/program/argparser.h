#pragma once

#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <getopt.h>

// The command line of brimwellcli. Cli::init hands the argument vector and its
// Options record to generateTask, which fills the record from the long-option
// table and the short options ":hz:f:l:x:c:", carries out at once the options
// that change a setting or a tool path, checks the combination and answers
//   0  go on: the console driver flashes,
//   1  the work is done (help, a setting changed): the program ends with 0,
//   any other value: an exit code of WyxErrorCode.
// The desktop program never calls it.
//
// The scanner is getopt_long: optional arguments bind only as "--opt=value", so
// "--auth" and "--status-server" take the next argument by hand when it does
// not begin with '-'. Unknown options only warn. Passwords given to "--auth"
// are never logged.
//
// Threading: main thread only, before the event loop. getopt_long keeps its
// position in process-wide variables; generateTask rewinds them at its start,
// so it may run more than once in a process (the tests do), but never from two
// threads at a time.
class ArgParser final
{
public:
    ArgParser() = delete;

    // The parsed command line; owned by Cli. Copying is member-wise.
    struct Options
    {
        Options();
        ~Options();
        Options(const Options &) = default;
        Options &operator=(const Options &) = default;

        // ERROR "flash file <flashFile> don't exists\n" and false when
        // flashFile is set and names nothing; true otherwise.
        bool isValid() const;

        QString flashFile;       // flash file, archive or hardware description; "none" for clean eMMC
        QString flashFileName;   // flash file inside an archive
        QString osSerial;
        QString socSerial;
        QString fwDnx;
        QString fwImage;
        int reboot = -1;         // 0 off, -1 automatic, other values on
        QString configuration;   // empty: the flash file's default configuration
        QString fruValue;        // null: FRU mode off; any other value (even empty): on
        int timeout = 0;         // minutes; 0 or less: no console time-out
        QMap<QString, bool> groups;
        QString user;
        QString password;        // never logged
        QString downloadUrl;
        QString uri;
        QString board;
        QString buildVariant;
        QString flashFileType;
        QStringList properties;
        QString searchOutput;
        QString buildInfoOutput;
        bool artifact : 1;
        bool auth : 1;
        bool checkAuth : 1;
        bool downloadOnly : 1;
        bool forceDownload : 1;
        bool alwaysUnzip : 1;
        bool search : 1;
        bool useLatestPublished : 1;
        bool realTimeDownload : 1;
        bool interactive : 1;
        bool statusServer : 1;
        QHostAddress statusServerAddress;
        quint16 statusServerPort = 0;
        quint16 statusServerMaxClients = 0;
        quint64 waitClientTimeout = 0;    // ms; 0: no wait for a status client
        quint64 startDownloadTimeout = 0; // ms
        quint64 downloadStuckTimeout = 0; // ms
        bool debugLog : 1;
    };

    // What the parser asks of the build repository client. Null: skipped (no
    // client exists yet in this program). Main thread only; the program object
    // fills them once it has made the client and clears them before deleting it.
    struct RepositoryLinks
    {
        // Artifactory::setDownloadHost: resolve the host, pick the matching server.
        void (*setDownloadHost)(const QString &url) = nullptr;
        // Artifactory::setUserAndEncryptedPasswordSaveEnabled.
        void (*setCredentialSavingEnabled)(bool enabled) = nullptr;
    };
    static RepositoryLinks repositoryLinks;

    // The 55 rows of the long-option table, followed by the all-zero end row.
    static constexpr int kLongOptionCount = 55;
    static const struct option long_options[kLongOptionCount + 1];
    static const char *const kShortOptions; // ":hz:f:l:x:c:"

    // Parses argv (element 0 is the program) into `options`. getopt_long may
    // reorder the vector's elements; pass a copy.
    static int generateTask(int argc, char **argv, Options &options);

    // A log level written with the C conventions for the base ("0x3", "010",
    // "5"); clamped to 0..5 with a WARNING. False when the text is no number.
    static bool setLogLevel(const char *text);

    // Does nothing; nothing calls it.
    static bool getUpdate(bool, bool, QString, Options &);
};
