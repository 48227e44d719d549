/*
 * Wraps a FlashBasicWidget in a dialog that starts with both buttons disabled and waits for the
 * page to report on the file. The constructor wires the page's signals first and then queues the
 * load, so no report can be missed. Each flashFileChanged sets the start button to the value it
 * carries and enables Cancel. Close and key events that reach the dialog are swallowed, leaving
 * the buttons as the way out.
 */
#include "gui/pages/flashbasicdialog.h"

#include "app/settings/toolconst.h"
#include "core/engine/flashdevice.h"
#include "gui/pages/flashbasicwidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FlashBasicDialog::FlashBasicDialog(QWidget *parent, QSharedPointer<FlashDevice> device,
                                   const QString &path, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_device(std::move(device))
    , m_page(new FlashBasicWidget(true, this))
    , m_buttons(
          new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this))
    , m_path(path)
    , m_status(new QLabel(this))
{
    setWindowTitle(QCoreApplication::applicationName());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumHeight(180);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_page);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    layout->addWidget(m_buttons);

    QPushButton *start = m_buttons->button(QDialogButtonBox::Yes);
    QString startText = tr("Start to flash");
    // Reads m_device because the parameter was moved from in the initializer list. A null device
    // or an empty serial leaves the plain "Start to flash"; serial "X1" gives "Start to flash the
    // device X1".
    const QString serial = m_device ? m_device->getAndroidSerial() : QString();
    if (!serial.isEmpty())
        startText += tr(" the device ") + serial;
    start->setText(startText);
    start->setEnabled(false);
    start->setStyleSheet(start->styleSheet() + ToolConst::StylePushButtonTavixBlue);
    QPushButton *cancel = m_buttons->button(QDialogButtonBox::No);
    cancel->setText(tr("Cancel"));
    cancel->setEnabled(false);

    // The button box emits accepted for its Yes button and rejected for No, which become the
    // dialog's result code.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_page, &FlashBasicWidget::flashFileChanged, start, &QPushButton::setEnabled);
    // The slot drops the signal's bool, so Cancel becomes available on the first report even when
    // that report keeps the start button disabled, and it stays enabled afterwards.
    connect(m_page, &FlashBasicWidget::flashFileChanged, this,
            &FlashBasicDialog::enableCancelButton);
    connect(m_page, &FlashBasicWidget::statusText, m_status, &QLabel::setText);

    // Queued: the file loads once the dialog's own event loop runs, after the
    // caller has shown it.
    QMetaObject::invokeMethod(m_page, "loadLocalFile", Qt::QueuedConnection,
                              Q_ARG(QString, m_path));
}

FlashBasicDialog::~FlashBasicDialog() = default;

FlashConfigurationPtr FlashBasicDialog::getCurrentFlashFile() const
{
    return m_page->getCurrentFlashFile();
}

void FlashBasicDialog::enableCancelButton()
{
    m_buttons->button(QDialogButtonBox::No)->setEnabled(true);
}

void FlashBasicDialog::closeEvent(QCloseEvent *event)
{
    // An ignored close event keeps the window open; accept() and reject() still work because they
    // hide the dialog without sending one.
    event->ignore();
}

void FlashBasicDialog::keyPressEvent(QKeyEvent *event)
{
    // Skipping QDialog's handler disables its Escape-rejects and Enter-clicks-default behaviour.
    // Keys that a focused child handles itself never get here.
    event->ignore();
}
