// The window tests' harness itself: modal answers, the file chooser's test
// handler, device records, synthetic drops and screenshots.

#include "gui/common/filechooser.h"
#include "tests/gui/support/devicebuilder.h"
#include "tests/gui/support/dragdrop.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"

#include "core/flashfile/flashconfiguration.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Runs the harness helpers against real widgets and checks what each one returned or recorded. The
// program has two parts to play. Started plainly, main() runs the TestGuiHarness cases. With this
// variable set, it runs the one HarnessFailCases slot that the value names.
// failuresFailTheTestAndCloseTheBox sets the variable for a child process and judges the child by
// its exit code and output, since a failing answerer fails whichever test is running.
const char *const failCaseVariable = "BRIMWELL_HARNESS_FAIL_CASE";

// A question box as the windows build one.
int askQuestion(const QString &text)
{
    // Blocks in the box's own event loop until something is pressed, so an answer must be queued
    // before the call. The result is the StandardButton value as an int, which callers compare
    // with int(QMessageBox::Yes) or int(QMessageBox::No).
    return QMessageBox::question(nullptr, QStringLiteral("Brimwell"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

// A dialog with one field, run by exec(); returns the field when accepted.
QString askName(QWidget *parent = nullptr)
{
    // On the stack, so the dialog and the child widgets go as soon as the result has been copied
    // out.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Name"));
    auto *layout = new QVBoxLayout(&dialog);
    // The label and the button box are made without a parent. The layout is already installed on
    // the dialog and gives them one, so findChild() on the dialog reaches them.
    layout->addWidget(new QLabel(QStringLiteral("Your name:")));
    auto *edit = new QLineEdit(&dialog);
    // answersDialogWithFields looks the field up by this name.
    edit->setObjectName(QStringLiteral("name"));
    layout->addWidget(edit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The marker keeps a rejected run apart from an accepted one whose field was left empty.
    return dialog.exec() == QDialog::Accepted ? edit->text() : QStringLiteral("<rejected>");
}

// A drop target that takes a drag only when its first URL is a ".zip" file,
// as the device tile does with its file types.
class ZipTarget final : public QWidget
{
public:
    // Qt passes drag events only to widgets that accept drops.
    ZipTarget() { setAcceptDrops(true); }
    QStringList dropped;
    int enters = 0;
    int leaves = 0;

protected:
    // Counts before it judges, so a refused drag shows in `enters` too. A drag enter event starts
    // out ignored, so doing nothing here refuses it.
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        ++enters;
        if (firstPath(event->mimeData()).endsWith(QLatin1String(".zip"))) {
            // Copy is set outright, whatever action the source proposes. drops() compares the
            // action of an accepted drop with Qt::CopyAction.
            event->setDropAction(Qt::CopyAction);
            event->accept();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent *) override { ++leaves; }
    void dropEvent(QDropEvent *event) override
    {
        // Records the first path only: a drop of a.zip and b.txt is noted as a.zip alone.
        dropped << firstPath(event->mimeData());
        event->acceptProposedAction();
    }

private:
    // Gives an empty string when the drag has no URLs or the first is not a local file. An empty
    // string does not end in ".zip", so such a drag is refused.
    static QString firstPath(const QMimeData *data)
    {
        return data->hasUrls() && !data->urls().isEmpty() ? data->urls().first().toLocalFile()
                                                          : QString();
    }
};

} // namespace

// Qt Test finds the cases through the private slots and runs them in the order declared here. A
// slot with a "_data" partner runs once per row of that table.
class TestGuiHarness : public QObject
{
    Q_OBJECT

private slots:
    void answersMessageBox_data();
    void answersMessageBox();
    void answersDialogWithFields();
    void answersMenu_data();
    void answersMenu();
    void answersInSequence();
    void answersReusedDialogEachTime();
    void answersBoxesShownWithoutExec();
    void failuresFailTheTestAndCloseTheBox_data();
    void failuresFailTheTestAndCloseTheBox();

    void fileChooserHandler_data();
    void fileChooserHandler();
    void fileChooserWithoutHandlerOpensToolkitDialog();

    void usbPortNumber_data();
    void usbPortNumber();
    void builtDevice();
    void builtRunner();

    void drops_data();
    void drops();

    void screenshot();
};

// One question is answered in four ways; `expected` is what the blocked question() call must then
// return.
void TestGuiHarness::answersMessageBox_data()
{
    QTest::addColumn<int>("kind"); // 0 role, 1 standard button, 2 text, 3 dismiss
    QTest::addColumn<int>("expected");

    QTest::newRow("yes-role") << 0 << int(QMessageBox::Yes);
    QTest::newRow("no-standard") << 1 << int(QMessageBox::No);
    QTest::newRow("yes-by-text") << 2 << int(QMessageBox::Yes);
    // Escape on a question chooses its "No".
    QTest::newRow("dismissed") << 3 << int(QMessageBox::No);
}

void TestGuiHarness::answersMessageBox()
{
    QFETCH(int, kind);
    QFETCH(int, expected);

    // Armed before the question opens, because askQuestion() does not return until the box has
    // been answered.
    ModalAnswerer answerer;
    switch (kind) {
    case 0:
        answerer.press(QDialogButtonBox::YesRole);
        break;
    case 1:
        answerer.press(QMessageBox::No);
        break;
    case 2:
        answerer.pressText(QStringLiteral("Yes"));
        break;
    default:
        answerer.dismiss();
        break;
    }
    // The markup must come back from seen() as it was passed in, tags included, not as the words
    // it renders to.
    QCOMPARE(askQuestion(QStringLiteral("Flash <b>now</b>?")), expected);
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().size(), 1);
    const ModalAnswerer::Seen seen = answerer.last();
    QCOMPARE(seen.className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen.title, QStringLiteral("Brimwell"));
    QCOMPARE(seen.text, QStringLiteral("Flash <b>now</b>?"));
    // The list is in child order, so count and content are checked and the order is left open.
    QCOMPARE(seen.buttons.size(), 2);
    QVERIFY(seen.buttons.contains(QStringLiteral("Yes")));
    QVERIFY(seen.buttons.contains(QStringLiteral("No")));
    QVERIFY(seen.modal);
    QCOMPARE(seen.icon, QMessageBox::Question);
}

// The same dialog is run twice: once filled in and accepted by a callback, once rejected by the
// role of its button. That covers both ends of askName().
void TestGuiHarness::answersDialogWithFields()
{
    ModalAnswerer answerer;
    answerer.call([](QWidget *box) {
        // The field is filled before the click, since clicking Ok ends exec() and askName() reads
        // the text straight after.
        box->findChild<QLineEdit *>(QStringLiteral("name"))->setText(QStringLiteral("Ada"));
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(askName(), QStringLiteral("Ada"));
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().className, QStringLiteral("QDialog"));
    QCOMPARE(answerer.last().title, QStringLiteral("Name"));
    QCOMPARE(answerer.last().text, QStringLiteral("Your name:"));
    // Equal lists mean that no button was disabled, without tying the test to the button captions
    // of a platform or language.
    QCOMPARE(answerer.last().enabledButtons, answerer.last().buttons);

    ModalAnswerer cancel;
    cancel.press(QDialogButtonBox::RejectRole);
    QCOMPARE(askName(), QStringLiteral("<rejected>"));
    QVERIFY2(cancel.done(), qPrintable(cancel.error()));
}

// `entry` is what the answer asks for, mnemonics removed; `chosen` is the raw text of the action
// that exec() returns, such as "Rest&ore" for "Restore". An empty entry means that the menu is
// dismissed.
void TestGuiHarness::answersMenu_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("first") << QStringLiteral("Backup") << QStringLiteral("&Backup");
    QTest::newRow("mnemonic-removed") << QStringLiteral("Restore") << QStringLiteral("Rest&ore");
    QTest::newRow("dismissed") << QString() << QStringLiteral("<none>");
}

void TestGuiHarness::answersMenu()
{
    QFETCH(QString, entry);
    QFETCH(QString, chosen);

    QMenu menu;
    menu.addAction(QStringLiteral("&Backup"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Rest&ore"));
    // The disabled entry must turn up in `actions` but not in `enabledActions`.
    menu.addAction(QStringLiteral("Update battery info"))->setEnabled(false);

    ModalAnswerer answerer;
    if (entry.isEmpty())
        answerer.dismiss();
    else
        answerer.triggerMenu(entry);
    QAction *result = menu.exec(QPoint(10, 10));
    QCOMPARE(result ? result->text() : QStringLiteral("<none>"), chosen);
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    // The menu holds four actions, but three are expected here because the separator is left out.
    QCOMPARE(answerer.last().actions,
             QStringList({QStringLiteral("Backup"), QStringLiteral("Restore"),
                          QStringLiteral("Update battery info")}));
    QCOMPARE(answerer.last().enabledActions,
             QStringList({QStringLiteral("Backup"), QStringLiteral("Restore")}));
    QVERIFY(!menu.isVisible());
}

void TestGuiHarness::answersInSequence()
{
    // The second box opens from inside the first one's answer, the third
    // after both closed.
    ModalAnswerer answerer;
    QString nested;
    answerer
        .call([&nested](QWidget *box) {
            // Blocks inside the first answer until the nested dialog closes. The answerer has to
            // have moved on to its second answer before it runs this callback, or the nested box
            // would be given the wrong one.
            nested = askName(box);
            // The cast holds because the first box comes from QMessageBox::question(). This click
            // comes after the nested dialog has ended and lets the outer call return Yes.
            static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
        })
        .call([](QWidget *box) {
            // No name is needed, as the dialog has a single line edit.
            box->findChild<QLineEdit *>()->setText(QStringLiteral("inner"));
            static_cast<QDialog *>(box)->accept();
        })
        .press(QMessageBox::No);
    QCOMPARE(askQuestion(QStringLiteral("first")), int(QMessageBox::Yes));
    QCOMPARE(nested, QStringLiteral("inner"));
    // Two of the three answers are used by now, 3 - 2 = 1, even though only one call was made from
    // here.
    QCOMPARE(answerer.pending(), 1);
    QCOMPARE(askQuestion(QStringLiteral("third")), int(QMessageBox::No));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().size(), 3);
    // Boxes are listed in the order they were answered. "first" stays at 0 although it closed
    // after the nested dialog.
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("first"));
    QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Name"));
    QCOMPARE(answerer.seen().at(2).text, QStringLiteral("third"));
}

void TestGuiHarness::answersReusedDialogEachTime()
{
    // A window keeps one dialog object and runs it again: each run is a box.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Brimwell"), QStringLiteral("again"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok).press(QMessageBox::Cancel);
    // Both runs use the same object, so the answerer has to notice each showing, not each new
    // dialog. Ok and then Cancel proves that the second run took the second answer.
    QCOMPARE(box.exec(), int(QMessageBox::Ok));
    QCOMPARE(box.exec(), int(QMessageBox::Cancel));
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
}

void TestGuiHarness::answersBoxesShownWithoutExec()
{
    // open() and popup() return at once; the event loop lets the boxes show
    // and be answered.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Brimwell"), QStringLiteral("later"),
                    QMessageBox::Ok);
    // Set up before the box opens so that no finish is missed.
    QSignalSpy finished(&box, &QDialog::finished);
    QMenu menu;
    QAction *entry = menu.addAction(QStringLiteral("Entry"));
    QSignalSpy triggered(entry, &QAction::triggered);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok).triggerMenu(QStringLiteral("Entry"));
    box.open();
    // Runs the event loop until one of the two answers is used, that is until the message box has
    // been answered.
    QTRY_COMPARE(answerer.pending(), 1);
    // The menu must not open before the box is finished, or the two would be on screen together.
    QTRY_COMPARE(finished.count(), 1);
    menu.popup(QPoint(5, 5));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // Checked again to show that answering the menu did not finish the box a second time.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(triggered.count(), 1);
    QCOMPARE(answerer.seen().at(0).icon, QMessageBox::Warning);
    QVERIFY(!box.isVisible());
    QVERIFY(!menu.isVisible());

    // A box that is neither modal nor a menu is left alone.
    QDialog plain;
    ModalAnswerer none;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    // One more round of events after the window is exposed, so that a late reaction to it would
    // still be caught.
    QCoreApplication::processEvents();
    QVERIFY(plain.isVisible());
    QVERIFY(none.seen().isEmpty());
}

// `failCase` names a slot of HarnessFailCases, and `message` is a piece of the failure text that
// the child must print. The time-out row stops at "within", so the number of milliseconds is not
// compared.
void TestGuiHarness::failuresFailTheTestAndCloseTheBox_data()
{
    QTest::addColumn<QString>("failCase");
    QTest::addColumn<QString>("message");

    QTest::newRow("no-box-in-time")
        << QStringLiteral("timeout") << QStringLiteral("found no modal dialog or menu within");
    QTest::newRow("box-without-answer")
        << QStringLiteral("unexpected") << QStringLiteral("unexpected QMessageBox");
    QTest::newRow("disabled-entry")
        << QStringLiteral("disabledEntry") << QStringLiteral("entry \"Off\" is disabled");
    QTest::newRow("missing-button")
        << QStringLiteral("missingButton") << QStringLiteral("no button \"Maybe\"");
    QTest::newRow("answer-never-used")
        << QStringLiteral("unused") << QStringLiteral("1 answer(s) left unused");
}

// Each failure runs in a child process (this program, one hidden case), as it
// must fail that test; here we see it failed and did not hang.
void TestGuiHarness::failuresFailTheTestAndCloseTheBox()
{
    QFETCH(QString, failCase);
    QFETCH(QString, message);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the parent's environment, as the child still needs the rest, for instance
    // the settings that tell Qt which display to use.
    environment.insert(QString::fromLatin1(failCaseVariable), failCase);
    child.setProcessEnvironment(environment);
    // Test results and log messages may go to different streams; merged, one read sees both.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // No arguments are passed: main() picks the case from the variable alone.
    child.start(QCoreApplication::applicationFilePath(), {});
    // Well above the answerer's default wait of 5000 ms, so running out of time here means that
    // the child hung on a box.
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAll());
    // A crash gives a non-zero code as well, so a normal exit is checked before the code. The code
    // itself is the number of failed tests.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(output));
    QVERIFY2(child.exitCode() != 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("ModalAnswerer: ")), qPrintable(output));
    QVERIFY2(output.contains(message), qPrintable(output));
    // The call under test returned (its box was closed) before the case ended.
    QVERIFY2(output.contains(QStringLiteral("call returned")), qPrintable(output));
}

// The handler is given two paths even for the kinds that return one; `expected` then holds the
// first path only. An empty answer stands for a cancelled chooser.
void TestGuiHarness::fileChooserHandler_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QStringList>("expected");

    const QStringList two{QStringLiteral("/a/one.json"), QStringLiteral("/a/two.zip")};
    QTest::newRow("open-file") << int(FileChooserRequest::OpenFile) << two
                               << QStringList{two.first()};
    QTest::newRow("open-files") << int(FileChooserRequest::OpenFiles) << two << two;
    QTest::newRow("save-file") << int(FileChooserRequest::SaveFile) << two
                               << QStringList{two.first()};
    QTest::newRow("directory") << int(FileChooserRequest::ExistingDirectory)
                               << QStringList{QStringLiteral("/a")}
                               << QStringList{QStringLiteral("/a")};
    QTest::newRow("open-file-cancelled")
        << int(FileChooserRequest::OpenFile) << QStringList() << QStringList();
    QTest::newRow("open-files-cancelled")
        << int(FileChooserRequest::OpenFiles) << QStringList() << QStringList();
}

void TestGuiHarness::fileChooserHandler()
{
    QFETCH(int, kind);
    QFETCH(QStringList, answer);
    QFETCH(QStringList, expected);

    QList<FileChooserRequest> requests;
    // The handler keeps references to `requests` and `answer`, so it must be gone before this
    // function returns.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        requests << request;
        return answer;
    });
    QWidget parent;
    const QString caption = QStringLiteral("Choose");
    const QString dir = QStringLiteral("/start");
    const QString filter = kind == FileChooserRequest::ExistingDirectory
                               ? QString()
                               : QStringLiteral("Flash files (*.json *.zip)");
    QStringList result;
    switch (FileChooserRequest::Kind(kind)) {
    case FileChooserRequest::OpenFile:
        // A cancelled chooser gives an empty string, which `<<` still appends. The removeAll()
        // below turns that [""] into the empty list that the row expects.
        result << FileChooser::getOpenFileName(&parent, caption, dir, filter);
        break;
    case FileChooserRequest::OpenFiles:
        result = FileChooser::getOpenFileNames(&parent, caption, dir, filter);
        break;
    case FileChooserRequest::SaveFile:
        result << FileChooser::getSaveFileName(&parent, caption, dir, filter);
        break;
    case FileChooserRequest::ExistingDirectory:
        result << FileChooser::getExistingDirectory(&parent, caption, dir);
        break;
    }
    // Removed before the first check, because a failing QCOMPARE returns at once and would leave a
    // handler that refers to dead locals.
    FileChooser::setHandler({});
    result.removeAll(QString());

    QCOMPARE(result, expected);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(int(requests.first().kind), kind);
    QCOMPARE(requests.first().parent, &parent);
    QCOMPARE(requests.first().caption, caption);
    QCOMPARE(requests.first().dir, dir);
    QCOMPARE(requests.first().filter, filter);
}

void TestGuiHarness::fileChooserWithoutHandlerOpensToolkitDialog()
{
    // After a handler is removed the toolkit's own dialog asks again.
    FileChooser::setHandler([](const FileChooserRequest &) { return QStringList{"/x"}; });
    FileChooser::setHandler({});
    ModalAnswerer answerer;
    answerer.dismiss();
    const QTemporaryDir dir;
    // Escape rejects the dialog, which comes back as an empty path. The answerer can only catch a
    // dialog that is a Qt widget, so this also shows that no other kind was opened.
    QCOMPARE(FileChooser::getOpenFileName(nullptr, QStringLiteral("Open flash file"), dir.path()),
             QString());
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().className, QStringLiteral("QFileDialog"));
    QCOMPARE(answerer.last().title, QStringLiteral("Open flash file"));
}

void TestGuiHarness::usbPortNumber_data()
{
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<QString>("text");

    QTest::newRow("one-element") << QList<int>{5} << QStringLiteral("5");
    QTest::newRow("three-elements") << QList<int>{1, 2, 3} << QStringLiteral("1/2/3");
    QTest::newRow("extremes") << QList<int>{15, 16, 1} << QStringLiteral("15/16/1");
}

void TestGuiHarness::usbPortNumber()
{
    QFETCH(QList<int>, path);
    QFETCH(QString, text);

    FlashDevice::PortNumber port;
    // usbPortNumber() gets a braced list whose length is fixed in the source, so the path is
    // matched to one of two lengths. A new row needs one or three elements: the default branch
    // reads path[0] to path[2].
    switch (path.size()) {
    case 1:
        port = DeviceBuilder::usbPortNumber({path[0]});
        break;
    default:
        port = DeviceBuilder::usbPortNumber({path[0], path[1], path[2]});
        break;
    }
    QCOMPARE(port.toString(), text);
    QCOMPARE(port.getConnectionType(), FlashDevice::PortNumber::UsbConnection);
}

void TestGuiHarness::builtDevice()
{
    Spid spid;
    spid.vendor = QStringLiteral("Acme");
    spid.hardware = QStringLiteral("board-7");
    // Every value set here differs from the default checked on `plain` below, or has no default
    // there, so a setter that did nothing would be noticed.
    const FlashDevicePtr device =
        DeviceBuilder()
            .usbPort({2, 4})
            .slot(3)
            .mode(FlashTypes::POS)
            .connected(false)
            .flashState(FlashDevice::Busy)
            .androidSerial(QStringLiteral("ABC"))
            .socSerial(QStringLiteral("SOC1"))
            .spid(spid)
            .property(QStringLiteral("ro.build.date"), QStringLiteral("today"))
            .battery(42)
            .build();
    QCOMPARE(device->getPort().toString(), QStringLiteral("2/4"));
    QCOMPARE(device->getVirtualPort(), 3);
    QCOMPARE(device->getState(), FlashTypes::POS);
    QVERIFY(!device->isConnected());
    QCOMPARE(device->getFlashState(), FlashDevice::Busy);
    QCOMPARE(device->getAndroidSerial(), QStringLiteral("ABC"));
    QCOMPARE(device->getSocSerial(), QStringLiteral("SOC1"));
    QCOMPARE(device->getSpid().vendor, QStringLiteral("Acme"));
    QCOMPARE(device->getSpid().hardware, QStringLiteral("board-7"));
    QCOMPARE(device->getAndroidDeviceProperty(QStringLiteral("ro.build.date")),
             QStringLiteral("today"));
    QCOMPARE(device->getBatteryLevel(), 42);
    QVERIFY(!device->getFlashFile());

    // Only the mode is set, so the checks that follow pin the builder's defaults: connected, idle,
    // no serial, battery level -1 and port 1/2/3.
    const FlashDevicePtr plain = DeviceBuilder().mode(FlashTypes::DNX_FW).build();
    QVERIFY(plain->isConnected());
    QCOMPARE(plain->getFlashState(), FlashDevice::Idle);
    QCOMPARE(plain->getAndroidSerial(), QString());
    QCOMPARE(plain->getBatteryLevel(), -1);
    QCOMPARE(plain->getPort().toString(), QStringLiteral("1/2/3"));
    QCOMPARE(DeviceBuilder().ethernetPort(10, 0, 0, 7).build()->getPort().toString(),
             QStringLiteral("10.0.0.7"));
}

void TestGuiHarness::builtRunner()
{
    const auto configuration = FlashConfigurationPtr::create(
        FlashTypes::POS, QStringLiteral("cfg"), QStringLiteral("Config"), QString(), QString());
    QWeakPointer<FlashDevice> weakDevice;
    QWeakPointer<FlashRunner> weakRunner;
    {
        // The 2 and the 5 come back from getProgress() as done and total.
        const FlashDevicePtr device =
            DeviceBuilder().runner(configuration, 2, 5).flashState(FlashDevice::Flashing).build();
        QCOMPARE(device->getFlashState(), FlashDevice::Flashing);
        const QSharedPointer<FlashRunner> runner = device->getFlashFile();
        QVERIFY(runner);
        quint64 done = 0, total = 0;
        runner->getProgress(done, total);
        QCOMPARE(done, quint64(2));
        QCOMPARE(total, quint64(5));
        QCOMPARE(runner->getConfiguration(), configuration);
        // The weak pointers outlive the block, whose strong references end at its brace. If device
        // and runner kept each other alive, these would not become null.
        weakDevice = device;
        weakRunner = runner;
    }
    // The record and its runner go with the test's last reference.
    QVERIFY(weakDevice.isNull());
    QVERIFY(weakRunner.isNull());
}

// Only the first path decides: the same two files are accepted or refused depending on their
// order.
void TestGuiHarness::drops_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("zip") << QStringList{QStringLiteral("/f/a.zip")} << true;
    QTest::newRow("zip-first-of-two")
        << QStringList{QStringLiteral("/f/a.zip"), QStringLiteral("/f/b.txt")} << true;
    QTest::newRow("txt-first-of-two")
        << QStringList{QStringLiteral("/f/b.txt"), QStringLiteral("/f/a.zip")} << false;
    QTest::newRow("no-urls") << QStringList() << false;
}

void TestGuiHarness::drops()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, accepted);

    ZipTarget target;
    target.resize(100, 50);
    const DropResult result = dropUrls(&target, fileUrls(paths));
    QCOMPARE(target.enters, 1);
    // Enter, move and drop must agree: a target that refuses the enter gets neither an accepted
    // move nor a drop.
    QCOMPARE(result.enterAccepted, accepted);
    QCOMPARE(result.moveAccepted, accepted);
    QCOMPARE(result.dropped, accepted);
    QCOMPARE(target.dropped, accepted ? QStringList{paths.first()} : QStringList());
    QCOMPARE(target.leaves, 0);
    // A refused drag has no action to compare.
    if (accepted)
        QCOMPARE(result.action, Qt::CopyAction);
}

void TestGuiHarness::screenshot()
{
    QLabel label(QStringLiteral("picture"));
    label.resize(120, 40);

    // Cleared first, so that a run which does collect pictures cannot change the outcome. Without
    // the variable the call must report success and leave the label hidden.
    qunsetenv("BRIMWELL_SCREENSHOT_DIR");
    QVERIFY(saveScreenshot(&label, QStringLiteral("nothing")));
    QVERIFY(!label.isVisible());

    const QTemporaryDir dir;
    // The "shots" folder does not exist yet; saveScreenshot() has to create it.
    qputenv("BRIMWELL_SCREENSHOT_DIR", QFile::encodeName(dir.filePath(QStringLiteral("shots"))));
    const bool saved = saveScreenshot(&label, QStringLiteral("label"));
    // Unset before the result is checked, since a failing QVERIFY would leave the function with
    // the variable still set.
    qunsetenv("BRIMWELL_SCREENSHOT_DIR");
    QVERIFY(saved);
    const QImage image(dir.filePath(QStringLiteral("shots/label.png")));
    QVERIFY(!image.isNull());
    QCOMPARE(image.size() / image.devicePixelRatio(), QSize(120, 40));

    // A folder that cannot be made: reported, no crash.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    // A plain file now stands where the path "file/sub" needs a folder, so neither the folder nor
    // the picture can be made.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("BRIMWELL_SCREENSHOT_DIR", QFile::encodeName(dir.filePath(QStringLiteral("file/sub"))));
    // Must come before the call. Qt Test then swallows the matching warning, and fails the case if
    // it never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
    const bool refused = saveScreenshot(&label, QStringLiteral("label"));
    qunsetenv("BRIMWELL_SCREENSHOT_DIR");
    QVERIFY(!refused);
}

// The cases that must fail, run only in the child process of
// failuresFailTheTestAndCloseTheBox.
class HarnessFailCases : public QObject
{
    Q_OBJECT

private slots:
    // No box is ever opened, so the answer runs out of time; 200 ms keeps that short.
    void timeout()
    {
        ModalAnswerer answerer(200);
        answerer.press(QMessageBox::Ok);
        QVERIFY(!answerer.wait());
        // The parent looks for this text as proof that control came back. Every case here prints
        // it last.
        qInfo("call returned");
    }
    void unexpected()
    {
        ModalAnswerer answerer(200);
        // Nothing is queued, so the box is refused and closed, and the call returns without an
        // answer.
        askQuestion(QStringLiteral("surprise"));
        qInfo("call returned");
    }
    void disabledEntry()
    {
        QMenu menu;
        menu.addAction(QStringLiteral("Off"))->setEnabled(false);
        ModalAnswerer answerer;
        answerer.triggerMenu(QStringLiteral("Off"));
        // The entry exists but cannot be chosen, so the answerer has to close the menu for exec()
        // to return.
        QAction *chosen = menu.exec(QPoint(1, 1));
        qInfo("call returned %s", chosen ? "with an entry" : "without entry");
    }
    void missingButton()
    {
        ModalAnswerer answerer;
        answerer.pressText(QStringLiteral("Maybe"));
        askQuestion(QStringLiteral("which?"));
        qInfo("call returned");
    }
    // The inner block ends the answerer's life before the message is printed. Its destructor
    // reports the unused answer, and the "call returned" line still follows.
    void unused()
    {
        {
            ModalAnswerer answerer;
            answerer.press(QMessageBox::Ok);
        }
        qInfo("call returned");
    }
};

int main(int argc, char **argv)
{
    // Needed by both parts, as the failing cases open widgets too.
    QApplication app(argc, argv);
    const QByteArray failCase = qgetenv(failCaseVariable);
    if (!failCase.isEmpty()) {
        HarnessFailCases cases;
        // Qt Test takes a plain argument as the name of the slot to run, so only that case is run.
        // `failCase` owns the bytes and lives until qExec() has returned; the closing null is not
        // counted in the 2.
        char *args[] = {argv[0], const_cast<char *>(failCase.constData()), nullptr};
        return QTest::qExec(&cases, 2, args);
    }
    TestGuiHarness test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_harness.moc"
