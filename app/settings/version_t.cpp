/*
 * Orders releases by three dotted numbers and then the build, while equality compares the raw
 * texts, so "1.02.3" and "1.2.3" with the same build are neither equal nor older than one another.
 */
#include "app/settings/version_t.h"

#include <QDebug>
#include <QStringList>

namespace {

int number(const QString &text)
{
    // toInt() answers 0 for anything that is not a decimal int.
    return text.toInt(nullptr, 10);
}

} // namespace

bool operator==(const Version_t &lhs, const Version_t &rhs)
{
    return lhs.version == rhs.version && lhs.build == rhs.build;
}

bool operator<(const Version_t &local, const Version_t &remote)
{
    // KeepEmptyParts makes "5..3" three parts, the middle one counting as 0; skipping empty parts
    // would leave two and fail the size check.
    const QStringList localParts = local.version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList remoteParts = remote.version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (localParts.size() != 3 || remoteParts.size() != 3) {
        qDebug() << "invalid version format";
        return false;
    }
    qDebug() << "local version " << localParts << number(local.build);
    qDebug() << "remote version " << remoteParts << number(remote.build);

    for (int i = 0; i < 3; ++i) {
        const int localNumber = number(localParts.at(i));
        const int remoteNumber = number(remoteParts.at(i));
        if (remoteNumber > localNumber) {
            qDebug() << "update is available";
            return true;
        }
        if (localNumber > remoteNumber) {
            qDebug() << "update is not available";
            return false;
        }
    }
    // Reached only with three equal parts: 5.2.3 build 9 is older than 5.2.3 build 10.
    return number(local.build) < number(remote.build);
}
