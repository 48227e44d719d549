// Archive extraction with the real 7z: zip archives flat, tar.gz and tgz with
// their folders, the no-op cases, failures (missing archive, damaged archive,
// a broken first stage, no 7z at all), the refusal of entries that would
// land outside the output folder, and the fresh folder of every extraction:
// a failed one never shows under the output name, and a new one never
// touches the files of an earlier one.
#include "core/runtime/filemanager2.h"
#include "tests/support/envoverride.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

// Builds small archives with the real 7z, hands them to the FileManager2 entry points, and checks
// three things afterwards: the files on disk, the captured log lines and the list of extraction
// folders. A test usually fills a source folder, packs it, starts a LogCapture and then extracts
// to a sibling folder. The path of 7z is looked up once before the tests and shared by the fixture
// helpers, while the temporary folder is replaced before every test row, so no row sees another's
// files. Fixtures that must fail are made by changing the bytes of a good archive, or by packing
// entries that point outside the output.
QString g_sevenZip;

// Runs the real 7z to build a fixture; the output goes to the test log on failure.
bool sevenZip(const QString &workingFolder, const QStringList &arguments)
{
    // A false result covers a 7z that did not start, ran longer than 60 seconds, crashed or
    // returned a non-zero code. The exit status is tested before the exit code because the code
    // means nothing after a crash.
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    // With both channels merged, the warning below also carries what 7z wrote to its error
    // channel.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(g_sevenZip, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("7z %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAll().constData());
        return false;
    }
    return true;
}

// A tar.gz of `folder`'s content (links stored as links), made in two steps as
// a build server does: tar, then gzip.
bool makeTarGz(const QString &folder, const QString &archive)
{
    // The intermediate tar lies beside the archive, not in the packed folder, so it cannot end up
    // as an entry of itself.
    const QString tar = archive + QStringLiteral(".tmp.tar");
    const bool ok =
        sevenZip(folder, {QStringLiteral("a"), QStringLiteral("-ttar"), QStringLiteral("-snl"),
                          QStringLiteral("-snh"), tar, QStringLiteral(".")}) &&
        sevenZip(folder, {QStringLiteral("a"), QStringLiteral("-tgzip"), archive, tar});
    // Removed after a failure too. The refusal test compares the complete file list of the folder
    // that holds the archive, and a leftover tar would show up there.
    QFile::remove(tar);
    return ok;
}

bool makeZip(const QString &folder, const QString &archive)
{
    // Without -snl, 7z would store the content a link points to, and the zip-link cases would
    // contain no link at all.
    return sevenZip(folder, {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-snl"),
                             archive, QStringLiteral(".")});
}

// A build: two files in folders and one at the top.
void fillBuild(const QString &folder)
{
    // A failing QVERIFY leaves this helper only. The test is marked as failed, but the caller goes
    // on with an incomplete folder.
    QVERIFY(writeFile(folder + QStringLiteral("/flash.xml"), "<flashfile/>"));
    QVERIFY(writeFile(folder + QStringLiteral("/img/boot.img"), "boot"));
    // The three base names differ on purpose of the flat case: without their folders, two equal
    // names would collide.
    QVERIFY(writeFile(folder + QStringLiteral("/img/deep/system.img"), "system"));
}

// Files below `folder`, relative, sorted.
QStringList treeOf(const QString &folder)
{
    // Empty folders do not appear in the result, and a folder that does not exist gives an empty
    // list.
    QStringList files;
    const QDir base(folder);
    // A std::function rather than auto, because the lambda calls itself by name through the
    // reference capture.
    std::function<void(const QString &)> walk = [&](const QString &path) {
        // Hidden brings in dot files and System brings in links whose target is missing, so
        // leftovers of either kind are seen by the callers.
        const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                               QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            // A link to a folder is listed as an entry and not entered. A link to "." would
            // otherwise lead the walk back into the same folder again and again.
            if (entry.isDir() && !entry.isSymLink())
                walk(entry.absoluteFilePath());
            else
                files.append(base.relativeFilePath(entry.absoluteFilePath()));
        }
    };
    walk(folder);
    // Directory order is not what the callers compare against, so their expected lists must be
    // written in sorted order.
    files.sort();
    return files;
}

bool unzip(bool withEvents, const QString &archive, const QString &output, bool force = false)
{
    return withEvents ? FileManager2::unzipArchiveWithEvents(archive, output, force)
                      : FileManager2::unzipArchive(archive, output, force);
}

} // namespace

// QtTest runs the private slots as tests and takes the rows of a test from the slot with the same
// name plus "_data". A new test therefore has to be declared here as a private slot, or it is
// never run.
class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void zipIsExtractedFlat_data();
    void zipIsExtractedFlat();
    void tarIsExtractedWithFolders_data();
    void tarIsExtractedWithFolders();
    void existingOutputIsKeptUnlessForced_data();
    void existingOutputIsKeptUnlessForced();
    void otherSuffixDoesNothing();
    void missingArchive();
    void damagedArchive();
    void brokenFirstStageFails();
    void missingSevenZip();
    void eventsRunOnlyWithEvents();

    void unsafeEntriesAreRefused_data();
    void unsafeEntriesAreRefused();
    void linksInsideAreKept();

    void failedExtractionIsNeverReused_data();
    void failedExtractionIsNeverReused();
    void failedReExtractionKeepsThePrevious();
    void reExtractionLeavesEarlierFilesAlone_data();
    void reExtractionLeavesEarlierFilesAlone();

private:
    // Owns the folder of the current row. Replacing the pointer destroys the previous
    // QTemporaryDir, which deletes its folder with everything in it.
    QScopedPointer<QTemporaryDir> m_dir;
    // Takes a plain Latin-1 literal; tests whose file name comes from a data row as a QString call
    // filePath directly.
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }
};

void TestArchive::initTestCase()
{
    // The result is an absolute path, so the fixture helpers do not depend on the PATH that a
    // later test replaces.
    g_sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    QVERIFY2(!g_sevenZip.isEmpty(), "7z (p7zip-full) is needed");
}

void TestArchive::init()
{
    // Runs before each data row, not just before each test function, so rows can reuse names such
    // as "src" and "out".
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestArchive::zipIsExtractedFlat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withEvents");
    QTest::newRow("blocking") << "build.zip" << false;
    QTest::newRow("with-events") << "build.zip" << true;
    // The suffix has to be matched without regard to case. The fixture itself is still a zip, as
    // makeZip passes the type explicitly.
    QTest::newRow("upper-case-suffix") << "build.ZIP" << false;
}

void TestArchive::zipIsExtractedFlat()
{
    QFETCH(QString, name);
    QFETCH(bool, withEvents);
    fillBuild(path("src"));
    const QString archive = m_dir->filePath(name);
    QVERIFY(makeZip(path("src"), archive));

    LogCapture log;
    QVERIFY(unzip(withEvents, archive, path("out")));
    // The folders are dropped: img/deep/system.img arrives as system.img directly under the
    // output.
    QCOMPARE(treeOf(path("out")), QStringList({"boot.img", "flash.xml", "system.img"}));
    QCOMPARE(readFile(path("out/system.img")), QByteArray("system"));
    QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("Unzip archive \"%1\"").arg(archive)));
    QVERIFY(log.contains(LOGLEVEL::INFO, QStringLiteral("Archive \"%1\" unzipped").arg(archive)));
    // One extraction logs the output of 7z exactly once, at debug level.
    QCOMPARE(log.countContaining(LOGLEVEL::DEBUG, QStringLiteral("7z output: \n")), 1);
    QVERIFY(log.texts(LOGLEVEL::ERROR).isEmpty());
}

void TestArchive::tarIsExtractedWithFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withEvents");
    QTest::newRow("tar.gz") << "build.tar.gz" << false;
    QTest::newRow("tar.gz-with-events") << "build.tar.gz" << true;
    QTest::newRow("upper-case") << "build.TAR.GZ" << false;
    QTest::newRow("tgz") << "build.tgz" << true;
}

void TestArchive::tarIsExtractedWithFolders()
{
    QFETCH(QString, name);
    QFETCH(bool, withEvents);
    fillBuild(path("src"));
    const QString archive = m_dir->filePath(name);
    QVERIFY(makeTarGz(path("src"), archive));

    LogCapture log;
    QVERIFY(unzip(withEvents, archive, path("out")));
    // Unlike a zip, the same source keeps its folders here.
    QCOMPARE(treeOf(path("out")),
             QStringList({"flash.xml", "img/boot.img", "img/deep/system.img"}));
    QCOMPARE(readFile(path("out/img/deep/system.img")), QByteArray("system"));
    // The "unzipped" line belongs to zip archives only.
    QCOMPARE(log.countContaining(LOGLEVEL::INFO, QStringLiteral(" unzipped")), 0);
    QVERIFY(log.texts(LOGLEVEL::ERROR).isEmpty());
}

void TestArchive::existingOutputIsKeptUnlessForced_data()
{
    QTest::addColumn<bool>("withEvents");
    QTest::newRow("blocking") << false;
    QTest::newRow("with-events") << true;
}

void TestArchive::existingOutputIsKeptUnlessForced()
{
    QFETCH(bool, withEvents);
    fillBuild(path("src"));
    const QString archive = path("build.tar.gz");
    QVERIFY(makeTarGz(path("src"), archive));
    // The output is a plain folder made by hand, not an earlier extraction. Its changed flash.xml
    // tells later whether it was replaced.
    QVERIFY(writeFile(path("out/flash.xml"), "changed"));

    {
        LogCapture log;
        // An output that exists counts as success without force: nothing is logged and the changed
        // file stays.
        QVERIFY(unzip(withEvents, archive, path("out")));
        QVERIFY(log.allTexts().isEmpty());
        QCOMPARE(readFile(path("out/flash.xml")), QByteArray("changed"));
        // Not even the archive is looked at.
        QVERIFY(unzip(withEvents, path("missing.zip"), path("out")));
        QVERIFY(log.allTexts().isEmpty());
    }

    // Force puts a new extraction under the output name, so the original content is read back
    // through the same path.
    QVERIFY(unzip(withEvents, archive, path("out"), true));
    QCOMPARE(readFile(path("out/flash.xml")), QByteArray("<flashfile/>"));
    QVERIFY(QFileInfo::exists(path("out/img/deep/system.img")));
    // The folder that stood there is kept aside as an earlier extraction.
    const QStringList extractions = FileManager2::extractionFolders(QDir(m_dir->path()), "out");
    // Two folders are expected: the new extraction and the one that held the changed file.
    QCOMPARE(extractions.size(), 2);
    QStringList contents;
    for (const QString &name : extractions)
        contents.append(QString::fromLatin1(readFile(path(qPrintable(name + "/flash.xml")))));
    // The test does not assume which folder name belongs to which content, so it compares sorted
    // contents; "<" sorts before "c".
    contents.sort();
    QCOMPARE(contents, QStringList({"<flashfile/>", "changed"}));
}

void TestArchive::otherSuffixDoesNothing()
{
    QVERIFY(writeFile(path("build.gz"), "not looked at"));
    LogCapture log;
    // A lone .gz, without .tar before it, is neither zip nor tar.gz. The call reports success, yet
    // it creates no output and logs nothing.
    QVERIFY(FileManager2::unzipArchive(path("build.gz"), path("out"), false));
    QVERIFY(!QFileInfo::exists(path("out")));
    QVERIFY(log.allTexts().isEmpty());
}

void TestArchive::missingArchive()
{
    const QString archive = path("nothing.zip");
    LogCapture log;
    QVERIFY(!FileManager2::unzipArchive(archive, path("out"), false));
    // The cause is logged at info level; the error level holds just the general line with the
    // archive's name.
    QCOMPARE(log.texts(LOGLEVEL::INFO),
             QStringList{QStringLiteral("File '%1' not found").arg(archive)});
    QCOMPARE(log.texts(LOGLEVEL::ERROR),
             QStringList{QStringLiteral("Cannot unzip flash file \"%1\"").arg(archive)});
}

void TestArchive::damagedArchive()
{
    const QString archive = path("damaged.zip");
    // The bytes start like a zip entry, but what follows is filler without a directory of entries,
    // so 7z itself has to reject the file.
    QVERIFY(writeFile(archive, QByteArray("PK\x03\x04", 4) + QByteArray(300, 'x')));
    LogCapture log;
    QVERIFY(!FileManager2::unzipArchive(archive, path("out"), false));
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors.first().startsWith(QStringLiteral("Fail to unzip! \n\t Message: \n")));
    // The fixed prefix is 28 characters long, so a size above 30 means at least three characters
    // from 7z come after it.
    QVERIFY2(errors.first().size() > 30, qPrintable(errors.first())); // 7z's own words follow
    QCOMPARE(errors.last(), QStringLiteral("Cannot unzip flash file \"%1\"").arg(archive));
    QCOMPARE(log.countContaining(LOGLEVEL::DEBUG, QStringLiteral("Fail to execute: 7z ")), 1);
}

// The gzip layer's check sum is wrong: the first stage hands over the whole
// tar stream and then fails. The second stage alone would succeed, so only
// the first stage's own end tells that the archive is broken.
void TestArchive::brokenFirstStageFails()
{
    fillBuild(path("src"));
    const QString archive = path("build.tar.gz");
    QVERIFY(makeTarGz(path("src"), archive));
    QByteArray bytes = readFile(archive);
    // A gzip stream ends with eight bytes, four of check sum and four of length, so size - 8 is
    // the first check sum byte. Flipping all its bits gives a different value whatever it was.
    bytes[bytes.size() - 8] = char(bytes[bytes.size() - 8] ^ 0xff); // the CRC-32 trailer
    QVERIFY(writeFile(archive, bytes));

    LogCapture log;
    QVERIFY(!FileManager2::unzipArchive(archive, path("out"), false));
    QCOMPARE(log.countContaining(LOGLEVEL::ERROR, QStringLiteral("Fail to unzip! ")), 1);
    QVERIFY(log.contains(LOGLEVEL::ERROR,
                         QStringLiteral("Cannot unzip flash file \"%1\"").arg(archive)));
    // The debug line shows both 7z commands joined by a pipe, and the pair is reported as one
    // failure.
    QCOMPARE(log.countContaining(LOGLEVEL::DEBUG, QStringLiteral(" | 7z ")), 1);
}

void TestArchive::missingSevenZip()
{
    fillBuild(path("src"));
    const QString zip = path("build.zip");
    const QString tar = path("build.tgz");
    QVERIFY(makeZip(path("src"), zip));
    QVERIFY(makeTarGz(path("src"), tar));
    QVERIFY(QDir().mkpath(path("empty-bin")));

    // The folder exists but is empty, so looking up 7z through PATH finds nothing. Both archives
    // are built before this point.
    EnvOverride noSevenZip("PATH", QFile::encodeName(path("empty-bin")));
    for (const bool withEvents : {false, true}) {
        for (const QString &archive : {zip, tar}) {
            LogCapture log;
            QVERIFY(!unzip(withEvents, archive, path("out")));
            // A tar needs two 7z processes, yet the start failure is logged once, the same as for
            // a zip.
            QCOMPARE(log.texts(LOGLEVEL::ERROR),
                     QStringList({QStringLiteral("Failed to start 7z"),
                                  QStringLiteral("Cannot unzip flash file \"%1\"").arg(archive)}));
        }
    }
    QVERIFY(!QFileInfo::exists(path("out")));
}

// The events entry point keeps the thread's timers running; the blocking one
// holds the thread until 7z is done.
void TestArchive::eventsRunOnlyWithEvents()
{
    fillBuild(path("src"));
    // Eight megabytes give 7z enough work for the event loop to turn at least once while it runs.
    QVERIFY(writeFile(path("src/big.bin"), QByteArray(8 * 1024 * 1024, 'b')));
    const QString archive = path("build.tar.gz");
    QVERIFY(makeTarGz(path("src"), archive));

    int ticks = 0;
    QTimer timer;
    // An interval of zero fires on every pass of the event loop, so the count shows whether a loop
    // ran during the call.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, [&ticks]() { ++ticks; });
    timer.start();
    QVERIFY(FileManager2::unzipArchive(archive, path("out1"), false));
    QCOMPARE(ticks, 0);
    // A second output name is needed: out1 exists by now, and without force the call would return
    // at once without running 7z.
    QVERIFY(FileManager2::unzipArchiveWithEvents(archive, path("out2"), false));
    QVERIFY(ticks > 0);
}

void TestArchive::unsafeEntriesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("zip-dotdot") << "zip-dotdot"
                                << "has a '..' component";
    QTest::newRow("tar-dotdot") << "tar-dotdot"
                                << "has a '..' component";
    QTest::newRow("zip-absolute") << "zip-absolute"
                                  << "has an absolute path";
    QTest::newRow("tar-absolute") << "tar-absolute"
                                  << "has an absolute path";
    QTest::newRow("tar-link-up") << "tar-link-up"
                                 << "points outside the output folder";
    QTest::newRow("zip-link-absolute") << "zip-link-absolute"
                                       << "points outside the output folder";
    QTest::newRow("zip-link-up") << "zip-link-up"
                                 << "points outside the output folder";
    QTest::newRow("tar-link-chain") << "tar-link-chain"
                                    << "points outside the output folder";
}

// Every archive stands in work/, extracts to work/out and would put something
// into outside/ or work/; afterwards nothing new is anywhere.
void TestArchive::unsafeEntriesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString work = path("work");
    const QString outside = path("outside");
    QVERIFY(QDir().mkpath(work + QStringLiteral("/staging/in")));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(path("evil"), "evil"));
    // Each archive also carries a harmless entry. The later checks show that it is not extracted
    // either: one bad entry refuses the whole archive.
    QVERIFY(writeFile(work + QStringLiteral("/staging/in/good.txt"), "good"));
    const QString staging = work + QStringLiteral("/staging");
    const QString in = staging + QStringLiteral("/in");
    const bool zip = kind.startsWith(QLatin1String("zip"));
    const QString archive =
        work + (zip ? QStringLiteral("/build.zip") : QStringLiteral("/build.tar.gz"));

    // True for the four kinds whose entry name itself is bad. "zip-link-absolute" also ends with
    // "absolute", but its fault is a link target, so it is excluded.
    const bool named =
        kind.endsWith(QLatin1String("dotdot")) ||
        (kind.endsWith(QLatin1String("absolute")) && !kind.contains(QLatin1String("link")));
    // Counted from work/staging/in, three steps up lead to the evil file in the temporary folder,
    // so 7z finds a real file to pack under that name.
    if (named) {
        // -spf keeps the names as given: "../evil" and "/…/evil".
        const QString name =
            kind.endsWith(QLatin1String("dotdot")) ? QStringLiteral("../../../evil") : path("evil");
        const QString tar = work + QStringLiteral("/build.tar");
        if (zip) {
            QVERIFY(sevenZip(in, {"a", "-tzip", "-spf", archive, "good.txt", name}));
        } else {
            QVERIFY(sevenZip(in, {"a", "-ttar", "-spf", tar, "good.txt", name}));
            QVERIFY(sevenZip(work, {"a", "-tgzip", archive, tar}));
            // The check below expects the archive to be the one file in work/.
            QVERIFY(QFile::remove(tar));
        }
    } else {
        if (kind == QLatin1String("tar-link-up") || kind == QLatin1String("zip-link-up"))
            QVERIFY(QFile::link(QStringLiteral("../../../outside"), in + QStringLiteral("/up")));
        else if (kind == QLatin1String("zip-link-absolute"))
            QVERIFY(QFile::link(outside, in + QStringLiteral("/abs")));
        else if (kind == QLatin1String("tar-link-chain")) {
            // Each link alone stays inside; "esc" leaves through "here".
            QVERIFY(QFile::link(QStringLiteral("."), in + QStringLiteral("/here")));
            // Read as text, "here/.." shortens to "." and looks harmless. Followed on disk, "here"
            // is the folder itself and ".." then goes to its parent, so checking each target as
            // text is not enough.
            QVERIFY(QFile::link(QStringLiteral("here/.."), in + QStringLiteral("/esc")));
        }
        QVERIFY(zip ? makeZip(in, archive) : makeTarGz(in, archive));
    }
    // Staging lies inside work/, so it has to go before the extraction for the file list below to
    // be exact. The links are removed without touching their targets.
    QVERIFY(QDir(staging).removeRecursively());

    LogCapture log;
    QVERIFY(!FileManager2::unzipArchive(archive, work + QStringLiteral("/out"), false));
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    // Exactly two errors: the refusal with its reason, then the general line that other failures
    // also end with.
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.first().startsWith(
                 QStringLiteral("Refusing to extract archive \"%1\": ").arg(archive)) &&
                 errors.first().contains(reason),
             qPrintable(errors.first()));
    QCOMPARE(errors.last(), QStringLiteral("Cannot unzip flash file \"%1\"").arg(archive));

    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/out")));
    // The walk lists hidden entries as well, so files left in a hidden working folder would be
    // noticed.
    QCOMPARE(treeOf(work), QStringList{QFileInfo(archive).fileName()});
    QVERIFY(treeOf(outside).isEmpty());
    // The file that the bad names were packed from still has its content, so nothing was written
    // over it.
    QCOMPARE(readFile(path("evil")), QByteArray("evil"));
}

void TestArchive::linksInsideAreKept()
{
    QVERIFY(writeFile(path("src/img/system.img"), "system"));
    QVERIFY(QFile::link(QStringLiteral("system.img"), path("src/img/current.img")));
    QVERIFY(QFile::link(QStringLiteral("img"), path("src/images")));
    // A hard link, made with the POSIX call. makeTarGz stores it as a link through -snh, so the
    // extraction must accept that entry type too.
    QVERIFY(::link(QFile::encodeName(path("src/img/system.img")).constData(),
                   QFile::encodeName(path("src/system-copy.img")).constData()) == 0);
    QVERIFY(makeTarGz(path("src"), path("build.tar.gz")));

    QVERIFY(FileManager2::unzipArchive(path("build.tar.gz"), path("out"), false));
    // symLinkTarget gives an absolute path, and it is empty for a regular file. Equality proves
    // that the link is still a link and resolves within the new output.
    QCOMPARE(QFileInfo(path("out/img/current.img")).symLinkTarget(),
             QFileInfo(path("out/img/system.img")).absoluteFilePath());
    // Reads through two links in a row, the folder link "images" and then the file link
    // "current.img".
    QCOMPARE(readFile(path("out/images/current.img")), QByteArray("system"));
    QCOMPARE(readFile(path("out/system-copy.img")), QByteArray("system"));
}

namespace {

// A zip whose entries list cleanly but whose last entry's data is damaged:
// 7z writes the first entries and then fails.
bool makeDamagedZip(const QString &src, const QString &archive)
{
    // With -mx=0 the data is stored uncompressed, so the run of "z" bytes can be found and changed
    // in the archive as it stands.
    if (!writeFile(src + QStringLiteral("/flash.xml"), "<flashfile/>") ||
        !writeFile(src + QStringLiteral("/zz.img"), QByteArray(100000, 'z')) ||
        !sevenZip(src, {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx=0"),
                        archive, QStringLiteral("flash.xml"), QStringLiteral("zz.img")}))
        return false;
    QByteArray bytes = readFile(archive);
    // Sixty-four bytes in a row cannot match the entry name, which has two "z" only, so the hit is
    // the start of the file data.
    const qsizetype middle = bytes.indexOf(QByteArray(64, 'z'));
    if (middle < 0)
        return false;
    // Bytes 1000 to 1063 of the 100000 are changed. The headers stay intact, so the entries still
    // list, but the check sum of zz.img no longer fits.
    for (qsizetype i = 0; i < 64; ++i)
        bytes[middle + 1000 + i] = 'y';
    return writeFile(archive, bytes);
}

// Cuts the archive to two thirds of its size.
bool truncate(const QString &archive)
{
    // A zip keeps its directory of entries at the end, so the cut removes it; a gzip stream simply
    // stops early. The division rounds down: 100 bytes become 66.
    const QByteArray bytes = readFile(archive);
    return writeFile(archive, bytes.left(bytes.size() * 2 / 3));
}

bool existsOrLinks(const QString &path)
{
    // exists() follows a link and is false when the target is gone. The second test catches such a
    // dangling link left under the output name.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

void TestArchive::failedExtractionIsNeverReused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withEvents");
    QTest::newRow("damaged-entry-zip") << "damaged-zip" << false;
    QTest::newRow("damaged-entry-zip-with-events") << "damaged-zip" << true;
    QTest::newRow("truncated-zip") << "truncated-zip" << false;
    QTest::newRow("truncated-tgz") << "truncated-tgz" << true;
}

// 7z that fails half-way has written files; none of them may show up where
// a later call without force would take them as the extraction.
void TestArchive::failedExtractionIsNeverReused()
{
    QFETCH(QString, kind);
    QFETCH(bool, withEvents);
    QString archive;
    if (kind == QLatin1String("damaged-zip")) {
        archive = path("build.zip");
        QVERIFY(makeDamagedZip(path("src"), archive));
    } else {
        fillBuild(path("src"));
        QVERIFY(writeFile(path("src/noise.bin"), QByteArray(50000, 'n')));
        archive = kind == QLatin1String("truncated-zip") ? path("build.zip") : path("build.tgz");
        QVERIFY(kind == QLatin1String("truncated-zip") ? makeZip(path("src"), archive)
                                                       : makeTarGz(path("src"), archive));
        QVERIFY(truncate(archive));
    }

    // The second attempt is the real proof: had the first left anything under the output name,
    // this call without force would take it and return true.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LogCapture log;
        QVERIFY(!unzip(withEvents, archive, path("out")));
        QVERIFY(log.contains(LOGLEVEL::ERROR,
                             QStringLiteral("Cannot unzip flash file \"%1\"").arg(archive)));
        QVERIFY(!existsOrLinks(path("out")));
        // The unfinished folder must be gone as well, not just be missing under the output name.
        QVERIFY(FileManager2::extractionFolders(QDir(m_dir->path()), "out").isEmpty());
        QVERIFY(FileManager2::currentExtraction(path("out")).isNull());
    }
}

void TestArchive::failedReExtractionKeepsThePrevious()
{
    fillBuild(path("src"));
    const QString archive = path("build.zip");
    QVERIFY(makeZip(path("src"), archive));
    // Force is also accepted when there is no output yet.
    QVERIFY(FileManager2::unzipArchiveWithEvents(archive, path("out"), true));
    const QString first = FileManager2::currentExtraction(path("out"));
    QVERIFY(!first.isEmpty());

    // The 7z command "a" adds to an archive that exists, so the old file must be removed or its
    // entries would remain in the damaged one.
    QVERIFY(QFile::remove(archive));
    QVERIFY(makeDamagedZip(path("src2"), archive));
    QVERIFY(!FileManager2::unzipArchiveWithEvents(archive, path("out"), true));
    // The output name still leads to the same folder as before the failed call, with its complete
    // file list.
    QCOMPARE(FileManager2::currentExtraction(path("out")), first);
    QCOMPARE(treeOf(path("out")), QStringList({"boot.img", "flash.xml", "system.img"}));
    // One folder is left, so the failed attempt did not leave its own behind.
    QCOMPARE(FileManager2::extractionFolders(QDir(m_dir->path()), "out").size(), 1);
}

void TestArchive::reExtractionLeavesEarlierFilesAlone_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("zip") << "build.zip";
    QTest::newRow("tar.gz") << "build.tar.gz";
}

// A flash that runs from the first extraction holds its files open (and may
// open more later by the paths it resolved); a forced re-extraction of a
// changed archive must not touch any of them.
void TestArchive::reExtractionLeavesEarlierFilesAlone()
{
    QFETCH(QString, name);
    const bool zip = name.endsWith(QLatin1String(".zip"));
    const QString archive = m_dir->filePath(name);
    // Rebuilds the source and the archive from nothing, because 7z would otherwise update the
    // existing archive. Both images get the given content, which tells the two generations apart.
    auto build = [&](const QByteArray &content) {
        QDir(path("src")).removeRecursively();
        QFile::remove(archive);
        return writeFile(path("src/flash.xml"), "<flashfile/>") &&
               writeFile(path("src/system.img"), content) &&
               writeFile(path("src/boot.img"), content) &&
               (zip ? makeZip(path("src"), archive) : makeTarGz(path("src"), archive));
    };
    QVERIFY(build("first"));
    QVERIFY(FileManager2::unzipArchive(archive, path("out"), false));
    const QString first = FileManager2::currentExtraction(path("out"));
    QVERIFY(!first.isEmpty());
    // Opened through the folder of the first extraction, not through "out", since that name leads
    // to the new extraction afterwards.
    QFile held(first + QStringLiteral("/system.img"));
    QVERIFY(held.open(QIODevice::ReadOnly));

    QVERIFY(build("second"));
    QVERIFY(FileManager2::unzipArchive(archive, path("out"), true));
    const QString second = FileManager2::currentExtraction(path("out"));
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(readFile(path("out/system.img")), QByteArray("second"));
    // The open handle would show new bytes if the file were overwritten in place. It would not
    // notice a deletion, as an open file stays readable on Unix.
    QCOMPARE(held.readAll(), QByteArray("first"));
    // Opening the second image by its path covers that case: a deleted or replaced file would fail
    // here.
    QCOMPARE(readFile(first + QStringLiteral("/boot.img")), QByteArray("first"));
    QStringList both{QFileInfo(first).fileName(), QFileInfo(second).fileName()};
    both.sort();
    // extractionFolders returns bare folder names in sorted order, so the expected names are cut
    // from the paths and sorted too.
    QCOMPARE(FileManager2::extractionFolders(QDir(m_dir->path()), "out"), both);
}

// Creates a QCoreApplication, so timers and QProcess work without a display. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
