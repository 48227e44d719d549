#pragma once

#include "core/commands/flashcommand.h"
#include "core/flashfile/flashconfiguration.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

class FlashFileManager;
class QWidget;

// Puts a command template into a flash file: asks for the template's form,
// turns the answers into parameters of one configuration, writes the
// answers into the template's commands, creates the commands and places
// them after a row of the file's command list.
//
// All or nothing: the file and its configurations change only once every
// command was created; an invalid template, a refused command or a cancelled
// form leave them as they were, and the commands made so far are dropped.
//
// References in a command's texts: "${id}" names the flash file parameter
// `id` (resolved when the configuration runs); "$(id)" is replaced by the
// value entered for the field `id`, which then makes no parameter. A field
// whose id the file already uses as a parameter gets the next free
// "id_<n>", and every reference to it is renamed.
//
// GUI thread only; the form runs in a local event loop.
class TemplateInsertion final
{
public:
    enum class Outcome { Inserted, Cancelled, Invalid, Failed };

    struct Plan
    {
        // Field id -> the parameter id it gets instead.
        QMap<QString, QString> renamings;
        // New parameter id -> definition (the first field to claim the id).
        QMap<QString, FlashTypes::FlashParameterData> definitions;
        // New parameter id -> value (the last field to claim the id).
        QMap<QString, FlashTypes::FlashParameterOption> values;
    };

    // The parameters the form data asks for, against the file's parameters.
    static Plan plan(const FlashFileManager &file, const JsonObjectList &parameters,
                     const JsonObject &formData);

    // Renames the references to renamed fields. Each reference ends at its
    // first ")" or "}", so several references in one text are each seen.
    static QString renameReferences(const QString &text, const QMap<QString, QString> &renamings);
    // Replaces "$(id)" by the planned value of `id`; each id filled is added
    // to `substituted`. A filled value is never scanned again.
    static QString fillReferences(const QString &text,
                                  const QMap<QString, FlashTypes::FlashParameterOption> &values,
                                  QStringList &substituted);
    // Whether the command element's "dependencies" are all answered with a
    // non-empty text.
    static bool dependenciesMet(const JsonObject &command, const JsonObject &formData,
                                bool hasForm);
    // The element with renamed and filled texts; numbers and booleans
    // become texts, lists and objects stay as they are.
    static JsonObject prepareCommand(const JsonObject &command, const Plan &plan,
                                     QStringList &substituted);

    // The whole insertion into `configuration` of `file`, after command row
    // `after` (none: at the end). `folder` is the file choosers' shared
    // folder. Boxes are shown on `page`; the form is parentless and modal.
    static Outcome insert(QWidget *page, FlashFileManager &file,
                          const FlashConfigurationPtr &configuration, const QVariantMap &templateObject,
                          const QString &path, const QString &displayName, QString *folder,
                          std::optional<unsigned int> after);

    // Only the last steps, for a form already answered (or none): plans,
    // creates and inserts. No dialog; the refusal box is still shown on `page`.
    static Outcome apply(QWidget *page, FlashFileManager &file,
                         const FlashConfigurationPtr &configuration,
                         const JsonObjectList &parameters, const JsonObjectList &commands,
                         const JsonObject &formData, bool hasForm,
                         std::optional<unsigned int> after);
};
