/*
 * Stateless helpers that escape application properties, open the licence text for a matching link,
 * and freeze a box's size.
 */
#include "gui/common/aboutlinks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QWidget>

namespace AboutLinks {

QString escapedAppProperty(const char *name)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property(name).toString().toHtmlEscaped() : QString();
}

QString licenseAgreementPath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator() +
           QStringLiteral("Tavix_Xqj_Software_Tools_License_Agreement.txt");
}

bool openLink(const QString &link)
{
    // Only the incoming link is lowered, so the constant must stay all lower case to match.
    if (link.toLower() != QLatin1String(kViewAgreementLink))
        return false;
    QDesktopServices::openUrl(QUrl::fromLocalFile(licenseAgreementPath()));
    return true;
}

void fixSizeToContents(QWidget *box)
{
    // The form's maximum would keep a longer text from widening the box.
    box->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    box->adjustSize();
    // This raises the minimum too, so a later call can enlarge the box but not shrink it.
    box->setFixedSize(box->size());
}

} // namespace AboutLinks
