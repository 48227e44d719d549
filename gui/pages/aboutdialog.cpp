/*
 * Builds the About box's rich text once, in the constructor, and hands each label a complete HTML
 * document made of header(), its own paragraphs and kEnd. Version, architecture and build details
 * come from application properties, so those must be set before the dialog is constructed. After
 * that only two events matter: showing the dialog fixes its size, and a click on the licence link
 * goes to AboutLinks.
 */
#include "gui/pages/aboutdialog.h"

#include "ui_aboutdialog.h"

#include "core/commands/dravoflashcommand.h"
#include "gui/common/aboutlinks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QShowEvent>

#include <cmath>

namespace {

// Every label's document starts alike: no paragraph margins or indents, the
// maker's font list, and the body colours.
QString header()
{
    return QStringLiteral(
        "<html><head><style type=\"text/css\">p, li { margin: 0px; text-indent: 0px; "
        "-qt-block-indent: 0; font-family: neo-sans-tavix,Arial,Helvetica,Arial,sans-serif; }"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8pt; "
        "font-weight:400; color:#53575e; background-color:#ffffff;\">");
}

const QString kEnd = QStringLiteral("</body></html>");

QString appProperty(const char *name)
{
    return AboutLinks::escapedAppProperty(name);
}

// The year of the build time stamp, read as the start-up stores it: seconds
// since 1970 as a single-precision number (a missing one counts as 0).
int buildYear()
{
    // Without an application object, or with the property missing, seconds is 0 and the result is
    // the epoch's year: 1970, or 1969 where local time is behind UTC, because the date is taken in
    // local time.
    const QCoreApplication *app = QCoreApplication::instance();
    const float seconds = app ? app->property("APP_BUILD_TIMESTAMP").toFloat() : 0.0f;
    // The value is widened to double before the multiplication, so scaling to milliseconds adds no
    // further single-precision rounding.
    const qint64 ms = qint64(std::floor(double(seconds) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).date().year();
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::AboutDialog)
{
    // Creates the labels, so it has to come before any setText() below.
    m_ui->setupUi(this);
    repaint();

    m_ui->label_copyright->setText(
        header() + QStringLiteral("<p>Flashing Tool to update Android phone device image</p><br>") +
        QStringLiteral("<p>Copyright &copy; 2012-%1 Tavix Corporation. All rights reserved.</p>")
            .arg(buildYear()) +
        kEnd);

    m_ui->label_infos_version->setText(
        header() +
        QStringLiteral("<p>Version: %1 %2<br>")
            .arg(appProperty("APP_FULL_VERSION"), appProperty("APP_ARCH")) +
        QStringLiteral("Build date: %1</p><br>").arg(appProperty("APP_BUILD_TIME")) +
        QStringLiteral("<p>Qt %1<br>").arg(QString::fromLatin1(qVersion()).toHtmlEscaped()) +
        QStringLiteral("%1 API %2<br>")
            .arg(DravoFlashCommand::toolName().toHtmlEscaped(),
                 DravoFlashCommand::toolVersion().toHtmlEscaped()) +
        QStringLiteral("</p>") + kEnd);

    m_ui->label_bug_report->setText(
        header() +
        QStringLiteral("<p><span style=\" font-size:10pt; font-weight:600; color:#086db6;\">"
                       "Report a bug:</span></p>"
                       "<p>Please contact the Tavix Customer team.</p><p></p>") +
        kEnd);
    m_ui->label_bug_report->setOpenExternalLinks(true);

    m_ui->label_license->setText(header() +
                                 QStringLiteral("<p><a href=\"%1\">View license agreement</a></p>")
                                     .arg(QLatin1String(AboutLinks::kViewAgreementLink)) +
                                 kEnd);
    // QLabel emits linkActivated only while it does not open external links itself, so turning
    // setOpenExternalLinks on for this label would bypass onLinkActivated().
    connect(m_ui->label_license, &QLabel::linkActivated, this, &AboutDialog::onLinkActivated);
}

AboutDialog::~AboutDialog()
{
    // The form object is a plain struct outside Qt's parent ownership and needs its own delete;
    // the labels are freed as children of the dialog.
    delete m_ui;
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
