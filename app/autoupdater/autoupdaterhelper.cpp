/*
 * Runs the outside updater program and turns its output into dialog changes or console lines. The
 * operations and checkForUpdate lead to runExecutable, which takes a snapshot of the settings,
 * tests it with refusal, starts the process and polls it until it ends. Each poll passes new
 * output through UpdaterOutput and then to post or writeConsole. One run at a time is allowed,
 * guarded by m_running. In dialog mode the run blocks the worker's thread, so Cancel works from
 * the dialog's thread through state shared under m_processMutex.
 */
#include "app/autoupdater/autoupdaterhelper.h"

#include "app/autoupdater/updateroutput.h"
#include "app/autoupdater/loghandler.h"

#include "ui_autoupdater.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QLayout>
#include <QMutexLocker>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <csignal>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

// Outside any namespace, as the resource compiler's initialiser must be named.
static void initAutoUpdaterResources()
{
    Q_INIT_RESOURCE(autoupdater);
}

namespace {

void registerResources()
{
    static std::once_flag once;
    // Helpers may be constructed in several threads; the flag lets one register the resources
    // while the others wait for it.
    std::call_once(once, initAutoUpdaterResources);
}

// A descriptor that names the one process, so a signal sent through it never
// reaches another process that has taken over the number. -1 where the kernel
// has no such descriptors.
int openProcessFd(qint64 pid)
{
#ifdef SYS_pidfd_open
    // QProcess reports 0 for a process that is not running. A failed system call gives -1 as well,
    // so callers need to know only one value for "no descriptor".
    if (pid > 0)
        return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
#else
    Q_UNUSED(pid);
#endif
    return -1;
}

bool killThroughFd(int fd)
{
#ifdef SYS_pidfd_send_signal
    // A descriptor of -1 returns false without a system call, so callers need not test it first.
    return fd >= 0 && ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0u) == 0;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString defaultAgentPath()
{
    // Without an application object the program's folder is unknown; the run
    // is then refused rather than looked for in the working folder.
    if (!QCoreApplication::instance())
        return QString();
    // The canonical path has its symbolic links resolved and is empty when the folder does not
    // exist. An empty result ends up in m_updaterPath, where refusal turns it into a -3.
    const QString folder = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + AutoUpdaterHelper::agentFileName();
}

} // namespace

// The settings of one run, copied at its start. The debug switch both adds an argument and decides
// which error lines are kept, so it must not change while the run lasts.
struct AutoUpdaterHelper::RunSettings
{
    QString path;
    QString source;
    unsigned int logLevel = 5;
    bool debugLog = false;
};

QString AutoUpdaterHelper::agentFileName()
{
    return QStringLiteral("UpgradeAgent");
}

AutoUpdaterHelper::AutoUpdaterHelper(const QString &programName, const QString &programVersion,
                                     const QString &remoteInfoUrl, bool noGui)
    : m_programName(programName)
    , m_programVersion(programVersion)
    , m_noGui(noGui)
    , m_updaterPath(defaultAgentPath())
    , m_remoteInfoUrl(remoteInfoUrl)
    , m_checkTimer(new QTimer)
    , m_logHandler(new LogHandler(QStringLiteral("UpgradeLog"), QString()))
{
    // Done before setupUi, so that resources named by the form can be found while it is built.
    registerResources();
    if (m_noGui)
        return;

    // Queued calls and timer checks for the worker run in its own thread; the
    // dialog stays with the constructing thread.
    moveToThread(this);
    // In console mode m_ui and m_dialog stay null, which is why post tests the dialog and other
    // uses of the widgets depend on m_noGui.
    m_ui = new Ui::AutoUpdater;
    m_dialog = new QDialog;
    m_ui->setupUi(m_dialog);
    // Direct, so that onReject runs in the dialog's thread. A queued call would wait behind the
    // very run it is meant to end, as runExecutable blocks the worker's thread.
    connect(m_dialog, &QDialog::rejected, this, &AutoUpdaterHelper::onReject,
            Qt::DirectConnection);
    // The timer and the button live in the constructing thread and this object in its own, so
    // these default connections are queued: a timeout or a click during a run is handled after it.
    connect(m_checkTimer, &QTimer::timeout, this, &AutoUpdaterHelper::checkForUpdate);
    connect(m_ui->m_pkInstall, &QPushButton::clicked, this, &AutoUpdaterHelper::onInstallClicked);
    connect(m_ui->m_pkShowTerminal, &QCheckBox::toggled, this, &AutoUpdaterHelper::onShowTerminal,
            Qt::DirectConnection);
    m_dialog->resize(0, 0);
    m_ui->m_pkShowTerminal->setChecked(false);
}

AutoUpdaterHelper::~AutoUpdaterHelper()
{
    {
        QMutexLocker locker(&m_loopMutex);
        m_stopping = true;
        if (m_eventLoop)
            m_eventLoop->exit(0);
    }
    // The exit request takes effect only when control is back in the event loop, so a run in
    // progress finishes first. It still uses the dialog, the form and the log handler, which
    // therefore must be deleted after this wait. For a thread that was never started the wait
    // returns at once.
    wait();
    delete m_checkTimer;
    // The dialog first: changes still posted to it go with it, so none reaches
    // a widget of the form after the form is gone.
    delete m_dialog;
    delete m_ui;
    delete m_logHandler;
}

void AutoUpdaterHelper::run()
{
    QEventLoop loop;
    {
        QMutexLocker locker(&m_loopMutex);
        // The owner may already be on its way out; a loop started now would
        // never be told to end.
        if (m_stopping || m_eventLoop)
            return;
        m_eventLoop = &loop;
    }
    loop.exec();
    // The pointer is withdrawn under the lock before the local loop is destroyed, so the
    // destructor cannot call exit on a loop that is gone.
    QMutexLocker locker(&m_loopMutex);
    m_eventLoop = nullptr;
}

template <typename Change>
void AutoUpdaterHelper::post(Change change)
{
    // Without a dialog the change is dropped. Since it runs later, a change must capture its
    // values by copy and not refer to the caller's locals.
    if (m_dialog)
        QMetaObject::invokeMethod(m_dialog, std::move(change), Qt::QueuedConnection);
}

void AutoUpdaterHelper::writeConsole(std::FILE *stream, const QString &line)
{
    // The line and its line feed go out in one write and are flushed at once, so a reader on a
    // pipe sees progress while the run still lasts.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void AutoUpdaterHelper::setCheckForUpdateInterval(quint64 ms)
{
    // Limited before the conversion to int: 3000000000 ms becomes 2147483647, where a plain
    // conversion would give a negative interval.
    const int interval = int(qMin<quint64>(ms, quint64(INT_MAX)));
    // The lambda holds the timer and not this object, and is posted with the timer as its context,
    // so it is discarded if the timer is deleted first.
    QTimer *timer = m_checkTimer;
    auto apply = [timer, interval] {
        if (interval == 0)
            timer->stop();
        else
            timer->start(interval);
    };
    // The timer belongs to the constructing thread and is started there.
    if (QThread::currentThread() == timer->thread())
        apply();
    else
        QMetaObject::invokeMethod(timer, apply, Qt::QueuedConnection);
}

quint64 AutoUpdaterHelper::checkForUpdateInterval() const
{
    return m_checkTimer->isActive() ? quint64(m_checkTimer->interval()) : 0;
}

void AutoUpdaterHelper::setVisible(bool visible)
{
    QDialog *dialog = m_dialog;
    post([dialog, visible] { dialog->setVisible(visible); });
}

void AutoUpdaterHelper::setLogLevel(unsigned int level)
{
    m_logLevel.store(level);
}

void AutoUpdaterHelper::setReleaseNotes(const QString &releaseNotes)
{
    QMutexLocker locker(&m_settingsMutex);
    m_releaseNotes = releaseNotes;
}

QString AutoUpdaterHelper::getReleaseNotes() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_releaseNotes;
}

void AutoUpdaterHelper::setRemoteInfoUrl(const QString &url)
{
    QMutexLocker locker(&m_settingsMutex);
    m_remoteInfoUrl = url;
}

QString AutoUpdaterHelper::getRemoteInfoUrl() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_remoteInfoUrl;
}

void AutoUpdaterHelper::setAutoUpdaterBinaryPath(const QString &path)
{
    QMutexLocker locker(&m_settingsMutex);
    m_updaterPath = path;
}

QString AutoUpdaterHelper::getAutoUpdaterBinaryPath() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_updaterPath;
}

AutoUpdaterHelper::RunSettings AutoUpdaterHelper::runSettings() const
{
    RunSettings settings;
    {
        // One lock covers both texts, so they come from the same moment. The level and the debug
        // switch are atomics and are read without it.
        QMutexLocker locker(&m_settingsMutex);
        settings.path = m_updaterPath;
        settings.source = m_remoteInfoUrl;
    }
    settings.logLevel = m_logLevel.load();
    settings.debugLog = m_debugLogEnabled.load();
    return settings;
}

QString AutoUpdaterHelper::refusal(const RunSettings &settings) const
{
    // The updater program installs what it downloads, so only a program named
    // exactly, and a source reached over a checked connection, are used.
    if (settings.path.isEmpty())
        return QStringLiteral("The updater program's folder is unknown: no update is run");
    const QFileInfo program(settings.path);
    if (program.isRelative())
        return QStringLiteral("The updater program path \"%1\" is not absolute: no update is run")
            .arg(settings.path);
    if (!program.isFile() || !program.isExecutable())
        return QStringLiteral(
                   "The updater program \"%1\" is not an executable file: no update is run")
            .arg(settings.path);
    const QUrl source(settings.source, QUrl::StrictMode);
    if (!source.isValid() || source.scheme() != QLatin1String("https") || source.host().isEmpty())
        return QStringLiteral(
                   "The update description \"%1\" is not an https address: no update is run")
            .arg(settings.source);
    return QString();
}

int AutoUpdaterHelper::runExecutable(const QStringList &args)
{
    // Testing and setting are one atomic step, so two threads cannot both pass. This return skips
    // endRun because the state belongs to the other run.
    if (m_running.exchange(true))
        return -1;
    // Each return from here on must call this first. If one did not, m_running would stay set and
    // later runs would return -1.
    auto endRun = [this] {
        // Under the lock a Cancel tests the run, so none can be left pending
        // for the next run.
        QMutexLocker locker(&m_processMutex);
        m_process = nullptr;
        if (m_processFd >= 0)
            ::close(m_processFd);
        m_processFd = -1;
        m_killRequested = false;
        m_running.store(false);
    };

    const RunSettings settings = runSettings();
    const QString refused = refusal(settings);
    if (!refused.isEmpty()) {
        m_logHandler->logMessage(Logger::Error, refused);
        endRun();
        return -3;
    }

    // In dialog mode without the debug switch, {"--check"} becomes: --check --gui --info-channel
    // --source <url> --program <name> --program-version <version> -l 5. The operation stays first.
    QStringList arguments = args;
    arguments << (m_noGui ? QStringLiteral("--no-gui") : QStringLiteral("--gui"));
    if (settings.debugLog)
        arguments << QStringLiteral("--debug-log");
    if (!m_noGui)
        arguments << QStringLiteral("--info-channel");
    arguments << QStringLiteral("--source") << settings.source << QStringLiteral("--program")
              << m_programName << QStringLiteral("--program-version") << m_programVersion
              << QStringLiteral("-l") << QString::number(settings.logLevel);

    // The quotes are for the log line only. The process receives the arguments as a list, with no
    // shell in between, so spaces in a name need no quoting.
    QStringList shown{quoted(settings.path)};
    for (const QString &argument : std::as_const(arguments))
        shown << quoted(argument);
    m_logHandler->logMessage(Logger::Debug, QStringLiteral("Running ") + shown.join(QLatin1Char(' ')));

    QProcess process;
    process.start(settings.path, arguments, QIODevice::ReadWrite);
    // A program that never ran has no exit code to report: the toolkit's 0
    // would read as "no newer release".
    if (!process.waitForStarted(-1)) {
        m_logHandler->logMessage(Logger::Error,
                                 QStringLiteral("Cannot start the updater program \"%1\": %2")
                                     .arg(settings.path, process.errorString()));
        endRun();
        return -3;
    }
    {
        // A Cancel that came before the descriptor was published could only set m_killRequested,
        // so the request is carried out here.
        QMutexLocker locker(&m_processMutex);
        m_process = &process;
        m_processFd = openProcessFd(process.processId());
        if (m_killRequested)
            killThroughFd(m_processFd);
    }

    QString outPending;
    QString errPending;
    for (;;) {
        // Returns false both after 300 ms and when the process has already ended, so the state is
        // tested too; without that test the loop could go on after the end. A timeout leads to one
        // pass over the output.
        if (process.waitForFinished(300) || process.state() == QProcess::NotRunning)
            break;
        bool kill = false;
        {
            QMutexLocker locker(&m_processMutex);
            kill = m_killRequested;
        }
        // Covers systems without process descriptors, where Cancel takes effect at the next pass,
        // after up to about 300 ms. The kill is made here because a QProcess may be used only by
        // its own thread.
        if (kill)
            process.kill();
        processStdOut(process, outPending, false);
        processStdErr(process, errPending, false, settings.debugLog);
    }
    // Collects what was written between the last pass and the end, including a last line without a
    // line feed.
    processStdOut(process, outPending, true);
    processStdErr(process, errPending, true, settings.debugLog);

    // An exit code means something only after a normal exit. A process ended by SIGKILL, as by
    // Cancel, counts as crashed and gives -2.
    const int result = process.exitStatus() == QProcess::CrashExit ? -2 : process.exitCode();
    // Comes before the local QProcess is destroyed, so m_process never outlives the object it
    // points to.
    endRun();
    return result;
}

void AutoUpdaterHelper::processStdOut(QProcess &process, QString &pending, bool final)
{
    const QStringList lines = UpdaterOutput::takeLines(
        pending, UpdaterOutput::decodeRead(process.readAllStandardOutput()), final);
    if (lines.isEmpty())
        return;
    if (m_noGui) {
        for (const QString &line : lines)
            writeConsole(stdout, line);
        return;
    }
    // The lines of one read are joined, so they cost the dialog's thread one posted change rather
    // than one each.
    QString html;
    for (const QString &line : lines)
        html += UpdaterOutput::consoleLineHtml(line, QStringLiteral("white"));
    Ui::AutoUpdater *ui = m_ui;
    post([ui, html] { ui->m_pkConsole->append(html); });
}

void AutoUpdaterHelper::processStdErr(QProcess &process, QString &pending, bool final,
                                      bool debugLog)
{
    using UpdaterOutput::Item;
    const QList<Item> items = UpdaterOutput::readErrorLines(
        UpdaterOutput::takeLines(pending,
                                 UpdaterOutput::decodeRead(process.readAllStandardError()), final),
        debugLog);
    Ui::AutoUpdater *ui = m_ui;
    for (const Item &item : items) {
        switch (item.kind) {
        case Item::Kind::Progress:
            if (!m_noGui) {
                const int done = item.done;
                const int total = item.total;
                // The range goes first, so that the value is set against the new total: "Progress
                // 5 10" gives the range 0 to 10 and then the value 5.
                post([ui, done, total] {
                    ui->m_pkProgressBar->setRange(0, total);
                    ui->m_pkProgressBar->setValue(done);
                });
            }
            break;
        case Item::Kind::Message:
            if (m_noGui) {
                writeConsole(stdout, item.text);
            } else {
                // setText replaces the whole label, so the link remembered from an earlier
                // ReleaseNotes item is added again to each later message.
                const QString html = UpdaterOutput::messageHtml(item.text) + getReleaseNotes();
                post([ui, html] { ui->m_pkInfo->setText(html); });
            }
            break;
        case Item::Kind::ReleaseNotes:
            if (m_noGui) {
                writeConsole(stdout, QStringLiteral("Release notes : ") + item.text);
            } else {
                const QString link = UpdaterOutput::releaseNotesHtml(item.text);
                setReleaseNotes(link);
                // The label's text is read when the change runs in the dialog's thread, after the
                // messages posted before it, so the link follows the newest one.
                post([ui, link] { ui->m_pkInfo->setText(ui->m_pkInfo->text() + link); });
            }
            break;
        case Item::Kind::ErrorLine:
            if (m_noGui) {
                writeConsole(stderr, item.text);
            } else {
                const QString html = UpdaterOutput::consoleLineHtml(item.text, QStringLiteral("red"));
                post([ui, html] { ui->m_pkConsole->append(html); });
            }
            break;
        }
    }
}

int AutoUpdaterHelper::runOperation(const QString &operation)
{
    const int result = runExecutable({operation});
    if (!m_noGui) {
        Ui::AutoUpdater *ui = m_ui;
        // Posted after the run has returned, so it arrives behind the run's own output and clears
        // that as well.
        post([ui] { ui->m_pkConsole->clear(); });
    }
    return result;
}

int AutoUpdaterHelper::update()
{
    return runOperation(QStringLiteral("--update"));
}

int AutoUpdaterHelper::download()
{
    return runOperation(QStringLiteral("--download"));
}

int AutoUpdaterHelper::install()
{
    return runOperation(QStringLiteral("--install"));
}

void AutoUpdaterHelper::checkForUpdate()
{
    if (m_noGui)
        return;
    // Emptied first, or the messages of this check would carry the link found by the previous one.
    setReleaseNotes(QString());
    Ui::AutoUpdater *ui = m_ui;
    const QString checking = tr("Checking for update...");
    post([ui, checking] {
        ui->m_pkInfo->setText(checking);
        ui->m_pkConsole->clear();
        ui->m_pkInstall->hide();
        ui->m_pkInstall->setEnabled(true);
        // A range of 0 to 0 makes a progress bar show a busy state until the first Progress line
        // brings a total.
        ui->m_pkProgressBar->setRange(0, 0);
    });

    const int result = runExecutable({QStringLiteral("--check")});
    // Exit code 0 offers a re-install without raising the dialog, and 1 offers the update and
    // shows it. Other results, including -1, -2 and -3 from runExecutable, leave the button hidden
    // and are logged.
    if (result == 0) {
        const QString text = tr("Re-install");
        post([ui, text] {
            ui->m_pkInstall->setText(text);
            ui->m_pkInstall->show();
        });
    } else if (result == 1) {
        const QString text = tr("Update");
        QDialog *dialog = m_dialog;
        post([ui, dialog, text] {
            ui->m_pkInstall->setText(text);
            ui->m_pkInstall->show();
            dialog->setVisible(true);
        });
    } else {
        m_logHandler->logMessage(Logger::Error,
                                 QStringLiteral("Unknown return code ") + QString::number(result));
    }
}

void AutoUpdaterHelper::onInstallClicked()
{
    Ui::AutoUpdater *ui = m_ui;
    // Posted before the blocking run, so the button is greyed out while it lasts. Only
    // checkForUpdate enables it again.
    post([ui] { ui->m_pkInstall->setEnabled(false); });
    runExecutable({QStringLiteral("--install")});
}

void AutoUpdaterHelper::onReject()
{
    QMutexLocker locker(&m_processMutex);
    // With no run in progress nothing is recorded, as a request left behind would kill the next
    // run at its start.
    if (!m_running.load())
        return;
    // Set whether or not the signal can be sent: with no descriptor yet, or none on this system,
    // the running thread finds the flag and acts on it.
    m_killRequested = true;
    killThroughFd(m_processFd);
}

void AutoUpdaterHelper::onShowTerminal(bool on)
{
    if (m_noGui)
        return;
    if (on) {
        m_ui->m_pkConsole->show();
        return;
    }
    // Taken while the console is still shown and counted in the dialog's size. With a dialog of
    // 600x500 and a console of 580x200 this asks for 20x300, and resize raises a side that is
    // below the dialog's minimum.
    const QSize size = m_dialog->size() - m_ui->m_pkConsole->size();
    m_ui->m_pkConsole->hide();
    // The layout's cached sizes still include the console. They are dropped, and the minimum
    // height is released, before the dialog is made smaller.
    m_dialog->layout()->invalidate();
    m_dialog->setMinimumHeight(0);
    m_dialog->resize(size);
}
