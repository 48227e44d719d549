#pragma once

#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QDialog;
class QDialogButtonBox;
class QFormLayout;

// An input form built at run time from a form description: a list of JSON
// objects, one per field, in display order. Each object has "type" (one of
// "checkbox", "combobox", "text", "textarea", "spinbox", "file", "label",
// "hidden"), "id" (the field widget's object name and its key in the form
// data; not needed by "label"), "label" (not needed by "hidden"), and the
// optional "tooltip" and "required" (default true). Each type reads "value"
// and its own keys:
//   checkbox  "value" "true"/"checked", "false"/"unchecked", or with
//             "tristate" true also "greyed" or null
//   combobox  "allowedValues": an object (item data -> shown text, in key
//             order) or a list of texts; "value" the data of the item to
//             select; a field that is not required gets a blank first item
//   text      "value", optional "input_mask"
//   textarea  "value"
//   spinbox   integer "value", "min" (0), "max" (2147483647), "step" (1),
//             "suffix", "prefix", "specialValue"
//   file      "value", "mode" "open" (default) or "save", "extensions"
//   hidden    "value", kept in the form data but never shown
// A key of the wrong kind makes the whole description invalid (only an
// "id" on a "label" and a "label" on a "hidden" are then taken as absent);
// an invalid description changes nothing and is reported only by false.
//
// The fields are the form's child widgets; the form holds no other state.
// Labels come from flash files and templates, so they are shown escaped.
// GUI thread only.
class FormWidget : public QWidget
{
    Q_OBJECT

public:
    // One row: its label (rich text) and its widget; either may be empty.
    using RecordList = QList<QPair<QString, QWidget *>>;

    explicit FormWidget(QWidget *parent = nullptr);
    ~FormWidget() override;

    // One member per field widget, keyed by its id: a check box gives a
    // boolean (null when partially checked), a combo box its current item's
    // data (null for the blank item), text fields their text, a spin box its
    // value, a file field its path.
    JsonObject getFormData() const;
    // A field counts as required unless its "required" property is a false
    // boolean; only text fields and file fields can be unfilled.
    bool hasRequiredFieldsNotSet() const;
    // An open-mode file field that names a path where nothing exists.
    bool hasInvalidFiles() const;

    // A dialog titled with the application name: the form, then OK and Cancel
    // wired to accept and reject. False, with `form` and `dialog` null and
    // `buttons` untouched, for an invalid description. The caller owns the
    // dialog; the form and the buttons are its children.
    static bool createFormDialog(const JsonObjectList &description, QDialog *&dialog,
                                 FormWidget *&form, QDialogButtonBox *&buttons);
    static bool createFormDialog(const JsonObjectList &description, QDialog *&dialog,
                                 FormWidget *&form);
    // As above, with the shared folder of the file fields; `buttons` is
    // written only when not null.
    static bool createFormDialog(const JsonObjectList &description, QDialog *&dialog,
                                 FormWidget *&form, QString *folderHandle,
                                 QDialogButtonBox **buttons);

public slots:
    // Replaces the form; false, with the form as it was, for an invalid
    // description. `folderHandle` (caller-owned, outliving the form) is the
    // shared default folder of the file fields.
    bool setForm(const JsonObjectList &description, QString *folderHandle = nullptr);
    // Replaces the form by these rows; the widgets become the form's children.
    bool setForm(const RecordList &rows);
    // Empties the form at once; the old widgets are deleted when control
    // returns to the event loop.
    bool clearForm();

private:
    void addRows(const RecordList &rows, Qt::TextFormat labelFormat);

    QFormLayout *m_layout;
};
