/*
 * Shows a fixed text in a dialog and sizes the window to fit it. Sizing runs in two steps: the
 * widgets and the window frame are measured on the live dialog, then a static function computes
 * the rectangle from those numbers alone, so the arithmetic can be used without a window. The text
 * must be in place before measuring, which the constructor sees to.
 */
#include "gui/window/commandlinetextdialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

CommandLineTextDialog::CommandLineTextDialog(const QString &text, const QStringList &arguments)
    : QDialog(nullptr)
    , m_text(new QTextEdit(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this))
{
    m_text->setReadOnly(true);
    // Without wrapping, the document is as wide as its longest line, whatever the current window
    // size; the measured width depends on this.
    m_text->setLineWrapMode(QTextEdit::NoWrap);
    m_text->setPlainText(text);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setWindowTitle(titleFor(arguments));
}

CommandLineTextDialog::~CommandLineTextDialog() = default;

QString CommandLineTextDialog::titleFor(const QStringList &arguments)
{
    // Whole arguments are compared, so "--help-all" does not count as help.
    const bool help =
        arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
    return QCoreApplication::applicationName() +
           (help ? QStringLiteral(" - Command Line Help") : QString());
}

QRect CommandLineTextDialog::placement(const Measures &m, const QRect &available)
{
    // With a 600 wide document, a 16 wide scroll bar, margins of 9 and 9 and the 2 extra pixels,
    // the width is 636. On an area 1920 wide starting at 0, with a frame adding 2, x is (1920 -
    // 636 - 2) / 2 = 641.
    const int width = std::min(m.document.width() + m.verticalScrollBarWidth +
                                   m.layoutMargins.left() + m.layoutMargins.right() + 2,
                               available.width() - m.frameExtra.width());
    const int height = std::min(m.document.height() + m.horizontalScrollBarHeight +
                                    m.buttonBoxHeight + m.layoutMargins.top() +
                                    m.layoutMargins.bottom(),
                                available.height() - m.frameExtra.height());
    // Integer division rounds toward zero, as the placement asks.
    const int x = available.left() + (available.width() - width - m.frameExtra.width()) / 2;
    const int y = available.top() + (available.height() - height - m.frameExtra.height()) / 2;
    return QRect(x, y, width, height);
}

// Runs the event loop twice, so other pending events may be handled during the call. The dialog
// ends up hidden, even if it was visible before.
CommandLineTextDialog::Measures CommandLineTextDialog::measure()
{
    Measures m;
    const QSizeF document = m_text->document()->size();
    m.document = QSize(int(std::lround(document.width())), int(std::lround(document.height())));
    m.verticalScrollBarWidth = m_text->verticalScrollBar()->sizeHint().width();
    m.horizontalScrollBarHeight = m_text->horizontalScrollBar()->sizeHint().height();
    m.buttonBoxHeight = m_buttons->sizeHint().height();
    m.layoutMargins = layout()->contentsMargins();

    // The frame is known only once the window system has shown the dialog.
    show();
    QCoreApplication::processEvents();
    m.frameExtra = frameGeometry().size() - geometry().size();
    hide();
    QCoreApplication::processEvents();
    return m;
}

void CommandLineTextDialog::fit(std::optional<QRect> available)
{
    const Measures m = measure();
    QRect area;
    if (available) {
        area = *available;
    } else if (QScreen *screen = this->screen()) {
        area = screen->availableGeometry();
    } else {
        // With neither an area nor a screen there is nothing to fit to, so the geometry stays as
        // it is.
        return;
    }
    setGeometry(placement(m, area));
}
