/*
 * Presents a flash file's parameter definitions as a three-column table. The definitions are held
 * by value in m_rows, which copyRows() refills, so painting a cell and looking up a row read that
 * copy and not the file manager. The third column is not stored: valueOf() works it out on each
 * request from the definition and the configuration currently set on the model.
 */
#include "gui/editor/flashparameteritemmodel.h"

#include "core/flashfile/flashfilemanager.h"
#include "core/flashfile/flashparameter.h"

FlashParameterItemModel::FlashParameterItemModel()
    : FlashEditorItemModel(3, Configuration::Followed)
{}

FlashParameterItemModel::~FlashParameterItemModel() = default;

QVariant FlashParameterItemModel::data(const QModelIndex &index, int role) const
{
    if (!isRow(index) || role != Qt::DisplayRole)
        return QVariant();
    const FlashTypes::FlashParameterData &definition = m_rows[std::size_t(index.row())];
    switch (index.column()) {
    case 0:
        return definition.id;
    case 1:
        return definition.name;
    case 2:
        return valueOf(definition);
    default:
        return QVariant();
    }
}

QString FlashParameterItemModel::valueOf(const FlashTypes::FlashParameterData &definition) const
{
    // A single option is the value whatever the configuration says.
    if (definition.options.size() == 1)
        return definition.options.first().value;
    const QString undefined = tr("Undefined");
    const FlashConfigurationPtr current = configuration();
    if (!current)
        return undefined;
    const FlashParameterMap &values = current->getParameters();
    // The entry can be absent or hold a null pointer; both count as no choice made.
    const auto chosen = values.find(definition.id);
    if (chosen == values.end() || !chosen->second)
        return undefined;
    // The configuration stores an option key, not the value itself. With options a=COM1 and
    // b=COM2, a stored b shows COM2, while a stored c matches no option and shows "Undefined".
    const auto option = definition.options.constFind(chosen->second->getValueId());
    return option == definition.options.constEnd() ? undefined : option->value;
}

QVariant FlashParameterItemModel::headerData(int section, Qt::Orientation orientation,
                                             int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Key");
    case 1:
        return tr("Name");
    case 2:
        return tr("Value");
    default:
        return QVariant();
    }
}

FlashTypes::FlashParameterData
FlashParameterItemModel::getParameterDataFromIndex(const QModelIndex &index) const
{
    return rowOf(m_rows, index);
}

FlashTypes::FlashParameterData FlashParameterItemModel::getParameterDataFromIndex(int row) const
{
    return rowOf(m_rows, row);
}

void FlashParameterItemModel::copyRows(const FlashFileManager *source)
{
    // A null source empties the table, so no rows of an earlier file stay behind.
    if (source)
        copyValues(source->getParametersList(), m_rows);
    else
        m_rows.clear();
}
