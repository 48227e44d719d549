#pragma once

#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/flashtypes.h"

#include <QMap>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <map>

class FileBrowserDelegate;
class FormWidget;
class QStandardItemModel;
class QStyleOptionViewItem;
namespace Ui {
class ParameterEditor;
}

// Edits one parameter definition of a flash file: its key, name, kind, its
// options, and which option each configuration selects. Nothing reaches the
// file until the caller applies getParameter() (the editor page's parameter
// dialog, FlashEditorWidget::runAddOrEditParameterUi).
//
// A configuration's selection is an option key, or a null text when it
// selects none; an empty key is a valid key of its own, so the two are kept
// apart everywhere except as option keys (a map, where they are one key).
//
// Calling order: construct; setParameter() for an existing definition; then
// setConfigurationList(), which looks selections up under the key
// setParameter() gave. GUI thread only.
class ParameterEditor final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParameterEditor)

public:
    struct ConfigData
    {
        QString id;
        QString name;
        QString selection; // null: no option selected
    };

    // `folder` (caller-owned, outliving the editor) is where the option
    // form's file chooser opens; choosing a file moves it there.
    ParameterEditor(QString &folder, QWidget *parent = nullptr);
    ~ParameterEditor() override;

    void setParameter(const FlashTypes::FlashParameterData &parameter);
    void setConfigurationList(const std::map<QString, FlashConfigurationPtr> &configurations);
    // The edited definition (always valid, not checked) and every
    // configuration's selection by id, null for none.
    void getParameter(FlashTypes::FlashParameterData &parameter, QMap<QString, QString> &selections);

    // A new option form (no parent, the caller owns it): key, description,
    // value (a file chooser for File parameters), and one box per
    // configuration, ticked where the configuration selects `key`.
    FormWidget *getOptionWidget(const QString &key);
    // The same for an existing option, its key fixed.
    FormWidget *getOptionWidget(const FlashTypes::FlashParameterOption &option);

    void updateData();

    // The option table's cell style for File parameters: a row without value
    // struck out, a row whose file is missing red and bold.
    static void setFileCellStyle(QStyleOptionViewItem *option, const QModelIndex &index);

private slots:
    void onAddOption();
    void onRemoveOptions();
    void onEditOption();
    void onTypeChanged();
    void onOptionDataChanged(QModelIndex index);

private:
    // Runs the option dialog around `form` once; true when accepted.
    bool runOptionDialog(QDialog &dialog);
    FlashTypes::FlashParameterOption optionFrom(const FormWidget &form) const;

    Ui::ParameterEditor *ui;
    FileBrowserDelegate *m_delegate;
    QStandardItemModel *m_model;
    QMap<QString, FlashTypes::FlashParameterOption> m_options;
    QString m_parameterId;
    QMap<QString, ConfigData> m_configurations;
    QString &m_folder;
};
