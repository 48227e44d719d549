#pragma once

#include <QString>

class FlashManager;
class QObject;

// What the desktop road of the program object needs of the windows, so that
// the program object (and brimwellcli, which links it) holds no window
// class. The desktop program hands one to Brimwell::setDesktopHost before
// init; tests may hand their own.
//
// The window the host makes is a QObject with the signal closing(int) and
// the slot displayMessageBox(QString,QString,bool*), which the program
// object connects itself. Main thread only.
class DesktopHost
{
public:
    virtual ~DesktopHost() = default;

    // Creates and shows the splash screen with `text` on it.
    virtual void showSplash(const QString &text) = 0;
    // Shows `text` on the splash screen, if there is one.
    virtual void splashMessage(const QString &text) = 0;
    // Creates the main window (not shown yet) and returns it.
    virtual QObject *createWindow() = 0;
    // Hands the engine to the window, which owns it from then on.
    virtual void setFlashManager(FlashManager *engine) = 0;
    // The pages' start-up: the editor's init, then the flash page's reload of
    // the last local flash file.
    virtual void initPages() = 0;
    // Sizes and shows the window, closes the splash screen on it and applies
    // the final styling.
    virtual void showWindow() = 0;
    // Deletes the window, and with it the engine it was given. The engine's
    // thread has ended by then.
    virtual void destroyWindow() = 0;
    virtual void destroySplash() = 0;
};
