#pragma once

#include <QString>

class QProgressBar;

// The look of a flash's progress bar, shared by the desktop tiles and the
// station's: deepskyblue while a flash runs, lime, red or orange once it
// ended. An ended bar also tints its groove with its colour, so a flash that
// fails (or is stopped) before its first step still reads as failed rather
// than as an empty white bar; the chunk keeps showing how far it got.
namespace FlashBarLook {

enum class Look { Running, Success, Failure, Interrupted };

// `base` (the bar's style sheet as its form left it) followed by the rules
// of `look`.
QString styleSheet(const QString &base, Look look);

// For an ended flash: a bar that never learnt its total (range 0..0, the
// toolkit's moving busy indicator, which reads as "still working") shows 0
// of 100 instead. A bar with a known range keeps its range and value.
void settle(QProgressBar *bar);

} // namespace FlashBarLook
