#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The downloader's API library: what the firmware download command calls to
// flash a device in firmware-download mode, and where API objects come from.
//
// The library is not part of this system. A library built for it exports two
// C functions, "dravodldrapi_alloc" (a new API object, or null) and
// "dravodldrapi_dealloc" (gives an object back), and implements
// DravoDldrApi; its path is a setting (setLibraryPath, by default the
// environment variable BRIMWELL_DRAVO_LIBRARY). Without a library every alloc
// gives null and unavailableReason() says why. Tests install a backend of
// their own instead (setBackend).

// Filled by DravoDldrApi::getLastError: the code of the last failed download
// and its message, NUL-terminated when it is shorter than the field. Read the
// text with DravoDownloader::errorText, never as a plain C string.
struct DravoDldrError
{
    std::uint32_t code;
    char text[128];
};

// Receives one status line ("DRAVO-PROGRESS--40") and the client data given
// with it. The library may call it from a thread of its own, one line at a
// time, and only between setStatusCallback and the release of the object.
using DravoStatusCallback = void (*)(char *line, void *clientData);

// One API object, used by one download run in one thread. Texts are 8-bit
// NUL-terminated strings in the local encoding, valid until the call returns.
// The operations stand in the order of the object's table of operations.
class DravoDldrApi
{
public:
    // Downloads to the one device in firmware-download mode; true on success.
    virtual bool downloadSolo(const char *ifwiDnx, const char *ifwi, const char *osDnx,
                              const char *os, const char *gpFlag, const char *softFuse) = 0;
    // The same for the device with this SoC serial.
    virtual bool downloadMultiTarget(const char *ifwiDnx, const char *ifwi, const char *osDnx,
                                     const char *os, const char *gpFlag, const char *serial,
                                     const char *softFuse) = 0;
    virtual bool setStatusCallback(DravoStatusCallback callback, void *clientData) = 0;
    virtual bool setFirstOption(int value) = 0;
    // The misc DnX (XXR DnX) file of the next downloads; disabled with an empty text.
    virtual bool setMiscDnx(bool enabled, const char *path) = 0;
    virtual std::string getVersion() = 0;
    virtual void getLastError(DravoDldrError *error) = 0;
    virtual bool setSecondOption(int value) = 0;
    // Whether the next downloads wipe out the IFWI first.
    virtual bool setWipeIfwi(bool enabled) = 0;

protected:
    // Objects go back through the backend that made them, never by delete.
    ~DravoDldrApi() = default;
};

// The two functions a library exports (extern "C", by the names above).
using DravoAllocFunction = DravoDldrApi *(*)();
using DravoDeallocFunction = void (*)(DravoDldrApi *);

class DravoDownloader final
{
public:
    DravoDownloader() = delete;

    // Where API objects come from. Any thread may alloc and dealloc at once.
    class Backend
    {
    public:
        virtual ~Backend();
        // Null when no object can be made; `reason` (never null) says why.
        virtual DravoDldrApi *alloc(QString *reason) = 0;
        virtual void dealloc(DravoDldrApi *api) = 0;
    };

    // An object with its way back: releasing it deallocates it through the
    // backend that made it, also when the backend was replaced meanwhile.
    using ApiPtr = std::unique_ptr<DravoDldrApi, std::function<void(DravoDldrApi *)>>;

    // A new object of the current backend; empty, with `reason` (when given)
    // filled, when there is none. Any thread.
    static ApiPtr alloc(QString *reason = nullptr);

    // Replaces the backend; null puts the library backend back. Any thread;
    // objects already made stay with their backend.
    static void setBackend(std::shared_ptr<Backend> backend);

    // The library the default backend loads; empty for none. A new path is
    // loaded at the next alloc; a library once loaded stays loaded until the
    // program ends (its objects and callbacks may still be in use).
    static void setLibraryPath(const QString &path);
    static QString libraryPath();

    // The record's message: at most the 128 bytes of the field, up to the
    // first NUL, as 8-bit text, trimmed of white space.
    static QString errorText(const DravoDldrError &error);
};
