#pragma once

#include <QPushButton>
#include <QString>

// A push button with two states that turns a click into startClicked() while
// stopped and stopClicked() while started. The click never changes the state:
// only the owner knows when a run has really started or ended, and says so
// with setStarted() or flipStatus(). The button changes only its own text;
// enabling, icon and size stay with the owner. GUI thread only.
class StartStopPushButton final : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StartStopPushButton)

public:
    enum Status { Stopped = 0, Started = 1 };

    // Stopped, both texts empty; the shown text is the form's.
    explicit StartStopPushButton(QWidget *parent = nullptr);

    // `stopText` is shown while started, `startText` while stopped (an empty
    // one keeps the text the button shows now). Connects the click and the
    // two signals to the receivers' slots (SLOT() strings), directly, so the
    // slots run inside the click. Call once per button: every call adds the
    // connections again.
    void init(const QObject *startReceiver, const char *startSlot, const QObject *stopReceiver,
              const char *stopSlot, const QString &stopText, const QString &startText);

    bool isStarted() const { return m_status == Started; }

public slots:
    // Sets the state and its text, also when the state does not change.
    void setStarted(bool started);
    void flipStatus();

signals:
    void startClicked();
    void stopClicked();

private slots:
    void clickedSlot();

private:
    int m_status = Stopped;
    QString m_startedText;
    QString m_stoppedText;
};
