#pragma once

#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"

#include "gui/editor/flasheditoritemmodel.h"

#include <vector>

// The editor's configuration chooser: one row per configuration of the
// flash file in id order, shown as "<name> [<n> command(s)]", followed by
// " [Default]" and in bold for the file's default; the user role holds the
// id. Read-only and refilled on request like FlashCommandItemModel.
// GUI thread only.
class FlashConfigurationItemModel final : public FlashEditorItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashConfigurationItemModel)

public:
    FlashConfigurationItemModel();
    ~FlashConfigurationItemModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    FlashConfigurationPtr getConfigurationFromIndex(const QModelIndex &index) const;
    // The form the page uses with the combo box's current index (-1: null).
    FlashConfigurationPtr getConfigurationFromIndex(int row) const;
    // Invalid for null, for a column other than 0 and for an object not shown.
    QModelIndex getIndexFromConfiguration(const FlashConfigurationPtr &configuration,
                                          int column) const;

    // "Default [0 command] [Default]".
    static QString label(const FlashConfiguration &configuration, bool isDefault);

private:
    int rows() const override { return int(m_rows.size()); }
    int sourceRows(const FlashFileManager &source) const override
    {
        return int(source.getConfigurationsList().size());
    }
    void copyRows(const FlashFileManager *source) override;

    std::vector<FlashConfigurationPtr> m_rows;
};
