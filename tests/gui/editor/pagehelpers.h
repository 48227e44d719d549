#pragma once

// Shared by the editor dialog tests: a page holding a given flash file, row
// selections as a user makes them, and the check that the file's command
// list and every configuration's slots still run parallel.

#include "core/flashfile/flashfilemanager.h"
#include "gui/editor/flasheditorwidget.h"
#include "tests/gui/editor/editorfixtures.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QList>
#include <QString>
#include <QTest>

#include <vector>

namespace EditorPage {

template<typename T = QWidget>
T *child(QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qWarning("no %s", qPrintable(name));
    return found;
}

// Loads the JSON text into the page as its content (written to `path` first).
inline bool loadInto(FlashEditorWidget &page, const QString &path, const QByteArray &json)
{
    return EditorFixtures::writeFlashFile(path, json) && page.loadFile(path, true);
}

// Replaces the selection of the view by whole rows.
inline void selectRows(QAbstractItemView *view, const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows) {
        const QModelIndex index = view->model()->index(row, 0);
        selection.select(index, index);
    }
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
}

inline QList<int> selectedRows(QAbstractItemView *view)
{
    QList<int> rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows(0))
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Empty when every configuration has one slot per command and each filled
// slot holds the command of its row; else what is wrong.
inline QString parallelFault(const FlashFileManager &file)
{
    const std::vector<FlashCommandPtr> &commands = file.getCommandList();
    for (const auto &entry : file.getConfigurationsList()) {
        const FlashConfigurationPtr &configuration = entry.second;
        if (configuration->getSlotCount() != commands.size())
            return QStringLiteral("%1 has %2 slots for %3 commands")
                .arg(entry.first)
                .arg(configuration->getSlotCount())
                .arg(commands.size());
        for (const auto &slot : configuration->getFilledSlots()) {
            if (slot.second != commands.at(slot.first))
                return QStringLiteral("%1 slot %2 holds another command")
                    .arg(entry.first)
                    .arg(slot.first);
        }
    }
    return QString();
}

// The positions, in `originals`, of the file's commands now (-1 for a new one).
inline QList<int> order(const FlashFileManager &file, const std::vector<FlashCommandPtr> &originals)
{
    QList<int> result;
    for (const FlashCommandPtr &command : file.getCommandList()) {
        const auto found = std::find(originals.begin(), originals.end(), command);
        result << (found == originals.end() ? -1 : int(found - originals.begin()));
    }
    return result;
}

// The rows a configuration runs, as indexes of the file's list.
inline QList<int> usedRows(const FlashConfigurationPtr &configuration)
{
    QList<int> rows;
    for (const auto &slot : configuration->getFilledSlots())
        rows << int(slot.first);
    return rows;
}

} // namespace EditorPage
