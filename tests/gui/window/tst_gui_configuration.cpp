// The provisioning list file: what Configuration writes and reads back, the
// window's import and export through the file chooser, and the teardown that
// stores the lists for the next start, with and without an engine.
#include "app/program/programentry.h"
#include "app/settings/toolconst.h"
#include "core/engine/flashmanager.h"
#include "core/runtime/fmconst.h"
#include "gui/common/filechooser.h"
#include "gui/window/configuration.h"
#include "gui/window/mainwindow.h"
#include "gui/pages/provisionwidget.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// The toolkit's debug messages while it lives, with a hook run on each.
class DebugMessages final
{
public:
    // qInstallMessageHandler() takes a plain function pointer, which cannot carry an object, so
    // the hook and the list are static and two of these objects must not live at once. Both are
    // set before the handler is installed, so the first message already finds this object's hook
    // and an empty list.
    explicit DebugMessages(std::function<void(const QString &)> onMessage = {})
    {
        s_onMessage = std::move(onMessage);
        s_messages.clear();
        m_previous = qInstallMessageHandler(&DebugMessages::handle);
    }
    ~DebugMessages()
    {
        // The previous handler goes back in first; a message that arrives after that no longer
        // reaches the hook, whose captured references belong to the test's scope.
        qInstallMessageHandler(m_previous);
        s_onMessage = {};
    }
    // The list outlives the object and is emptied by the next constructor, not by the destructor.
    static QStringList messages() { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        // Messages of the other types end here: they are neither recorded nor handed on to
        // m_previous while this handler is installed.
        if (type != QtDebugMsg)
            return;
        // The text is stored before the hook runs, so a hook that looks at messages() finds the
        // current message as the last one.
        s_messages << text;
        if (s_onMessage)
            s_onMessage(text);
    }
    static inline QStringList s_messages;
    static inline std::function<void(const QString &)> s_onMessage;
    QtMessageHandler m_previous = nullptr;
};

// The marker "<missing>" keeps a file that cannot be opened apart from an empty one, which gives
// an empty array. teardownStoresTheLists() relies on it to show that nothing was written yet.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestConfiguration final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void goldenText();
    void missingOrUnreadableFileReadsEmpty();
    void saveThatCannotWriteFails();
    void exportAndImportThroughTheChooser();
    void exportFailureIsLogged();
    void teardownStoresTheLists_data();
    void teardownStoresTheLists();
    void teardownFailureIsLogged();

private:
    QString existing(const QString &name);
    // Held by pointer so that init() can give each test and each data row a folder of its own, and
    // cleanup() can delete it with its files.
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestConfiguration::initTestCase()
{
    ProgramEntry::setApplicationIdentity();
    ToolConst::Init();
}

// Runs before every test function and every data row. The default list file lies outside m_files
// and is read by a new MainWindow, so one left behind would fill the lists of the next test's
// window.
void TestConfiguration::init()
{
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    QFile::remove(ToolConst::defaultConfName);
}

void TestConfiguration::cleanup()
{
    // The chooser handler is global and its lambdas capture locals of the finished test by
    // reference; it has to be dropped before another test opens a chooser.
    FileChooser::setHandler({});
    QFile::remove(ToolConst::defaultConfName);
    m_files.reset();
}

// Makes a one-byte file and returns its path, or an empty string when the write fails. Tests that
// expect a path back from the window need a real file, because importing drops entries whose file
// is gone.
QString TestConfiguration::existing(const QString &name)
{
    const QString path = m_files->filePath(name);
    return writeFile(path, "x") ? path : QString();
}

// The "keys" column is in sorted order, as roundTrip() sorts what it finds: "dataDests" comes
// before "datas" because the capital D sorts before the small s. An empty list is expected to
// leave no key at all.
void TestConfiguration::roundTrip_data()
{
    QTest::addColumn<QStringList>("apks");
    QTest::addColumn<QStringList>("datas");
    QTest::addColumn<QStringList>("dataDests");
    QTest::addColumn<QByteArray>("before"); // the file's content before the save
    QTest::addColumn<QStringList>("keys");  // the keys found afterwards

    QTest::newRow("empty-lists-no-keys")
        << QStringList{} << QStringList{} << QStringList{} << QByteArray() << QStringList{};
    QTest::newRow("one-apk-plain-value") << QStringList{"/apks/one.apk"} << QStringList{}
                                         << QStringList{} << QByteArray() << QStringList{"apks"};
    // The lists need not pair up: two sources with one destination must come back as two and one,
    // neither padded nor cut.
    QTest::newRow("unequal-lists") << QStringList{} << QStringList{"/d/a.bin", "/d/b.bin"}
                                   << QStringList{"/sdcard/a"} << QByteArray()
                                   << QStringList{"dataDests", "datas"};
    // Saving replaces the whole file. The old keys "old" and "Other/x" must go, and so must
    // "datas", whose new list is empty; a save that merged into the file would leave all three.
    QTest::newRow("extra-keys-removed")
        << QStringList{"/a.apk"} << QStringList{} << QStringList{}
        << QByteArray("[General]\nold=1\ndatas=/gone.bin\n\n[Other]\nx=y\n")
        << QStringList{"apks"};
    // Each entry holds characters that the ini format treats specially: backslashes, a leading
    // blank, a comma, quotes, an equals sign and a semicolon. "x, y.apk" must come back as one
    // entry, not two.
    QTest::newRow("backslashes-blanks-commas")
        << QStringList{"C:\\apks\\a b.apk", " lead.apk", "x, y.apk"}
        << QStringList{"/d/\"quoted\".bin"} << QStringList{"/sdcard/dest = here;"}
        << QByteArray("[General]\napks=stale\n") << QStringList{"apks", "dataDests", "datas"};
}

void TestConfiguration::roundTrip()
{
    QFETCH(QStringList, apks);
    QFETCH(QStringList, datas);
    QFETCH(QStringList, dataDests);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, keys);
    const QString path = m_files->filePath(QStringLiteral("lists.ini"));
    // An empty "before" means that no file exists at the time of the save, so those rows also
    // cover creating it.
    if (!before.isEmpty())
        QVERIFY(writeFile(path, before));

    QString error;
    QVERIFY2(Configuration(apks, datas, dataDests).saveToIniFile(path, &error), qPrintable(error));
    // A second object reads the file by its path, so the comparison covers the written text and
    // not the lists still held in memory.
    const Configuration back(path);
    QCOMPARE(back.apks, apks);
    QCOMPARE(back.datas, datas);
    QCOMPARE(back.dataDests, dataDests);

    // Other readers of the file (QSettings) see exactly the three keys.
    QSettings settings(path, QSettings::IniFormat);
    QStringList found = settings.allKeys();
    found.sort();
    QCOMPARE(found, keys);
    // A list with one entry is written without list syntax, so QSettings reads it as a plain
    // string; with two or more it would report a string list.
    if (apks.size() == 1)
        QCOMPARE(settings.value(QStringLiteral("apks")).typeId(), QMetaType::QString);
}

// Pins the exact bytes. Entries are joined with a comma and a blank, backslashes are doubled, and
// an entry is quoted when it holds a comma or has a blank at an end. "a b.apk" with its inner
// blank stays unquoted. The keys come in the order apks, datas, dataDests, not sorted.
void TestConfiguration::goldenText()
{
    const QString path = m_files->filePath(QStringLiteral("golden.ini"));
    const Configuration lists({"/data/one.apk", "C:\\apks\\a b.apk"}, {"/d/x, y.bin"},
                              {"/sdcard/ dest "});
    QVERIFY(lists.saveToIniFile(path));
    QCOMPARE(fileBytes(path), QByteArray("[General]\n"
                                         "apks=/data/one.apk, C:\\\\apks\\\\a b.apk\n"
                                         "datas=\"/d/x, y.bin\"\n"
                                         "dataDests=\"/sdcard/ dest \"\n"));
}

void TestConfiguration::missingOrUnreadableFileReadsEmpty()
{
    // The second path is the temporary folder itself: it exists but cannot be read as a file, and
    // must give three empty lists just like the missing one.
    for (const QString &path : {m_files->filePath(QStringLiteral("missing.ini")),
                                m_files->path()}) {
        const Configuration lists(path);
        QVERIFY(lists.apks.isEmpty() && lists.datas.isEmpty() && lists.dataDests.isEmpty());
    }
}

void TestConfiguration::saveThatCannotWriteFails()
{
    // A file where the folder should be: the folder cannot be made.
    QVERIFY(writeFile(m_files->filePath(QStringLiteral("blocker")), "file"));
    // The error text is asked for in this first case; the second save below leaves the pointer
    // out, so both ways of calling are covered on failure.
    QString error;
    QVERIFY(!Configuration({"/a.apk"}, {}, {})
                 .saveToIniFile(m_files->filePath(QStringLiteral("blocker/lists.ini")), &error));
    QVERIFY(!error.isEmpty());

    // A folder where the file should be: the old content stays whole.
    QVERIFY(QDir().mkpath(m_files->filePath(QStringLiteral("taken.ini"))));
    QVERIFY(!Configuration({"/a.apk"}, {}, {})
                 .saveToIniFile(m_files->filePath(QStringLiteral("taken.ini"))));
}

void TestConfiguration::exportAndImportThroughTheChooser()
{
    // The export and import actions are enabled on the provisioning page alone, so the test has to
    // switch to it first; triggering a disabled action would do nothing and the chooser would not
    // be asked.
    MainWindow window;
    // The window's first turn of the event loop shows the flash page.
    QCoreApplication::processEvents();
    window.findChild<QToolButton *>(QStringLiteral("toolButtonProvision"))->click();
    QVERIFY(window.findChild<QAction *>(QStringLiteral("actionExportToFile"))->isEnabled());
    const QString apk = existing(QStringLiteral("app.apk"));
    const QString data = existing(QStringLiteral("data.bin"));
    window.loadConf(Configuration({apk}, {data}, {QStringLiteral("/sdcard/data.bin")}));

    // Collects the requests of both handlers below. The first check expects exactly one; after the
    // import the newest one is looked at with last().
    QList<FileChooserRequest> asked;
    const QString exported = m_files->filePath(QStringLiteral("exported.ini"));
    // Takes the place of the real dialog: it notes what was asked and answers at once with the
    // path as the user's choice. trigger() therefore returns with the file already written.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        asked << request;
        return QStringList{exported};
    });
    window.findChild<QAction *>(QStringLiteral("actionExportToFile"))->trigger();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).kind, FileChooserRequest::SaveFile);
    QCOMPARE(asked.at(0).caption, QStringLiteral("Export options as ini file"));
    QCOMPARE(asked.at(0).dir, QString(ToolConst::onUsingConfigCacheDirName));
    QCOMPARE(asked.at(0).filter, QStringLiteral("Ini file (*.ini);;All (*)"));
    const Configuration written(exported);
    QCOMPARE(written.apks, QStringList{apk});
    QCOMPARE(written.datas, QStringList{data});
    QCOMPARE(written.dataDests, QStringList{"/sdcard/data.bin"});

    // Import replaces the page's lists; a listed file that is gone is dropped.
    const QString other = existing(QStringLiteral("other.apk"));
    const QString imported = m_files->filePath(QStringLiteral("imported.ini"));
    // Two apks are listed but one does not exist, so the page must end up with {other}. The datas
    // list is empty here, which must also clear the data.bin loaded earlier: the import replaces,
    // it does not add.
    QVERIFY(Configuration({other, m_files->filePath("gone.apk")}, {}, {}).saveToIniFile(imported));
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        asked << request;
        return QStringList{imported};
    });
    window.findChild<QAction *>(QStringLiteral("actionImportSavedFile"))->trigger();
    QCOMPARE(asked.last().kind, FileChooserRequest::OpenFile);
    QCOMPARE(asked.last().caption, QStringLiteral("Import saved options"));
    QCOMPARE(window.saveCurrentConf().apks, QStringList{other});
    QVERIFY(window.saveCurrentConf().datas.isEmpty());
    // The default file is not touched before the window goes.
    QVERIFY(!QFile::exists(ToolConst::defaultConfName));

    // A cancelled chooser changes nothing.
    FileChooser::setHandler([](const FileChooserRequest &) { return QStringList(); });
    // An empty answer from the handler stands for the cancelled dialog; the list must still be the
    // one from the import before.
    window.findChild<QAction *>(QStringLiteral("actionImportSavedFile"))->trigger();
    QCOMPARE(window.saveCurrentConf().apks, QStringList{other});
}

// The target lies below "blocker", which is a file, so its folder cannot be made. The window must
// report this once as a warning that names the path.
void TestConfiguration::exportFailureIsLogged()
{
    MainWindow window;
    // The window's first turn of the event loop shows the flash page.
    QCoreApplication::processEvents();
    window.findChild<QToolButton *>(QStringLiteral("toolButtonProvision"))->click();
    QVERIFY(window.findChild<QAction *>(QStringLiteral("actionExportToFile"))->isEnabled());
    window.loadConf(Configuration({existing(QStringLiteral("app.apk"))}, {}, {}));
    QVERIFY(writeFile(m_files->filePath(QStringLiteral("blocker")), "file"));
    const QString target = m_files->filePath(QStringLiteral("blocker/exported.ini"));
    FileChooser::setHandler([&](const FileChooserRequest &) { return QStringList{target}; });
    LogCapture capture;
    window.findChild<QAction *>(QStringLiteral("actionExportToFile"))->trigger();
    QCOMPARE(capture.count(LOGLEVEL::WARNING,
                           QStringLiteral("Cannot save the provisioning lists to ") + target),
             1);
}

// The rows combine engine or no engine with full or partial lists, as the lists must be stored the
// same way in all four cases.
void TestConfiguration::teardownStoresTheLists_data()
{
    QTest::addColumn<bool>("withEngine");
    QTest::addColumn<bool>("apksOnly");
    QTest::newRow("no-engine-all-lists") << false << false;
    QTest::newRow("no-engine-apks-only") << false << true;
    QTest::newRow("engine-all-lists") << true << false;
    QTest::newRow("engine-apks-only") << true << true;
}

void TestConfiguration::teardownStoresTheLists()
{
    QFETCH(bool, withEngine);
    QFETCH(bool, apksOnly);
    const QString apk = existing(QStringLiteral("app.apk"));
    const QString data = existing(QStringLiteral("data.bin"));
    const Configuration lists = apksOnly ? Configuration({apk}, {}, {})
                                         : Configuration({apk}, {data}, {"/sdcard/d"});
    const QString file = ToolConst::defaultConfName;

    auto window = std::make_unique<MainWindow>();
    window->loadConf(lists);
    QThread engineThread;
    // A QPointer turns null when its object is deleted, which is how the test sees that the window
    // deleted the engine. Without an engine it is null from the start and the later check holds by
    // itself.
    QPointer<FlashManager> engine;
    if (withEngine) {
        engine = new FlashManager();
        // The engine is created without a parent because an object with a parent cannot be moved
        // to another thread.
        engine->moveToThread(&engineThread);
        engineThread.start();
        window->setFlashManager(engine);
    }

    // What the file holds when each of the two messages is written.
    QByteArray atStart;
    QByteArray atEnd;
    {
        // The hook reads the file at the moment each message is written, which places the save
        // between the two messages. The handler lives in this block so that it is gone before the
        // next window is made.
        DebugMessages debug([&](const QString &text) {
            if (text == QLatin1String("destructor mainwindow"))
                atStart = fileBytes(file);
            else if (text == QLatin1String("destructor mainwindow OK"))
                atEnd = fileBytes(file);
        });
        if (withEngine) {
            // The program's order: the engine's thread ends before the window,
            // which deletes the engine, goes.
            engineThread.quit();
            // quit() merely asks the event loop to end. Without wait() the window could delete the
            // engine while its thread still runs, and destroying a running QThread aborts the
            // program.
            engineThread.wait();
        }
        window.reset();
        const QStringList messages = debug.messages();
        // indexOf() gives -1 for a message that is absent, which would pass as "earlier"; the
        // contains() check after it rules that out.
        QVERIFY(messages.indexOf("destructor mainwindow") <
                messages.indexOf("destructor mainwindow OK"));
        QVERIFY(messages.contains("destructor mainwindow"));
    }
    QVERIFY(engine.isNull());
    // The file was still absent when the destructor began, and by its end it had its final
    // content: nothing wrote to it before or after.
    QCOMPARE(atStart, QByteArray("<missing>"));
    QCOMPARE(atEnd, fileBytes(file));
    QSettings settings(file, QSettings::IniFormat);
    QStringList keys = settings.allKeys();
    keys.sort();
    const QStringList expectedKeys =
        apksOnly ? QStringList{"apks"} : QStringList{"apks", "dataDests", "datas"};
    QCOMPARE(keys, expectedKeys);

    // The next window finds the lists again.
    MainWindow next;
    // This window stores its lists too when it goes at the end of the function; cleanup() runs
    // after that and removes the file again.
    const Configuration shown = next.saveCurrentConf();
    QCOMPARE(shown.apks, lists.apks);
    QCOMPARE(shown.datas, lists.datas);
    QCOMPARE(shown.dataDests, lists.dataDests);
}

void TestConfiguration::teardownFailureIsLogged()
{
    // A folder in the file's place: the teardown cannot write the lists.
    QVERIFY(QDir().mkpath(ToolConst::defaultConfName));
    // Declared outside the block so that it outlives the window, whose destructor writes the
    // warning.
    LogCapture capture;
    {
        MainWindow window;
        window.loadConf(Configuration({existing(QStringLiteral("app.apk"))}, {}, {}));
    }
    QCOMPARE(capture.count(LOGLEVEL::WARNING, QStringLiteral("Cannot save the provisioning lists to ") +
                                                  ToolConst::defaultConfName),
             1);
    // cleanup() uses QFile::remove(), which does not delete folders, so this one is removed here.
    QVERIFY(QDir(ToolConst::defaultConfName).removeRecursively());
}

// The .moc include after it is needed because the class with Q_OBJECT is declared in this .cpp and
// not in a header.
QTEST_MAIN(TestConfiguration)
#include "tst_gui_configuration.moc"
