#pragma once

#include "core/commands/flashcommand.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"

#include "gui/editor/flasheditoritemmodel.h"

#include <unordered_set>
#include <vector>

// The editor's command table: one row per command of the flash file, in file
// order; column 0 the row number from 1 with a check mark when the current
// configuration runs the command, column 1 the tool id, column 2 the
// parameters as the command shows them.
//
// Read-only. The page edits the flash file itself and then calls
// onDataChanged(); until then the rows are the copy taken at the last refill,
// so a row number still names the command it named before the edit. A refill
// reports a change of every row plus rows added or removed at the end, never
// moves (the file does not say which command went where).
//
// Holds the file, the configuration and the commands of its rows alive. GUI
// thread only.
class FlashCommandItemModel final : public FlashEditorItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashCommandItemModel)

public:
    FlashCommandItemModel();
    ~FlashCommandItemModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The configuration whose commands get the check mark.
    using FlashEditorItemModel::configuration;
    using FlashEditorItemModel::setConfiguration;

    // Null outside the rows or for a child index.
    FlashCommandPtr getCommandFromIndex(const QModelIndex &index) const;
    FlashCommandPtr getCommandFromIndex(int row) const;
    // The first row holding that very object, in `column`; invalid when absent.
    QModelIndex getIndexFromCommand(const FlashCommandPtr &command, int column) const;

private:
    int rows() const override { return int(m_rows.size()); }
    int sourceRows(const FlashFileManager &source) const override
    {
        return int(source.getCommandList().size());
    }
    void copyRows(const FlashFileManager *source) override;

    std::vector<FlashCommandPtr> m_rows;
    // The commands the current configuration runs, taken at the refill: the
    // check mark is asked for every painted row and the configuration keeps
    // its slots sparse.
    std::unordered_set<const FlashCommand *> m_used;
};
