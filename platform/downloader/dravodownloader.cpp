/*
 * Hands out API objects made by the current backend and sees that each goes back to the backend
 * that made it. The default backend loads a shared library, keeps it in a table by path and
 * remembers for each live object which function releases it. One mutex guards the choice of
 * backend, another the library backend's path and tables; neither is held while a library's alloc
 * or dealloc function runs. A change of path or backend therefore affects later allocations only.
 */
#include "platform/downloader/dravodownloader.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstring>
#include <map>

#include <dlfcn.h>

namespace {

// Loads the library named by the setting with dlopen. Every library loaded
// once stays loaded: a library's code may still run (an object not yet given
// back, a status line on its own thread) when the setting changes.
class LibraryBackend final : public DravoDownloader::Backend
{
public:
    DravoDldrApi *alloc(QString *reason) override
    {
        // The pointer stays valid after load() has released the mutex: std::map does not move its
        // entries, and here they are neither erased nor changed once added.
        const Library *library = load(reason);
        if (!library)
            return nullptr;
        DravoDldrApi *api = library->alloc();
        if (!api)
            *reason = QStringLiteral("Dravo downloader library ") + library->path +
                      QStringLiteral(" made no API object");
        else
            registerObject(api, library->dealloc);
        return api;
    }

    void dealloc(DravoDldrApi *api) override
    {
        DravoDeallocFunction release = nullptr;
        {
            QMutexLocker locker(&m_mutex);
            const auto found = m_owners.find(api);
            // An object not on record, also one already given back, is ignored.
            if (found == m_owners.end())
                return;
            release = found->second;
            // The entry goes before the object is released. Afterwards the library may give the
            // same address to an alloc in another thread, and a late erase would remove that new
            // object's entry.
            m_owners.erase(found);
        }
        release(api);
    }

    void setPath(const QString &path)
    {
        QMutexLocker locker(&m_mutex);
        m_path = path;
    }
    QString path() const
    {
        QMutexLocker locker(&m_mutex);
        return m_path;
    }

private:
    struct Library
    {
        QString path;
        DravoAllocFunction alloc = nullptr;
        DravoDeallocFunction dealloc = nullptr;
    };

    const Library *load(QString *reason)
    {
        QMutexLocker locker(&m_mutex);
        if (m_path.isEmpty()) {
            *reason = QStringLiteral("Dravo downloader library not available (none configured)");
            return nullptr;
        }
        const auto known = m_libraries.find(m_path);
        if (known != m_libraries.end())
            return &known->second;

        const QByteArray file = QFile::encodeName(m_path);
        // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps
        // the library's symbols from resolving those of libraries loaded later. A failed load is
        // not recorded, so the next alloc tries the path again.
        void *handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *error = ::dlerror();
            *reason = QStringLiteral("Dravo downloader library not available (") +
                      QString::fromLocal8Bit(error ? error : "cannot be loaded") + QLatin1Char(')');
            return nullptr;
        }
        Library library;
        library.path = m_path;
        library.alloc = reinterpret_cast<DravoAllocFunction>(::dlsym(handle, "dravodldrapi_alloc"));
        library.dealloc =
            reinterpret_cast<DravoDeallocFunction>(::dlsym(handle, "dravodldrapi_dealloc"));
        if (!library.alloc || !library.dealloc) {
            ::dlclose(handle);
            *reason = QStringLiteral("Dravo downloader library not available (") + m_path +
                      QStringLiteral(" lacks dravodldrapi_alloc or dravodldrapi_dealloc)");
            return nullptr;
        }
        return &m_libraries.emplace(m_path, library).first->second;
    }

    void registerObject(DravoDldrApi *api, DravoDeallocFunction release)
    {
        QMutexLocker locker(&m_mutex);
        m_owners[api] = release;
    }

    mutable QMutex m_mutex;
    // Read once, when state() is first used; later only setPath() changes it.
    QString m_path = QString::fromLocal8Bit(qgetenv("BRIMWELL_DRAVO_LIBRARY"));
    std::map<QString, Library> m_libraries;                  // by path; never unloaded
    std::map<DravoDldrApi *, DravoDeallocFunction> m_owners; // live objects
};

struct State
{
    QMutex mutex;
    // Declared before current, whose initialiser copies it. It is not reassigned, so the path
    // functions use it without taking this mutex.
    std::shared_ptr<LibraryBackend> library = std::make_shared<LibraryBackend>();
    std::shared_ptr<DravoDownloader::Backend> current = library;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

DravoDownloader::Backend::~Backend() = default;

DravoDownloader::ApiPtr DravoDownloader::alloc(QString *reason)
{
    std::shared_ptr<Backend> backend;
    {
        QMutexLocker locker(&state().mutex);
        // The copy keeps the backend alive for the call below, which runs without the lock, even
        // when setBackend() replaces it meanwhile.
        backend = state().current;
    }
    QString why;
    DravoDldrApi *api = backend->alloc(&why);
    if (!api) {
        if (reason)
            *reason = why.isEmpty() ? QStringLiteral("Dravo downloader not available") : why;
        return ApiPtr(nullptr, [](DravoDldrApi *) {});
    }
    // The deleter holds its own share of the backend, so the backend lives at least as long as the
    // object.
    return ApiPtr(api, [backend](DravoDldrApi *object) { backend->dealloc(object); });
}

void DravoDownloader::setBackend(std::shared_ptr<Backend> backend)
{
    QMutexLocker locker(&state().mutex);
    state().current = backend ? std::move(backend) : state().library;
}

void DravoDownloader::setLibraryPath(const QString &path)
{
    state().library->setPath(path);
}

QString DravoDownloader::libraryPath()
{
    return state().library->path();
}

QString DravoDownloader::errorText(const DravoDldrError &error)
{
    // The search is bounded by the field, so a text without a NUL counts as all 128 bytes. For
    // "busy", a line break and a NUL the length is 5, and trimming leaves 4 characters.
    const std::size_t size = sizeof(error.text);
    const void *nul = std::memchr(error.text, '\0', size);
    const std::size_t length =
        nul ? std::size_t(static_cast<const char *>(nul) - error.text) : size;
    return QString::fromLatin1(error.text, qsizetype(length)).trimmed();
}
