/*
 * Picks one number or one word out of ping's text by searching it as a whole, with no state kept
 * between calls.
 */
#include "core/runtime/pingoutput.h"

#include <QRegularExpression>

namespace PingOutput {

bool minimumRoundTrip(const QString &output, float *milliseconds)
{
    // rtt min/avg/max/mdev = 0.063/0.097/0.132/0.034 ms
    // round-trip min/avg/max = 0.063/0.097/0.132 ms
    static const QRegularExpression summary(
        QStringLiteral("(?:rtt|round-trip)\\s+min/avg/max(?:/[a-z]+)?\\s*=\\s*([0-9]+(?:\\.[0-9]+)?)/"));
    const QRegularExpressionMatch match = summary.match(output);
    // Capture 1 is the figure before the first slash: 0.063 for "0.063/0.097/0.132".
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const float value = match.captured(1).toFloat(&ok);
    if (!ok)
        return false;
    // A null pointer turns the call into a mere test for the line.
    if (milliseconds)
        *milliseconds = value;
    return true;
}

bool reportsUnreachable(const QString &output)
{
    return output.contains(QLatin1String("unreachable"), Qt::CaseInsensitive);
}

} // namespace PingOutput
