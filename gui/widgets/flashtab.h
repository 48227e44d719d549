#pragma once

#include "core/flashfile/flashconfiguration.h"

#include <QString>

// The side of a main-window page that the window drives: what the start
// button flashes while the page is current, the text of the loaded-file
// label, the close handshake and file drops on the page's tool button.
//
// A page derives from QWidget first and FlashTab second; FlashTab is no
// QObject and holds no state, so a page's signals and slots live on its
// widget side. The window keeps its pages as FlashTab pointers (a null
// widget converts to a null page). GUI thread only.
class FlashTab
{
public:
    virtual ~FlashTab() = default;

    // The configuration a start request on this page flashes now; null
    // disables starting. Asked on every refresh of the window's controls:
    // cheap, and it never changes state.
    virtual FlashConfigurationPtr getCurrentFlashFile() const = 0;
    // The loaded-file label while this page is current in normal mode; an
    // empty text clears the label.
    virtual QString getCurrentFlashFileId() const = 0;
    // Asked of every page, in page order, when the user closes the window;
    // the first false keeps the window open and no page hears of the close.
    // A page may ask the user here.
    virtual bool mainWindowAboutToQuit() { return true; }
    // Once every page agreed, in page order, before the window announces
    // that it closes: the page releases or saves what it holds.
    virtual void mainWindowQuit() {}
    // Asked while a drag hovers over the page's tool button, and on the drop,
    // with the local path of the drag's first URL (empty without URLs).
    virtual bool allowFileDrop(const QString &path) const
    {
        Q_UNUSED(path);
        return false;
    }
    // Called once on a drop that allowFileDrop accepted; the window then
    // makes the page current.
    virtual void fileDropped(const QString &path) { Q_UNUSED(path); }

protected:
    FlashTab() = default;
    FlashTab(const FlashTab &) = default;
    FlashTab &operator=(const FlashTab &) = default;
};
