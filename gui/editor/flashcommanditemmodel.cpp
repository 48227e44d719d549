/*
 * Shows a flash file's commands as a three-column table: the row number with a check state, the
 * tool id and the parameters. copyRows takes the list from the file and notes which commands fill
 * a slot of the current configuration, so that data answers the check state by a lookup instead of
 * searching the slots.
 */
#include "gui/editor/flashcommanditemmodel.h"

#include "core/flashfile/flashfilemanager.h"

FlashCommandItemModel::FlashCommandItemModel()
    : FlashEditorItemModel(3, Configuration::Followed)
{}

FlashCommandItemModel::~FlashCommandItemModel() = default;

QVariant FlashCommandItemModel::data(const QModelIndex &index, int role) const
{
    if (!isRow(index))
        return QVariant();
    const FlashCommandPtr &command = m_rows[std::size_t(index.row())];
    const bool text = role == Qt::DisplayRole || role == Qt::EditRole;
    switch (index.column()) {
    case 0:
        // Rows count from 0 but are shown from 1, so row 0 reads "1".
        if (text)
            return index.row() + 1;
        if (role == Qt::CheckStateRole)
            return int(m_used.count(command.data()) ? Qt::Checked : Qt::Unchecked);
        return QVariant();
    case 1:
        return text && command ? QVariant(command->getToolId()) : QVariant();
    case 2:
        return text && command ? QVariant(command->getToolParameters()) : QVariant();
    default:
        return QVariant();
    }
}

QVariant FlashCommandItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 1:
        return tr("Tool");
    case 2:
        return tr("Parameters");
    default:
        return QVariant();
    }
}

FlashCommandPtr FlashCommandItemModel::getCommandFromIndex(const QModelIndex &index) const
{
    return rowOf(m_rows, index);
}

FlashCommandPtr FlashCommandItemModel::getCommandFromIndex(int row) const
{
    return rowOf(m_rows, row);
}

QModelIndex FlashCommandItemModel::getIndexFromCommand(const FlashCommandPtr &command,
                                                       int column) const
{
    return indexOf(m_rows, command, column);
}

void FlashCommandItemModel::copyRows(const FlashFileManager *source)
{
    m_used.clear();
    if (!source) {
        m_rows.clear();
        return;
    }
    m_rows = source->getCommandList();
    if (const FlashConfigurationPtr current = configuration()) {
        // The set holds bare pointers and compares by object, so two commands with equal text are
        // ticked independently. It owns nothing, which is why it is rebuilt together with the
        // rows.
        for (const auto &filled : current->getFilledSlots())
            m_used.insert(filled.second.data());
    }
}
