// The About box: the build facts of the application object, the toolkit's
// and the downloader API's versions (a scripted downloader library), the
// licence link through the system's URL handler, and its size once shown.
#include "gui/pages/aboutdialog.h"
#include "gui/common/aboutlinks.h"
#include "tests/gui/support/screenshot.h"
#include "tests/platform/downloader/fakedravobackend.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

namespace {

// Returns the label's text as a reader sees it: setHtml parses the tags and entities, and
// toPlainText gives line breaks back as '\n', which versionLines splits on. The label must exist
// under that object name, since the result of findChild is used unchecked.
QString plainText(const AboutDialog &dialog, const char *label)
{
    QTextDocument document;
    document.setHtml(dialog.findChild<QLabel *>(QLatin1String(label))->text());
    return document.toPlainText();
}

} // namespace

// Receives what the dialog hands to the system's URL handler.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Has to stay a slot (or be invokable): setUrlHandler finds it by the name "open" through the
    // meta-object, not by a function pointer.
    void open(const QUrl &url) { urls << url; }
};

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionLines_data();
    void versionLines();
    void buildYear_data();
    void buildYear();
    void licenceLink_data();
    void licenceLink();
    void sizeIsFixedOnceShown();

private:
    // Shared with DravoDownloader, so a test can switch `available` before the dialog is built and
    // read the recorded calls afterwards.
    std::shared_ptr<FakeDravoBackend> m_backend;
};

// Runs before every data row, so a property that one row overwrites, such as APP_ARCH or
// APP_BUILD_TIMESTAMP, is back at its default for the next.
void TestAboutDialog::init()
{
    qApp->setProperty("APP_FULL_VERSION", QStringLiteral("5.2.3.0"));
    qApp->setProperty("APP_ARCH", QStringLiteral("x86"));
    qApp->setProperty("APP_BUILD_TIME", QStringLiteral("Dec 19 2026 07:00:00"));
    qApp->setProperty("APP_BUILD_TIMESTAMP", 1718000000.0);
    m_backend = std::make_shared<FakeDravoBackend>();
    DravoDownloader::setBackend(m_backend);
}

// Runs after a failed row too, so the scripted library never stays installed beyond its test.
void TestAboutDialog::cleanup()
{
    DravoDownloader::setBackend(nullptr);
}

void TestAboutDialog::versionLines_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("versionLine");
    QTest::addColumn<QString>("downloaderLine");
    QTest::newRow("downloader") << true << "x86"
                                << "Version: 5.2.3.0 x86"
                                << "Dravo Downloader API 3.1.4";
    QTest::newRow("no-downloader-library") << false << "x86"
                                           << "Version: 5.2.3.0 x86"
                                           << "Dravo Downloader API unknown";
    QTest::newRow("markup-in-a-property") << true << "<b>x86</b>"
                                          << "Version: 5.2.3.0 <b>x86</b>"
                                          << "Dravo Downloader API 3.1.4";
}

void TestAboutDialog::versionLines()
{
    QFETCH(bool, available);
    QFETCH(QString, arch);
    QFETCH(QString, versionLine);
    QFETCH(QString, downloaderLine);
    m_backend->available = available;
    qApp->setProperty("APP_ARCH", arch);

    AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Brimwell"));
    const QStringList lines = plainText(dialog, "label_infos_version").split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(versionLine), qPrintable(lines.join(" | ")));
    QVERIFY(lines.contains(QStringLiteral("Build date: Dec 19 2026 07:00:00")));
    QVERIFY(lines.contains(QStringLiteral("Qt ") + QLatin1String(qVersion())));
    QVERIFY2(lines.contains(downloaderLine), qPrintable(lines.join(" | ")));
    // Asked once per dialog, and released again.
    QCOMPARE(m_backend->calls(QStringLiteral("alloc")).size(), 1);
    // The dialog still exists here, so zero live objects means the release does not wait for its
    // destructor.
    QCOMPARE(m_backend->liveObjects(), 0);

    QVERIFY(plainText(dialog, "label_bug_report").contains(QStringLiteral("Report a bug:")));
    QVERIFY(plainText(dialog, "label_copyright")
                .contains(QStringLiteral("Flashing Tool to update Android phone device image")));
    QCOMPARE(plainText(dialog, "label_license"), QStringLiteral("View license agreement"));

    // The close button must end the dialog as Accepted, and exactly once.
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    dialog.findChild<QPushButton *>(QStringLiteral("pushButtonClose"))->click();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
}

void TestAboutDialog::buildYear_data()
{
    QTest::addColumn<QVariant>("timestamp");
    QTest::addColumn<int>("year");
    // The timestamps are in seconds: 1718000000 falls in 2024, while the same number taken as
    // milliseconds would be about 20 days after the epoch. Both dates lie mid-year, so no time
    // zone can shift the expected year.
    QTest::newRow("mid-2024") << QVariant(1718000000.0) << 2024;
    QTest::newRow("as-text") << QVariant(QStringLiteral("1718000000")) << 2024;
    QTest::newRow("mid-2031") << QVariant(1940000000.0) << 2031;
    // The expected year is computed in local time because the epoch is still 1969 west of
    // Greenwich.
    QTest::newRow("missing") << QVariant() << QDateTime::fromMSecsSinceEpoch(0).date().year();
}

void TestAboutDialog::buildYear()
{
    QFETCH(QVariant, timestamp);
    QFETCH(int, year);
    // An invalid QVariant removes the dynamic property, which is how the "missing" row gets its
    // case.
    qApp->setProperty("APP_BUILD_TIMESTAMP", timestamp);
    AboutDialog dialog;
    const QString notice = plainText(dialog, "label_copyright");
    // The dash before and the space after tie the match to the end of a year range, so the year
    // appearing elsewhere in the notice does not count.
    QVERIFY2(notice.contains(QStringLiteral("-%1 ").arg(year)), qPrintable(notice));
}

void TestAboutDialog::licenceLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("as-written") << "view_agreement" << true;
    QTest::newRow("capitals") << "VIEW_AGREEMENT" << true;
    QTest::newRow("other-anchor") << "view_license" << false;
    QTest::newRow("web-link") << "http://example.invalid/licence" << false;
}

void TestAboutDialog::licenceLink()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    UrlSink files;
    UrlSink web;
    // Both schemes are diverted, so no row starts a real viewer or browser, and a link that goes
    // to the wrong scheme is noticed.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &web, "open");

    AboutDialog dialog;
    emit dialog.findChild<QLabel *>(QStringLiteral("label_license"))->linkActivated(link);
    // Unset before the first check, because a failing check returns at once and the handlers point
    // at sinks local to this function.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    QVERIFY(web.urls.isEmpty());
    if (!opens) {
        QVERIFY(files.urls.isEmpty());
        return;
    }
    QCOMPARE(files.urls.size(), 1);
    const QString expected = QCoreApplication::applicationDirPath() +
                             QStringLiteral("/Tavix_Xqj_Software_Tools_License_Agreement.txt");
    // The URL is built from the path with forward slashes, while licenseAgreementPath gives the
    // same path with the platform's separators.
    QCOMPARE(files.urls.at(0), QUrl::fromLocalFile(expected));
    QCOMPARE(AboutLinks::licenseAgreementPath(), QDir::toNativeSeparators(expected));
}

void TestAboutDialog::sizeIsFixedOnceShown()
{
    AboutDialog dialog;
    dialog.show();
    // The size is read only after the window is exposed, since the dialog fixes it on being shown.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize shown = dialog.size();
    QCOMPARE(dialog.minimumSize(), shown);
    QCOMPARE(dialog.maximumSize(), shown);
    QVERIFY(shown.width() >= 548 && shown.height() >= 400);
    // Equal minimum and maximum sizes make Qt clamp this request back to the shown size.
    dialog.resize(shown + QSize(200, 100));
    QCOMPARE(dialog.size(), shown);
    QVERIFY(saveScreenshot(&dialog, QStringLiteral("about-dialog")));
}

QTEST_MAIN(TestAboutDialog)
#include "tst_gui_aboutdialog.moc"
