/*
 * Asks the operator through a modal box unless a handler has been set, in which case the handler's
 * answer is returned and no box is built. Each handler lives in a function-local static that the
 * question and its setter share.
 */
#include "production/stationprompts.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace StationPrompts {

namespace {

PasswordHandler &passwordHandler()
{
    // Built on first use and empty until set; an empty std::function tests false, which selects
    // the box.
    static PasswordHandler handler;
    return handler;
}

CloseHandler &closeHandler()
{
    static CloseHandler handler;
    return handler;
}

} // namespace

std::optional<QString> askPassword(QWidget *parent)
{
    if (passwordHandler())
        return passwordHandler()(parent);
    bool ok = false;
    const QString entry =
        QInputDialog::getText(parent, QStringLiteral("Authentication"), QStringLiteral("Password:"),
                              QLineEdit::Password, QString(), &ok);
    // Cancel gives no value, whereas Ok on an empty field gives an empty string.
    if (!ok)
        return std::nullopt;
    return entry;
}

bool confirmClose(QWidget *parent, const QString &informative)
{
    if (closeHandler())
        return closeHandler()(parent, informative);
    QMessageBox box(parent);
    box.setText(QCoreApplication::translate("FlashToolWindow", "Closing application"));
    box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setWindowTitle(QCoreApplication::applicationName());
    // Escape counts as Cancel here, so it returns false.
    return box.exec() == QMessageBox::Ok;
}

void setPasswordHandler(PasswordHandler handler)
{
    passwordHandler() = std::move(handler);
}

void setCloseHandler(CloseHandler handler)
{
    closeHandler() = std::move(handler);
}

} // namespace StationPrompts
