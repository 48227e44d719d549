/*
 * Builds a modal form from the configuration's group description and hands the form's data back
 * once the user accepts. Restore Defaults closes the dialog with a result code of its own, which
 * lets the loop refill the same form and run it again.
 */
#include "gui/widgets/flashgroupsdialog.h"

#include "core/runtime/messagehandler.h"
#include "gui/widgets/formwidget.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

#include <memory>

namespace FlashGroupsDialog {

namespace {
// The dialog's result for Restore Defaults, beside Rejected (0) and Accepted (1).
constexpr int kRestoreDefaults = 2;
} // namespace

Result edit(const FlashConfigurationPtr &configuration)
{
    if (!configuration)
        return Result::Cancelled;
    QDialog *dialog = nullptr;
    FormWidget *form = nullptr;
    QDialogButtonBox *buttons = nullptr;
    if (!FormWidget::createFormDialog(configuration->getJsonGroupInterface(), dialog, form,
                                      buttons)) {
        MessageHandler::instance()->logMessage(
            LOGLEVEL::ERROR,
            QStringLiteral(
                "Cannot create dialog for group configuration: Invalid form description"));
        return Result::Refused;
    }
    // Deletes the dialog on every return below, so the form must be read before the function ends.
    const std::unique_ptr<QDialog> owner(dialog);
    QPushButton *restore = buttons->addButton(QDialogButtonBox::RestoreDefaults);
    QObject::connect(restore, &QPushButton::clicked, dialog,
                     [dialog]() { dialog->done(kRestoreDefaults); });

    int result = dialog->exec();
    while (result == kRestoreDefaults) {
        // Only the form changes here; a Cancel after restoring still leaves the configuration's
        // states untouched.
        form->setForm(configuration->getJsonGroupDefaultInterface());
        result = dialog->exec();
    }
    if (result != QDialog::Accepted)
        return Result::Cancelled;
    configuration->setJsonGroupInterfaceResult(form->getFormData());
    return Result::Applied;
}

} // namespace FlashGroupsDialog
