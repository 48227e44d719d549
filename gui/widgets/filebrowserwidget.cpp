/*
 * Joins a line edit and a button into one path field, with the line edit's text as the only copy
 * of the path. Typing, setFile() and browsing all pass through its textChanged signal, which is
 * forwarded as fileSelected.
 */
#include "gui/widgets/filebrowserwidget.h"

#include "gui/common/filechooser.h"

#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

FileBrowserWidget::FileBrowserWidget(QWidget *parent)
    : QWidget(parent)
    , m_lineEdit(new QLineEdit(this))
    , m_button(new QToolButton(this))
    , m_dialogTitle(tr("Open file"))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_button);
    m_button->setText(tr("Browse..."));
    setTabOrder(m_lineEdit, m_button);

    connect(m_button, &QToolButton::clicked, this, &FileBrowserWidget::onBrowse);
    connect(m_lineEdit, &QLineEdit::textChanged, this, &FileBrowserWidget::fileSelected);
}

QString FileBrowserWidget::getFile() const
{
    return m_lineEdit->text();
}

void FileBrowserWidget::setWindowType(WindowType type)
{
    m_windowType = type;
    m_dialogTitle = type == Save ? tr("Save file") : tr("Open file");
}

void FileBrowserWidget::setButtonText(const QString &text)
{
    m_button->setText(text);
}

void FileBrowserWidget::setFile(const QString &path)
{
    m_lineEdit->setText(QDir::toNativeSeparators(path));
}

void FileBrowserWidget::focusInEvent(QFocusEvent *event)
{
    // The container has no text cursor, so it passes the focus on to the line edit.
    m_lineEdit->setFocus(Qt::OtherFocusReason);
    event->ignore();
}

void FileBrowserWidget::onBrowse()
{
    QString start = m_lineEdit->text();
    if (start.isEmpty() && m_defaultFolder)
        start = *m_defaultFolder;

    const QString chosen =
        m_windowType == Save
            ? FileChooser::getSaveFileName(nullptr, m_dialogTitle, start, m_fileFilters)
            : FileChooser::getOpenFileName(nullptr, m_dialogTitle, start, m_fileFilters);
    // An empty result leaves both the text and the shared folder as they were.
    if (chosen.isEmpty())
        return;
    setFile(chosen);
    // Slots connected directly to fileSelected have already run inside setFile(), while the shared
    // folder still held its previous value.
    if (m_defaultFolder)
        *m_defaultFolder = QFileInfo(chosen).absolutePath();
}
