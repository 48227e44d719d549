/*
 * Loads flash files into a manager object, and edits, saves, copies and runs what was loaded.
 * Bytes from a file, device or memory block pass a size limit, are parsed as XML or JSON, and go
 * by their version string to a reader function looked up in a table; a load that fails gives a
 * null pointer. The reader tables are shared by the whole process under one lock, while the
 * editing methods take no lock. Commands live in one indexed list that the configurations follow
 * by index, so adding, removing or swapping a command is repeated in each configuration.
 */
#include "core/flashfile/flashfilemanager.h"

#include "core/engine/flashrunner.h"
#include "core/flashfile/flashfilecontext.h"
#include "core/runtime/messagehandler.h"

#include <QBuffer>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QXmlStreamReader>

#include <mutex>
#include <shared_mutex>

namespace {

MessageHandler *hub()
{
    return MessageHandler::instance();
}

// Logs the lines of a context piece at DEBUG, each with `prefix`, cutting a
// very large piece short so that one refused file cannot flood the log.
void logContextLines(QStringList const &lines, QString const &prefix)
{
    hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("In context:"));
    qsizetype written = 0;
    for (QString const &line : lines) {
        // Tested before the line is used, so the closing "..." appears only when at least one more
        // line was left out.
        if (written >= kMaxContextCharacters) {
            hub()->logMessage(LOGLEVEL::DEBUG, prefix + QStringLiteral("..."));
            return;
        }
        QString shown = line;
        if (written + shown.size() > kMaxContextCharacters) {
            // Keeps only what still fits: with 10 characters left, a 25 character line shows its
            // first 10 and then " ...". The added mark counts too, which takes `written` past the
            // limit, so the next line, if there is one, ends the output.
            shown.truncate(kMaxContextCharacters - written);
            shown += QStringLiteral(" ...");
        }
        written += shown.size();
        hub()->logMessage(LOGLEVEL::DEBUG, prefix + shown);
    }
}

// The compact JSON text of any value; false when it has no JSON form. A value
// that is no object is written as the member of a one-key object and cut out,
// since the JSON library writes whole objects only.
bool jsonText(QVariant const &value, QByteArray &text)
{
    static const QString kKey = QStringLiteral("v");
    JsonObject wrapper;
    const bool isMap = value.typeId() == QMetaType::QVariantMap;
    if (isMap)
        wrapper.setContent(value.toMap());
    else
        wrapper.setValue(kKey, value);
    // ReadWrite does not clear the array, and writing starts at its beginning, so `text` must come
    // in empty; a longer old content would leave its tail behind the new text.
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::ReadWrite) || !wrapper.saveToDevice(buffer))
        return false;
    buffer.close();
    if (!isMap) {
        // {"v":VALUE}
        if (text.size() < 6)
            return false;
        // Five bytes stand before the value and one brace after it: {"v":12} has 8 bytes, so 2
        // bytes from offset 5 give 12. This holds only while the key is one character long and the
        // writer puts no spaces in.
        text = text.mid(5, text.size() - 6);
    }
    return true;
}

// Drops the run of carriage returns and line feeds at the very end of a line:
// an explicit end test, since a "$" pattern would also match before a final
// line break.
QString withoutLineEnd(QString line)
{
    // Walks back from the end, so "ab\r\n" shrinks from 4 to 2 characters, breaks inside the line
    // stay, and a line of breaks alone becomes empty.
    qsizetype end = line.size();
    while (end > 0 &&
           (line.at(end - 1) == QLatin1Char('\r') || line.at(end - 1) == QLatin1Char('\n')))
        --end;
    line.truncate(end);
    return line;
}

// Reads what the device has, up to the largest flash file, so that a device
// without end cannot exhaust memory.
bool readLimited(QIODevice &device, QByteArray &bytes)
{
    constexpr qint64 kChunk = 1024 * 1024;
    if (!device.isSequential()) {
        // A random access device knows its size, so an oversized one is refused before a byte is
        // read. Only the part from the current position on counts, as that is what the loop will
        // read.
        const qint64 left = device.size() - device.pos();
        if (left > FlashFileManager::kMaxFileSize)
            return false;
        bytes.reserve(qsizetype(left));
    }
    for (;;) {
        const QByteArray chunk = device.read(kChunk);
        if (chunk.isEmpty())
            return true;
        // Needed beside the size test above, because a sequential device tells no size in advance.
        // Testing before the append keeps `bytes` within the limit; a content of exactly the limit
        // is accepted.
        if (bytes.size() + chunk.size() > FlashFileManager::kMaxFileSize)
            return false;
        bytes.append(chunk);
    }
}

// Legacy flash files nest a handful of levels; a document far deeper is no
// flash file, and the DOM builder takes time that grows faster than the
// depth, so such a document is refused before it is built.
constexpr int kMaxXmlDepth = 256;

// NotXml leaves the text open to the JSON reader, TooDeep and BadDocumentType end the load with a
// logged reason, and Document lets the DOM be built.
enum class XmlShape { NotXml, TooDeep, BadDocumentType, Document };

// One streaming pass (linear in the size): is the text a well-formed XML
// document, and how deep does it nest? A text that got as far as a document
// type declaration is XML for sure; when it fails after that (for example an
// internal entity that expands past the parser's limit, which guards against
// entity bombs), `error` says why, so the refusal can be told. External
// entities are never fetched by the parser: they read as empty.
XmlShape xmlShape(QByteArray const &bytes, QString &error)
{
    QXmlStreamReader reader(bytes);
    int depth = 0;
    bool documentType = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Counts open elements, not their total: siblings add nothing because each end tag
            // takes its level back. 256 nested elements pass and the 257th start tag ends the
            // scan, even if the text would turn out malformed later on.
            if (++depth > kMaxXmlDepth)
                return XmlShape::TooDeep;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD:
            documentType = true;
            break;
        default:
            break;
        }
    }
    // atEnd() also turns true after a parse error, so the end of the loop alone does not prove a
    // well-formed document.
    if (!reader.hasError())
        return XmlShape::Document;
    // JSON text ends up here, and so does broken XML without a document type declaration; `error`
    // is left untouched in that case.
    if (!documentType)
        return XmlShape::NotXml;
    error = QStringLiteral("Flash file XML cannot be read (line %1): %2")
                .arg(reader.lineNumber())
                .arg(reader.errorString());
    return XmlShape::BadDocumentType;
}

// Parses the bytes as an XML document: false when they are none (then the
// JSON reader may try), or when the document is refused for its depth or for
// what its document type declaration makes of it (`refused` is then set and
// the reason logged).
bool parseXml(QByteArray const &bytes, QDomDocument &document, bool &refused)
{
    // Reset first, so that a caller can tell a plain "not XML" from a refusal by this flag alone
    // when the result is false.
    refused = false;
    QString error;
    switch (xmlShape(bytes, error)) {
    case XmlShape::NotXml:
        return false;
    case XmlShape::TooDeep:
        refused = true;
        hub()->logMessage(
            LOGLEVEL::ERROR,
            QStringLiteral("Flash file XML nests deeper than %1 levels").arg(kMaxXmlDepth));
        return false;
    case XmlShape::BadDocumentType:
        refused = true;
        hub()->logMessage(LOGLEVEL::ERROR, error);
        return false;
    case XmlShape::Document:
        break;
    }
    // Namespace processing is off, so tag names keep their prefix as written. A failure here
    // leaves `refused` false, and the callers treat the text as not being XML.
    return document.setContent(bytes, false);
}

} // namespace

// --- Error context --------------------------------------------------------------------

QString configurationEntriesError(quint64 configurations, quint64 perConfiguration,
                                  QLatin1String what, quint64 entries)
{
    // An empty result means the count is acceptable, the limit itself included. `entries` is taken
    // as the caller worked it out; the two factors serve the message only.
    if (entries <= FlashFileManager::kMaxConfigurationEntries)
        return QString();
    // The first arg() fills both places of %1, and the later calls fill %2 to %5 in order, so the
    // order of the calls must follow the numbers.
    return QStringLiteral("Too many configurations and %1: %2 configurations x %3 %1 need %4 "
                          "entries, more than %5")
        .arg(what)
        .arg(configurations)
        .arg(perConfiguration)
        .arg(entries)
        .arg(FlashFileManager::kMaxConfigurationEntries);
}

// The result is a null manager in all cases, so that a loader can log and give up in one return
// statement. The message is logged even when the context has no JSON form; only the context lines
// are then left out.
QSharedPointer<FlashFileManager> logErrorWithContext(QString const &message,
                                                     QVariant const &context)
{
    QByteArray text;
    const bool serialized = jsonText(context, text);
    hub()->logMessage(LOGLEVEL::ERROR, message);
    if (serialized && !text.isEmpty()) {
        QStringList lines;
        for (QByteArray const &raw : text.split('\n')) {
            // A line ends at its first NUL byte, so "ab\0cd" is logged as "ab" and the rest of
            // that line is dropped.
            const qsizetype nul = raw.indexOf('\0');
            const QString line = withoutLineEnd(QString::fromUtf8(nul < 0 ? raw : raw.left(nul)));
            lines.append(line);
        }
        // split() leaves an empty piece after a final line break; it is no line.
        if (text.endsWith('\n'))
            lines.removeLast();
        logContextLines(lines, QStringLiteral("    "));
    }
    return {};
}

// Going through a variant map leads to the overload above, where jsonText() writes a map directly,
// without the one-key wrapper.
QSharedPointer<FlashFileManager> logErrorWithContext(QString const &message,
                                                     JsonObject const &context)
{
    return logErrorWithContext(message, QVariant(context.toQVariantMap()));
}

QSharedPointer<FlashFileManager> logErrorWithContext(QString const &message,
                                                     QDomElement const &context)
{
    QString text;
    {
        QTextStream stream(&text);
        // Indents nested elements by 4 spaces, which is why the lines are logged without a further
        // prefix. A null element writes nothing, and then only the message is logged.
        context.save(stream, 4);
    }
    hub()->logMessage(LOGLEVEL::ERROR, message);
    if (!text.isEmpty()) {
        QStringList lines = text.split(QLatin1Char('\n'));
        if (text.endsWith(QLatin1Char('\n')))
            lines.removeLast();
        for (QString &line : lines)
            line = withoutLineEnd(line);
        logContextLines(lines, QString());
    }
    return {};
}

// --- Reader tables ------------------------------------------------------------------------

struct FlashFileManager::ReaderTables
{
    // One lock guards both maps: lookups share it, registrations hold it alone.
    std::shared_mutex lock;
    std::map<QString, JsonReader> ms_kJSonParsersMap = initJsonParsers();
    std::map<QString, XmlReader> ms_kXMLParsersMap = initXMLParsers();
};

FlashFileManager::ReaderTables &FlashFileManager::readerTables()
{
    // Being local to the function, the tables are built by the first call, whichever source file
    // makes it. A static initializer elsewhere can therefore register a reader without depending
    // on the order in which files are initialized.
    static ReaderTables tables;
    return tables;
}

namespace {
// Built before main(), as the readers expect, rather than at the first load.
[[maybe_unused]] const bool readerTablesBuilt = [] {
    // The result is dropped; the lookup is made because it goes through readerTables() and so
    // builds both maps.
    FlashFileManager::getJsonReader(QString());
    return true;
}();
} // namespace

std::map<QString, FlashFileManager::JsonReader> FlashFileManager::initJsonParsers()
{
    // Both versions share one reader, which can still tell them apart because loadFromJson() hands
    // it the version string as well.
    return {{QStringLiteral("2.0"), &FlashFileManager::loaderV2p0},
            {QStringLiteral("2.1"), &FlashFileManager::loaderV2p0}};
}

// Sets, replaces or, with a null reader, removes the entry of a version, and returns the reader
// that was there, or null. The caller must hold the table lock exclusively.
template<typename Reader>
static Reader replaceReader(std::map<QString, Reader> &table, QString const &version, Reader reader)
{
    Reader previous = nullptr;
    const auto found = table.find(version);
    if (found != table.end()) {
        previous = found->second;
        table.erase(found);
    }
    // emplace() never overwrites an existing key, so the old entry has to be erased before this
    // point. Skipping null keeps a removed version out of the table.
    if (reader)
        table.emplace(version, reader);
    return previous;
}

// Registering the returned reader again brings the earlier state back; that also works when it is
// null, since null removes the entry.
FlashFileManager::JsonReader FlashFileManager::registerJsonReader(QString const &version,
                                                                  JsonReader reader)
{
    ReaderTables &tables = readerTables();
    // Held over the whole replacement, so that no lookup runs between the erase and the insert and
    // finds the version missing.
    std::unique_lock<std::shared_mutex> locker(tables.lock);
    return replaceReader(tables.ms_kJSonParsersMap, version, reader);
}

FlashFileManager::XmlReader FlashFileManager::registerXmlReader(QString const &version,
                                                                XmlReader reader)
{
    ReaderTables &tables = readerTables();
    std::unique_lock<std::shared_mutex> locker(tables.lock);
    return replaceReader(tables.ms_kXMLParsersMap, version, reader);
}

FlashFileManager::JsonReader FlashFileManager::getJsonReader(QString const &version)
{
    ReaderTables &tables = readerTables();
    std::shared_lock<std::shared_mutex> locker(tables.lock);
    const auto found = tables.ms_kJSonParsersMap.find(version);
    // Returns a copy of the function pointer, and the lock ends with this method. Readers thus run
    // without the lock and may look up or register readers themselves without a deadlock.
    return found == tables.ms_kJSonParsersMap.end() ? nullptr : found->second;
}

FlashFileManager::XmlReader FlashFileManager::getXmlReader(QString const &version)
{
    ReaderTables &tables = readerTables();
    std::shared_lock<std::shared_mutex> locker(tables.lock);
    const auto found = tables.ms_kXMLParsersMap.find(version);
    return found == tables.ms_kXMLParsersMap.end() ? nullptr : found->second;
}

// --- Construction and queries ----------------------------------------------------------------

FlashFileManager::FlashFileManager()
    : QObject(nullptr)
{}

FlashFileManager::~FlashFileManager() = default;

FlashConfigurationPtr FlashFileManager::getConfiguration(QString const &id) const
{
    // find() is used because operator[] would insert an entry for an unknown id; such an id gives
    // a null pointer here.
    const auto found = m_configurations.find(id);
    return found == m_configurations.end() ? FlashConfigurationPtr() : found->second;
}

FlashTypes::FlashParameterData FlashFileManager::getParameter(QString const &id) const
{
    // An unknown id gives default-constructed data, not an error.
    const auto found = m_parameters.find(id);
    return found == m_parameters.end() ? FlashTypes::FlashParameterData() : found->second;
}

// --- Editing ---------------------------------------------------------------------------------

void FlashFileManager::setParameter(FlashTypes::FlashParameterData const &definition)
{
    // The id inside the definition is the key, so a definition with a known id replaces the old
    // one.
    m_parameters[definition.id] = definition;
}

bool FlashFileManager::removeParameter(QString const &id)
{
    return m_parameters.erase(id) > 0;
}

// Returns the index of the new command, which is the old size: with 3 commands it is 3. The
// configurations get a null entry for it, so that the same index keeps meaning the same command in
// them.
unsigned int FlashFileManager::appendCommand(FlashCommandPtr const &command)
{
    const unsigned int index = unsigned(m_commands.size());
    m_commands.push_back(command);
    for (auto const &entry : m_configurations) {
        if (entry.second)
            entry.second->appendCommand(FlashCommandPtr());
    }
    return index;
}

// With 3 commands, index 0 to 2 replaces, 3 appends and 4 is ignored without a report, so the list
// never gets a gap. Replacing leaves the configurations as they are, since no index moves.
void FlashFileManager::setCommand(unsigned int index, FlashCommandPtr const &command)
{
    if (index > m_commands.size())
        return;
    if (index == m_commands.size()) {
        appendCommand(command);
        return;
    }
    m_commands[index] = command;
}

// Later commands move down by one: after removing index 1 of 4, the former 2 and 3 are 1 and 2.
// Indexes a caller has kept must be adjusted, and the configurations drop the same index to stay
// in step.
bool FlashFileManager::removeCommand(unsigned int index)
{
    if (index >= m_commands.size())
        return false;
    m_commands.erase(m_commands.begin() + index);
    for (auto const &entry : m_configurations) {
        if (entry.second)
            entry.second->removeCommand(index);
    }
    return true;
}

// Equal or out of range indexes change nothing, and nothing is reported.
void FlashFileManager::swapCommands(unsigned int a, unsigned int b)
{
    if (a == b || a >= m_commands.size() || b >= m_commands.size())
        return;
    std::swap(m_commands[a], m_commands[b]);
    for (auto const &entry : m_configurations) {
        if (entry.second)
            entry.second->swapCommands(a, b);
    }
}

// The configuration must already point back to this manager, so setFlashFileManager() comes first.
// A null pointer or an id already in use is refused, and the existing entry then stays.
bool FlashFileManager::addConfiguration(FlashConfigurationPtr const &configuration)
{
    if (!configuration || configuration->getFlashFileManager().data() != this)
        return false;
    if (!m_configurations.emplace(configuration->getID(), configuration).second)
        return false;
    // The first configuration accepted becomes the default; later ones leave it alone.
    if (!m_defaultConfiguration)
        m_defaultConfiguration = configuration;
    return true;
}

// The default cannot be removed; another one must be made the default first, which keeps
// m_defaultConfiguration pointing at a listed configuration.
bool FlashFileManager::removeConfiguration(FlashConfigurationPtr const &configuration)
{
    if (!configuration || configuration == m_defaultConfiguration)
        return false;
    const auto found = m_configurations.find(configuration->getID());
    // A different object that merely has the same id is not a reason to remove the stored one.
    if (found == m_configurations.end() || found->second != configuration)
        return false;
    m_configurations.erase(found);
    return true;
}

void FlashFileManager::setDefaultConfiguration(FlashConfigurationPtr const &configuration)
{
    if (!configuration)
        return;
    // Compares the pointers, not the ids, so only a configuration held by this manager can become
    // the default. Anything else, null included, leaves the old default in place.
    for (auto const &entry : m_configurations) {
        if (entry.second == configuration) {
            m_defaultConfiguration = configuration;
            return;
        }
    }
}

// --- Loading ----------------------------------------------------------------------------------

QSharedPointer<FlashFileManager> FlashFileManager::loadFromFile(QString const &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Fail to open ") + fileName);
        return {};
    }
    const QString folder = QFileInfo(fileName).absolutePath();
    QSharedPointer<FlashFileManager> manager = loadFromDevice(folder, file);
    // Only this way of loading records a path here, and it is kept as the caller gave it, not made
    // absolute.
    if (manager)
        manager->m_path = fileName;
    return manager;
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromDevice(QString const &folder,
                                                                  QIODevice &device)
{
    if (!device.isOpen() || !device.isReadable()) {
        hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("Invalid open mode"));
        return {};
    }
    // Read once and parse from memory: both parsers then see the same bytes,
    // also from a device that cannot seek back.
    QByteArray bytes;
    if (!readLimited(device, bytes)) {
        hub()->logMessage(LOGLEVEL::ERROR,
                          QStringLiteral("Flash file is larger than %1 bytes").arg(kMaxFileSize));
        return {};
    }
    {
        QDomDocument document;
        bool refused = false;
        // Once the bytes parse as XML, the outcome of loadFromDom() is final: a wrong root tag or
        // an unknown version gives null without a try as JSON.
        if (parseXml(bytes, document, refused))
            return loadFromDom(folder, document);
        // The reason is already logged; going on would add a misleading "not recognized" message.
        if (refused)
            return {};
    }
    JsonObject root;
    if (root.loadMemory(bytes))
        return loadFromJson(folder, root);
    hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("Flash file format not recognized"));
    return {};
}

// Tries JSON before XML, the reverse of loadFromDevice(). The inner block frees the JSON object
// before the XML is parsed.
QSharedPointer<FlashFileManager> FlashFileManager::loadFromMemory(QString const &folder,
                                                                  QByteArray const &bytes)
{
    if (bytes.size() > kMaxFileSize) {
        hub()->logMessage(LOGLEVEL::ERROR,
                          QStringLiteral("Flash file is larger than %1 bytes").arg(kMaxFileSize));
        return {};
    }
    {
        JsonObject root;
        if (root.loadMemory(bytes))
            return loadFromJson(folder, root);
    }
    QDomDocument document;
    bool refused = false;
    if (parseXml(bytes, document, refused))
        return loadFromDom(folder, document);
    if (refused)
        return {};
    hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("Flash file format not recognized"));
    return {};
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromVariant(QString const &folder,
                                                                   QVariant const &variant)
{
    JsonObject root;
    // Content that cannot become a JSON object gives null, with no message from this method.
    if (!root.setContent(variant))
        return {};
    return loadFromJson(folder, root);
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromJson(QString const &folder,
                                                                JsonObject const &root)
{
    JsonObject flash;
    // getObject() and getString() report success as 0, so any other value means the key is missing
    // or unusable and the load ends with null.
    if (root.getObject(QStringLiteral("flash"), flash) != 0)
        return {};
    QString version;
    if (flash.getString(QStringLiteral("version"), version) != 0 || version.isEmpty())
        return {};
    const JsonReader reader = getJsonReader(version);
    if (!reader)
        return {};
    // The reader gets the whole root, not just the "flash" object that was opened to find the
    // version.
    return reader(folder, root, version);
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromDom(QString const &folder,
                                                               QDomDocument const &document)
{
    const QDomElement root = document.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("flashfile"))
        return {};
    // A missing version attribute counts as "1.0", whereas a JSON file without a version is
    // refused.
    const QString version = root.attribute(QStringLiteral("version"), QStringLiteral("1.0"));
    const XmlReader reader = getXmlReader(version);
    if (!reader)
        return {};
    return reader(folder, document, version);
}

// --- Writing ----------------------------------------------------------------------------------

bool FlashFileManager::toJson(QString const &folder, QIODevice &device, QString *error) const
{
    return toJson(folder).saveToDevice(device, error);
}

bool FlashFileManager::saveToFile(QString const &fileName, QString *error) const
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Collected locally because `error` may be null, while the reason is still needed for the
    // caller who passed a pointer.
    QString reason;
    if (!toJson(QFileInfo(fileName).absolutePath(), file, &reason)) {
        file.cancelWriting();
        if (error)
            *error = reason;
        return false;
    }
    // Errors while writing the data out can show up only here, so the save has not succeeded
    // before commit() returns true.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Clears a text left from an earlier call, so that a set error always belongs to this save.
    if (error)
        *error = QString();
    return true;
}

// --- Copy and runs ------------------------------------------------------------------------------

QSharedPointer<FlashFileManager> FlashFileManager::clone() const
{
    QSharedPointer<FlashFileManager> copy(new FlashFileManager);
    // The order of the steps matters: groups are copied first and empty, the command loop fills
    // them, and the configurations need both. Cloning the groups with their commands would give
    // them other objects than those in the copied list.
    for (auto const &entry : m_groups) {
        if (entry.second)
            copy->m_groups.emplace(entry.first, entry.second->cloneWithoutCommandSet());
    }
    copy->m_commands.reserve(m_commands.size());
    for (FlashCommandPtr const &command : m_commands) {
        // A null command is copied as null instead of being skipped, because dropping it would
        // shift the indexes of the commands behind it.
        const FlashCommandPtr copied = command ? command->clone() : FlashCommandPtr();
        if (copied && !command->getGroup().isEmpty()) {
            // A command whose group is not found in the copy stays in the command list and joins
            // no group.
            const auto group = copy->m_groups.find(command->getGroup());
            if (group != copy->m_groups.end())
                group->second->addCommand(copied);
        }
        copy->m_commands.push_back(copied);
    }
    for (auto const &entry : m_configurations) {
        if (!entry.second)
            continue;
        const FlashConfigurationPtr configuration =
            entry.second->clone(copy->m_commands, copy->m_groups);
        if (!configuration)
            continue;
        // The back pointer must name the copy; addConfiguration() later relies on it to tell whose
        // configuration it is.
        configuration->setFlashFileManager(copy);
        // Carries the default over by matching the original pointer to its copy. When that
        // configuration yields no clone, the copy has no default and executeDefaultConfiguration()
        // returns 1.
        if (entry.second == m_defaultConfiguration)
            copy->m_defaultConfiguration = configuration;
        copy->m_configurations.emplace(entry.first, configuration);
    }
    copy->m_parameters = m_parameters;
    copy->m_platform = m_platform;
    copy->m_fileInfo = m_fileInfo;
    copy->m_path = m_path;
    copy->m_buildProperties = m_buildProperties;
    return copy;
}

// Without a default configuration the result is 1 and neither runner nor device is touched;
// otherwise it is whatever the configuration returns.
int FlashFileManager::executeDefaultConfiguration(QSharedPointer<FlashRunner> const &runner,
                                                  FlashDevicePtr const &device) const
{
    if (!m_defaultConfiguration)
        return 1;
    FlashCommandPtr current;
    return m_defaultConfiguration->execute(runner, device, current);
}

int FlashFileManager::executeConfiguration(QSharedPointer<FlashRunner> const &runner,
                                           FlashDevicePtr const &device, QString const &id) const
{
    // The local shared pointer keeps the configuration alive during the run, even if it is taken
    // out of the manager meanwhile. An unknown id returns 1 before anything is run.
    const FlashConfigurationPtr configuration = getConfiguration(id);
    if (!configuration)
        return 1;
    FlashCommandPtr current;
    return configuration->execute(runner, device, current);
}
