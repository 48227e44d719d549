#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QFileSystemWatcher;

// The editor's list of command templates: the embedded ones under
// ":/templates" and the user's "*.json" files of one folder.
//
// A template is a JSON object whose "name" is shown, read as a form reads
// its texts (a number or a boolean in its text form); its "parameters"
// (a form description) and "commands" are only looked at when it is
// inserted, so a template with a broken form still shows in the list.
// Each item of the list holds the template object (user role) and the
// file's path (user role + 1).
//
// GUI thread only.
namespace CommandTemplates {

// Where the embedded templates live.
QString embeddedRoot();

// The template files below `root` in list order: the root's files first
// (by name, ignoring case), then those of each sub-folder, level by level,
// so deeper files come after every file of the levels above. Only names
// ending in ".json" (case-sensitive, as the resources are named).
QStringList embeddedFiles(const QString &root = embeddedRoot());

// The "*.json" files (any case) directly in `folder`, by name ignoring case;
// none for an empty or missing folder.
QStringList userFiles(const QString &folder);

// The text shown for a template: "[Category] name" for an embedded file in
// a sub-folder whose name is a category ("telephony" -> "[Telephony] "),
// the bare name for other embedded files, "[User] name" for user files.
QString displayText(const QString &path, const QString &name);

// Refills the chooser with the embedded templates and those of `userFolder`,
// and makes `watcher` follow exactly the listed user files (a user file that
// no longer loads, or went away, is no longer watched; embedded files never
// are). Files that are not JSON objects with a "name" readable as text are
// left out without a message.
void fill(QComboBox *chooser, QFileSystemWatcher &watcher, const QString &userFolder);

} // namespace CommandTemplates
