#pragma once

#include <QDialog>

class QShowEvent;

namespace Ui {
class AboutDialog;
}

// The station's about box: frameless, white, fixed at its contents' size once
// shown; the program, build, toolkit and downloader versions and the licence
// link. The link and the size are handled as in the desktop program's box
// (gui/common/aboutlinks.h). Owns its form. GUI thread.
class AboutDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutDialog)

public:
    explicit AboutDialog(QWidget *parent);
    ~AboutDialog() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onLinkActivated(const QString &link);

private:
    Ui::AboutDialog *ui;
};
