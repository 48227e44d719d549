#pragma once

#include <QDialog>

namespace Ui {
class AboutDialog;
}

// The desktop program's About box: what the program is, this build's
// version, architecture and date (from the application object's
// properties), the toolkit's and the downloader API's versions, whom to ask,
// and a link that opens the licence agreement beside the program. The
// downloader library is asked for its version at each construction. Its size
// is fixed once shown. GUI thread only.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onLinkActivated(const QString &link);

private:
    Ui::AboutDialog *m_ui;
};
