// Every picture the windows name by resource path loads: a missing or
// misnamed file would leave an empty label or button without any warning.

#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QTest>

// Qt Test pairs the two slots by name: loads_data() runs first and fills the table, then loads()
// runs once per row.
class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void loads_data();
    void loads();
};

void TestIcons::loads_data()
{
    // The column's name and type must match the QFETCH in loads(), or the fetch fails at run time.
    QTest::addColumn<QString>("path");

    // As the windows write them; the battery levels without suffix, which
    // the image reader completes with ".png".
    const char *const paths[] = {
        ":/icons/icons/Clear.png",
        ":/icons/icons/alert.png",
        ":/icons/icons/battery_horizontal_0percent2",
        ":/icons/icons/battery_horizontal_100percent",
        ":/icons/icons/battery_horizontal_10percent",
        ":/icons/icons/battery_horizontal_20percent",
        ":/icons/icons/battery_horizontal_40percent",
        ":/icons/icons/battery_horizontal_60percent",
        ":/icons/icons/battery_horizontal_80percent",
        ":/icons/icons/battery_horizontal_unknown.png",
        ":/icons/icons/blank_file.png",
        ":/icons/icons/config.png",
        ":/icons/icons/configuration-settings.png",
        ":/icons/icons/debug.png",
        ":/icons/icons/doc.png",
        ":/icons/icons/edit.png",
        ":/icons/icons/editor.png",
        ":/icons/icons/error.png",
        ":/icons/icons/export.png",
        ":/icons/icons/fastboot_dnx_file.png",
        ":/icons/icons/fastboot_file.png",
        ":/icons/icons/fatal.png",
        ":/icons/icons/flash-artifactory.png",
        ":/icons/icons/flash-logo-64.png",
        ":/icons/icons/flash.png",
        ":/icons/icons/import.png",
        ":/icons/icons/info.png",
        ":/icons/icons/list-add.png",
        ":/icons/icons/list-down.png",
        ":/icons/icons/list-remove.png",
        ":/icons/icons/list-up.png",
        ":/icons/icons/ota_file.png",
        ":/icons/icons/phone.png",
        ":/icons/icons/phone_connected.png",
        ":/icons/icons/phone_disconnected.png",
        ":/icons/icons/preferences-system.png",
        ":/icons/icons/refresh.png",
        ":/icons/icons/round-cross.png",
        ":/icons/icons/save.png",
        ":/icons/icons/splash_brimwell.png",
        ":/icons/icons/title_wyx.png",
        ":/icons/icons/trace.png",
        ":/icons/icons/unknown_file.png",
        ":/icons/icons/update.png",
        ":/icons/icons/vertical_banner.png",
        ":/icons/icons/weather-clear.png",
        ":/icons/reboot.png",
    };
    // The path doubles as the row's name, so a failure report says which picture it was.
    for (const char *path : paths)
        QTest::newRow(path) << QString::fromLatin1(path);
}

void TestIcons::loads()
{
    QFETCH(QString, path);

    // The constructor reports nothing on a missing or undecodable file; it leaves a null image,
    // which the next check turns into a failure naming the path.
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    // Lower bounds, not exact sizes: 16 by 11 passes, 16 by 10 fails.
    QVERIFY(image.width() >= 16 && image.height() >= 11);
    // Something is drawn: not one colour all over.
    QSet<QRgb> colours;
    // Steps of two read about a quarter of the pixels: 8 by 6, so 48 samples, for a 16 by 11
    // picture. pixel() includes alpha, so an opaque shape on a transparent ground counts as two
    // colours.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY(colours.size() >= 2);
    QVERIFY(!QPixmap(path).isNull());
}

// QPixmap needs a GUI application object, so the guiless main would not do here.
QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
