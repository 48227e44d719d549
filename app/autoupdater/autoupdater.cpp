/*
 * Hands the self-updater's public calls to an AutoUpdaterHelper it owns. Setters and getters pass
 * straight through, while the operations depend on the mode: in dialog mode they are queued for
 * the worker's thread, in console mode install, download and update run directly and give back the
 * real result.
 */
#include "app/autoupdater/autoupdater.h"

#include "app/autoupdater/autoupdaterhelper.h"

#include <QMetaObject>

AutoUpdater::AutoUpdater(const QString &programName, const QString &programVersion,
                         const QString &remoteInfoUrl, bool noGui)
    : m_worker(new AutoUpdaterHelper(programName, programVersion, remoteInfoUrl, noGui))
    , m_noGui(noGui)
{
    if (!m_noGui)
        m_worker->start(QThread::InheritPriority);
}

AutoUpdater::~AutoUpdater()
{
    // Blocks until the worker's thread has ended, because the helper's destructor waits for it.
    delete m_worker;
}

void AutoUpdater::checkForUpdate()
{
    QMetaObject::invokeMethod(m_worker, "checkForUpdate", Qt::QueuedConnection);
}

int AutoUpdater::call(int (AutoUpdaterHelper::*operation)())
{
    if (m_noGui)
        return (m_worker->*operation)();
    // The lambda copies the worker pointer and the operation, since it runs after this call has
    // returned. Its result is dropped, so the 0 below means only that the operation was posted;
    // failures show up in the log.
    AutoUpdaterHelper *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, operation] { (worker->*operation)(); }, Qt::QueuedConnection);
    return 0;
}

int AutoUpdater::install()
{
    return call(&AutoUpdaterHelper::install);
}

int AutoUpdater::download()
{
    return call(&AutoUpdaterHelper::download);
}

int AutoUpdater::update()
{
    return call(&AutoUpdaterHelper::update);
}

void AutoUpdater::setCheckForUpdateInterval(quint64 ms)
{
    m_worker->setCheckForUpdateInterval(ms);
}

void AutoUpdater::setLogLevel(unsigned int level)
{
    m_worker->setLogLevel(level);
}

void AutoUpdater::setDebugLogEnabled(bool enabled)
{
    m_worker->setDebugLogEnabled(enabled);
}

void AutoUpdater::setVisible(bool visible)
{
    m_worker->setVisible(visible);
}

void AutoUpdater::setRemoteInfoUrl(const QString &url)
{
    m_worker->setRemoteInfoUrl(url);
}

void AutoUpdater::setAutoUpdaterBinaryPath(const QString &path)
{
    m_worker->setAutoUpdaterBinaryPath(path);
}

QString AutoUpdater::getAutoUpdaterBinaryPath() const
{
    return m_worker->getAutoUpdaterBinaryPath();
}

LogHandler *AutoUpdater::getLogHandler() const
{
    return m_worker->getLogHandler();
}
