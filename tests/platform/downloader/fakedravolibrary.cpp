// A downloader library for the loading tests: what a real one exports, with
// fixed answers. Its error record fills the whole text field without a NUL, so
// a reader that ignores the field's bound reads past it.
#include "platform/downloader/dravodownloader.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_live{0};

class LibraryApi final : public DravoDldrApi
{
public:
    bool downloadSolo(const char *, const char *, const char *, const char *, const char *,
                      const char *) override
    {
        if (m_callback) {
            char line[] = "DRAVO-STATUS--Error Code: 7 - Library says no";
            m_callback(line, m_clientData);
        }
        return false;
    }
    bool downloadMultiTarget(const char *, const char *, const char *, const char *, const char *,
                             const char *, const char *) override
    {
        return true;
    }
    bool setStatusCallback(DravoStatusCallback callback, void *clientData) override
    {
        m_callback = callback;
        m_clientData = clientData;
        return true;
    }
    bool setFirstOption(int) override { return true; }
    bool setMiscDnx(bool, const char *) override { return true; }
    std::string getVersion() override { return "4.2.1-library"; }
    void getLastError(DravoDldrError *error) override
    {
        error->code = 7;
        std::memset(error->text, 'E', sizeof(error->text));
    }
    bool setSecondOption(int) override { return true; }
    bool setWipeIfwi(bool) override { return true; }

private:
    DravoStatusCallback m_callback = nullptr;
    void *m_clientData = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) DravoDldrApi *dravodldrapi_alloc()
{
    ++g_live;
    return new LibraryApi;
}

extern "C" __attribute__((visibility("default"))) void dravodldrapi_dealloc(DravoDldrApi *api)
{
    --g_live;
    delete static_cast<LibraryApi *>(api);
}

extern "C" __attribute__((visibility("default"))) int fakedravo_live_objects()
{
    return g_live.load();
}
