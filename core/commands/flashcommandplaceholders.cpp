#include "core/commands/flashcommand.h"

#include "core/engine/flashdevice.h"

namespace {

const QString kSerial = QStringLiteral("serial");
const QString kPort = QStringLiteral("port");
// Two spellings of each serial key are in use in stored flash files; both are
// accepted everywhere so that neither is reported as an unknown parameter.
const QString kSocSerialShort = QStringLiteral("soc_sn");
const QString kOsSerialShort = QStringLiteral("os_sn");
const QString kSocSerialLong = QStringLiteral("soc_serial");
const QString kOsSerialLong = QStringLiteral("os_serial");

struct Placeholder
{
    qsizetype position = -1;
    qsizetype length = 0;
    QString name;
};

// The first "${name}" at or after `from`, name one or more characters none of
// which is "}" (any other character, "$" and "{" included). Equivalent to the
// leftmost match of \$\{([^\}]+)\}, without a regular expression object that
// several flash threads would share.
Placeholder findPlaceholder(QString const &text, qsizetype from)
{
    Placeholder found;
    // A search for the "$" alone is the fast one; most texts have none.
    for (qsizetype start = text.indexOf(QLatin1Char('$'), from); start >= 0;
         start = text.indexOf(QLatin1Char('$'), start + 1)) {
        if (start + 1 >= text.size() || text.at(start + 1) != QLatin1Char('{'))
            continue;
        const qsizetype close = text.indexOf(QLatin1Char('}'), start + 2);
        if (close < 0)
            return found; // no "}" further on: no later "${" can close either
        if (close == start + 2)
            continue; // "${}" names nothing
        found.position = start;
        found.length = close - start + 1;
        found.name = text.mid(start + 2, close - start - 2);
        return found;
    }
    return found;
}

// The device's value for a device key; false when the name is none.
bool deviceValue(FlashDevicePtr const &device, QString const &name, QString &value)
{
    if (name == kSerial) {
        const FlashTypes::State state = device->getState();
        if (state == FlashTypes::DNX_FW)
            value = device->getSocSerial();
        else if (state >= FlashTypes::DNX_OS && state <= FlashTypes::TOS)
            value = device->getAndroidSerial();
        else
            value = QString();
        return true;
    }
    if (name == kPort) {
        value = device->getPort().toString();
        return true;
    }
    if (name == kSocSerialShort || name == kSocSerialLong) {
        value = device->getSocSerial();
        return true;
    }
    if (name == kOsSerialShort || name == kOsSerialLong) {
        value = device->getAndroidSerial();
        return true;
    }
    return false;
}

// Appends the text to `out` with its placeholders resolved. It scans the
// source text rather than the growing result: a replaced value is never
// searched, and no "${" can span a value and the text after it, so both scans
// find the same placeholders.
void appendResolved(QString &out, FlashDevicePtr const &device, QString const &text,
                    FlashParameterMap const &parameters, QSharedPointer<FlashRunner> const &runner)
{
    qsizetype copied = 0;
    for (Placeholder placeholder = findPlaceholder(text, 0); placeholder.position >= 0;
         placeholder = findPlaceholder(text, placeholder.position + placeholder.length)) {
        QString value;
        bool replace = false;
        const auto parameter = parameters.find(placeholder.name);
        if (parameter != parameters.end()) {
            if (parameter->second)
                value = runner ? parameter->second->prepareValue(runner)
                               : parameter->second->getValue();
            replace = true;
        } else if (device) {
            replace = deviceValue(device, placeholder.name, value);
        }
        if (!replace)
            continue;
        out.append(text.constData() + copied, placeholder.position - copied);
        out += value;
        copied = placeholder.position + placeholder.length;
    }
    out.append(text.constData() + copied, text.size() - copied);
}

} // namespace

bool FlashCommand::isDeviceKey(QString const &name)
{
    return name == kSerial || name == kPort || name == kSocSerialShort || name == kOsSerialShort ||
           name == kSocSerialLong || name == kOsSerialLong;
}

QStringList FlashCommand::deviceKeys()
{
    return {kSerial, kPort, kSocSerialShort, kOsSerialShort, kSocSerialLong, kOsSerialLong};
}

QString FlashCommand::replaceParameters(FlashDevicePtr const &device, QString const &text,
                                        FlashParameterMap const &parameters,
                                        QSharedPointer<FlashRunner> const &runner)
{
    // Most arguments name no placeholder: they are handed back shared.
    if (text.indexOf(QLatin1Char('$')) < 0)
        return text;
    QString result;
    result.reserve(text.size());
    appendResolved(result, device, text, parameters, runner);
    return result;
}

QString FlashCommand::replaceParameters(QString const &text, FlashParameterMap const &parameters,
                                        QSharedPointer<FlashRunner> const &runner)
{
    return replaceParameters(FlashDevicePtr(), text, parameters, runner);
}

void FlashCommand::addParameterKeys(QString const &text, std::set<QString> &keys)
{
    for (Placeholder placeholder = findPlaceholder(text, 0); placeholder.position >= 0;
         placeholder = findPlaceholder(text, placeholder.position + placeholder.length))
        keys.insert(placeholder.name);
}
