/*
 * Lets environment variables drive the station window without an operator. install() answers the
 * file chooser and the close confirmation through their replaceable handlers, and queues the open
 * action and the window's close on the event loop. Two file-level flags remember which handlers
 * were replaced, so that release() clears just those and can be called twice.
 */
#include "production/stationhooks.h"

#include "core/engine/flashmanager.h"
#include "core/engine/flashstats.h"
#include "gui/common/filechooser.h"
#include "production/flashtoolwindow.h"
#include "production/stationprompts.h"

#include <QAction>
#include <QMetaObject>

namespace StationHooks {

namespace {

bool g_chooserReplaced = false;
bool g_closeAnswered = false;

} // namespace

void install(FlashToolWindow &window, FlashManager &engine)
{
    const QString open = qEnvironmentVariable("BRIMWELL_PRODUCTION_OPEN");
    if (!open.isEmpty()) {
        FileChooser::setHandler([open](const FileChooserRequest &request) {
            return request.kind == FileChooserRequest::OpenFile ? QStringList{open} : QStringList{};
        });
        g_chooserReplaced = true;
        if (QAction *action = window.findChild<QAction *>(QStringLiteral("actionOpen")))
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    }

    bool valid = false;
    const int closeAfter = qEnvironmentVariableIntValue("BRIMWELL_PRODUCTION_CLOSE_AFTER", &valid);
    // The variable is unset, not a number or negative: no automatic close. The chooser hook above
    // stays in force.
    if (!valid || closeAfter < 0)
        return;
    // Nobody clicks in a child process: the confirmation is answered Ok.
    StationPrompts::setCloseHandler([](QWidget *, const QString &) { return true; });
    g_closeAnswered = true;
    if (closeAfter == 0) {
        // Queued after the open action, so with both variables set the open action runs first.
        QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    // Counted where the statistics line is written, so a run that ends here
    // has every line of its flashes in the statistics file.
    QObject::connect(&engine.getFlashStats(), &FlashStats::phoneFlashGobalStatUpdated, &window,
                     [&window, closeAfter](quint64, quint64, quint64, quint64 total) {
                         // With closeAfter 3, a total of 3 queues the close, and so does a later
                         // 4.
                         if (total >= quint64(closeAfter))
                             QMetaObject::invokeMethod(&window, &QWidget::close,
                                                       Qt::QueuedConnection);
                     });
}

void release()
{
    if (g_chooserReplaced)
        FileChooser::setHandler({});
    g_chooserReplaced = false;
    if (g_closeAnswered)
        StationPrompts::setCloseHandler({});
    g_closeAnswered = false;
}

} // namespace StationHooks
