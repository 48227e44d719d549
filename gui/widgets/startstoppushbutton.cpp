/*
 * Routes each click to one of two signals according to a state that the owner sets. The click
 * handler only reads that state, so the owner must report every start and end for the next click
 * to go the right way.
 */
#include "gui/widgets/startstoppushbutton.h"

StartStopPushButton::StartStopPushButton(QWidget *parent)
    : QPushButton(parent)
{}

void StartStopPushButton::init(const QObject *startReceiver, const char *startSlot,
                               const QObject *stopReceiver, const char *stopSlot,
                               const QString &stopText, const QString &startText)
{
    // The names cross over: the text offering to stop is the one shown while started.
    m_startedText = stopText;
    m_stoppedText = startText.isEmpty() ? text() : startText;
    connect(this, SIGNAL(clicked()), this, SLOT(clickedSlot()), Qt::DirectConnection);
    connect(this, SIGNAL(startClicked()), startReceiver, startSlot, Qt::DirectConnection);
    connect(this, SIGNAL(stopClicked()), stopReceiver, stopSlot, Qt::DirectConnection);
}

void StartStopPushButton::setStarted(bool started)
{
    m_status = started ? Started : Stopped;
    setText(started ? m_startedText : m_stoppedText);
}

void StartStopPushButton::flipStatus()
{
    setStarted(m_status != Started);
}

void StartStopPushButton::clickedSlot()
{
    // The state is read once per click, so a receiver that calls setStarted() inside its slot does
    // not set off the opposite signal as well.
    if (m_status == Stopped)
        emit startClicked();
    else
        emit stopClicked();
}
