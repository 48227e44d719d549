#pragma once

#include <QString>

namespace StationShutdown {

// One shut-down progress line on standard output (not through the log hub, which
// may already be going): "MM/dd/yy hh:mm:ss.zzz  INFO   :" and `text`, which
// brings its own leading blank and line break. Any thread.
void printLine(const QString &text);

} // namespace StationShutdown
