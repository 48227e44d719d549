#pragma once

#include "core/flashfile/flashconfiguration.h"

#include <QAbstractItemModel>
#include <QSharedPointer>

class FlashFileManager;

// What the editor's three models share: a flat, read-only table of a fixed
// number of columns whose rows are a copy of one list of the flash file,
// replaced as a whole by a refill.
//
// A refill announces rows removed or added at the end (the difference of
// the two counts), swaps the copy, then reports every row changed: the file
// does not say which entry went where, so nothing is reported as moved.
// Inside a model reset nothing is announced (views re-read everything), and
// an empty table reports no change.
//
// A model that shows values of a current configuration keeps one: another
// file object drops it, and a refill without one takes the file's default.
// The models keep their file and configuration alive. GUI thread only.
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

    // Resets the model onto the file (null empties it). Another file object
    // drops the current configuration; the same object keeps it.
    void setSource(const QSharedPointer<FlashFileManager> &source);
    // Refills from the file after the page changed it.
    void onDataChanged();

protected:
    enum class Configuration { None, Followed };
    FlashEditorItemModel(int columns, Configuration configuration);

    // Public in the models that follow a configuration. Null falls back to
    // the file's default configuration at the refill.
    void setConfiguration(const FlashConfigurationPtr &configuration);
    FlashConfigurationPtr configuration() const { return m_configuration; }
    const QSharedPointer<FlashFileManager> &source() const { return m_source; }

    // The rows of the copy now.
    virtual int rows() const = 0;
    // The length of the file's list.
    virtual int sourceRows(const FlashFileManager &source) const = 0;
    // Replaces the copy by the file's list, or empties it without a file.
    virtual void copyRows(const FlashFileManager *source) = 0;
    // A row of this model and inside the copy (any column of the table).
    bool isRow(const QModelIndex &index) const;
    // The row's entry of `copy`, or an empty one outside it.
    template<typename Rows>
    typename Rows::value_type rowOf(const Rows &copy, int row) const
    {
        return row >= 0 && typename Rows::size_type(row) < copy.size()
                   ? copy[typename Rows::size_type(row)]
                   : typename Rows::value_type();
    }
    template<typename Rows>
    typename Rows::value_type rowOf(const Rows &copy, const QModelIndex &index) const
    {
        return isRow(index) ? copy[typename Rows::size_type(index.row())]
                            : typename Rows::value_type();
    }

    // `copy` becomes the values of `list` (a map of the file) in its order.
    template<typename List, typename Rows>
    static void copyValues(const List &list, Rows &copy)
    {
        copy.clear();
        copy.reserve(list.size());
        for (const auto &entry : list)
            copy.push_back(entry.second);
    }
    // The index of the first row holding `value` in `column`; invalid for a
    // null value, a column outside the table or a value not in the copy.
    template<typename Rows, typename Value>
    QModelIndex indexOf(const Rows &copy, const Value &value, int column) const
    {
        if (!value)
            return QModelIndex();
        for (typename Rows::size_type row = 0; row < copy.size(); ++row) {
            if (copy[row] == value)
                return index(int(row), column);
        }
        return QModelIndex();
    }

private:
    // `insideReset`: the caller resets the model, so no row or change
    // notification may be sent.
    void fillData(bool insideReset);

    const int m_columns;
    const Configuration m_follows;
    QSharedPointer<FlashFileManager> m_source;
    FlashConfigurationPtr m_configuration;
};
