#pragma once

#include "core/engine/flashdevice.h"
#include "core/runtime/flashtypes.h"

#include <QString>
#include <QWidget>

#include <cstdint>

class QPoint;

namespace Ui {
class QPhoneWidget;
}

// One strip of the station's tile column: the device's slot ("#3", green
// while connected), a bar coloured by its current or last flash, and that
// flash's latest information text. The window feeds every tile with every
// flash signal of the engine; a tile keeps only what is about its own device
// (the very object it holds) and ignores the rest, null devices included.
//
// Owns its form. GUI thread only: the engine's signals arrive queued.
class QPhoneWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QPhoneWidget)

public:
    QPhoneWidget(QWidget *parent, const FlashDevicePtr &device);
    ~QPhoneWidget() override;

    FlashDevicePtr device() const { return m_spkDevice; }
    void setConnected(bool connected);

    // The bar takes int values; a flash of several GiB counts bytes beyond
    // that. Returns the range and value to show: the same proportion, the
    // range at most INT_MAX, the value never beyond the range.
    static void scaleProgress(quint64 progress, quint64 total, int &value, int &maximum);

public slots:
    void setDevice(const FlashDevicePtr &p_spkDevice);
    void do_resetFlashInfo();
    void onFlashStarted(const FlashDevicePtr &device);
    void onFlashProgressed(const FlashDevicePtr &device, quint64 progress, quint64 total);
    void onFlashInfo(const FlashDevicePtr &device, const QString &text);
    void onFlashFinished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                         FlashTypes::CommandType p_eCommandType);

signals:
    void stopFlash(const FlashDevicePtr &p_spkDevice);

private slots:
    void showContextMenu(const QPoint &position);
    void doStopFlash();

private:
    bool isMine(const FlashDevicePtr &device) const;
    void setProgress(quint64 progress, quint64 total);

    Ui::QPhoneWidget *ui;
    FlashDevicePtr m_spkDevice;
    QString m_progressStyleDefault;
    QString m_progressStyleSuccess;
    QString m_progressStyleFailure;
    QString m_progressStyleInterrupted;
    QString m_titleStyle;
};
