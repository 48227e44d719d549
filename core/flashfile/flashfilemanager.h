#pragma once

#include "core/commands/flashcommand.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashgroup.h"
#include "core/runtime/flashtypes.h"
#include "json/jsonobject.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <map>
#include <vector>

class QDomDocument;
class QIODevice;
class FlashRunner;

// One loaded flash file: its parameter definitions, named configurations,
// ordered command list, command groups, default configuration, target
// platform and build properties.
//
// Invariants kept by the readers, the deep copy and the editing operations
// (when their callers follow the rules given with each):
//  - every configuration has exactly one slot per command of the list; slot i
//    holds command i when the configuration runs it and is empty otherwise;
//  - the default configuration is null only when there is no configuration,
//    else one of the stored objects;
//  - a command's group id is empty or names a group whose set holds it.
//
// Ownership: held by QSharedPointer, created without parent. It shares its
// configurations, groups and commands; configurations point back weakly. A
// running flash holds its configuration, and through it the commands, so
// releasing the manager (opening another file) never pulls a command from
// under a flash.
//
// Threading: built, edited and read by one thread at a time. Configurations
// that flashes run are used through FlashConfiguration, not through this class.
// The reader tables are guarded and may be read from any thread.
class FlashFileManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashFileManager)

public:
    // A reader of one format version. `folder` is the folder against which
    // relative file paths are resolved; the JSON reader receives the whole
    // root object. Returns the new manager, or null after logging why (through
    // the error-context functions of flashfilecontext.h).
    using JsonReader = QSharedPointer<FlashFileManager> (*)(QString const &folder,
                                                            JsonObject const &root,
                                                            QString const &version);
    using XmlReader = QSharedPointer<FlashFileManager> (*)(QString const &folder,
                                                           QDomDocument const &document,
                                                           QString const &version);

    // Flash files larger than this are refused before they are parsed.
    static constexpr qint64 kMaxFileSize = qint64(256) * 1024 * 1024;

    // Each configuration stores a slot for every command it runs and its own
    // copy of the file's fixed parameter values, so a small file of many
    // configurations and many commands (or parameters) would ask for memory
    // quadratic in its size: a 1.4 MB file for 10 GB. A file whose
    // configurations need more entries than this, counted as configurations x
    // commands and configurations x parameters, is refused before they are
    // built. Real files (thousands of commands, dozens of configurations) stay
    // far below it; at it, slots and values take a few hundred MB at the peak
    // of a load, so an accepted file stays below about 1 GB.
    static constexpr quint64 kMaxConfigurationEntries = 4000000;

    // An empty file for the android platform.
    FlashFileManager();
    ~FlashFileManager() override;

    // --- Queries ---------------------------------------------------------------------
    std::map<QString, FlashTypes::FlashParameterData> const &getParametersList() const
    {
        return m_parameters;
    }
    // Ordered by id.
    std::map<QString, FlashConfigurationPtr> const &getConfigurationsList() const
    {
        return m_configurations;
    }
    std::vector<FlashCommandPtr> const &getCommandList() const { return m_commands; }
    std::map<QString, QSharedPointer<FlashGroup>> const &getGroups() const { return m_groups; }
    FlashConfigurationPtr getDefaultConfiguration() const { return m_defaultConfiguration; }
    FlashConfigurationPtr getConfiguration(QString const &id) const;
    // A copy of the definition; an invalid one for an unknown id.
    FlashTypes::FlashParameterData getParameter(QString const &id) const;
    FlashTypes::TargetPlatform getPlatform() const { return m_platform; }
    QString const &getFileInfo() const { return m_fileInfo; }
    // The name loadFromFile was given, unchanged; null otherwise.
    QString const &getPath() const { return m_path; }
    QMap<QString, QVariant> const &getBuildProperties() const { return m_buildProperties; }

    // --- Editing (none of these logs) ----------------------------------------------------
    void setFileInfo(QString const &info) { m_fileInfo = info; }
    void setParameter(FlashTypes::FlashParameterData const &definition);
    bool removeParameter(QString const &id);
    // Appends the command and an empty slot to every configuration; returns the
    // new command's index. The caller then fills the slots of the
    // configurations that run it.
    unsigned int appendCommand(FlashCommandPtr const &command);
    // Index above the count: nothing; equal: appendCommand; else replaces the
    // list entry (configurations keep their slots; the caller updates them).
    void setCommand(unsigned int index, FlashCommandPtr const &command);
    // Removes the entry and every configuration's slot at the index.
    bool removeCommand(unsigned int index);
    // Exchanges two entries and every configuration's two slots.
    void swapCommands(unsigned int a, unsigned int b);
    // False unless the configuration's owner is this manager (set it first)
    // and no configuration has its id. The first one added becomes the
    // default. The caller gives it one slot per command.
    bool addConfiguration(FlashConfigurationPtr const &configuration);
    // False for the default configuration and for an object not stored here.
    bool removeConfiguration(FlashConfigurationPtr const &configuration);
    // Only a stored object (compared by identity) becomes the default.
    void setDefaultConfiguration(FlashConfigurationPtr const &configuration);

    // --- Loading (null on failure, with the reason in the log) ------------------------
    // The entry point of all callers: JSON or legacy XML by content.
    static QSharedPointer<FlashFileManager> loadFromFile(QString const &fileName);
    // XML first (a well-formed XML document is never tried as JSON), then JSON.
    // Reads at most kMaxFileSize bytes.
    static QSharedPointer<FlashFileManager> loadFromDevice(QString const &folder,
                                                           QIODevice &device);
    // JSON first, then XML.
    static QSharedPointer<FlashFileManager> loadFromMemory(QString const &folder,
                                                           QByteArray const &bytes);
    static QSharedPointer<FlashFileManager> loadFromDom(QString const &folder,
                                                        QDomDocument const &document);
    static QSharedPointer<FlashFileManager> loadFromJson(QString const &folder,
                                                         JsonObject const &root);
    static QSharedPointer<FlashFileManager> loadFromVariant(QString const &folder,
                                                            QVariant const &variant);

    // The JSON reader of versions "2.0" and "2.1".
    static QSharedPointer<FlashFileManager>
    loaderV2p0(QString const &folder, JsonObject const &root, QString const &version);

    // The legacy XML reader of versions "1" and "1.0" (defined with it).
    static QSharedPointer<FlashFileManager>
    loaderV1p0(QString const &folder, QDomDocument const &document, QString const &version);

    // Reader tables by version text (exact, case-sensitive). Registering a
    // null reader removes the version; the previous reader (or null) is
    // returned. Built-in readers are registered before main().
    static JsonReader registerJsonReader(QString const &version, JsonReader reader);
    static XmlReader registerXmlReader(QString const &version, XmlReader reader);
    static JsonReader getJsonReader(QString const &version);
    static XmlReader getXmlReader(QString const &version);

    // --- Writing (JSON 2.1) ---------------------------------------------------------
    // The whole file; file paths relative to `folder` (when not empty).
    JsonObject toJson(QString const &folder) const;
    // Writes toJson(folder) to a device the caller opened (or that is opened
    // for writing and closed again). *error, when given, gets the reason.
    bool toJson(QString const &folder, QIODevice &device, QString *error = nullptr) const;
    // Saves to `fileName` through QSaveFile (a failed save leaves the old file
    // whole), with paths relative to the file's folder.
    bool saveToFile(QString const &fileName, QString *error = nullptr) const;

    // A deep copy that shares no object with this file.
    QSharedPointer<FlashFileManager> clone() const;

    // Runs a configuration on a device (see FlashConfiguration::execute); 1
    // when there is no such configuration.
    int executeDefaultConfiguration(QSharedPointer<FlashRunner> const &runner,
                                    FlashDevicePtr const &device) const;
    int executeConfiguration(QSharedPointer<FlashRunner> const &runner,
                             FlashDevicePtr const &device, QString const &id) const;

private:
    static std::map<QString, JsonReader> initJsonParsers();
    // Defined beside the legacy XML reader.
    static std::map<QString, XmlReader> initXMLParsers();

    struct ReaderTables;
    static ReaderTables &readerTables();

    std::map<QString, FlashTypes::FlashParameterData> m_parameters;
    std::map<QString, FlashConfigurationPtr> m_configurations;
    std::vector<FlashCommandPtr> m_commands;
    std::map<QString, QSharedPointer<FlashGroup>> m_groups;
    FlashConfigurationPtr m_defaultConfiguration;
    FlashTypes::TargetPlatform m_platform = FlashTypes::PLATFORM_ANDROID;
    QString m_fileInfo;
    QString m_path;
    QMap<QString, QVariant> m_buildProperties;
};
