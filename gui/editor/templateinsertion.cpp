/*
 * Turns a template into commands and parameters of a flash file. insert() checks the template's
 * lists and, when it has parameters, asks for their values in a form; apply() then does the
 * insertion. plan() first picks names that are free in the file, after which prepareCommand()
 * renames references in the command texts and fills in the answers. The file is changed only after
 * all commands have been created, so any outcome other than Inserted leaves it as it was.
 */
#include "gui/editor/templateinsertion.h"

#include "core/flashfile/flashfilemanager.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/customeventloop.h"
#include "core/runtime/messagehandler.h"
#include "gui/editor/commandeditor.h"
#include "gui/widgets/formwidget.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>
#include <optional>

namespace {

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// A form answer as text: booleans "true"/"false", numbers in decimal, null
// as the empty text.
QString valueText(const QVariant &value)
{
    return value.isValid() ? value.toString() : QString();
}

FlashTypes::FlashParameterType kindOf(const QString &paramType)
{
    if (paramType == QLatin1String("file"))
        return FlashTypes::PARAM_FILE;
    if (paramType == QLatin1String("temporary_file"))
        return FlashTypes::PARAM_TEMPORARY_FILE;
    // Any other kind name, or an empty one, is treated as a plain string.
    return FlashTypes::PARAM_STRING;
}

// Values with a text form: texts, numbers and booleans.
bool hasTextForm(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    // Lists, maps and invalid values end here, so prepareCommand() leaves them in the command
    // unchanged.
    default:
        return false;
    }
}

// A list-of-objects key of a template: absent is an empty list.
bool objectList(const QVariantMap &object, const QString &key, JsonObjectList &list)
{
    // Only a result of 1 is taken as a fault; any other result lets the template through with the
    // list as it stands.
    return JsonObject::fromQVariantMap(object).getObjectList(key, list) != 1;
}

// Replaces every match the callback gives a text for, left to right. What is
// put in is never searched again, so a value that itself looks like a
// reference stays as written.
template<typename Replacement>
QString replaceMatches(const QString &text, const QRegularExpression &pattern,
                       Replacement replacement)
{
    QString result;
    // End of the source text already dealt with. A match without replacement does not move it, so
    // its text goes out with the next stretch. In "a $(x) b $(y)" with only y known, the match at
    // 2 is skipped, the one at 9 copies the first nine characters, and the value of y follows.
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const std::optional<QString> replaced = replacement(match);
        if (!replaced)
            continue;
        result += QStringView(text).mid(copied, match.capturedStart(0) - copied);
        result += *replaced;
        copied = match.capturedEnd(0);
    }
    // Adds what follows the last replacement, or the whole text if there was none.
    result += QStringView(text).mid(copied);
    return result;
}

} // namespace

TemplateInsertion::Plan TemplateInsertion::plan(const FlashFileManager &file,
                                                const JsonObjectList &parameters,
                                                const JsonObject &formData)
{
    Plan plan;
    // The answers drive the plan, not the template's list: without a form there are no fields and
    // the plan stays empty.
    const QStringList fields = formData.getAttributeNames();
    for (const QString &fieldId : fields) {
        QVariant raw;
        formData.getValue(fieldId, raw);
        QString value = valueText(raw);

        QString label;
        QString paramType = QStringLiteral("string");
        // The search runs to the end, so the last element with this id decides.
        for (const JsonObject &element : parameters) {
            QString id;
            if (element.getString(QStringLiteral("id"), id) != 0 || id != fieldId)
                continue;
            // Label and kind are reset for each match, so a later element lacking one of them does
            // not inherit it from an earlier one.
            label.clear();
            element.getString(QStringLiteral("label"), label);
            paramType = QStringLiteral("string");
            element.getString(QStringLiteral("param_type"), paramType);
        }
        const FlashTypes::FlashParameterType kind = kindOf(paramType);
        // The answer is converted here, before it goes into the option, so command texts and the
        // parameter get the same native path.
        if (kind == FlashTypes::PARAM_FILE)
            value = QDir::toNativeSeparators(value);

        QString newId = fieldId;
        // A taken name gets the first free number: with "port" and "port_1" in the file, the field
        // "port" becomes "port_2". The change is recorded so that references can follow it.
        if (file.getParameter(fieldId).valid) {
            for (unsigned int n = 1;; ++n) {
                newId = fieldId + QLatin1Char('_') + QString::number(n);
                if (!file.getParameter(newId).valid)
                    break;
            }
            plan.renamings.insert(fieldId, newId);
        }

        // The option keeps the field's original id as its key even when the parameter is renamed:
        // parameter "port_2" then has one option with key "port".
        const FlashTypes::FlashParameterOption option{fieldId, value, label};
        if (!plan.definitions.contains(newId)) {
            FlashTypes::FlashParameterData definition(kind, newId, label, {{fieldId, option}});
            definition.valid = true;
            plan.definitions.insert(newId, definition);
        }
        plan.values.insert(newId, option);
    }
    return plan;
}

QString TemplateInsertion::renameReferences(const QString &text,
                                            const QMap<QString, QString> &renamings)
{
    // The name stops at the first closing bracket of either kind: a greedy
    // name would run from one reference into the next and rename neither.
    static const QRegularExpression reference(QStringLiteral("(\\$[{(])([^)}]+)([})])"));
    // The brackets are captured with the name and put back as found, so with port renamed to
    // port_1, "$(port)" becomes "$(port_1)" and "${port}" becomes "${port_1}". A name without a
    // renaming leaves its reference untouched.
    return replaceMatches(text, reference, [&renamings](const QRegularExpressionMatch &match) {
        const auto renamed = renamings.constFind(match.captured(2));
        if (renamed == renamings.cend())
            return std::optional<QString>();
        return std::optional<QString>(match.captured(1) + *renamed + match.captured(3));
    });
}

QString TemplateInsertion::fillReferences(
    const QString &text, const QMap<QString, FlashTypes::FlashParameterOption> &values,
    QStringList &substituted)
{
    // Only the round form is filled in; "${name}" does not match and stays in the text as a
    // reference.
    static const QRegularExpression reference(QStringLiteral("\\$\\(([^)]+)\\)"));
    return replaceMatches(text, reference, [&](const QRegularExpressionMatch &match) {
        const auto value = values.constFind(match.captured(1));
        if (value == values.cend())
            return std::optional<QString>();
        // Records the name as used up, so that apply() creates no parameter for it. A name may be
        // listed several times, which does no harm when it is removed.
        substituted << match.captured(1);
        return std::optional<QString>(value->value);
    });
}

bool TemplateInsertion::dependenciesMet(const JsonObject &command, const JsonObject &formData,
                                        bool hasForm)
{
    QStringList dependencies;
    // A command whose dependencies cannot be read as a list of texts, for instance because it has
    // none, is always inserted.
    if (command.getStringList(QStringLiteral("dependencies"), dependencies) != 0)
        return true;
    // Without a form no answer can exist, so a command with any dependency is left out.
    if (!hasForm)
        return dependencies.isEmpty();
    for (const QString &id : std::as_const(dependencies)) {
        QVariant value;
        // Each dependency needs a non-empty answer. A boolean false counts as answered, because
        // its text is "false".
        if (formData.getValue(id, value) != 0 || valueText(value).isEmpty())
            return false;
    }
    return true;
}

JsonObject TemplateInsertion::prepareCommand(const JsonObject &command, const Plan &plan,
                                             QStringList &substituted)
{
    // Works on a copy, so the template's own command stays as it was.
    JsonObject prepared = command;
    for (const QString &key : command.getAttributeNames()) {
        QVariant value;
        command.getValue(key, value);
        if (!hasTextForm(value))
            continue;
        // Renaming has to come first because plan.values is keyed by the new names. With port
        // renamed to port_1 and answered COM3, "$(port)" turns into "$(port_1)" and then into
        // "COM3". Filled first, "$(port)" would find no value.
        const QString renamed = renameReferences(value.toString(), plan.renamings);
        // The value is stored as text, so a number or boolean in the template reaches the command
        // as a string.
        prepared.setValue(key, fillReferences(renamed, plan.values, substituted));
    }
    return prepared;
}

TemplateInsertion::Outcome TemplateInsertion::apply(QWidget *page, FlashFileManager &file,
                                                    const FlashConfigurationPtr &configuration,
                                                    const JsonObjectList &parameters,
                                                    const JsonObjectList &commands,
                                                    const JsonObject &formData, bool hasForm,
                                                    std::optional<unsigned int> after)
{
    // Only reads the file; the copy is not const because values already written into commands are
    // taken out of it below.
    Plan planned = plan(file, parameters, formData);

    // Every command first: the file changes only once all of them exist.
    QStringList substituted;
    std::vector<FlashCommandPtr> created;
    for (const JsonObject &element : commands) {
        if (!dependenciesMet(element, formData, hasForm))
            continue;
        const JsonObject prepared = prepareCommand(element, planned, substituted);
        const FlashCommandPtr command =
            FlashCommand::getCommandFromJson(file.getPlatform(), prepared);
        // One failing command gives up the whole insertion, and the ones already created are
        // dropped with the vector.
        if (!command) {
            QString tool;
            element.getString(QStringLiteral("tool"), tool);
            log(LOGLEVEL::ERROR, QStringLiteral("Fail to create command '") + tool +
                                     QLatin1Char('\''));
            QMessageBox::critical(page, QCoreApplication::applicationName(),
                                  commandFailureText(tool), QMessageBox::Ok);
            return Outcome::Failed;
        }
        created.push_back(command);
    }

    // Without a row the commands simply stay at the end of the file, in template order.
    std::optional<unsigned int> row = after;
    for (const FlashCommandPtr &command : created) {
        unsigned int i = file.appendCommand(command);
        configuration->setCommand(i, command);
        if (!row)
            continue;
        const unsigned int target = *row + 1;
        // Moves the appended command up by swapping neighbours, which keeps the order of the
        // others. With five commands and after = 1, the new one starts at 5 and is swapped down to
        // 2; the next starts at 6 and stops at 3, behind it.
        while (i > target) {
            file.swapCommands(i, i - 1);
            --i;
        }
        row = target;
    }

    // A value already written into a command's text needs no parameter, so only the answers that
    // were never filled in are added below.
    for (const QString &id : std::as_const(substituted))
        planned.values.remove(id);
    for (auto value = planned.values.cbegin(); value != planned.values.cend(); ++value) {
        const FlashTypes::FlashParameterData &definition = planned.definitions.value(value.key());
        // The configuration gets the chosen option under the planned name, the same name the
        // definition carries in the file.
        configuration->setParameter(value.key(),
                                    FlashParameter::forOption(definition.type, *value));
        file.setParameter(definition);
    }
    return Outcome::Inserted;
}

TemplateInsertion::Outcome
TemplateInsertion::insert(QWidget *page, FlashFileManager &file,
                          const FlashConfigurationPtr &configuration,
                          const QVariantMap &templateObject, const QString &path,
                          const QString &displayName, QString *folder,
                          std::optional<unsigned int> after)
{
    JsonObjectList parameters;
    JsonObjectList commands;
    // The first fault found is kept, and both lists are checked before the user is asked for
    // anything.
    const char *fault = nullptr;
    if (!objectList(templateObject, QStringLiteral("parameters"), parameters))
        fault = "Invalid type for parameters key in template ";
    else if (!objectList(templateObject, QStringLiteral("commands"), commands))
        fault = "Invalid type for commands key in template ";
    if (fault) {
        log(LOGLEVEL::ERROR, QStringLiteral("Invalid template ") + displayName);
        log(LOGLEVEL::TRACE, QString::fromLatin1(fault) + path);
        QMessageBox::critical(page, QCoreApplication::applicationName(),
                              QCoreApplication::translate("FlashEditorWidget", "Invalid template %1")
                                  .arg(displayName),
                              QMessageBox::Ok);
        return Outcome::Invalid;
    }

    JsonObject formData;
    const bool hasForm = !parameters.empty();
    if (hasForm) {
        QDialog *created = nullptr;
        FormWidget *form = nullptr;
        QDialogButtonBox *buttons = nullptr;
        // No message is given here when the form cannot be built; the caller sees only the
        // outcome.
        if (!FormWidget::createFormDialog(parameters, created, form, folder, &buttons))
            return Outcome::Invalid;
        // From here each way out of the block, Cancel included, deletes the dialog.
        const std::unique_ptr<QDialog> dialog(created);

        // OK keeps the loop's code at 0, so the loop runs again after a
        // refusal box; Cancel, Escape and closing the window give 1.
        CustomEventLoop loop;
        // Drops the existing connections of the button box, so that OK only ends the loop and the
        // dialog is not closed before the answers have been checked.
        buttons->disconnect();
        QObject::connect(buttons, &QDialogButtonBox::accepted, &loop, [&loop] { loop.quit(0); });
        QObject::connect(buttons, &QDialogButtonBox::rejected, &loop, [&loop] { loop.quit(1); });
        QObject::connect(dialog.get(), &QDialog::rejected, &loop, [&loop] { loop.quit(1); });
        dialog->setModal(true);
        while (true) {
            dialog->show();
            if (loop.exec() != 0)
                return Outcome::Cancelled;
            // Required fields are checked before files, so one message appears at a time; each
            // refusal shows the same dialog again with its entries.
            if (form->hasRequiredFieldsNotSet()) {
                QMessageBox::critical(dialog.get(), QCoreApplication::applicationName(),
                                      QStringLiteral("Some required fields are not set, please "
                                                     "fill them!"),
                                      QMessageBox::Ok);
                continue;
            }
            if (form->hasInvalidFiles()) {
                QMessageBox::critical(dialog.get(), QCoreApplication::applicationName(),
                                      QStringLiteral("Some specified files are not found"),
                                      QMessageBox::Ok);
                continue;
            }
            dialog->hide();
            // Read before the block ends, while the dialog still exists. For a template without
            // parameters formData stays empty.
            formData = form->getFormData();
            break;
        }
    }
    return apply(page, file, configuration, parameters, commands, formData, hasForm, after);
}
