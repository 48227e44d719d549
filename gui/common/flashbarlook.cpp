#include "gui/common/flashbarlook.h"

#include <QProgressBar>

namespace FlashBarLook {

namespace {

struct Colours
{
    const char *groove;
    const char *chunk;
};

Colours coloursOf(Look look)
{
    // The ended grooves are the chunk colour mixed with about two parts of
    // white: light enough for the black percentage text, plain enough to
    // tell the three outcomes apart.
    switch (look) {
    case Look::Success:
        return {"#b3ffb3", "lime"};
    case Look::Failure:
        return {"#ffb3b3", "red"};
    case Look::Interrupted:
        return {"#ffe4b3", "orange"};
    case Look::Running:
        break;
    }
    return {"white", "deepskyblue"};
}

} // namespace

QString styleSheet(const QString &base, Look look)
{
    const Colours colours = coloursOf(look);
    return base + QStringLiteral("QProgressBar::horizontal {text-align: center; border: 1px solid "
                                 "gray;border-radius: 3px;background: %1;padding: 1px;} "
                                 "QProgressBar::chunk:horizontal {background-color: %2;}")
                      .arg(QLatin1String(colours.groove), QLatin1String(colours.chunk));
}

void settle(QProgressBar *bar)
{
    if (bar->minimum() == 0 && bar->maximum() == 0) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
}

} // namespace FlashBarLook
