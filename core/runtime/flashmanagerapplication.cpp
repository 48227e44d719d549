/*
 * Passes native events to a list of listeners and keeps that list in step with the set of
 * applications each listener holds. Registering or unregistering through the application updates
 * both sides, and both destructors drain their own side through unregisterEventListener. The
 * listener's two callbacks change only its set, so calling them directly would leave the pair out
 * of step.
 */
#include "core/runtime/flashmanagerapplication.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

// Runs before the QApplication base is built: the platform is chosen there.
int &headlessPlatformIfAsked(int &argc, bool guiEnabled)
{
    // An empty QT_QPA_PLATFORM counts as unset; a value such as "xcb" is kept even without a GUI.
    if (!guiEnabled && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    return argc;
}

} // namespace

FlashManagerApplication::FlashManagerEventListener::~FlashManagerEventListener()
{
    // Each call erases one application from m_applications through unregisteredFromApplication,
    // which ends the loop; a range-for would be left with an invalid iterator.
    while (!m_applications.empty())
        (*m_applications.begin())->unregisterEventListener(this);
}

void FlashManagerApplication::FlashManagerEventListener::registeredToApplication(
    FlashManagerApplication *application)
{
    m_applications.insert(application);
}

void FlashManagerApplication::FlashManagerEventListener::unregisteredFromApplication(
    FlashManagerApplication *application)
{
    m_applications.erase(application);
}

FlashManagerApplication::FlashManagerApplication(int &argc, char **argv)
    : FlashManagerApplication(argc, argv, true)
{
}

FlashManagerApplication::FlashManagerApplication(int &argc, char **argv, bool guiEnabled)
    : QApplication(headlessPlatformIfAsked(argc, guiEnabled), argv)
{
    installNativeEventFilter(this);
}

FlashManagerApplication::~FlashManagerApplication()
{
    removeNativeEventFilter(this);
    while (!m_listeners.empty())
        unregisterEventListener(m_listeners.front());
}

void FlashManagerApplication::registerEventListener(FlashManagerEventListener *listener)
{
    if (!listener)
        return;
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
    // Also runs for a repeated registration, where the set insert changes nothing.
    listener->registeredToApplication(this);
}

void FlashManagerApplication::unregisterEventListener(FlashManagerEventListener *listener)
{
    if (!listener)
        return;
    // For a listener that isn't registered, both this and the set erase do nothing.
    m_listeners.remove(listener);
    listener->unregisteredFromApplication(this);
}

bool FlashManagerApplication::nativeEventFilter(const QByteArray &eventType, void *message,
                                                qintptr *result)
{
    Q_UNUSED(result);
    if (m_listeners.empty())
        return false;
    NativeMessage native{eventType, message, QDeadlineTimer::current().deadline()};
    // A copy: a listener may unregister itself (or another) while it runs.
    const std::list<FlashManagerEventListener *> listeners = m_listeners;
    for (FlashManagerEventListener *listener : listeners) {
        // With A, B and C listed, if A unregisters B, B is skipped, even if already destroyed, and
        // C still runs. A listener added meanwhile waits for the next event.
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            listener->nativeEventReceived(&native);
    }
    return false;
}
