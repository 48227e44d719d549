#pragma once

#include <QString>

class QWidget;

// The "Check JSon" and "Check XML" buttons of the option dialogs: whether a
// result-file template (the text as it stands in the editor, not the stored
// one) is a valid JSON or XML document, as the message the user is shown.
//
//     const TemplateCheck result = TemplateCheck::json(edit->toPlainText());
//     TemplateCheck::show(this, result);
//
// Pure functions apart from show(); GUI thread for show().
struct TemplateCheck
{
    enum Kind { Information, Critical };
    Kind kind = Critical;
    QString message;

    // "Your log is a valid JSon document"; "Your log is NOT a valid JSon
    // document" for a text whose value is null (nothing came out), and the
    // same followed by "\n<parser message>\nLine <n>" for a text that does not
    // parse (an empty text among them).
    static TemplateCheck json(const QString &text);
    // "Your log is a valid XML document", or "Your log is NOT a valid XML
    // document\n<message, first letter in upper case>\nLine <n>\nColumn <m>".
    static TemplateCheck xml(const QString &text);

    // A modal information or critical box titled with the application's name,
    // its single button OK.
    static void show(QWidget *parent, const TemplateCheck &result);
};
