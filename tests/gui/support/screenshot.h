#pragma once

// Pictures of windows for people to look at (scripts/screenshots.sh): when
// BRIMWELL_SCREENSHOT_DIR is set, saveScreenshot() shows the widget, waits
// until it is on screen and saves grab() as "<dir>/<name>.png". Without the
// variable it does nothing, so tests may call it freely.

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QtGlobal>

// True when the picture was saved or none was asked for; false (with a
// warning) when the widget did not show or the file could not be written.
inline bool saveScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("BRIMWELL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return true;
    QWidget *window = widget->window();
    if (!window->isVisible())
        window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        qWarning("screenshot %s: the window did not show", qPrintable(name));
        return false;
    }
    // A layout change still queued would otherwise be missing from the
    // picture, which would then depend on how the test's waits fell.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path, "PNG")) {
        qWarning("screenshot %s: cannot write %s", qPrintable(name), qPrintable(path));
        return false;
    }
    return true;
}
