/*
 * Runs an external tool as one step of a flash, and converts that step between its JSON entry, its
 * editor form and its log texts. createShellCommand checks an entry through readEntry and builds
 * the command; toJson and the form functions hand the same values back. Arguments are stored with
 * their placeholders and are resolved anew for each log text and each try. performCommand resolves
 * them, lets the hooks adjust the list and the process, runs the tool through the runner, and maps
 * the outcome to success, retry, cancel or failure. Overridden hooks must fit the points at which
 * these functions call them.
 */
#include "core/commands/shellflashcommand.h"

#include "core/commands/devicewaiter.h"
#include "core/commands/shellprocess.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"
#include "json/jsonfields.h"

#include <QCoreApplication>
#include <QProcess>
#include <QVarLengthArray>

#include <algorithm>
#include <memory>

namespace {

// Used here only for text that people read; the runner gets the arguments as a list, so no quoting
// is needed to keep blanks together.
QString quoted(QString const &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Always answers false, so readEntry can return it directly. createShellCommand returns a pointer
// and therefore follows it with its own null return.
bool refuse(const char *message)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, QString::fromLatin1(message));
    return false;
}

JsonObject formField(std::initializer_list<std::pair<const char *, QVariant>> fields)
{
    JsonObject field;
    for (const auto &entry : fields)
        field.setValue(QString::fromLatin1(entry.first), entry.second);
    return field;
}

// A failed try reports at most this many lines of the tool's own output, each
// cut to this many characters: the output is the tool's (or the phone's) and
// may be anything.
constexpr qsizetype kMaxFailureLines = 3;
// Counted in UTF-16 units and without the "..." that is added after a cut, so a reported line can
// reach 203 units.
constexpr qsizetype kMaxFailureLineLength = 200;

// Finds the words anywhere in the line and in any case, so both "FAILED (remote: ...)" and
// "fastboot: error: ..." count.
bool namesFailure(QByteArrayView line)
{
    const QByteArray lower = line.toByteArray().toLower();
    return lower.contains("failed") || lower.contains("error");
}

// One line as the log shows it: control characters, format characters and
// runs of padding become single blanks, and an overlong line is cut. Format
// characters (bidirectional overrides and isolates, marks, zero-width ones)
// would let a tool's output show reversed or hide text in the log.
QString readableLine(QByteArrayView line)
{
    const QString decoded = QString::fromLocal8Bit(line);
    QString text;
    text.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        // A character outside the basic plane takes two units, and only the joined code point has
        // the right category. The tag characters from U+E0020 on, for example, are format
        // characters, but their halves looked at singly are just surrogates and would slip
        // through.
        char32_t code = decoded.at(i).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(code) && i + 1 < decoded.size() &&
            decoded.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(decoded.at(i), decoded.at(i + 1));
            width = 2;
        }
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            text += QLatin1Char(' ');
        else
            text += QStringView(decoded).mid(i, width);
        // Together with the loop's own step this passes over both halves of a pair.
        i += width - 1;
    }
    // Must come after the replacement above, so that the new blanks merge with their neighbours,
    // and before the length check, so that padding does not use up the limit.
    text = text.simplified();
    if (text.size() > kMaxFailureLineLength) {
        qsizetype cut = kMaxFailureLineLength;
        // If unit 199 is the first half of a pair, its second half would fall behind the cut; the
        // text then ends at 199 units rather than with half a character.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + QStringLiteral("...");
    }
    return text;
}

// Ends a try's process: the output side lets go first, then a program that
// is still running (after a time-out) is killed and reaped, so no program
// outlives its try.
void endProcess(std::unique_ptr<ShellProcess> &shellProcess, QProcess &process)
{
    shellProcess.reset();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
}

} // namespace

ShellFlashCommand::ShellFlashCommand(QString tool, QStringList args, unsigned long long timeout,
                                     unsigned long long retry, QString description, bool mandatory,
                                     bool blockScan)
    : m_tool(std::move(tool))
    , m_description(std::move(description))
    , m_args(std::move(args))
    , m_timeout(timeout)
    , m_retry(retry)
    , m_mandatory(mandatory)
    , m_blockScan(blockScan)
{}

// Written out by hand, and clone relies on it: a new member must be added here too, or clones
// silently lose its value. m_captureFlags is not a parameter of the other constructor, so this is
// how a copy gets it.
ShellFlashCommand::ShellFlashCommand(ShellFlashCommand const &other)
    : FlashCommand(other)
    , m_tool(other.m_tool)
    , m_description(other.m_description)
    , m_args(other.m_args)
    , m_timeout(other.m_timeout)
    , m_retry(other.m_retry)
    , m_mandatory(other.m_mandatory)
    , m_blockScan(other.m_blockScan)
    , m_captureFlags(other.m_captureFlags)
{}

ShellFlashCommand::~ShellFlashCommand() = default;

// --- Reading and writing entries ------------------------------------------------------

int ShellFlashCommand::readTimeout(JsonObject const &json, QString const &key, quint64 &timeout)
{
    // The list holds a single key, so its field number is 0.
    return readTimeout(JsonFields(json, {key}), 0, timeout);
}

// Answers 0 when the timeout was read and 1 when the value is unusable; other answers of the
// unsigned read are passed on. A value the unsigned read turns down with 1 is tried again as a
// signed one: -1 means no time limit and becomes NO_TIMEOUT, while -5 is still refused.
int ShellFlashCommand::readTimeout(JsonFields const &fields, int field, quint64 &timeout)
{
    const int answer = fields.getUInt64(field, timeout);
    if (answer != 1)
        return answer;
    long long value = 0;
    if (fields.getInt64(field, value) == 0 && value == -1) {
        timeout = NO_TIMEOUT;
        return 0;
    }
    return 1;
}

// Checks the keys in a fixed order and logs the text for the first bad one only. After a false
// answer the values may be partly filled and must not be used.
bool ShellFlashCommand::readEntry(JsonObject const &json, EntryTexts const &texts,
                                  EntryValues &values)
{
    // Every key of a command is read from one walk through its entry (the
    // keys in the entry's order).
    enum { kArgs, kBlockScan, kDescription, kMandatory, kRetry, kTimeout };
    // The enum's numbers are positions in this list, so both must change together: kRetry is 4
    // because "retry" is the fifth key.
    const JsonFields fields(
        json, {u"args", u"block_scan", u"description", u"mandatory", u"retry", u"timeout"});
    QString argumentLine;
    const int argsAnswer = fields.getString(kArgs, argumentLine);
    // The emptyArgs text also selects the rule. When it is given, args must be present and
    // non-empty; when it is null, a missing or empty args means a command without arguments, and
    // only a value of the wrong type is refused.
    if (texts.emptyArgs) {
        if (argsAnswer != 0)
            return refuse(texts.invalidArgs);
        if (argumentLine.isEmpty())
            return refuse(texts.emptyArgs);
    } else if (argsAnswer == 1) {
        return refuse(texts.invalidArgs);
    }
    // Timeout, retry and description are required: unlike the two flags below, a missing key is
    // refused just like a wrong type.
    if (readTimeout(fields, kTimeout, values.timeout) != 0)
        return refuse(texts.invalidTimeout);
    if (fields.getUInt64(kRetry, values.retry) != 0)
        return refuse(texts.invalidRetry);
    if (fields.getString(kDescription, values.description) != 0)
        return refuse(texts.invalidDescription);
    if (values.description.isEmpty())
        return refuse(texts.emptyDescription);
    // The flags are optional, so the default goes in first and only answer 1, a wrong type,
    // refuses the entry.
    values.mandatory = true;
    if (fields.getBoolean(kMandatory, values.mandatory) == 1)
        return refuse(texts.invalidMandatory);
    values.blockScan = false;
    if (fields.getBoolean(kBlockScan, values.blockScan) == 1)
        return refuse(texts.invalidBlockScan);
    // Done last, so the arguments of a refused entry are never turned into a list.
    values.args = sharedArguments(argumentLine);
    return true;
}

// Returns a new command that the caller must take over, or null after logging one reason. The
// platform is not looked at.
FlashCommand *ShellFlashCommand::createShellCommand(FlashTypes::TargetPlatform,
                                                    JsonObject const &json)
{
    QString tool;
    if (json.getString(QStringLiteral("tool"), tool) != 0) {
        refuse("Invalid 'tool' in shell command");
        return nullptr;
    }
    if (tool.isEmpty()) {
        refuse("Empty 'tool' in shell command");
        return nullptr;
    }
    // The null second text allows shell commands without arguments.
    static const EntryTexts texts{
        "Invalid 'args' in shell command",        nullptr,
        "Invalid 'timeout' in shell command",     "Invalid 'retry' in shell command",
        "Invalid 'description' in shell command", "Empty 'description' in shell command",
        "Invalid 'mandatory' in shell command",   "Invalid 'block_scan' in shell command",
    };
    EntryValues values;
    if (!readEntry(json, texts, values))
        return nullptr;
    return new ShellFlashCommand(tool, std::move(values.args), values.timeout, values.retry,
                                 std::move(values.description), values.mandatory, values.blockScan);
}

JsonObject ShellFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), m_tool);
    json.setValue(QStringLiteral("args"), getToolParameters());
    // A command without a time limit is saved as NO_TIMEOUT's unsigned number, not as the -1 that
    // readTimeout also accepts.
    json.setValue(QStringLiteral("timeout"), static_cast<unsigned long long>(m_timeout));
    json.setValue(QStringLiteral("retry"), static_cast<unsigned long long>(m_retry));
    json.setValue(QStringLiteral("description"), m_description);
    json.setValue(QStringLiteral("mandatory"), bool(m_mandatory));
    // Written only when set, so files without it read back unchanged, and a
    // saved file keeps the scan paused where its author asked for it.
    if (m_blockScan)
        json.setValue(QStringLiteral("block_scan"), true);
    return json;
}

// The ids are the JSON keys of the entry and also what fillJsonEditorInterface looks for, so they
// must change together. The timeout is in milliseconds; its lowest value, -1, is displayed as "No
// timeout" and is what readTimeout turns into NO_TIMEOUT.
JsonObjectList ShellFlashCommand::getJsonEditorInterfaceTemplate()
{
    return JsonObjectList{
        formField({{"type", QStringLiteral("hidden")},
                   {"value", QString()},
                   {"id", QStringLiteral("tool")}}),
        formField({{"label", QStringLiteral("Arguments")},
                   {"type", QStringLiteral("text")},
                   {"value", QString()},
                   {"id", QStringLiteral("args")}}),
        formField({{"label", QStringLiteral("Timeout")},
                   {"type", QStringLiteral("spinbox")},
                   {"value", 60000},
                   {"min", -1},
                   {"step", 1000},
                   {"suffix", QStringLiteral(" ms")},
                   {"specialValue", QStringLiteral("No timeout")},
                   {"id", QStringLiteral("timeout")}}),
        formField({{"label", QStringLiteral("Description")},
                   {"type", QStringLiteral("text")},
                   {"value", QStringLiteral("Add a description here")},
                   {"id", QStringLiteral("description")}}),
        formField({{"label", QStringLiteral("Mandatory")},
                   {"type", QStringLiteral("checkbox")},
                   {"value", true},
                   {"id", QStringLiteral("mandatory")}}),
        formField({{"id", QStringLiteral("retry")},
                   {"label", QStringLiteral("Tries")},
                   {"type", QStringLiteral("spinbox")},
                   {"min", 1},
                   {"value", 2}}),
    };
}

// Works on its own copy of the form and matches fields by id, not by position. Fields without a
// readable id, or with one not handled here, keep the values they came with.
JsonObjectList ShellFlashCommand::fillJsonEditorInterface(JsonObjectList form) const
{
    for (JsonObject &field : form) {
        QString id;
        if (field.getString(QStringLiteral("id"), id) != 0)
            continue;
        const QString value = QStringLiteral("value");
        if (id == QLatin1String("tool"))
            field.setValue(value, m_tool);
        else if (id == QLatin1String("args"))
            field.setValue(value, getToolParameters());
        else if (id == QLatin1String("timeout"))
            field.setValue(value, static_cast<unsigned long long>(m_timeout));
        else if (id == QLatin1String("retry"))
            field.setValue(value, static_cast<unsigned long long>(m_retry));
        else if (id == QLatin1String("description"))
            field.setValue(value, m_description);
        else if (id == QLatin1String("mandatory"))
            field.setValue(value, bool(m_mandatory));
    }
    return form;
}

JsonObjectList ShellFlashCommand::getJsonEditorInterface() const
{
    return fillJsonEditorInterface(getJsonEditorInterfaceTemplate());
}

// --- Descriptions ---------------------------------------------------------------------

QString ShellFlashCommand::getUserFriendlyCommand(FlashDevicePtr const &,
                                                  FlashParameterMap const &) const
{
    return m_description;
}

QString ShellFlashCommand::getLogCommand(FlashDevicePtr const &device,
                                         FlashParameterMap const &parameters) const
{
    // A tool that cannot be found is still logged, under its id, so describing a command does not
    // fail where running it would.
    QString path = getAbsoluteProgramPath(m_tool);
    if (path.isEmpty())
        path = m_tool;
    QString text = quoted(path);
    QStringList arguments = m_args;
    // The hook may have changed the list before it answered false, so the stored arguments are put
    // back. It sees unresolved placeholders here, whereas performCommand calls it after resolving
    // them; an override has to cope with both.
    if (device && !deviceSpecificParameters(device, arguments))
        arguments = m_args;
    for (const QString &argument : std::as_const(arguments))
        text += QLatin1Char(' ') + quoted(replaceParameters(device, argument, parameters,
                                                            QSharedPointer<FlashRunner>()));
    return text;
}

// Describes the command without a device, so a name such as "${serial}" stays as it is unless a
// parameter of that name exists. The answer of specificParameters is ignored; only its changes to
// the list count.
QString ShellFlashCommand::getDetails(FlashParameterMap const &parameters) const
{
    QStringList arguments = m_args;
    specificParameters(arguments);
    if (arguments.isEmpty())
        return m_tool;
    // Written into a string of the exact size: a configuration's details hold
    // one such text per command, and each registration logs them all. An
    // argument without placeholders resolves to itself, shared, not copied.
    QVarLengthArray<QString, 8> resolved;
    resolved.reserve(arguments.size());
    qsizetype size = m_tool.size();
    for (const QString &argument : std::as_const(arguments)) {
        resolved.append(replaceParameters(argument, parameters, QSharedPointer<FlashRunner>()));
        // The 3 stands for the blank and the two quotes. For the tool "adb" with the arguments
        // "push" and "a" the size is 3 + 7 + 4 = 14, the length of: adb "push" "a".
        size += resolved.back().size() + 3;
    }
    // The buffer starts without defined content and put does not check its end, so the pieces
    // written below must add up to exactly the size counted above. Both loops use the same
    // resolved strings for that reason.
    QString text(size, Qt::Uninitialized);
    QChar *out = text.data();
    const auto put = [&out](QStringView piece) {
        out = std::copy(piece.begin(), piece.end(), out);
    };
    put(m_tool);
    for (const QString &argument : std::as_const(resolved)) {
        put(u" \"");
        put(argument);
        put(u"\"");
    }
    return text;
}

FlashTypes::CommandType ShellFlashCommand::getType() const
{
    return FlashTypes::CMD_SHELL;
}

// The names come from the stored arguments, before any hook has changed them.
std::set<QString> ShellFlashCommand::getParameterKeys() const
{
    return parameterKeysOf(m_args);
}

std::shared_ptr<std::set<QString> const> ShellFlashCommand::getSharedParameterKeys() const
{
    return sharedParameterKeysOf(m_args);
}

QString ShellFlashCommand::getToolParameters() const
{
    return m_args.isEmpty() ? QString(QLatin1String("")) : joinArguments(m_args);
}

FlashCommandPtr ShellFlashCommand::clone() const
{
    return FlashCommandPtr(new ShellFlashCommand(*this));
}

// --- Hooks -------------------------------------------------------------------------------

bool ShellFlashCommand::deviceSpecificParameters(FlashDevicePtr const &, QStringList &) const
{
    // Nothing to adapt by default. A false answer from an override ends a try with "Invalid device
    // connection" before the tool is started.
    return true;
}

bool ShellFlashCommand::specificParameters(QStringList &) const
{
    return true;
}

QString ShellFlashCommand::getAbsoluteProgramPath(QString const &toolId) const
{
    // An empty path means the tool is not found: performCommand then fails, and getLogCommand
    // falls back to the id.
    return FMConst::getTool(toolId);
}

// Picks the first lines that name a failure, not the last ones, and stops reading once three are
// found. Output behind a NUL byte is ignored.
QStringList ShellFlashCommand::failureLines(QByteArray const &output)
{
    // fastboot 29.0.6 on a phone that refuses a flash:
    //   Writing 'system'                                   FAILED (remote: 'flash write failure')
    //   fastboot: error: Command failed
    // adb 1.0.41 on a phone that is gone: "error: device 'NOSUCH' not found".
    QStringList lines;
    const qsizetype nul = output.indexOf('\0');
    const qsizetype end = nul < 0 ? output.size() : nul;
    qsizetype start = 0;
    while (start < end && lines.size() < kMaxFailureLines) {
        qsizetype stop = start;
        // A carriage return ends a line as well, so progress text redrawn in place does not hide a
        // failure behind it. The empty line this makes of "\r\n" names no failure and is dropped.
        while (stop < end && output.at(stop) != '\n' && output.at(stop) != '\r')
            ++stop;
        const QByteArrayView line(output.constData() + start, stop - start);
        if (namesFailure(line))
            lines.append(readableLine(line));
        start = stop + 1;
    }
    return lines;
}

// The exit status is tested before the exit code, because the code means nothing after a crash.
// The tool's output is not consulted, and a missing process counts as failure.
bool ShellFlashCommand::isSuccess(ShellProcess *shellProcess, QString const &,
                                  QStringList const &) const
{
    const QProcess *process = shellProcess ? shellProcess->getProcess() : nullptr;
    return process && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

// Called for each try after the ShellProcess exists and before the program starts, which is the
// last chance to set up either. The default needs nothing.
void ShellFlashCommand::prepareShellProcess(QSharedPointer<FlashRunner> const &,
                                            FlashDevicePtr const &, ShellProcess *) const
{}

// --- One try -----------------------------------------------------------------------------

int ShellFlashCommand::performCommand(QSharedPointer<FlashRunner> const &runner,
                                      FlashDevicePtr const &device, quint64 tryNumber,
                                      FlashParameterMap const &parameters, QString &message) const
{
    // An optional command that fails lets the flash go on. This value is used for setup errors and
    // for the last try alike.
    const int fail = m_mandatory ? RESULT_FAILURE : RESULT_FAILURE_CONTINUE;
    const QString program = getAbsoluteProgramPath(m_tool);
    if (program.isEmpty()) {
        message = QStringLiteral("Tool '") + m_tool + QStringLiteral("' not found");
        return fail;
    }
    // Tries count from 1, and m_retry is the total number of tries, not of repetitions.
    if (tryNumber == 0 || tryNumber > m_retry) {
        message = QStringLiteral("Invalid retry number (") + QString::number(tryNumber) +
                  QLatin1Char(')');
        return fail;
    }
    if (!runner) {
        message = QStringLiteral("No flash runner for ") + m_tool;
        return fail;
    }

    // Resolved into a list of its own, since the command is const and the next try has to start
    // from the placeholders again.
    QStringList arguments;
    arguments.reserve(m_args.size());
    for (const QString &argument : m_args)
        arguments.append(replaceParameters(device, argument, parameters, runner));
    if (!deviceSpecificParameters(device, arguments)) {
        message = QStringLiteral("Invalid device connection");
        return fail;
    }

    // Declared before shellProcess, which keeps a pointer to it, so that on any way out the
    // process is destroyed last.
    QProcess process;
    auto shellProcess = std::make_unique<ShellProcess>(&process, device, m_captureFlags);
    prepareShellProcess(runner, device, shellProcess.get());

    // Stays null when the command does not ask for the pause or no engine yields a waiter; the run
    // then goes ahead with scanning untouched.
    DeviceWaiter *const scan =
        m_blockScan ? DeviceWaiter::ofEngine(FMConst::glob_flash_manager.load()) : nullptr;
    // Each block needs its unblock below, so no return may be added between the two.
    if (scan)
        scan->blockScan();
    const int run = runner->runExternalProgram(process, program, arguments, m_timeout,
                                               QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (scan)
        scan->unblockScan();
    // Events still queued for this thread are handled before the outcome and the captured output
    // are read.
    QCoreApplication::processEvents();

    // With m_retry 2, a failed first try asks for a retry and a failed second one gives the final
    // failure.
    const int again = tryNumber != m_retry ? RESULT_RETRY : fail;
    int result = fail;
    // The runner answers 0 when the program ended by itself, 1 when the flash was cancelled and 2
    // when it did not start or ran out of time. Other answers keep the preset failure and are not
    // retried.
    switch (run) {
    case 1:
        result = RESULT_CANCELLED;
        break;
    case 2: {
        // Rebuilt from the resolved arguments, so the message shows the values this try really
        // used.
        QString commandLine = program;
        for (const QString &argument : std::as_const(arguments))
            commandLine += QLatin1Char(' ') + quoted(argument);
        commandLine = QLatin1Char('`') + commandLine + QLatin1Char('`');
        // A program that never started is told apart from one that ran too
        // long: the first is a setup problem, not a slow device.
        if (process.error() == QProcess::FailedToStart)
            message = QStringLiteral("Command ") + commandLine +
                      QStringLiteral(" could not be started (") + process.errorString() +
                      QLatin1Char(')');
        else
            message = QStringLiteral("Command ") + commandLine + QStringLiteral(" timed out (") +
                      QString::number(double(m_timeout) * 0.001, 'g', 6) + QStringLiteral(" s)");
        // Both cases are retried, a failed start included, as long as tries remain.
        result = again;
        break;
    }
    case 0:
        if (isSuccess(shellProcess.get(), program, arguments)) {
            result = RESULT_SUCCESS;
            break;
        }
        // An exit that isSuccess turns down may be retried. The error text can be null, in which
        // case no reasons are passed to the runner.
        result = again;
        // The tool's own words on why; the try's failure line is execute's.
        if (const QByteArray *error = shellProcess->getStdError())
            runner->setFailureReasons(failureLines(*error));
        break;
    default:
        break;
    }
    // Must follow the switch, because isSuccess and getStdError still need the ShellProcess that
    // is released here. The cases leave by break rather than return so that they all get here.
    endProcess(shellProcess, process);
    return result;
}
