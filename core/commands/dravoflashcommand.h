#pragma once

#include "core/commands/shellflashcommand.h"

class DravoDldrApi;

// Flashes a device in firmware-download mode (dnx_fw) with its firmware (IFWI)
// and optionally an OS image through the downloader Dravo, in one of two ways
// chosen when each try starts:
//  - FMConst::USE_DRAVO_EXTERNAL set: a shell try that runs the downloader's
//    program "dravoFlashTool" with nine arguments (serial or "-1", IFWI DnX,
//    IFWI, OS DnX, OS, GP flag, XXR DnX or "none", soft fuse or "none", wipe
//    flag "1"/"0"); the program is the path set for the tool id
//    "dravoDownloader", else the one beside the running program, else the
//    name looked up in PATH;
//  - otherwise: the downloader's API library (platform/downloader), up to
//    three attempts 1 s apart. A download in progress cannot be cancelled; a
//    cancel ends the pause between attempts at once and no attempt follows.
// Both report "DRAVO-<kind>[--USBSN:<serial>]--<text>" status lines, turned
// into log lines and progress on a scale of 200 (the second phase, after
// "PASS", fills the second half).
//
// Threading: as every command, const after creation; each try keeps its
// status record, API object and arguments to itself, so flash threads may run
// one object at once. The library may report lines from a thread of its own.
class DravoFlashCommand final : public ShellFlashCommand
{
public:
    // The values in the order of the legacy flash file; stored as IFWI DnX,
    // IFWI, OS DnX, OS, GP flag, XXR DnX, soft fuse, an empty or "none" XXR
    // DnX or soft fuse as "none".
    DravoFlashCommand(QString const &ifwi, QString const &ifwiDnx, QString const &os,
                      QString const &osDnx, QString const &gpFlag, QString const &xxrDnx,
                      QString const &softFuse);

    // The status record of one try: the command whose parser handles the
    // lines, the flash's device and runner, and the progress offset (100 once
    // the downloader reported "PASS").
    struct logHandlerCB
    {
        DravoFlashCommand const *command = nullptr;
        void (DravoFlashCommand::*parser)(FlashDevicePtr const &, QString const &,
                                          logHandlerCB &) const = nullptr;
        FlashDevicePtr device; // released after the runner
        QSharedPointer<FlashRunner> runner;
        quint64 progressOffset = 0;
    };

    static QString toolId() { return QStringLiteral("dravoDownloader"); }
    static QString toolName() { return QStringLiteral("Dravo Downloader"); }
    // The API library's version; "unknown" without one. Makes and releases an
    // API object of its own on every call; any thread.
    static QString toolVersion();
    // Null (after an ERROR line for an empty required value) when refused.
    static FlashCommand *createDravoCommand(FlashTypes::TargetPlatform platform,
                                            JsonObject const &json);
    static JsonObjectList getJsonEditorInterfaceTemplate();
    // The outside program the external mode runs.
    static QString outsideProgram();

    QString getDetails(FlashParameterMap const &parameters) const override;
    FlashTypes::CommandType getType() const override { return FlashTypes::CMD_IFWI; }
    JsonObject toJson() const override;
    QString getToolId() const override { return toolId(); }
    QString getToolParameters() const override;
    FlashCommandPtr clone() const override;
    JsonObjectList getJsonEditorInterface() const override;
    // 0 success, 1 failure (the command is mandatory), 3 cancelled.
    int performCommand(QSharedPointer<FlashRunner> const &runner, FlashDevicePtr const &device,
                       quint64 tryNumber, FlashParameterMap const &parameters,
                       QString &message) const override;
    // The serial ("-1" under the solo switch, or for an empty serial or one
    // holding "&" or "?") in front, the wipe flag behind, the user's GP flag
    // in place of the file's when the override is on. False without a device.
    bool deviceSpecificParameters(FlashDevicePtr const &device, QStringList &args) const override;
    // outsideProgram() in the external mode, null in library mode.
    QString getAbsoluteProgramPath(QString const &toolId) const override;
    bool isSuccess(ShellProcess *shellProcess, QString const &program,
                   QStringList const &args) const override;
    void prepareShellProcess(QSharedPointer<FlashRunner> const &runner,
                             FlashDevicePtr const &device,
                             ShellProcess *shellProcess) const override;

    // The stored values, placeholders unresolved.
    QString const &ifwiDnx() const { return getArguments().at(0); }
    QString const &ifwi() const { return getArguments().at(1); }
    QString const &osDnx() const { return getArguments().at(2); }
    QString const &os() const { return getArguments().at(3); }
    QString const &gpFlag() const { return getArguments().at(4); }
    QString const &xxrDnx() const { return getArguments().at(5); }
    QString const &softFuse() const { return getArguments().at(6); }

    // The status-line parser and the two ways lines reach it.
    void logParser(FlashDevicePtr const &device, QString const &line, logHandlerCB &record) const;
    static void logHandler(char *line, void *record);
    static void logHandlerString(QString const &line, void *record);

private:
    DravoFlashCommand(DravoFlashCommand const &other) = default;

    int performCommandInternal(QSharedPointer<FlashRunner> const &runner,
                               FlashDevicePtr const &device, quint64 tryNumber,
                               FlashParameterMap const &parameters, QString &message) const;
    bool downloadFwOs(FlashDevicePtr const &device, DravoDldrApi *api, QStringList const &runArgs,
                      QString &error) const;
};
