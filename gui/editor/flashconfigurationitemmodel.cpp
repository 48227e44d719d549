/*
 * Feeds the configuration chooser from a copy of the file's configuration list. The shared base
 * calls copyRows() at each refill, and data() then answers from that copy. The default mark alone
 * is looked up in the file at each call, so it needs a repaint, not a new copy, to show a change.
 */
#include "gui/editor/flashconfigurationitemmodel.h"

#include "core/flashfile/flashfilemanager.h"

#include <QFont>

FlashConfigurationItemModel::FlashConfigurationItemModel()
    : FlashEditorItemModel(1, Configuration::None)
{}

FlashConfigurationItemModel::~FlashConfigurationItemModel() = default;

// A count of 0 or 1 takes the singular, "[1 command]"; from 2 on it is "[2 commands]".
QString FlashConfigurationItemModel::label(const FlashConfiguration &configuration, bool isDefault)
{
    const unsigned int count = configuration.getCommandsCount();
    QString text = configuration.getName() + QStringLiteral(" [") + QString::number(count) +
                   (count <= 1 ? QStringLiteral(" command]") : QStringLiteral(" commands]"));
    if (isDefault)
        text += QStringLiteral(" [Default]");
    return text;
}

QVariant FlashConfigurationItemModel::data(const QModelIndex &index, int role) const
{
    if (!isRow(index))
        return QVariant();
    const FlashConfigurationPtr &configuration = m_rows[std::size_t(index.row())];
    if (!configuration)
        return QVariant();
    // Compares the objects, not their ids; without a file no row is the default.
    const bool isDefault = source() && source()->getDefaultConfiguration() == configuration;
    switch (role) {
    case Qt::DisplayRole:
        return label(*configuration, isDefault);
    case Qt::FontRole:
        if (isDefault) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return QVariant();
    case Qt::UserRole:
        return configuration->getID();
    default:
        return QVariant();
    }
}

// The chooser shows no header, so every section is empty.
QVariant FlashConfigurationItemModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

FlashConfigurationPtr
FlashConfigurationItemModel::getConfigurationFromIndex(const QModelIndex &index) const
{
    return rowOf(m_rows, index);
}

FlashConfigurationPtr FlashConfigurationItemModel::getConfigurationFromIndex(int row) const
{
    return rowOf(m_rows, row);
}

QModelIndex
FlashConfigurationItemModel::getIndexFromConfiguration(const FlashConfigurationPtr &configuration,
                                                       int column) const
{
    return indexOf(m_rows, configuration, column);
}

void FlashConfigurationItemModel::copyRows(const FlashFileManager *source)
{
    // Without a file the copy is emptied, which releases the configurations it kept alive.
    if (source)
        copyValues(source->getConfigurationsList(), m_rows);
    else
        m_rows.clear();
}
