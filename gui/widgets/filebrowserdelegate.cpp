/*
 * Gives cells of the browser column a path field and leaves other cells to the standard editor.
 * The view creates an editor, fills it through setEditorData() and hands it to setModelData() to
 * write back, where text bound for the key column is first made unique among its sibling rows. The
 * later two steps recognise a path field by its class, not by its column.
 */
#include "gui/widgets/filebrowserdelegate.h"

#include "gui/widgets/filebrowserwidget.h"

#include <QLayout>
#include <QLineEdit>

FileBrowserDelegate::FileBrowserDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_fileFilters(QStringLiteral("All file(*.*)"))
{}

QWidget *FileBrowserDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    if (!index.isValid() || index.column() != m_fileBrowserColumn)
        return QStyledItemDelegate::createEditor(parent, option, index);

    auto *editor = new FileBrowserWidget(parent);
    // The cell's own text would show through the field otherwise.
    editor->setAutoFillBackground(true);
    editor->setButtonText(QStringLiteral("..."));
    editor->setFileFilters(m_fileFilters);
    if (editor->layout())
        editor->layout()->setSpacing(0);
    // The line edit and the button fill the row height.
    const QList<QWidget *> children =
        editor->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        QSizePolicy policy = child->sizePolicy();
        policy.setVerticalPolicy(QSizePolicy::Expanding);
        child->setSizePolicy(policy);
    }
    return editor;
}

void FileBrowserDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *browser = qobject_cast<FileBrowserWidget *>(editor)) {
        browser->setFile(index.model() ? index.data(Qt::EditRole).toString() : QString());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

// Tries the plain text first, then numbered forms until a full pass finds no clash. With "a" and
// "a (1)" in other rows, the text "a" becomes "a (1)", clashes again after the restart and ends as
// "a (2)".
QString FileBrowserDelegate::uniqueKey(const QString &text, const QModelIndex &index) const
{
    const QAbstractItemModel *model = index.model();
    const QModelIndex parent = index.parent();
    const int rows = model->rowCount(parent);
    QString candidate = text;
    int counter = 0;
    // Restarts after every clash: the new candidate may clash with a row
    // already passed. The counter follows the editor's own text, never a
    // candidate, so counters are never stacked.
    for (int row = 0; row < rows; ++row) {
        // The edited row still holds its old text; comparing with it would number a key that was
        // not changed.
        if (row == index.row())
            continue;
        const QModelIndex other = model->index(row, m_keyColumn, parent);
        if (other.data(Qt::DisplayRole).toString() == candidate) {
            ++counter;
            candidate = text + QStringLiteral(" (") + QString::number(counter) + QLatin1Char(')');
            // The loop's increment turns this into 0, so the next pass begins at the first row.
            row = -1;
        }
    }
    return candidate;
}

void FileBrowserDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                       const QModelIndex &index) const
{
    // An index is valid only for its own model, so a mismatch writes nothing and sends no signal.
    if (!model || model != index.model())
        return;

    auto *lineEdit = qobject_cast<QLineEdit *>(editor);
    // A path field is not a QLineEdit, so if both columns are the same its text takes the next
    // branch and gets no number.
    if (lineEdit && index.column() == m_keyColumn) {
        model->setData(index, uniqueKey(lineEdit->text(), index), Qt::EditRole);
    } else if (auto *browser = qobject_cast<FileBrowserWidget *>(editor)) {
        model->setData(index, browser->getFile(), Qt::EditRole);
    } else {
        QStyledItemDelegate::setModelData(editor, model, index);
    }
    emit dataChanged(index);
}

void FileBrowserDelegate::initStyleOption(QStyleOptionViewItem *option,
                                          const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Runs last, so what the callback sets overrides the standard option values.
    if (m_styleCallback)
        m_styleCallback(option, index);
}
