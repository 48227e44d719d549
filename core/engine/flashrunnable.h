#pragma once

#include "core/engine/flashdevice.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/flashtypes.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

#include <functional>

// One flash of one configuration on one device, run by the engine's flash
// pool (which deletes the job once run() returns). The job makes the flash's
// runner and attaches it to the device, so a job still waiting in the pool's
// queue can already be cancelled; run() marks the device Flashing, waits until
// the device is reported in the configuration's start state (dnx_os, pos, mos;
// dnx_fw starts at once), runs the configuration and reports the outcome.
//
// Every run ends with exactly one flashFinished (0 success, 1 failure, 2
// interrupted, with the kind of the command that decided it), emitted after
// the device is Idle again and its runner detached, except for a job without
// device or configuration, which does nothing at all.
//
// Threading: constructed in the thread that starts the flash; run() and every
// signal happen in the pool thread. The engine relays the signals with direct
// connections. cancel reaches the job through the runner, from any thread.
class FlashRunnable final : public QObject, public QRunnable
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashRunnable)

public:
    // Called in the pool thread once the device is Idle and its runner
    // detached, right before flashFinished (also on the silent early return).
    using EndHandler = std::function<void()>;

    FlashRunnable(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration);
    ~FlashRunnable() override;

    void run() override;

    FlashConfigurationPtr getConfiguration() const { return configuration; }
    FlashDevicePtr getDevice() const { return device; }
    QSharedPointer<FlashRunner> getRunner() const { return runner; }
    // Set before the job is queued.
    void setEndHandler(EndHandler handler) { endHandler = std::move(handler); }

public slots:
    void onProgressionChanged(quint64 done, quint64 total);
    void onProgressionInfoChanged(const QString &text);

signals:
    void flashStarted(const FlashDevicePtr &device);
    void flashFinished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                       FlashTypes::CommandType type);
    void progressionChanged(const FlashDevicePtr &device, quint64 done, quint64 total);
    void progressionInfoChanged(const FlashDevicePtr &device, const QString &text);
    void displayMessageBox(const QString &kind, const QString &text, bool *answer = nullptr);

private:
    // Idle, runner detached, device log closed, end handler, flashFinished.
    void finish(FlashTypes::FlashStatus status, FlashTypes::CommandType type);

    FlashConfigurationPtr configuration;
    FlashDevicePtr device;
    QSharedPointer<FlashRunner> runner;
    bool logInSeparatedTab;
    bool deviceLogEnabled;
    QString deviceLogPath;
    int logChannel = 0; // the slot number when the run started
    EndHandler endHandler;
};
