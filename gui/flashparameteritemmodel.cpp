/*
 * Shows the parameters of a flash file as key, name and current value. fillData copies the
 * definitions from the file, while the value is worked out by valueOf() from the chosen
 * configuration each time a view asks. With no configuration chosen, a refill takes the file's
 * default. Set the source first: a different one drops the configuration.
 */
#include "gui/flashparameteritemmodel.h"

#include "core/flashfile/flashfilemanager.h"
#include "core/flashfile/flashparameter.h"

FlashParameterItemModel::FlashParameterItemModel()
    : FlashEditorItemModel(3)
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

// The configuration stores only the id of the chosen option, so the text shown comes from the
// definition's option with that id. If "1" maps to "Fast" and "2" to "Slow", a stored "2" shows
// "Slow". No configuration, no entry for the parameter or an id the definition lacks all give
// "Undefined".
QString FlashParameterItemModel::valueOf(const FlashTypes::FlashParameterData &definition) const
{
    // A single option is the value whatever the configuration says.
    if (definition.options.size() == 1)
        return definition.options.first().value;
    const QString undefined = tr("Undefined");
    if (!m_configuration)
        return undefined;
    const FlashParameterMap &values = m_configuration->getParameters();
    const auto chosen = values.find(definition.id);
    // An entry may exist without a value object, so the pointer is checked before its id is read.
    if (chosen == values.end() || !chosen->second)
        return undefined;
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

void FlashParameterItemModel::setSource(const QSharedPointer<FlashFileManager> &source)
{
    beginResetModel();
    // The choice survives when the same file is set again, so a repeated call does not fall back
    // to the default.
    if (source != m_source)
        m_configuration.reset();
    m_source = source;
    fillData(true);
    endResetModel();
}

void FlashParameterItemModel::setConfiguration(const FlashConfigurationPtr &configuration)
{
    // The definitions do not depend on the configuration; the refill is there to make views read
    // the value column again and to find a default when the argument is empty.
    m_configuration = configuration;
    fillData(false);
}

void FlashParameterItemModel::onDataChanged()
{
    fillData(false);
}

// Returns a copy, so changing it alters neither the table nor the file. An index outside the table
// gives a default-constructed definition.
FlashTypes::FlashParameterData
FlashParameterItemModel::getParameterDataFromIndex(const QModelIndex &index) const
{
    return isRow(index) ? m_rows[std::size_t(index.row())] : FlashTypes::FlashParameterData();
}

FlashTypes::FlashParameterData FlashParameterItemModel::getParameterDataFromIndex(int row) const
{
    return row >= 0 && row < rows() ? m_rows[std::size_t(row)] : FlashTypes::FlashParameterData();
}

void FlashParameterItemModel::fillData(bool insideReset)
{
    if (!m_source) {
        replaceRows(0, insideReset, [this] { m_rows.clear(); });
        return;
    }
    const auto &definitions = m_source->getParametersList();
    replaceRows(int(definitions.size()), insideReset, [this, &definitions] {
        m_rows.clear();
        m_rows.reserve(definitions.size());
        // Definitions are copied by value, so a later edit in the file stays unseen until
        // onDataChanged.
        for (const auto &entry : definitions)
            m_rows.push_back(entry.second);
        // Chosen before replaceRows reports the change, so the values read in answer to it already
        // use this configuration.
        if (!m_configuration)
            m_configuration = m_source->getDefaultConfiguration();
    });
}
