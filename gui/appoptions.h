#pragma once

#include <QDialog>

class QDialogButtonBox;

// The options dialog, run modally by the main window. This build shows only
// its buttons: Close ends it, Help asks for the user guide
// (showDocumentation) and leaves the dialog open. GUI thread only.
class AppOptions : public QDialog
{
    Q_OBJECT

public:
    explicit AppOptions(QWidget *parent = nullptr);
    ~AppOptions() override;

signals:
    void showDocumentation();

private:
    QDialogButtonBox *m_buttons;
};
