/*
 * Lays a button of its own over the right end of a line edit and lets the text decide whether it
 * shows: each text change, typed or set by code, runs the slot that updates the button.
 */
#include "gui/widgets/clearlineedit.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>

ClearLineEdit::ClearLineEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_clearButton(new QPushButton(this))
{
    m_clearButton->setFlat(true);
    m_clearButton->setCursor(Qt::ArrowCursor);
    m_clearButton->setIcon(QIcon(QStringLiteral(":/icons/icons/round-cross.png")));
    m_clearButton->setFocusPolicy(Qt::NoFocus);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addStretch();
    layout->addWidget(m_clearButton);
    // Room on the right for the square button, as high as the field.
    setTextMargins(1, 1, sizeHint().height(), 1);

    connect(m_clearButton, &QPushButton::clicked, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &ClearLineEdit::setClearButtonVisible);
    // No textChanged has fired for the initially empty field, so the starting state is set by
    // hand.
    m_clearButton->hide();
}

void ClearLineEdit::setClearButtonVisible()
{
    m_clearButton->setVisible(!text().isEmpty());
    setFocus(Qt::OtherFocusReason);
}
