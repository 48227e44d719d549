#pragma once

#include <QModelIndexList>
#include <QString>
#include <QTableView>

class QAction;
class QKeyEvent;

// A table view for log lines that copies the selected cells as tab-separated
// text, copies the first web address found in them, and shows them whole in
// the text viewer. Cells are read through Qt::UserRole, where the log model
// keeps the plain date, level name and message, so a copied row reads like a
// row of the saved log file. A right click offers "Copy", "Select All",
// "Copy Url (first occurrence)" and "View plain text"; a double click and the
// platform's copy keys do the same as "View plain text" and "Copy".
//
// With nothing selected every action does nothing at all: no text, no dialog,
// no log line. GUI thread only.
class QTableViewExtented final : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QTableViewExtented)

public:
    explicit QTableViewExtented(QWidget *parent = nullptr);

    // The selected cells' texts: cells of one row joined by tabs, rows in
    // order, each ended by "\n". Empty without a selection.
    QString selectionText() const;

    // The first address "http://..." or "https://..." in `text` (lower-case
    // scheme; it ends before a blank, "}" or ")" or at the end of the text),
    // empty when there is none.
    static QString firstUrl(const QString &text);

public slots:
    void copy();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void copyUrl();
    void displayFullSelectedText();

private:
    // The selected indexes by row, then column.
    QModelIndexList sortedSelection() const;
    QString cellText(const QModelIndex &index) const;
};
