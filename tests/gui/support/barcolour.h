#pragma once

// What a progress bar looks like on screen, for the tile tests of the
// desktop and the station: the colour family of one point of the rendered
// bar, so a test judges what a person sees rather than the style text.

#include <QColor>
#include <QImage>
#include <QProgressBar>
#include <QString>
#include <QTest>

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

// The rows both tiles are judged by: an end status (0 success, 1 failure,
// 2 interrupted, else unknown), done of total, the colour families near the
// bar's left and right end, and the text the bar shows.
inline void outcomeRows()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("shown");

    QTest::newRow("success") << 0 << quint64(3) << quint64(5) << "green/green" << "60%";
    QTest::newRow("failure") << 1 << quint64(3) << quint64(5) << "red/red" << "60%";
    QTest::newRow("interrupted") << 2 << quint64(3) << quint64(5) << "orange/orange" << "60%";
    QTest::newRow("unknown-keeps-running") << 7 << quint64(3) << quint64(5) << "blue/white"
                                           << "60%";
    QTest::newRow("success-at-100") << 0 << quint64(5) << quint64(5) << "green/green" << "100%";
    // Ended before the first step: the whole bar still tells the outcome,
    // and the text still says nothing was done.
    QTest::newRow("failure-at-0") << 1 << quint64(0) << quint64(5) << "red/red" << "0%";
    QTest::newRow("interrupted-at-0") << 2 << quint64(0) << quint64(5) << "orange/orange"
                                      << "0%";
    QTest::newRow("success-at-0") << 0 << quint64(0) << quint64(5) << "green/green" << "0%";
    // The runner had not counted its commands yet (0 of 0, a busy bar).
    QTest::newRow("failure-before-any-count") << 1 << quint64(0) << quint64(0) << "red/red"
                                              << "0%";
}

} // namespace BarColour
