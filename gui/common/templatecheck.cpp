/*
 * Turns the text of an editor into a verdict with a translated message and shows that verdict in a
 * modal box. Each check keeps nothing of the document it parses; only the kind and the message
 * leave it. show() picks the box by the kind alone.
 */
#include "gui/common/templatecheck.h"

#include "json/jsonvalue.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QMessageBox>

TemplateCheck TemplateCheck::json(const QString &text)
{
    // The system's 8-bit encoding is UTF-8 here, the encoding JSON is read in.
    const JsonLib::ValueCheck check = JsonLib::checkValue(text.toLocal8Bit());
    switch (check.status) {
    case JsonLib::ValueCheck::Value:
        return {Information,
                QCoreApplication::translate("TemplateCheck", "Your log is a valid JSon document")};
    case JsonLib::ValueCheck::Null:
        return {Critical, QCoreApplication::translate("TemplateCheck",
                                                      "Your log is NOT a valid JSon document")};
    case JsonLib::ValueCheck::Invalid:
        break;
    }
    // arg() fills the lowest marker first, so the line number lands in %1 although the parser's
    // message stands earlier in the text. The message goes in last, so a percent sign inside it
    // cannot be taken for a marker.
    return {Critical, QCoreApplication::translate(
                          "TemplateCheck", "Your log is NOT a valid JSon document\n%2\nLine %1")
                          .arg(check.errorLine)
                          .arg(check.errorMessage)};
}

TemplateCheck TemplateCheck::xml(const QString &text)
{
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    // The false turns namespace processing off.
    if (document.setContent(text, false, &error, &line, &column))
        return {Information,
                QCoreApplication::translate("TemplateCheck", "Your log is a valid XML document")};
    // The guard keeps the index below inside the string, as an empty QString has no first
    // character.
    if (!error.isEmpty())
        error[0] = error.at(0).toUpper();
    return {Critical,
            QCoreApplication::translate(
                "TemplateCheck", "Your log is NOT a valid XML document\n%3\nLine %1\nColumn %2")
                .arg(line)
                .arg(column)
                .arg(error)};
}

void TemplateCheck::show(QWidget *parent, const TemplateCheck &result)
{
    const QString title = QCoreApplication::applicationName();
    if (result.kind == Information)
        QMessageBox::information(parent, title, result.message, QMessageBox::Ok);
    else
        QMessageBox::critical(parent, title, result.message, QMessageBox::Ok);
}
