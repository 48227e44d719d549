/*
 * Lists the configurations of a flash file in one column, each with its command count and with the
 * default one marked. setSource refills the rows inside a model reset, while onDataChanged refills
 * them with row announcements; both go through fillData. The rows share the configuration objects
 * with the file, so names and counts are read when a view asks, but an added or removed
 * configuration needs a refill to show.
 */
#include "gui/flashconfigurationitemmodel.h"

#include "core/flashfile/flashfilemanager.h"

#include <QFont>

FlashConfigurationItemModel::FlashConfigurationItemModel()
    : FlashEditorItemModel(1)
{}

FlashConfigurationItemModel::~FlashConfigurationItemModel() = default;

// The singular covers 0 and 1. A default configuration named "Main" with 2 commands reads "Main [2
// commands] [Default]", and an empty one reads "[0 command]".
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
    // The default is found by object, not by name, so two configurations with the same name are
    // still told apart.
    const bool isDefault = m_source && m_source->getDefaultConfiguration() == configuration;
    switch (role) {
    case Qt::DisplayRole:
        return label(*configuration, isDefault);
    case Qt::FontRole:
        // Only the default row gets a font of its own; the others return nothing and keep the
        // view's font.
        if (isDefault) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return QVariant();
    // Gives callers the configuration's identifier, so they need not take it out of the label.
    case Qt::UserRole:
        return configuration->getID();
    default:
        return QVariant();
    }
}

QVariant FlashConfigurationItemModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

void FlashConfigurationItemModel::setSource(const QSharedPointer<FlashFileManager> &source)
{
    // The source changes inside the reset because data() also reads it, to find the default; views
    // must not mix old rows with the new file.
    beginResetModel();
    m_source = source;
    fillData(true);
    endResetModel();
}

void FlashConfigurationItemModel::onDataChanged()
{
    fillData(false);
}

FlashConfigurationPtr
FlashConfigurationItemModel::getConfigurationFromIndex(const QModelIndex &index) const
{
    return isRow(index) ? m_rows[std::size_t(index.row())] : FlashConfigurationPtr();
}

FlashConfigurationPtr FlashConfigurationItemModel::getConfigurationFromIndex(int row) const
{
    return row >= 0 && row < rows() ? m_rows[std::size_t(row)] : FlashConfigurationPtr();
}

// Only column 0 exists, so any other column gives an invalid index, as does a configuration that
// is not in the rows.
QModelIndex
FlashConfigurationItemModel::getIndexFromConfiguration(const FlashConfigurationPtr &configuration,
                                                       int column) const
{
    if (!configuration || column != 0)
        return QModelIndex();
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row] == configuration)
            return index(int(row), 0);
    }
    return QModelIndex();
}

void FlashConfigurationItemModel::fillData(bool insideReset)
{
    if (!m_source) {
        replaceRows(0, insideReset, [this] { m_rows.clear(); });
        return;
    }
    const auto &configurations = m_source->getConfigurationsList();
    // Rows follow the iteration order of the file's list; the key of each entry is dropped.
    replaceRows(int(configurations.size()), insideReset, [this, &configurations] {
        m_rows.clear();
        m_rows.reserve(configurations.size());
        for (const auto &entry : configurations)
            m_rows.push_back(entry.second);
    });
}
