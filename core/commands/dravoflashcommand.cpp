/*
 * Runs the Dravo firmware download for one device, through the downloader library in this process
 * or through an outside program, as FMConst::USE_DRAVO_EXTERNAL decides. Both ways share an
 * argument list whose positions carry the meaning: the constructor lays down seven entries, then
 * deviceSpecificParameters puts the serial before them and the wipe switch after them. The library
 * path reads the list by index and repeats failed downloads itself, while the outside path leaves
 * the try to ShellFlashCommand and joins in through the hooks. Status lines from both end in
 * logParser, whose record must live until the reporting stops.
 */
#include "core/commands/dravoflashcommand.h"

#include "core/commands/shellprocess.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "platform/downloader/dravodownloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegExp>
#include <QThread>

#include <memory>

namespace {

// Serves both as the tool name given to the base class and as the file name outsideProgram looks
// for beside the application.
const QString kProgramName = QStringLiteral("dravoFlashTool");
const QString kDescription = QStringLiteral("Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***");
// Goes to the base class; performCommandInternal does not consult it, so it sets no limit on a
// download made through the library.
constexpr quint64 kTimeoutMs = 180000;
// Counts downloads, not repeats: the first one and at most two more.
constexpr int kMaxAttempts = 3;
constexpr quint64 kRetryPauseMs = 1000;
// Fills the place of an absent optional file, so that the entries behind it keep their positions
// in the argument list.
const QString kNone = QStringLiteral("none");

// "DRAVO-PROGRESS--USBSN:AB12--75": kind, optional serial, text. Qt 4's greedy
// matching decides where the kind ends (the last "--" that leaves a match), so
// the toolkit's compatible engine reads it.
const QString kStatusPattern =
    QStringLiteral("^DRAVO-((?:[A-Z0-9a-z]|-)+)(?:--USBSN:([A-Z0-9a-z]*))?--(.*)");

// Progress runs on a bar of 200: the first phase counts 0 to 100, the second
// (after "PASS") 100 more. A downloader that reports beyond the bar, or a
// number so large that adding the offset would wrap, fills the bar and no more.
constexpr quint64 kProgressScale = 200;

// With offset 100, a report of 40 gives 140 and one of 150 gives 200. The offset is tested first
// because 200 - offset is unsigned and would wrap for a larger offset.
quint64 progressOnBar(quint64 reported, quint64 offset)
{
    if (offset >= kProgressScale || reported > kProgressScale - offset)
        return kProgressScale;
    return reported + offset;
}

MessageHandler *logHub()
{
    return MessageHandler::instance();
}

// The comparison is exact, so "None" counts as a file name.
bool isUnset(QString const &value)
{
    return value.isEmpty() || value == kNone;
}

QString noneIfUnset(QString const &value)
{
    return isUnset(value) ? kNone : value;
}

QString quoted(QString const &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Returns null in the factory's own type, so that a check can log its reason and leave in one
// statement.
FlashCommand *refused(const char *message)
{
    logHub()->logMessage(LOGLEVEL::ERROR, QString::fromLatin1(message));
    return nullptr;
}

JsonObject formField(std::initializer_list<std::pair<const char *, QString>> fields)
{
    JsonObject field;
    for (const auto &entry : fields)
        field.setValue(QString::fromLatin1(entry.first), entry.second);
    return field;
}

// Reads the serial's place, so the list must have been through deviceSpecificParameters; at(0)
// needs a list that is not empty.
bool soloInterface(QStringList const &runArgs)
{
    return runArgs.at(0) == QLatin1String("-1") || FMConst::USE_DRAVO_SOLO;
}

// Owns a try's status record in outside program mode: a child of the try's
// ShellProcess, so the record goes with it when the try ends without a
// judgement (time-out, cancel); isSuccess releases it earlier.
class RecordHolder final : public QObject
{
public:
    RecordHolder(QObject *parent, std::unique_ptr<DravoFlashCommand::logHandlerCB> record)
        : QObject(parent)
        , m_record(std::move(record))
    {}
    // Lends the address only. It is the callback's client data and also the key by which isSuccess
    // finds this holder again.
    DravoFlashCommand::logHandlerCB *record() const { return m_record.get(); }

private:
    std::unique_ptr<DravoFlashCommand::logHandlerCB> m_record;
};

} // namespace

// The parameters and the stored list differ in order: the list puts each DnX file before its main
// file (ifwiDnx, ifwi, osDnx, os). The code that reads the list by index depends on this order, so
// a new entry in the middle would shift every later one.
DravoFlashCommand::DravoFlashCommand(QString const &ifwi, QString const &ifwiDnx, QString const &os,
                                     QString const &osDnx, QString const &gpFlag,
                                     QString const &xxrDnx, QString const &softFuse)
    : ShellFlashCommand(
          kProgramName,
          QStringList{ifwiDnx, ifwi, osDnx, os, gpFlag, noneIfUnset(xxrDnx), noneIfUnset(softFuse)},
          kTimeoutMs, 1, kDescription, true, false)
{}

// --- Entries and forms -------------------------------------------------------------------

FlashCommand *DravoFlashCommand::createDravoCommand(FlashTypes::TargetPlatform,
                                                    JsonObject const &json)
{
    QString ifwi;
    QString ifwiDnx;
    QString os;
    QString osDnx;
    QString gpFlag;
    QString xxrDnx;
    QString softFuse;
    // A mandatory entry needs result 0 and a text that is not empty; otherwise no command is made.
    if (json.getString(QStringLiteral("ifwi"), ifwi) != 0)
        return nullptr;
    if (ifwi.isEmpty())
        return refused("Empty IFWI value, the IFWI is mandatory for Dravo command");
    if (json.getString(QStringLiteral("ifwi_dnx"), ifwiDnx) != 0)
        return nullptr;
    if (ifwiDnx.isEmpty())
        return refused("Empty IFWI DnX value, the IFWI DnX is mandatory for Dravo command");
    // For an optional entry only result 1 refuses the command. Other results are let through, and
    // an empty xxr_dnx or soft_fuse becomes "none" in the constructor.
    if (json.getString(QStringLiteral("os"), os) == 1)
        return nullptr;
    if (json.getString(QStringLiteral("os_dnx"), osDnx) == 1)
        return nullptr;
    if (json.getString(QStringLiteral("gpflag"), gpFlag) != 0)
        return nullptr;
    if (gpFlag.isEmpty())
        return refused("Empty gpflag value, the gpflag is mandatory for Dravo command");
    if (json.getString(QStringLiteral("xxr_dnx"), xxrDnx) == 1)
        return nullptr;
    if (json.getString(QStringLiteral("soft_fuse"), softFuse) == 1)
        return nullptr;
    return new DravoFlashCommand(ifwi, ifwiDnx, os, osDnx, gpFlag, xxrDnx, softFuse);
}

JsonObject DravoFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(QStringLiteral("ifwi"), ifwi());
    json.setValue(QStringLiteral("ifwi_dnx"), ifwiDnx());
    json.setValue(QStringLiteral("os"), os());
    json.setValue(QStringLiteral("os_dnx"), osDnx());
    json.setValue(QStringLiteral("gpflag"), gpFlag());
    // Left out when unset, so that the placeholder "none" is not written as if it were a file. The
    // os entries have no placeholder and are written even when empty.
    if (!isUnset(xxrDnx()))
        json.setValue(QStringLiteral("xxr_dnx"), xxrDnx());
    if (!isUnset(softFuse()))
        json.setValue(QStringLiteral("soft_fuse"), softFuse());
    return json;
}

JsonObjectList DravoFlashCommand::getJsonEditorInterfaceTemplate()
{
    const QString text = QStringLiteral("text");
    const QString yes = QStringLiteral("true");
    const QString no = QStringLiteral("false");
    // The ids are the keys that createDravoCommand reads, toJson writes and getJsonEditorInterface
    // matches, so a renamed id must change in all of them.
    return JsonObjectList{
        formField({{"id", QStringLiteral("tool")},
                   {"type", QStringLiteral("hidden")},
                   {"value", toolId()}}),
        formField({{"id", QStringLiteral("ifwi")},
                   {"label", QStringLiteral("IFWI")},
                   {"type", text},
                   {"value", QLatin1String("")},
                   {"required", yes}}),
        formField({{"id", QStringLiteral("ifwi_dnx")},
                   {"label", QStringLiteral("IFWI DnX")},
                   {"type", text},
                   {"value", QLatin1String("")},
                   {"required", yes}}),
        formField({{"id", QStringLiteral("os")},
                   {"label", QStringLiteral("OS")},
                   {"type", text},
                   {"value", QLatin1String("")},
                   {"required", no}}),
        formField({{"id", QStringLiteral("os_dnx")},
                   {"label", QStringLiteral("OS DnX")},
                   {"type", text},
                   {"value", QLatin1String("")},
                   {"required", no}}),
        formField({{"id", QStringLiteral("xxr_dnx")},
                   {"label", QStringLiteral("XXR DnX")},
                   {"type", text},
                   {"value", QLatin1String("")},
                   {"required", no}}),
        formField({{"id", QStringLiteral("soft_fuse")},
                   {"label", QStringLiteral("Soft fuse")},
                   {"type", text},
                   {"value", QLatin1String("")},
                   {"required", no}}),
        formField({{"id", QStringLiteral("gpflag")},
                   {"label", QStringLiteral("GP Flag")},
                   {"type", text},
                   {"value", FMConst::USER_GP_FLAG.get()},
                   {"required", yes}}),
    };
}

JsonObjectList DravoFlashCommand::getJsonEditorInterface() const
{
    JsonObjectList form = getJsonEditorInterfaceTemplate();
    for (JsonObject &field : form) {
        QString id;
        if (field.getString(QStringLiteral("id"), id) != 0)
            continue;
        const QString value = QStringLiteral("value");
        // Fields are matched by id, so their order in the template is free. An unset xxr_dnx or
        // soft_fuse keeps the template's empty value instead of showing "none".
        if (id == QLatin1String("ifwi"))
            field.setValue(value, ifwi());
        else if (id == QLatin1String("ifwi_dnx"))
            field.setValue(value, ifwiDnx());
        else if (id == QLatin1String("os"))
            field.setValue(value, os());
        else if (id == QLatin1String("os_dnx"))
            field.setValue(value, osDnx());
        else if (id == QLatin1String("gpflag"))
            field.setValue(value, gpFlag());
        else if (id == QLatin1String("xxr_dnx") && !isUnset(xxrDnx()))
            field.setValue(value, xxrDnx());
        else if (id == QLatin1String("soft_fuse") && !isUnset(softFuse()))
            field.setValue(value, softFuse());
    }
    return form;
}

FlashCommandPtr DravoFlashCommand::clone() const
{
    return FlashCommandPtr(new DravoFlashCommand(*this));
}

// --- Texts --------------------------------------------------------------------------------

QString DravoFlashCommand::getToolParameters() const
{
    // Shows the entries as stored, without replacing parameters as getDetails does.
    QStringList items;
    items << QStringLiteral("IFWI: ") + quoted(ifwi())
          << QStringLiteral("IFWI DNX: ") + quoted(ifwiDnx());
    if (!isUnset(osDnx()))
        items << QStringLiteral("OS DNX: ") + quoted(osDnx());
    if (!isUnset(os()))
        items << QStringLiteral("OS: ") + quoted(os());
    items << QStringLiteral("GPFlag: ") + quoted(gpFlag());
    if (!isUnset(xxrDnx()))
        items << QStringLiteral("XXR DNX: ") + quoted(xxrDnx());
    if (!isUnset(softFuse()))
        items << QStringLiteral("Soft fuse: ") + quoted(softFuse());
    return items.join(QStringLiteral(" ; "));
}

QString DravoFlashCommand::getDetails(FlashParameterMap const &parameters) const
{
    const QString indent = QStringLiteral("\n        ");
    auto resolved = [&parameters](QString const &value) {
        return replaceParameters(value, parameters, QSharedPointer<FlashRunner>());
    };
    QString text = QStringLiteral("Dravo Downloader:");
    text += indent + QStringLiteral("IFWI: ") + resolved(ifwi());
    text += indent + QStringLiteral("IFWI DnX: ") + resolved(ifwiDnx());
    const std::pair<const char *, QString> optional[] = {
        {"OS: ", resolved(os())},
        {"OS DnX: ", resolved(osDnx())},
        {"XXR DnX: ", resolved(xxrDnx())},
        {"Soft Fuse: ", resolved(softFuse())},
    };
    // The test is made on the resolved text, so an optional line also drops out when its parameter
    // resolves to nothing or to "none".
    for (const auto &line : optional) {
        if (!isUnset(line.second))
            text += indent + QLatin1String(line.first) + line.second;
    }
    // Mirrors the override in deviceSpecificParameters: with the setting on, the run uses the
    // user's flag, and the flag from the file is shown for comparison only.
    if (FMConst::FORCE_GP_FLAG) {
        const QString userFlag = FMConst::USER_GP_FLAG.get();
        text += indent + QStringLiteral("GP Flag settings (will be used): ") + userFlag;
        text += indent + QStringLiteral("GP Flag file (for information): ") + resolved(gpFlag());
        logHub()->logMessage(LOGLEVEL::WARNING,
                             QStringLiteral("GP Flag override option is activated in settings, "
                                            "the value ") +
                                 userFlag + QStringLiteral(" will be used"));
    } else {
        text += indent + QStringLiteral("GP Flag: ") + resolved(gpFlag());
    }
    return text;
}

// --- Hooks of the shell try --------------------------------------------------------------

QString DravoFlashCommand::outsideProgram()
{
    // The configured tool wins, then an executable beside the application, and last the bare name
    // without a folder.
    const QString configured = FMConst::getTool(toolId());
    if (!configured.isEmpty())
        return configured;
    // applicationDirPath() needs an application object, so without one this place is skipped.
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(kProgramName));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    return kProgramName;
}

QString DravoFlashCommand::getAbsoluteProgramPath(QString const &) const
{
    // The given tool name is ignored; library mode yields an empty path.
    return FMConst::USE_DRAVO_EXTERNAL ? outsideProgram() : QString();
}

bool DravoFlashCommand::deviceSpecificParameters(FlashDevicePtr const &device,
                                                 QStringList &args) const
{
    if (!device)
        return false;
    QString serial = device->getSocSerial();
    if (FMConst::USE_DRAVO_SOLO || serial.isEmpty() || serial.contains(QLatin1Char('&')) ||
        serial.contains(QLatin1Char('?')))
        serial = QStringLiteral("-1");
    // From here on the places are: serial 0, IFWI DnX 1, IFWI 2, OS DnX 3, OS 4, GP flag 5, XXR
    // DnX 6, soft fuse 7, and the wipe switch 8.
    args.prepend(serial);
    args.append(FMConst::DRAVO_WIPE_IFWI ? QStringLiteral("1") : QStringLiteral("0"));
    // Place 5 is the GP flag only once the serial is in front, so this must come after the
    // prepend. The size test keeps the index in range for a shorter list.
    if (FMConst::FORCE_GP_FLAG && args.size() > 5) {
        const QString userFlag = FMConst::USER_GP_FLAG.get();
        if (args.at(5) != userFlag)
            args[5] = userFlag;
    }
    return true;
}

void DravoFlashCommand::prepareShellProcess(QSharedPointer<FlashRunner> const &runner,
                                            FlashDevicePtr const &device,
                                            ShellProcess *shellProcess) const
{
    // The record keeps a plain pointer to this command, so the command must outlive the process
    // that reports through it.
    auto record = std::make_unique<logHandlerCB>();
    record->command = this;
    record->parser = &DravoFlashCommand::logParser;
    record->device = device;
    record->runner = runner;
    auto *holder = new RecordHolder(shellProcess, std::move(record));
    // The callback gets the bare address while the holder keeps ownership, so nobody else may free
    // the record.
    shellProcess->registerLogCallback(&DravoFlashCommand::logHandlerString, holder->record());
}

bool DravoFlashCommand::isSuccess(ShellProcess *shellProcess, QString const &program,
                                  QStringList const &args) const
{
    if (shellProcess) {
        // The address is fetched before the callback is unregistered, and the callback goes before
        // the record is freed; in another order a late line could reach a deleted record.
        void *record = shellProcess->getLogClientData();
        shellProcess->unregisterLogCallback();
        for (RecordHolder *holder :
             shellProcess->findChildren<RecordHolder *>(QString(), Qt::FindDirectChildrenOnly)) {
            // Deleting the holder takes it out of its parent's children, which does not disturb
            // the loop: findChildren returned a list of its own.
            if (holder->record() == record)
                delete holder;
        }
    }
    return ShellFlashCommand::isSuccess(shellProcess, program, args);
}

// --- Runs -----------------------------------------------------------------------------------

int DravoFlashCommand::performCommand(QSharedPointer<FlashRunner> const &runner,
                                      FlashDevicePtr const &device, quint64 tryNumber,
                                      FlashParameterMap const &parameters, QString &message) const
{
    // The setting is read again for each try, so a change takes effect with the next one.
    if (FMConst::USE_DRAVO_EXTERNAL)
        return ShellFlashCommand::performCommand(runner, device, tryNumber, parameters, message);
    return performCommandInternal(runner, device, tryNumber, parameters, message);
}

int DravoFlashCommand::performCommandInternal(QSharedPointer<FlashRunner> const &runner,
                                              FlashDevicePtr const &device, quint64 tryNumber,
                                              FlashParameterMap const &parameters,
                                              QString &message) const
{
    // A command that is not mandatory reports its failure with a result of its own,
    // RESULT_FAILURE_CONTINUE.
    const int fail = isMandatory() ? RESULT_FAILURE : RESULT_FAILURE_CONTINUE;
    // Repeats are made further down, inside the one permitted try. Accepting three tries here
    // would allow up to nine downloads.
    if (tryNumber != 1) {
        message = QStringLiteral("Invalid retry number (") + QString::number(tryNumber) +
                  QLatin1Char(')');
        return fail;
    }

    QStringList runArgs;
    // Parameters are replaced before the device's values go in, so the serial and a forced GP flag
    // are used exactly as they are.
    for (const QString &argument : getArguments())
        runArgs.append(replaceParameters(device, argument, parameters, runner));
    if (!deviceSpecificParameters(device, runArgs)) {
        message = QStringLiteral("Invalid device connection");
        return fail;
    }
    // The fixed indexes from here on rest on the constructor's seven arguments plus the serial in
    // front.
    logHub()->logMessage(LOGLEVEL::DEBUG, device,
                         QStringLiteral("Flash ifwi with GPFlag ") + runArgs.at(5));

    // The record is declared first so that it outlives the API object: the
    // library may report lines until the object is released.
    logHandlerCB record;
    record.command = this;
    record.parser = &DravoFlashCommand::logParser;
    record.device = device;
    record.runner = runner;

    QString unavailable;
    // Null means the library cannot be used. The detailed reason goes to the debug log only, while
    // the caller's message stays general.
    DravoDownloader::ApiPtr api = DravoDownloader::alloc(&unavailable);
    if (!api) {
        logHub()->logMessage(LOGLEVEL::DEBUG, device, unavailable);
        message = QStringLiteral("Failed to allocate Dravo downloader");
        return fail;
    }
    api->setFirstOption(40);
    api->setSecondOption(1);
    // Set before the first download so that its lines are reported from the start. The library
    // holds the address of a local variable, which is valid only until this method returns.
    api->setStatusCallback(&DravoFlashCommand::logHandler, &record);

    // Taken from the setting; the "1" or "0" at the end of runArgs is not read on this path.
    const bool wipe = FMConst::DRAVO_WIPE_IFWI;
    api->setWipeIfwi(wipe);
    logHub()->logMessage(LOGLEVEL::INFO, device,
                         wipe ? QStringLiteral("Enabling Dravo wipe out ifwi option")
                              : QStringLiteral("Disabling Dravo wipe out ifwi option"));
    // Place 6 holds the xxr_dnx entry, which the library calls Misc DnX. When unset, the option is
    // switched off explicitly instead of passing "none" as a path.
    const QString miscDnx = runArgs.at(6);
    if (isUnset(miscDnx)) {
        logHub()->logMessage(LOGLEVEL::INFO, device, QStringLiteral("Disabling Dravo Misc DnX"));
        api->setMiscDnx(false, "");
    } else {
        logHub()->logMessage(LOGLEVEL::INFO, device,
                             QStringLiteral("Enabling Dravo Misc DnX ") + miscDnx);
        const QByteArray path = miscDnx.toLocal8Bit();
        api->setMiscDnx(true, path.constData());
    }

    bool ok = downloadFwOs(device, api.get(), runArgs, message);
    bool cancelled = false;
    // One download has already run, so attempts starts at 1: if all fail, the loop runs for 1 and
    // 2 and ends at 3, after three downloads in total.
    for (int attempts = 1; !ok && attempts < kMaxAttempts; ++attempts) {
        logHub()->logMessage(LOGLEVEL::WARNING, device,
                             soloInterface(runArgs)
                                 ? QStringLiteral("Retry IFW Flashing")
                                 : QStringLiteral("Retry IFW Flashing - Serial: ") + runArgs.at(0));
        // A running download cannot be stopped, but no new one starts for a
        // flash the user has cancelled.
        if (runner) {
            // A result other than 0 counts as a cancel and ends the repeats, so the outcome below
            // is RESULT_CANCELLED instead of a failure.
            if (runner->sleep(kRetryPauseMs) != 0) {
                cancelled = true;
                break;
            }
        } else {
            // Without a runner nothing can cancel the pause, so the thread simply sleeps through
            // it.
            QThread::msleep(kRetryPauseMs);
        }
        ok = downloadFwOs(device, api.get(), runArgs, message);
    }
    // Releases the library before the result is returned, while the record it reports into still
    // exists.
    api.reset();

    if (ok)
        return RESULT_SUCCESS;
    return cancelled ? RESULT_CANCELLED : fail;
}

bool DravoFlashCommand::downloadFwOs(FlashDevicePtr const &device, DravoDldrApi *api,
                                     QStringList const &runArgs, QString &error) const
{
    // Cleared when unset, so that the library gets an empty text and not the placeholder "none" as
    // a file name.
    QString softFuse = runArgs.at(7);
    if (isUnset(softFuse)) {
        logHub()->logMessage(LOGLEVEL::INFO, device, QStringLiteral("Dravo Soft Fuse not set"));
        softFuse.clear();
    } else {
        logHub()->logMessage(LOGLEVEL::INFO, device,
                             QStringLiteral("Dravo Soft Fuse (file: ") + softFuse +
                                 QLatin1Char(')'));
    }

    // Each converted text needs a variable of its own: constData() points into it, and the pointer
    // must stay valid throughout the download call.
    const QByteArray ifwiDnx = runArgs.at(1).toLocal8Bit();
    const QByteArray ifwi = runArgs.at(2).toLocal8Bit();
    const QByteArray osDnx = runArgs.at(3).toLocal8Bit();
    const QByteArray os = runArgs.at(4).toLocal8Bit();
    const QByteArray gpFlag = runArgs.at(5).toLocal8Bit();
    const QByteArray fuse = softFuse.toLocal8Bit();
    bool ok = false;
    // The solo call takes no serial, whereas the multi-target call names its device by the one in
    // place 0.
    if (soloInterface(runArgs)) {
        logHub()->logMessage(LOGLEVEL::INFO, device,
                             QStringLiteral("Using Dravo Solo interface (new API)"));
        ok = api->downloadSolo(ifwiDnx.constData(), ifwi.constData(), osDnx.constData(),
                               os.constData(), gpFlag.constData(), fuse.constData());
    } else {
        logHub()->logMessage(LOGLEVEL::INFO, device,
                             QStringLiteral("Using Dravo MT interface (new API)"));
        const QByteArray serial = runArgs.at(0).toLocal8Bit();
        ok = api->downloadMultiTarget(ifwiDnx.constData(), ifwi.constData(), osDnx.constData(),
                                      os.constData(), gpFlag.constData(), serial.constData(),
                                      fuse.constData());
    }
    if (!ok) {
        // The error is fetched right after the failed call. Each failure overwrites the text, so
        // after three failed downloads the message describes the third.
        DravoDldrError record{};
        api->getLastError(&record);
        error = QStringLiteral("Dravo API exited with error code ") + QString::number(record.code) +
                QStringLiteral(" (") + DravoDownloader::errorText(record) + QLatin1Char(')');
    }
    return ok;
}

QString DravoFlashCommand::toolVersion()
{
    DravoDownloader::ApiPtr api = DravoDownloader::alloc();
    if (!api)
        return QStringLiteral("unknown");
    // Held as a std::string, so that the text remains after the API object is released.
    const std::string version = api->getVersion();
    api.reset();
    return QString::fromLatin1(version.c_str());
}

// --- Status lines -----------------------------------------------------------------------

void DravoFlashCommand::logHandler(char *line, void *record)
{
    if (!line || !record)
        return;
    // The library knows only a plain function and an untyped pointer; the record brings back the
    // command, the parser and the device that the line belongs to.
    auto *cb = static_cast<logHandlerCB *>(record);
    (cb->command->*(cb->parser))(cb->device, QString::fromLatin1(line), *cb);
}

void DravoFlashCommand::logHandlerString(QString const &line, void *record)
{
    if (!record)
        return;
    // The counterpart of logHandler for lines of the outside program, which arrive as a QString
    // and need no conversion.
    auto *cb = static_cast<logHandlerCB *>(record);
    (cb->command->*(cb->parser))(cb->device, line, *cb);
}

void DravoFlashCommand::logParser(FlashDevicePtr const &device, QString const &line,
                                  logHandlerCB &record) const
{
    const QString s = line.trimmed();
    if (s.isEmpty())
        return;
    // One expression object per line: the library may report from several
    // threads (one per device), and an expression keeps its captures.
    QRegExp status(kStatusPattern, Qt::CaseInsensitive, QRegExp::RegExp2);
    // The pattern is anchored, so a match starts at 0 and anything else gives -1. Such a line is
    // no status report and is logged as it stands.
    if (status.indexIn(s) != 0) {
        logHub()->logMessage(LOGLEVEL::INFO, device, s);
        return;
    }
    // "DRAVO-PROGRESS--USBSN:AB12--75" gives kind "PROGRESS" and text "75". The serial in the
    // second capture is not used, as the device comes from the record.
    const QString kind = status.cap(1);
    const QString text = status.cap(3).trimmed();

    // The pattern ignores case but these comparisons do not, so a kind written "log" ends in the
    // last branch.
    if (kind == QLatin1String("LOG")) {
        logHub()->logMessage(LOGLEVEL::DEBUG, device, s);
    } else if (kind == QLatin1String("PROGRESS")) {
        logHub()->logMessage(LOGLEVEL::DEBUG, device, s);
        bool number = false;
        // The whole text must be a number: "75" moves the bar, "75%" is only logged.
        const quint64 progress = text.toULongLong(&number, 10);
        if (number && record.runner) {
            record.runner->setCommandProgression(progressOnBar(progress, record.progressOffset),
                                                 kProgressScale);
            record.runner->setProgressionInfo(getDescription());
        }
    } else if (kind == QLatin1String("STATUS")) {
        // Only the exact success text is logged as information; any other code or wording becomes
        // a warning.
        if (text.startsWith(QLatin1String("Error Code:"))) {
            logHub()->logMessage(text == QLatin1String("Error Code: 0 - Success")
                                     ? LOGLEVEL::INFO
                                     : LOGLEVEL::WARNING,
                                 device, s);
        } else if (text == QLatin1String("PASS")) {
            // Only the first PASS starts the second phase. A repeated one would otherwise pull the
            // bar back to 100, for instance from 140. The offset changes even without a runner,
            // since it belongs to the record.
            if (record.progressOffset != 100) {
                record.progressOffset = 100;
                if (record.runner)
                    record.runner->setCommandProgression(100, kProgressScale);
            }
        } else {
            logHub()->logMessage(LOGLEVEL::INFO, device, s);
        }
    } else {
        // Any other kind is a debug line, unless the line contains "BATI" in capitals, which
        // raises it to a warning.
        logHub()->logMessage(
            s.contains(QLatin1String("BATI")) ? LOGLEVEL::WARNING : LOGLEVEL::DEBUG, device, s);
    }
}
