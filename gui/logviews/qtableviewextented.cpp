/*
 * Adds copying, address picking and a plain text viewer to a table view. The context menu, a
 * double click and the copy shortcut lead to the same few slots, which read the selection through
 * sortedSelection() and cellText(). Copy and the viewer share the text built by selectionText(),
 * while copyUrl() goes cell by cell and stops at the first address.
 */
#include "gui/logviews/qtableviewextented.h"

#include "core/runtime/messagehandler.h"
#include "gui/logviews/dialogxml.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QRegularExpression>

#include <algorithm>

QTableViewExtented::QTableViewExtented(QWidget *parent)
    : QTableView(parent)
{
    // With this policy the menu is made of the widget's own actions, in the order addActions()
    // receives them below.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // The slot ignores the index of the clicked cell: it shows the whole selection.
    connect(this, &QAbstractItemView::doubleClicked, this,
            &QTableViewExtented::displayFullSelectedText);

    auto *copyAction = new QAction(tr("Copy"), this);
    connect(copyAction, &QAction::triggered, this, &QTableViewExtented::copy);
    auto *selectAllAction = new QAction(tr("Select All"), this);
    connect(selectAllAction, &QAction::triggered, this, &QAbstractItemView::selectAll);
    auto *copyUrlAction = new QAction(tr("Copy Url (first occurrence)"), this);
    connect(copyUrlAction, &QAction::triggered, this, &QTableViewExtented::copyUrl);
    auto *viewAction = new QAction(tr("View plain text"), this);
    connect(viewAction, &QAction::triggered, this, &QTableViewExtented::displayFullSelectedText);
    addActions({copyAction, selectAllAction, copyUrlAction, viewAction});
}

// The selection model's list need not follow the order on screen, so it is sorted by row and then
// by column; selectionText() relies on cells of one row being neighbours. Without a model there is
// no selection model, and the list is empty.
QModelIndexList QTableViewExtented::sortedSelection() const
{
    const QItemSelectionModel *selection = selectionModel();
    if (!selection)
        return {};
    QModelIndexList indexes = selection->selectedIndexes();
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    return indexes;
}

// Reads the user role, not the display role, so the text can differ from what the cell shows; a
// model that gives nothing for this role yields an empty text.
QString QTableViewExtented::cellText(const QModelIndex &index) const
{
    return index.data(Qt::UserRole).toString();
}

// Cells a and b in one row and c in the next give a, tab, b, newline, c, newline. Unselected
// columns in between leave no extra tab. The closing newline means that the text is empty only
// when nothing is selected.
QString QTableViewExtented::selectionText() const
{
    const QModelIndexList cells = sortedSelection();
    QString text;
    for (int i = 0; i < cells.size(); ++i) {
        text += cellText(cells.at(i));
        if (i + 1 < cells.size())
            text += cells.at(i + 1).row() == cells.at(i).row() ? QLatin1Char('\t')
                                                               : QLatin1Char('\n');
    }
    if (!cells.isEmpty())
        text += QLatin1Char('\n');
    return text;
}

QString QTableViewExtented::firstUrl(const QString &text)
{
    // The leading group looks ahead, so it holds wherever a scheme starts:
    // an address glued to a word is still found.
    static const QRegularExpression url(QStringLiteral("(?!<[a-z])(http|https)://[^ })]+"));
    // The match ends before the first space, closing brace or closing parenthesis, but keeps other
    // punctuation, such as a final full stop. Without a match this is an empty string, which sends
    // copyUrl() on to the next cell.
    return url.match(text).captured(0);
}

void QTableViewExtented::copy()
{
    const QString text = selectionText();
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void QTableViewExtented::copyUrl()
{
    const QModelIndexList cells = sortedSelection();
    if (cells.isEmpty())
        return;
    QString address;
    for (const QModelIndex &cell : cells) {
        // Cells are searched one at a time, so a match cannot run on into the next cell's text.
        address = firstUrl(cellText(cell));
        if (!address.isEmpty())
            break;
    }
    MessageHandler *hub = MessageHandler::instance();
    // Returns before the clipboard is touched, so its earlier content stays.
    if (address.isEmpty()) {
        hub->logMessage(LOGLEVEL::INFO, QStringLiteral("No Url found in selected text"));
        return;
    }
    hub->logMessage(LOGLEVEL::INFO, QStringLiteral("Url %1 copied to clipboard").arg(address));
    QApplication::clipboard()->setText(address, QClipboard::Clipboard);
}

void QTableViewExtented::displayFullSelectedText()
{
    const QString text = selectionText();
    if (text.isEmpty())
        return;
    // The viewer lives on the stack, as exec() returns only once it is closed. The text was taken
    // beforehand, so later changes in the table do not reach it.
    DialogXml viewer(this);
    viewer.setText(text);
    viewer.exec();
}

void QTableViewExtented::keyPressEvent(QKeyEvent *event)
{
    // Handled before the base class, which would copy only the current cell's display text.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
