/*
 * Feeds a three-column table with the commands of a flash file: a running number with a check
 * mark, the tool and its parameters. setSource, setConfiguration and onDataChanged all end in
 * fillData, which copies the command list and notes which commands the current configuration uses;
 * data() answers from these two. Set the source before the configuration, because a different
 * source drops the configuration chosen earlier. Commands added or slots filled later show only
 * after the next refill.
 */
#include "gui/flashcommanditemmodel.h"

#include "core/flashfile/flashfilemanager.h"

FlashCommandItemModel::FlashCommandItemModel()
    : FlashEditorItemModel(3)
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
        // Shown numbers count from 1, so row 0 reads 1.
        if (text)
            return index.row() + 1;
        // Checked when a slot of the configuration holds this very command object; an equal copy
        // of it would stay unchecked.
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

void FlashCommandItemModel::setSource(const QSharedPointer<FlashFileManager> &source)
{
    beginResetModel();
    // Another file makes the old configuration meaningless, so fillData takes the new file's
    // default instead. Setting the same source again keeps the choice.
    if (source != m_source)
        m_configuration.reset();
    m_source = source;
    fillData(true);
    endResetModel();
}

// An empty configuration stands for the file's default, which fillData looks up when there is a
// source.
void FlashCommandItemModel::setConfiguration(const FlashConfigurationPtr &configuration)
{
    m_configuration = configuration;
    fillData(false);
}

void FlashCommandItemModel::onDataChanged()
{
    fillData(false);
}

FlashCommandPtr FlashCommandItemModel::getCommandFromIndex(const QModelIndex &index) const
{
    return isRow(index) ? m_rows[std::size_t(index.row())] : FlashCommandPtr();
}

FlashCommandPtr FlashCommandItemModel::getCommandFromIndex(int row) const
{
    return row >= 0 && row < rows() ? m_rows[std::size_t(row)] : FlashCommandPtr();
}

// Searches by identity from the top, so a command listed twice gives its first row.
QModelIndex FlashCommandItemModel::getIndexFromCommand(const FlashCommandPtr &command,
                                                       int column) const
{
    if (!command || column < 0 || column >= columnCount())
        return QModelIndex();
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row] == command)
            return index(int(row), column);
    }
    return QModelIndex();
}

void FlashCommandItemModel::fillData(bool insideReset)
{
    if (!m_source) {
        replaceRows(0, insideReset, [this] {
            m_rows.clear();
            m_used.clear();
        });
        return;
    }
    const std::vector<FlashCommandPtr> &commands = m_source->getCommandList();
    // The set of used commands is rebuilt together with the rows, before replaceRows reports the
    // change, because views may call data() as soon as they hear of it.
    replaceRows(int(commands.size()), insideReset, [this, &commands] {
        m_rows = commands;
        if (!m_configuration)
            m_configuration = m_source->getDefaultConfiguration();
        m_used.clear();
        if (m_configuration) {
            for (const auto &filled : m_configuration->getFilledSlots())
                m_used.insert(filled.second.data());
        }
    });
}
