#pragma once

#include <QAbstractItemModel>

#include <functional>

// What the editor's three models share: a flat, read-only table of a fixed
// number of columns whose rows are a copy of one list of the flash file,
// replaced as a whole by a refill.
//
// A refill announces rows removed or added at the end (the difference of
// the two counts), swaps the copy, then reports every row changed: the file
// does not say which entry went where, so nothing is reported as moved.
// Inside a model reset nothing is announced (views re-read everything), and
// an empty table reports no change. GUI thread only.
class FlashEditorItemModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashEditorItemModel)

public:
    ~FlashEditorItemModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

protected:
    explicit FlashEditorItemModel(int columns);

    // The rows of the copy now.
    virtual int rows() const = 0;
    // A row of this model and inside the copy (any column of the table).
    bool isRow(const QModelIndex &index) const;
    // Makes the copy `count` rows long: `replace` swaps it in between the
    // announcements.
    void replaceRows(int count, bool insideReset, const std::function<void()> &replace);

private:
    const int m_columns;
};
