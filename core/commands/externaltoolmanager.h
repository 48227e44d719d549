#pragma once

#include <QMap>
#include <QSet>
#include <QString>

#include <shared_mutex>

class QSettings;

// The program path of every outside tool by tool id: adb and fastboot, and the
// tools the user registers so that flash files can run them as shell commands
// under their own id. Stored as the group "Tools" of an INI file, one key per
// tool id.
//
// The program holds one instance, FMConst::ms_kExternalToolsManager.
//
// Threading: the main thread changes the map (start-up, options dialog) while
// flash jobs, the device scan and the APK install workers read paths. The map
// is guarded by a read-write lock (a std::shared_mutex, which the thread
// sanitizer sees through), and every read hands out a copy.
class ExternalToolManager final
{
public:
    ExternalToolManager();
    ~ExternalToolManager();
    ExternalToolManager(const ExternalToolManager &) = delete;
    ExternalToolManager &operator=(const ExternalToolManager &) = delete;

    // A copy of the whole map: a reference would outlive the lock.
    QMap<QString, QString> getTools() const;
    // The ids of the built-in command kinds; the registry never gives them the
    // shell command's creator.
    static const QSet<QString> &getInternalTools();
    // A null string when the id is not registered.
    QString getTool(const QString &id) const;
    // The map without the built-in ids.
    QMap<QString, QString> getExternalTools() const;
    // Inserts or replaces; the factory table is not touched.
    void setTool(const QString &id, const QString &path);
    // Removes the id; a user tool also loses its command kind.
    void removeTool(const QString &id);
    // Gives every user tool the shell command's creator in the factory table,
    // replacing whatever was registered under its id before.
    void registerTools() const;

    // Adds the keys of the group "Tools" to the map (ids missing from the
    // group keep their paths) and registers the tools.
    void loadFile(QSettings &settings);
    // Replaces the group "Tools" with exactly the map.
    void saveFile(QSettings &settings) const;
    void loadFile(const QString &path);
    // False, with an ERROR line, when the file cannot be written; the old file
    // then stays whole.
    bool saveFile(const QString &path) const;

private:
    // Filled before main; read-only afterwards, so it needs no lock. Nothing
    // may read it from another static initialiser.
    static const QSet<QString> ms_kInternalTools;

    mutable std::shared_mutex m_lock;
    QMap<QString, QString> m_tools;
};
