#pragma once

#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/flashtypes.h"

#include "gui/editor/flasheditoritemmodel.h"

#include <vector>

// The editor's parameter table: one row per parameter definition of the
// flash file in key order; columns key, name and the value the current
// configuration gives it ("Undefined" when it gives none; a single-option
// parameter always shows its one value). Read-only and refilled on request
// like FlashCommandItemModel. GUI thread only.
class FlashParameterItemModel final : public FlashEditorItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashParameterItemModel)

public:
    FlashParameterItemModel();
    ~FlashParameterItemModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The configuration whose values the third column shows.
    using FlashEditorItemModel::configuration;
    using FlashEditorItemModel::setConfiguration;

    // A copy; an invalid, empty definition outside the rows.
    FlashTypes::FlashParameterData getParameterDataFromIndex(const QModelIndex &index) const;
    FlashTypes::FlashParameterData getParameterDataFromIndex(int row) const;

private:
    int rows() const override { return int(m_rows.size()); }
    int sourceRows(const FlashFileManager &source) const override
    {
        return int(source.getParametersList().size());
    }
    void copyRows(const FlashFileManager *source) override;
    QString valueOf(const FlashTypes::FlashParameterData &definition) const;

    std::vector<FlashTypes::FlashParameterData> m_rows;
};
