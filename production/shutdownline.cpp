/*
 * Builds the whole line first and hands it to stdio in one call, then flushes, so it does not wait
 * in a buffer while the process ends.
 */
#include "production/shutdownline.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdio>

namespace StationShutdown {

void printLine(const QString &text)
{
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz  ")) +
         QStringLiteral("INFO   :") + text)
            .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace StationShutdown
