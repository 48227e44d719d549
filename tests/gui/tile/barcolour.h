#pragma once

// What a progress bar looks like on screen, for the tile tests of the
// desktop and the station: the colour family of one point of the rendered
// bar, so a test judges what a person sees rather than the style text.

#include <QColor>
#include <QImage>
#include <QProgressBar>
#include <QString>

namespace BarColour {

// The bar rendered at its current size, style sheet applied.
inline QImage render(QProgressBar *bar)
{
    bar->ensurePolished();
    return bar->grab().toImage();
}

// The pixel on the bar's middle line at `fraction` of its width. The
// percentage text sits in the middle, so 0.15 and 0.85 see the fill and the
// groove of any bar wide enough to carry the text.
inline QColor at(const QImage &image, qreal fraction)
{
    const int x = qBound(0, int(image.width() * fraction), image.width() - 1);
    return image.pixelColor(x, image.height() / 2);
}

// "white" or "grey" for colourless pixels, else the hue family: "red",
// "orange", "yellow", "green", "blue" or "other".
inline QString family(const QColor &colour)
{
    const QColor hsv = colour.toHsv();
    if (hsv.hsvSaturation() < 30)
        return hsv.value() > 200 ? QStringLiteral("white") : QStringLiteral("grey");
    const int hue = hsv.hsvHue();
    if (hue < 12 || hue >= 340)
        return QStringLiteral("red");
    if (hue < 50)
        return QStringLiteral("orange");
    if (hue < 70)
        return QStringLiteral("yellow");
    if (hue >= 80 && hue < 160)
        return QStringLiteral("green");
    if (hue >= 180 && hue < 240)
        return QStringLiteral("blue");
    return QStringLiteral("other");
}

// True when `a` is the more saturated of the two: the filled part of an
// ended bar against its tinted groove.
inline bool deeper(const QColor &a, const QColor &b)
{
    return a.toHsv().hsvSaturation() > b.toHsv().hsvSaturation() + 60;
}

} // namespace BarColour
