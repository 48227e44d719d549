/*
 * Implements the flat table behind the editor's models. Changes of file, of configuration and of
 * content all end in fillData(), which compares the old row count with the file's, announces the
 * difference and has the derived model replace its copy.
 */
#include "gui/editor/flasheditoritemmodel.h"

#include "core/flashfile/flashfilemanager.h"

FlashEditorItemModel::FlashEditorItemModel(int columns, Configuration configuration)
    : QAbstractItemModel(nullptr)
    , m_columns(columns)
    , m_follows(configuration)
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

void FlashEditorItemModel::setSource(const QSharedPointer<FlashFileManager> &source)
{
    beginResetModel();
    // A configuration belongs to its file, so a new file object must not keep the old one's.
    if (source != m_source)
        m_configuration.reset();
    m_source = source;
    fillData(true);
    endResetModel();
}

void FlashEditorItemModel::setConfiguration(const FlashConfigurationPtr &configuration)
{
    m_configuration = configuration;
    fillData(false);
}

void FlashEditorItemModel::onDataChanged()
{
    fillData(false);
}

bool FlashEditorItemModel::isRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && !index.parent().isValid() &&
           index.row() >= 0 && index.row() < rows() && index.column() >= 0 &&
           index.column() < m_columns;
}

void FlashEditorItemModel::fillData(bool insideReset)
{
    const int before = rows();
    const int count = m_source ? sourceRows(*m_source) : 0;
    // Both counts are taken before the copy changes. Going from 5 rows to 3 removes rows 3 to 4;
    // from 3 to 5 inserts rows 3 to 4.
    const bool removing = !insideReset && count < before;
    const bool inserting = !insideReset && count > before;
    if (removing)
        beginRemoveRows(QModelIndex(), count, before - 1);
    else if (inserting)
        beginInsertRows(QModelIndex(), before, count - 1);
    // Without a file the configuration stays as it was.
    if (m_source && !m_configuration && m_follows == Configuration::Followed)
        m_configuration = m_source->getDefaultConfiguration();
    // The configuration is settled by now, since a derived copy may depend on it. The swap has to
    // lie between the begin and end calls.
    copyRows(m_source.data());
    if (removing)
        endRemoveRows();
    else if (inserting)
        endInsertRows();
    // Sent after the swap, because index() checks against the new rows; with no rows there is no
    // valid index to report.
    if (!insideReset && count > 0)
        emit dataChanged(index(0, 0), index(count - 1, m_columns - 1));
}
