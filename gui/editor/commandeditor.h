#pragma once

#include "core/commands/flashcommand.h"
#include "core/flashfile/flashgroup.h"

#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <list>
#include <map>

class FlashFileManager;
class FormWidget;
namespace Ui {
class CommandEditor;
}

// Edits one command of a flash file: a chooser of command kinds (the
// built-in kinds and every user tool, sorted by character code), the chosen
// kind's form, the command's group and one check box per configuration.
//
// The editor never changes a command: getCommand() builds a new object from
// the form, which the caller puts where the old one stood. GUI thread only.
class CommandEditor final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandEditor)

public:
    // One configuration as the editor shows it.
    struct ConfigActivation
    {
        QString id;
        QString name;
        bool used = false;
    };

    // Shows the Fastboot form.
    explicit CommandEditor(QWidget *parent = nullptr);
    ~CommandEditor() override;

    // "none" first (current), then the groups by id.
    void fillCommandGroups(const std::map<QString, QSharedPointer<FlashGroup>> &groups);
    // Shows the command's kind, values and group (null: leaves the form as it
    // is) and one check box per configuration, three to a row.
    void attachCommand(const FlashCommandPtr &command,
                       const std::list<ConfigActivation> &configurations);
    // A new command from the form, its group set, and the boxes read back
    // into `configurations`; null after a critical box when the command
    // factory refuses the form (the list is then left as it was).
    void getCommand(FlashCommandPtr &command, std::list<ConfigActivation> &configurations);

    FormWidget *form() const { return m_form; }

public slots:
    // Shows the form of the kind in that row of the chooser; values typed
    // into the previous form are dropped.
    void onToolChanged(int index);

private:
    Ui::CommandEditor *ui;
    FormWidget *m_form;
};

// The text of the box shown when a form or template gives no command.
QString commandFailureText(const QString &tool);

// Runs the command editor in a modal dialog. True when the user confirmed and
// a new command was built: `command` then holds it and `configurations` the
// user's choices. Cancel leaves both untouched; a refused form sets
// `command` to null (the editor has shown why).
bool runCommandUi(const QSharedPointer<FlashFileManager> &file, FlashCommandPtr &command,
                  std::list<CommandEditor::ConfigActivation> &configurations);
