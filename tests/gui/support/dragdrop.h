#pragma once

// Synthetic drags and drops onto a widget, delivered as the toolkit delivers a
// user's drag: an enter event; when the widget accepts it a move event that
// starts from the enter's answer; when that is accepted too, the drop.
//
//     const DropResult result = dropUrls(&tile, {QUrl::fromLocalFile(zip)});
//     QVERIFY(result.dropped);
//
// The mime data lives for the whole call only; GUI thread only.

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QPoint>
#include <QUrl>
#include <QWidget>

#include <QApplication>

#include <memory>

struct DropResult
{
    bool enterAccepted = false;               // the widget accepted the drag on entering
    bool moveAccepted = false;                // ... and while it moved over the widget
    bool dropped = false;                     // the drop was delivered and accepted
    Qt::DropAction action = Qt::IgnoreAction; // the action of the last delivered event
};

// Mime data carrying `urls` (as a file manager's drag does).
inline std::unique_ptr<QMimeData> urlMimeData(const QList<QUrl> &urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Drags `data` onto `target` at `pos` (its centre by default) and drops it
// there unless the widget refuses. A refused move ends with a leave event.
inline DropResult dragAndDrop(QWidget *target, const QMimeData *data, QPoint pos = QPoint(-1, -1),
                              Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction |
                                                        Qt::LinkAction)
{
    DropResult result;
    if (pos == QPoint(-1, -1))
        pos = target->rect().center();

    QDragEnterEvent enter(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    result.enterAccepted = enter.isAccepted();
    result.action = enter.dropAction();
    // A widget that refused the enter is not the drag's target: it gets
    // nothing more, as with a real drag.
    if (!result.enterAccepted)
        return result;

    QDragMoveEvent move(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(enter.dropAction());
    move.setAccepted(true);
    QApplication::sendEvent(target, &move);
    result.moveAccepted = move.isAccepted();
    result.action = move.dropAction();
    if (!result.moveAccepted) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return result;
    }

    QDropEvent drop(QPointF(pos), actions, data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(move.dropAction());
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    result.dropped = drop.isAccepted();
    result.action = drop.dropAction();
    return result;
}

// The same with a list of URLs (local files: QUrl::fromLocalFile).
inline DropResult dropUrls(QWidget *target, const QList<QUrl> &urls, QPoint pos = QPoint(-1, -1))
{
    const std::unique_ptr<QMimeData> data = urlMimeData(urls);
    return dragAndDrop(target, data.get(), pos);
}

// Local paths as file URLs.
inline QList<QUrl> fileUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}
