#pragma once

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <list>
#include <set>

// The toolkit application object of brimwell and brimwellcli. Besides being the
// QApplication, it sees every native event that the window system hands to the
// application, stamps it with the time it was dispatched and passes it to the
// registered listeners (none in the programs today). Plug notifications do not
// pass through here: the device manager has its own source.
//
// The console program runs it headless: constructed with `guiEnabled` false it
// uses the "offscreen" platform unless QT_QPA_PLATFORM names another, so no
// display is needed.
//
// Threading: main thread only; nothing is locked.
class FlashManagerApplication final : public QApplication, public QAbstractNativeEventFilter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashManagerApplication)

public:
    // One native event as the listeners see it. `eventType` and `message` are
    // the toolkit's ("xcb_generic_event_t" and the event, for example); `time`
    // is the monotonic time in milliseconds at which it was dispatched.
    struct NativeMessage
    {
        QByteArray eventType;
        void *message = nullptr;
        qint64 time = 0;
    };

    // Receives the native events of the applications it is registered with.
    // Registration is symmetric: whichever of the two is destroyed first
    // unregisters the pair, so neither keeps a dangling pointer.
    class FlashManagerEventListener
    {
    public:
        FlashManagerEventListener() = default;
        virtual ~FlashManagerEventListener();
        FlashManagerEventListener(const FlashManagerEventListener &) = delete;
        FlashManagerEventListener &operator=(const FlashManagerEventListener &) = delete;

        // The application ignores the result: listeners never consume an event.
        virtual bool nativeEventReceived(NativeMessage *message) = 0;

        void registeredToApplication(FlashManagerApplication *application);
        void unregisteredFromApplication(FlashManagerApplication *application);

    private:
        std::set<FlashManagerApplication *> m_applications;
    };

    FlashManagerApplication(int &argc, char **argv);
    FlashManagerApplication(int &argc, char **argv, bool guiEnabled);
    ~FlashManagerApplication() override;

    // Appends the listener unless it is already listed; not owned.
    void registerEventListener(FlashManagerEventListener *listener);
    void unregisterEventListener(FlashManagerEventListener *listener);

    // Called by the toolkit for every native event; passes it to the
    // listeners in registration order and never filters it out.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::list<FlashManagerEventListener *> m_listeners;
};
