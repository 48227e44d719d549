/*
 * Implements the flat table structure that the editor's models build on, leaving the row copy
 * itself to the subclass through rows(). Views walk it with index(), rowCount() and columnCount(),
 * subclasses check incoming indexes with isRow(), and every refill passes through replaceRows().
 */
#include "gui/flasheditoritemmodel.h"

FlashEditorItemModel::FlashEditorItemModel(int columns)
    : QAbstractItemModel(nullptr)
    , m_columns(columns)
{}

FlashEditorItemModel::~FlashEditorItemModel() = default;

QModelIndex FlashEditorItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= rows() || column < 0 || column >= m_columns)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex FlashEditorItemModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

// A cell has no children; reporting rows below one would make a tree view nest the table inside
// itself.
int FlashEditorItemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows();
}

int FlashEditorItemModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

bool FlashEditorItemModel::hasChildren(const QModelIndex &parent) const
{
    // Flat: only the root has rows.
    return !parent.isValid() && rows() > 0;
}

bool FlashEditorItemModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

// Also turns away indexes of another model, such as a proxy, and old ones whose row is gone: row 4
// fails once only 3 rows are left.
bool FlashEditorItemModel::isRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && !index.parent().isValid() &&
           index.row() >= 0 && index.row() < rows() && index.column() >= 0 &&
           index.column() < m_columns;
}

// The replace callback must leave exactly count rows, or the announced range is wrong. Going from
// 5 rows to 3 removes rows 2 positions long, 3 to 4; going from 3 to 5 inserts 3 to 4.
void FlashEditorItemModel::replaceRows(int count, bool insideReset,
                                       const std::function<void()> &replace)
{
    const int before = rows();
    // The caller already holds a model reset open, and row signals must not be nested in it.
    if (insideReset) {
        replace();
        return;
    }
    if (count < before)
        beginRemoveRows(QModelIndex(), count, before - 1);
    else if (count > before)
        beginInsertRows(QModelIndex(), before, count - 1);
    replace();
    if (count < before)
        endRemoveRows();
    else if (count > before)
        endInsertRows();
    // An empty table has no first or last cell to name in the signal.
    if (count > 0)
        emit dataChanged(index(0, 0), index(count - 1, m_columns - 1));
}
