#pragma once

#include <QDir>
#include <QFlags>
#include <QString>
#include <QStringList>

// Tells what a path the user gave or downloaded is: a flash file, an archive
// to extract first, a build information file, a token file, a folder, or
// nothing known. Static operations only; no state. Every operation runs in the
// caller's thread and may read the file it types (at most its first 1024 bytes
// for XML, the whole file for JSON and token files).
class FileManager2 final
{
public:
    FileManager2() = delete;

    // getFileType answers exactly one value; getExpectedFileTypes may combine
    // several. Callers compare against FILE_TYPE_ARCHIVE and
    // FILE_TYPE_FLASH_FILE, or test against masks of them.
    enum FileType : qint32 {
        FILE_TYPE_NONE = 0,        // the path does not exist
        FILE_TYPE_DIRECTORY = 1,   // a folder
        FILE_TYPE_OTHER = 2,       // a file of no recognised kind, or one whose content test failed
        FILE_TYPE_TOKEN = 4,       // a token file (".tmt") whose data group id is 15 to 24
        FILE_TYPE_TOKEN_6 = 8,     // a token file whose data group id is 6
        FILE_TYPE_BUILD_INFO = 16, // JSON with a "hardwares" object and no "flash" member
        FILE_TYPE_ARCHIVE = 32,    // ".zip", ".tgz" or a name ending in ".tar.gz"
        FILE_TYPE_FLASH_FILE = 64  // a legacy XML flash file, or JSON with a "flash" object and no "hardwares"
    };
    Q_DECLARE_FLAGS(FileTypes, FileType)

    // The kind of an existing path, by its suffix and then its content.
    static FileType getFileType(const QString &path);

    // For an existing path the same single value as getFileType; for a path
    // that does not exist yet (a download target, a name on the command line)
    // the kinds its name allows.
    static FileTypes getExpectedFileTypes(const QString &path);

    // Entry names (not paths) of `folder` whose type shares a bit with
    // `types`, in listing order (unsorted, hidden entries and "."/".." left
    // out). Each entry is typed with the full content test.
    static QStringList getFiles(const QString &folder, FileTypes types);

    // The absolute folder that holds `path`.
    static QDir getFileFolder(const QString &path);

    // The file name without folders and suffix; a name ending in ".tar.gz"
    // (exactly, case-sensitive) loses those seven characters, any other name
    // its last suffix.
    static QString getFileBaseName(const QString &path);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileManager2::FileTypes)
