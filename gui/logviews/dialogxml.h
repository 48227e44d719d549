#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QTextEdit>

class QCloseEvent;
class QKeyEvent;

namespace Ui {
class DialogXml;
}

// A read-only text viewer with a find box. Every occurrence of the find text
// (case-insensitive) is highlighted in yellow; Return in the find box selects
// the first one, F3 and "Next (F3)" step through them in document order and
// wrap from the last to the first. The dialog swallows every key it does not
// use, so Escape does not close it and Return never presses "Next (F3)".
//
// Starts hidden; callers run it modally. GUI thread only.
class DialogXml final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DialogXml)

public:
    explicit DialogXml(QWidget *parent = nullptr);
    ~DialogXml() override;

public slots:
    // Text that looks like rich text is shown as rich text. The current find
    // text is highlighted in the new text at once.
    void setText(QString text);

signals:
    // Emitted each time the window is closed.
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void findText();
    void on_lineEdit_textChanged(const QString &text);
    void on_lineEdit_returnPressed();
    void on_pushButton_find_clicked(bool checked);

private:
    void findNext();

    Ui::DialogXml *ui;
    QTextEdit *m_textEdit;
    QList<QTextEdit::ExtraSelection> m_matches;
    // The match the next findNext() selects.
    int m_nextMatch = 0;
};
