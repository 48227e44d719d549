#pragma once

#include "core/flashfile/flashconfiguration.h"

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class FlashBasicWidget;
class FlashDevice;
class QDialogButtonBox;
class QLabel;

// The modal dialog for a file dropped on a device tile: it loads the file
// into a compact flash page, lets the operator pick the flash file of an
// archive, the configuration and the groups, and ends with a start button
// that names the device. Only its two buttons end it: Escape, Enter and the
// window's close control do nothing, so a load in progress is never cut off
// by a stray key. The caller shows it, runs it and reads getCurrentFlashFile()
// on acceptance. GUI thread only.
class FlashBasicDialog : public QDialog
{
    Q_OBJECT

public:
    FlashBasicDialog(QWidget *parent, QSharedPointer<FlashDevice> device, const QString &path,
                     Qt::WindowFlags flags = Qt::WindowFlags());
    ~FlashBasicDialog() override;

    // The page's configuration; null when nothing loaded. It keeps the
    // loaded file's objects alive after the dialog is gone.
    FlashConfigurationPtr getCurrentFlashFile() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void enableCancelButton();

private:
    QSharedPointer<FlashDevice> m_device;
    FlashBasicWidget *m_page;
    QDialogButtonBox *m_buttons;
    QString m_path;
    QLabel *m_status;
};
