/*
 * Fills the box's rich-text labels once, in the constructor, from application properties, the Qt
 * run-time version and the name and version of the flash tool. Each text is a whole HTML document:
 * head() opens it with the shared style and kEnd closes it, so the two go together. Showing the
 * box fixes its size to the contents, and a click on the licence link passes through
 * onLinkActivated() to AboutLinks.
 */
#include "production/aboutdialog.h"

#include "ui_aboutdialog.h"

#include "core/commands/dravoflashcommand.h"
#include "gui/common/aboutlinks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPixmap>
#include <QShowEvent>

#include <cmath>

namespace {

QString head()
{
    return QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
        "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; } p {margin:0px; -qt-block-indent:0; text-indent:0px; "
        "font-family:'neo-sans-tavix,Arial,Helvetica,Arial,sans-serif';}\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8pt; "
        "font-weight:400; font-style:normal; color:#53575e; background-color:#ffffff;\">");
}

const QString kEnd = QStringLiteral("</body></html>");

QString appProperty(const char *name)
{
    return AboutLinks::escapedAppProperty(name);
}

// The property is read as seconds since the epoch, with a fraction allowed: 1700000000.5 becomes
// 1700000000500 ms, and the year is taken in local time. With no application object, or a property
// that is not a number, the seconds are 0 and the year is that of the epoch.
int buildYear()
{
    const QCoreApplication *app = QCoreApplication::instance();
    const double seconds = app ? app->property("APP_BUILD_TIMESTAMP").toDouble() : 0.0;
    const qint64 ms = qint64(std::floor(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).date().year();
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);

    ui->label_title->setPixmap(QPixmap(QStringLiteral(":/icons/icons/wyxprod_title.png")));

    ui->label_copyright->setText(
        head() +
        QStringLiteral("<p>Production flashing station for Android phones</p><br>"
                       "<p>Copyright &copy; 2012-%1 Tavix Corporation. All rights reserved.</p>")
            .arg(buildYear()) +
        kEnd);

    // Escaped, because the label would read a '<' or '&' in the text as markup.
    const QString version = QCoreApplication::applicationVersion().toHtmlEscaped();
    ui->label_infos_version->setText(
        head() + QStringLiteral("<p>Version: %1<br>").arg(version) +
        QStringLiteral("Build date: %1</p>").arg(appProperty("APP_BUILD_TIME")) +
        QStringLiteral("<p>Qt %1<br>").arg(QString::fromLatin1(qVersion()).toHtmlEscaped()) +
        QStringLiteral("%1 API %2<br>")
            .arg(DravoFlashCommand::toolName().toHtmlEscaped(),
                 DravoFlashCommand::toolVersion().toHtmlEscaped()) +
        QStringLiteral("</p>") + kEnd);

    ui->label_bug_report->hide();

    connect(ui->label_license, &QLabel::linkActivated, this, &AboutDialog::onLinkActivated);
    // With external links off, QLabel emits linkActivated instead of opening the link itself,
    // which is what brings a click to onLinkActivated().
    ui->label_license->setOpenExternalLinks(false);
    ui->label_license->setText(head() +
                               QStringLiteral("<p><a href=\"%1\">View license agreement</a></p>")
                                   .arg(QLatin1String(AboutLinks::kViewAgreementLink)) +
                               kEnd);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

void AboutDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    AboutLinks::fixSizeToContents(this);
}

void AboutDialog::onLinkActivated(const QString &link)
{
    AboutLinks::openLink(link);
}
