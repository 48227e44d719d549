#pragma once

#include <QLineEdit>

class QPushButton;

// A line edit with a flat clear button inside its right end, shown only while
// there is text. No view of the programs creates one yet; it belongs to the
// shared widget set. GUI thread only.
class ClearLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ClearLineEdit(QWidget *parent = nullptr);

private slots:
    void setClearButtonVisible();

private:
    QPushButton *m_clearButton;
};
