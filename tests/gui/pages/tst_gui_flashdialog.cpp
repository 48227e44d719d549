// The dialog for a file dropped on a device tile: its start button names the
// device, only its buttons end it, a bad file leaves only Cancel, and what it
// returns is the configuration chosen inside it, remembered as the last local
// file and alive after the dialog is gone.
#include "app/settings/toolconst.h"
#include "core/engine/flashdevice.h"
#include "gui/pages/flashbasicdialog.h"
#include "gui/pages/flashbasicwidget.h"
#include "tests/gui/pages/pagefixtures.h"
#include "tests/gui/support/devicebuilder.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/support/logcapture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace PageFixtures;

class TestFlashDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startButtonNamesTheDevice_data();
    void startButtonNamesTheDevice();
    void onlyTheButtonsEndIt();
    void badFileLeavesOnlyCancel();
    void configurationChosenInside();
    void acceptedFlashOutlivesTheDialog();

private:
    QPushButton *start(FlashBasicDialog &dialog)
    {
        return dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes);
    }
    QPushButton *cancel(FlashBasicDialog &dialog)
    {
        return dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::No);
    }
    // Gives a null string when no direct child label wraps its text, so a comparison with an
    // expected text then fails instead of crashing.
    QString status(FlashBasicDialog &dialog)
    {
        // The one label of the dialog itself (the page's labels are its own).
        for (QLabel *label : dialog.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->wordWrap())
                return label->text();
        }
        return QString();
    }
    // Packs flash.json and boot.img into build.zip under m_dir and returns its path, or an empty
    // string when writing or 7z fails. The configurations are "fw" (Firmware, the default) and
    // "os" (OS only). A second call in the same test replaces the archive, so the earlier dialog
    // should have finished loading by then.
    QString flashArchive()
    {
        const QString src = m_dir->filePath(QStringLiteral("src"));
        if (!writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()))
            return QString();
        const QString archive = m_dir->filePath(QStringLiteral("build.zip"));
        return makeZip(src, archive) ? archive : QString();
    }

    // Replaced before each data row; resetting the pointer deletes the previous folder with its
    // archives.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFlashDialog::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    ToolConst::Init();
}

void TestFlashDialog::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Clears what an earlier test remembered, so the checks in configurationChosenInside can be
    // met only by that test's own load.
    ToolConst::setLatestSelectedFileInLocal(QString(), QString());
}

void TestFlashDialog::startButtonNamesTheDevice_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("text");
    QTest::newRow("android-serial") << "ABC123"
                                    << "Start to flash the device ABC123";
    // The device built for this row still has the SoC serial SOC1, so the bare text shows that
    // only the Android serial is put on the button.
    QTest::newRow("firmware-mode-without-serial") << ""
                                                  << "Start to flash";
}

void TestFlashDialog::startButtonNamesTheDevice()
{
    QFETCH(QString, serial);
    QFETCH(QString, text);
    const FlashDevicePtr device = DeviceBuilder()
                                      .mode(serial.isEmpty() ? FlashTypes::DNX_FW : FlashTypes::MOS)
                                      .androidSerial(serial)
                                      .socSerial(QStringLiteral("SOC1"))
                                      .build();
    FlashBasicDialog dialog(nullptr, device, flashArchive());
    QCOMPARE(start(dialog)->text(), text);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Brimwell"));
    // Nothing is usable until the load has begun.
    QVERIFY(!start(dialog)->isEnabled());
    QVERIFY(!cancel(dialog)->isEnabled());
    QCOMPARE(cancel(dialog)->text(), QStringLiteral("Cancel"));
    // The retrying check runs the event loop, and that lets the load proceed. The plain checks
    // above it run no events, so they see the state the constructor left.
    QTRY_VERIFY(start(dialog)->isEnabled());
    QVERIFY(cancel(dialog)->isEnabled());

    // A null device must give the same text as one without an Android serial.
    FlashBasicDialog none(nullptr, FlashDevicePtr(), flashArchive());
    QCOMPARE(start(none)->text(), QStringLiteral("Start to flash"));
}

void TestFlashDialog::onlyTheButtonsEndIt()
{
    FlashBasicDialog dialog(nullptr, DeviceBuilder().build(), flashArchive());
    QSignalSpy finished(&dialog, &QDialog::finished);
    auto *page = dialog.findChild<FlashBasicWidget *>();
    QVERIFY(page);
    // Proves that the attempt below really took place; without it the test would pass even if no
    // "Loading " text ever came.
    bool triedDuringLoad = false;
    // Connected before the dialog is shown, so the first status text is not missed. Escape and
    // close() are then tried from inside the page's own signal, in the middle of the load.
    connect(page, &FlashBasicWidget::statusText, this, [&](const QString &text) {
        if (!text.startsWith(QLatin1String("Loading ")))
            return;
        triedDuringLoad = true;
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
    });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY(start(dialog)->isEnabled());
    QVERIFY(triedDuringLoad);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // close() returns false when the dialog ignores the close event. The empty spy below covers
    // this attempt, the Escape before it and both attempts during the load.
    QVERIFY(!dialog.close());
    QVERIFY(dialog.isVisible());
    QVERIFY(finished.isEmpty());

    cancel(dialog)->click();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

void TestFlashDialog::badFileLeavesOnlyCancel()
{
    const QString text = m_dir->filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(text, "hello"));
    // Created before the dialog so that it also catches what is logged while the file is being
    // refused.
    LogCapture log;
    FlashBasicDialog dialog(nullptr, DeviceBuilder().build(), text);
    dialog.show();
    const QString refusal =
        QLatin1Char('\'') + text + QStringLiteral("' is not a valid flash file or flash archive");
    // The load runs from the event loop, so the refusal is waited for; the checks after it rely on
    // the load being over.
    QTRY_COMPARE(status(dialog), refusal);
    QVERIFY(!start(dialog)->isEnabled());
    QVERIFY(cancel(dialog)->isEnabled());
    QVERIFY(dialog.getCurrentFlashFile().isNull());
    QVERIFY(log.contains(LOGLEVEL::ERROR, refusal));
}

void TestFlashDialog::configurationChosenInside()
{
    const QString archive = flashArchive();
    LogCapture log;
    FlashBasicDialog dialog(nullptr, DeviceBuilder().build(), archive);
    dialog.show();
    QTRY_VERIFY(start(dialog)->isEnabled());
    QVERIFY(status(dialog).startsWith(QStringLiteral("Flash file ")));
    // "fw" is current without any choice because flashJson marks the first configuration as the
    // default.
    QCOMPARE(dialog.getCurrentFlashFile()->getID(), QStringLiteral("fw"));

    auto *configurations = dialog.findChild<QComboBox *>(QStringLiteral("comboBoxCfgs"));
    // Selects by the visible name. If that name were absent, findText would give -1, the selection
    // would be cleared and the next check would fail.
    configurations->setCurrentIndex(configurations->findText(QStringLiteral("OS only")));
    QCOMPARE(dialog.getCurrentFlashFile()->getID(), QStringLiteral("os"));
    QVERIFY(status(dialog).endsWith(QStringLiteral(" [OS only] loaded")));

    // The load is remembered as the flash page's would be, in the option file too.
    QCOMPARE(QString(ToolConst::latestArchiveFileInLocal), QDir::toNativeSeparators(archive));
    // For an archive two values are remembered: the archive's own path and the flash file's name
    // inside it, here a JSON file despite the variable's name.
    QCOMPARE(QString(ToolConst::latestXmlFileInLocal), QStringLiteral("flash.json"));
    // Reads the option file through a separate QSettings, so the values must have been stored
    // there and not just kept in ToolConst's variables.
    QSettings options(ToolConst::defaultOptionName, QSettings::IniFormat);
    QCOMPARE(options.value(QStringLiteral("LatestZIPFileInLocal")).toString(),
             QDir::toNativeSeparators(archive));
    QCOMPARE(options.value(QStringLiteral("LatestXmlFileInLocal")).toString(),
             QStringLiteral("flash.json"));
    // The dialog's page watches nothing on disk.
    QVERIFY(!log.mentions(QStringLiteral("Monitoring ")));
}

void TestFlashDialog::acceptedFlashOutlivesTheDialog()
{
    const QString archive = flashArchive();
    FlashConfigurationPtr chosen;
    // Neither Accepted (1) nor Rejected (0), so the final comparison cannot pass unless exec()
    // returned.
    int result = -1;
    {
        FlashBasicDialog dialog(nullptr, DeviceBuilder().androidSerial("ABC123").build(), archive);
        // Set up before exec(), which blocks until the dialog ends; the answer has to come from
        // within its event loop.
        ModalAnswerer answerer;
        // The answer may come while the dialog's page is still extracting
        // (its event loop runs then): start once the file has loaded,
        // without waiting inside the load.
        answerer.call([&](QWidget *) {
            QPushButton *button = start(dialog);
            if (button->isEnabled()) {
                button->click();
                return;
            }
            // The button is the connection's context, so the connection goes away with it. The
            // click is queued to run after the page has returned from emitting the signal.
            connect(dialog.findChild<FlashBasicWidget *>(), &FlashBasicWidget::flashFileChanged,
                    button, [button](bool loaded) {
                        if (loaded)
                            QMetaObject::invokeMethod(button, &QPushButton::click,
                                                      Qt::QueuedConnection);
                    });
        });
        result = dialog.exec();
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        // Taken while the dialog still exists. The block then destroys the dialog and its page,
        // and the checks below use the configuration without them.
        chosen = dialog.getCurrentFlashFile();
    }
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(chosen);
    QCOMPARE(chosen->getName(), QStringLiteral("Firmware"));
    // Looks into the configuration's content, not just its name: the "modem" group from the flash
    // file must still be reachable.
    QVERIFY(chosen->hasGroups());
}

QTEST_MAIN(TestFlashDialog)
#include "tst_gui_flashdialog.moc"
