#pragma once

#include <QStyledItemDelegate>

// A table delegate that edits the cells of one column with a path field and
// keeps the texts of another column (the key column) unique among the rows
// of the same parent by appending " (n)". The options dialog's tool table and
// the flash file editor's parameter option table use it. -1 turns either
// column off. GUI thread only.
class FileBrowserDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Called after the standard style initialisation of every cell, so that
    // the owner can restyle cells from the model's data.
    using StyleCallback = void (*)(QStyleOptionViewItem *, const QModelIndex &);

    explicit FileBrowserDelegate(QObject *parent = nullptr);

    void setStyleCallback(StyleCallback callback) { m_styleCallback = callback; }
    void setFileFilters(const QString &filters) { m_fileFilters = filters; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;

public slots:
    void setKeyColumn(int column) { m_keyColumn = column; }
    void setFileBrowserColumn(int column) { m_fileBrowserColumn = column; }

signals:
    // After every write into the model through this delegate.
    void dataChanged(QModelIndex index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    // The editor's text, with " (n)" when another row of the key column
    // already holds it.
    QString uniqueKey(const QString &text, const QModelIndex &index) const;

    int m_fileBrowserColumn = -1;
    int m_keyColumn = -1;
    StyleCallback m_styleCallback = nullptr;
    QString m_fileFilters;
};
