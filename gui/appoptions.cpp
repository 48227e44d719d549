/*
 * Builds a dialog holding one row of buttons and connects them: Close rejects the dialog, Help is
 * passed on as the showDocumentation signal.
 */
#include "gui/appoptions.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QVBoxLayout>

AppOptions::AppOptions(QWidget *parent)
    : QDialog(parent)
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help, this))
{
    setObjectName(QStringLiteral("AppOptions"));
    setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" - Options"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_buttons);
    // Close has the reject role, so its click arrives as rejected().
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons, &QDialogButtonBox::helpRequested, this, &AppOptions::showDocumentation);
}

AppOptions::~AppOptions() = default;
