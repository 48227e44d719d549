// Cache clean-up: removing trees (links removed, never followed), the age
// clean-up of downloaded archives with their extracted folders, the removal of
// extracted folders, folder sizes and readable byte counts.
#include "core/runtime/filemanager2.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Sets the last-read time the way a user would, with touch.
bool touchRead(const QString &path, const QString &when)
{
    // The -a switch changes the read time alone and leaves the modified time at the moment of
    // writing. Relative dates such as "10 days ago" are parsed by touch itself, so the tests never
    // compute a date.
    QProcess touch;
    touch.start(QStringLiteral("touch"), {QStringLiteral("-a"), QStringLiteral("-d"), when, path});
    // The exit code means something only after a normal exit, so a touch that cannot start, hangs
    // for ten seconds or crashes also gives false.
    return touch.waitForFinished(10000) && touch.exitStatus() == QProcess::NormalExit &&
           touch.exitCode() == 0;
}

// The mode bits without following a link.
int modeOf(const QString &path)
{
    struct stat st;
    // lstat() describes a link itself, where stat() would describe its target. The -1 cannot equal
    // any permission value, so a missing path fails every comparison with a mode.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
    // a folder with st_mode 040750 gives 0750.
    return int(st.st_mode & 07777);
}

// Unlike modeOf(), chmod() follows links, so a link passed here would change the mode of its
// target.
bool chmodPath(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// QFileInfo::exists() follows links and is false for a dangling one, so the second test is needed
// to count it. A check of !exists() therefore proves that the link itself is gone too.
bool exists(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// A folder outside the tree that a link inside points at, with content and
// permissions that must survive whatever the clean-up does.
struct OutsideFolder
{
    QString path;
    // Lays out bait for a clean-up that follows links: old.zip and its folder old were last read
    // 30 days ago, so a three-day clean-up that got in here would delete both. The modes 0640 and
    // 0750 are set explicitly so that a permission change made through a link shows in
    // verifyKept(). Nothing else creates the folders, so writeFile() has to make missing parents.
    bool make(const QString &where)
    {
        path = where;
        return writeFile(path + QStringLiteral("/keep.txt"), "keep") &&
               writeFile(path + QStringLiteral("/old.zip"), "x") &&
               writeFile(path + QStringLiteral("/old/flash.xml"), "x") &&
               touchRead(path + QStringLiteral("/old.zip"), QStringLiteral("30 days ago")) &&
               touchRead(path + QStringLiteral("/old/flash.xml"), QStringLiteral("30 days ago")) &&
               chmodPath(path + QStringLiteral("/keep.txt"), 0640) && chmodPath(path, 0750);
    }
    // A failing check returns from this function alone: the test is marked as failed, but the
    // calling test function carries on with its next line.
    void verifyKept() const
    {
        QCOMPARE(modeOf(path), 0750);
        QCOMPARE(modeOf(path + QStringLiteral("/keep.txt")), 0640);
        QVERIFY(QFileInfo::exists(path + QStringLiteral("/old.zip")));
        QVERIFY(QFileInfo::exists(path + QStringLiteral("/old/flash.xml")));
        QFile keep(path + QStringLiteral("/keep.txt"));
        QVERIFY(keep.open(QIODevice::ReadOnly));
        QCOMPARE(keep.readAll(), QByteArray("keep"));
    }
};

} // namespace

// Runs the static clean-up and size functions of FileManager2 on small trees built from scratch.
// Qt Test calls init() and cleanup() around every test function and every data row, so no row sees
// the files of another.
class TestCacheClean : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void removeDirEmptiesAndRemoves();
    void removeDirRemovesLinksOnly();
    void removeDirOfALink();

    void ageCleanUpThreeDays_data();
    void ageCleanUpThreeDays();
    void ageCleanUpPairsByExtractionName_data();
    void ageCleanUpPairsByExtractionName();
    void ageCleanUpWalksTheTreeButNotBuilds();
    void ageCleanUpNeverEntersLinks();
    void ageCleanUpZeroDaysEmptiesTheCache();
    void ageCleanUpOfMissingCache();

    void deleteUnzippedDirectories();
    void extractionFoldersGoByAge_data();
    void extractionFoldersGoByAge();
    void walksStopAfterTheirTime();

    void sizeOfdir();
    void humanReadableSize_data();
    void humanReadableSize();

private:
    // Root of the current test's files. Deleting the QTemporaryDir also deletes the folder on disk
    // with whatever the test left in it.
    QScopedPointer<QTemporaryDir> m_dir;
    // Usable only after init() has set m_dir, so the _data functions, which run before it, must
    // not call this.
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

void TestCacheClean::init()
{
    // Replacing the old object removes the previous test's folder, and the new one starts empty
    // under a fresh name.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestCacheClean::cleanup()
{
    // The time budget is static and outlives a test. Since cleanup() also runs after a failed
    // test, the negative budget of walksStopAfterTheirTime() cannot leak into later walks and make
    // them stop at once.
    FileManager2::setWalkTimeBudgetMs(15000);
}

void TestCacheClean::removeDirEmptiesAndRemoves()
{
    // A folder that is not there counts as removed, so the call reports success.
    QVERIFY(FileManager2::removeDir(path("missing"), true));

    const QString tree = path("tree");
    QVERIFY(writeFile(tree + "/readonly.img", "x"));
    QVERIFY(writeFile(tree + "/.hidden", "x"));
    QVERIFY(writeFile(tree + "/sub/deeper/file.bin", "x"));
    QVERIFY(chmodPath(tree + "/readonly.img", 0444));
    // The target is never created, so this link dangles: checks that follow links would take it
    // for absent and leave it behind.
    QVERIFY(QFile::link(tree + "/gone", tree + "/dangling"));

    // With false the content goes and the folder stays; with true, as further down, the folder
    // goes as well.
    QVERIFY(FileManager2::removeDir(tree, false));
    QVERIFY(QFileInfo(tree).isDir());
    // Hidden is needed to see .hidden, and System to see the dangling link, which QDir otherwise
    // leaves out. Without them the list could be empty while entries remain.
    QVERIFY(QDir(tree)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty());

    QVERIFY(writeFile(tree + "/again/file", "x"));
    QVERIFY(FileManager2::removeDir(tree, true));
    QVERIFY(!exists(tree));
}

void TestCacheClean::removeDirRemovesLinksOnly()
{
    OutsideFolder outside;
    QVERIFY(outside.make(path("outside")));
    QVERIFY(writeFile(path("outside-file.txt"), "file"));
    // The mode is set on the target before the link exists and compared at the end, so a removal
    // that first changes permissions through the link would be noticed.
    QVERIFY(chmodPath(path("outside-file.txt"), 0604));
    const QString tree = path("tree");
    QVERIFY(writeFile(tree + "/own.txt", "x"));
    QVERIFY(QFile::link(outside.path, tree + "/linked-folder"));
    QVERIFY(QFile::link(path("outside-file.txt"), tree + "/linked-file"));

    QVERIFY(FileManager2::removeDir(tree, true));
    QVERIFY(!exists(tree));
    outside.verifyKept();
    QCOMPARE(modeOf(path("outside-file.txt")), 0604);
}

// The second argument decides what a link means here: with true the link itself is removed and its
// target kept, with false the target folder is emptied and the link kept.
void TestCacheClean::removeDirOfALink()
{
    OutsideFolder outside;
    QVERIFY(outside.make(path("outside")));
    QVERIFY(QFile::link(outside.path, path("cache")));

    QVERIFY(FileManager2::removeDir(path("cache"), true));
    QVERIFY(!exists(path("cache")));
    // This check must come before the second half, which empties the outside folder on purpose.
    outside.verifyKept();

    // Emptying a link empties what the caller named through it.
    QVERIFY(QFile::link(outside.path, path("cache")));
    QVERIFY(FileManager2::removeDir(path("cache"), false));
    QVERIFY(QFileInfo(path("cache")).isSymLink());
    QVERIFY(QDir(outside.path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// The archive is 10 days old in both rows and only the read time of flash.xml differs, so the rows
// show that one recent read of that file is enough to keep the whole build.
void TestCacheClean::ageCleanUpThreeDays_data()
{
    QTest::addColumn<QString>("flashFileRead");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("flash-file-read-yesterday") << "yesterday" << false;
    QTest::newRow("flash-file-read-10-days-ago") << "10 days ago" << true;
}

void TestCacheClean::ageCleanUpThreeDays()
{
    QFETCH(QString, flashFileRead);
    QFETCH(bool, deleted);
    const QString cache = path("cache");
    QVERIFY(writeFile(cache + "/build.zip", "x"));
    QVERIFY(writeFile(cache + "/build/flash.xml", "x"));
    // Freshly written and never aged, yet the build still goes in the second row, so the read time
    // of this file does not keep a build alive.
    QVERIFY(writeFile(cache + "/build/system.img", "x"));
    QVERIFY(touchRead(cache + "/build.zip", "10 days ago"));
    QVERIFY(touchRead(cache + "/build/flash.xml", flashFileRead));

    // With a limit of 3 days, "yesterday" is inside it and "10 days ago" is past it.
    QVERIFY(FileManager2::deleteUnsedCachedFiles(cache, 3));
    QCOMPARE(exists(cache + "/build.zip"), !deleted);
    QCOMPARE(exists(cache + "/build"), !deleted);
    // Emptied by the clean-up, the cache folder goes too.
    QCOMPARE(exists(cache), !deleted);
}

// The folder name is the archive name without its final ".zip". Cutting build.rel.zip at the first
// dot would give "build", and removing every ".zip" from a.zipfix.zip would give "afix"; the
// unrelated folders carry exactly those wrong names.
void TestCacheClean::ageCleanUpPairsByExtractionName_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("paired");
    QTest::addColumn<QString>("unrelated");
    QTest::newRow("two-dots") << "build.rel.zip"
                              << "build.rel"
                              << "build";
    QTest::newRow("zip-inside-name") << "a.zipfix.zip"
                                     << "a.zipfix"
                                     << "afix";
}

void TestCacheClean::ageCleanUpPairsByExtractionName()
{
    QFETCH(QString, archive);
    QFETCH(QString, paired);
    QFETCH(QString, unrelated);
    const QString cache = path("cache");
    QVERIFY(writeFile(cache + '/' + archive, "x"));
    QVERIFY(writeFile(cache + '/' + paired + "/img.bin", "x"));
    QVERIFY(writeFile(cache + '/' + unrelated + "/img.bin", "x"));
    // Neither folder holds a flash.xml and their files are new, so the age of the archive alone
    // decides here.
    QVERIFY(touchRead(cache + '/' + archive, "10 days ago"));

    QVERIFY(FileManager2::deleteUnsedCachedFiles(cache, 3));
    QVERIFY(!exists(cache + '/' + archive));
    QVERIFY(!exists(cache + '/' + paired));
    QVERIFY(QFileInfo::exists(cache + '/' + unrelated + "/img.bin"));

    // The first clean-up deleted the pair, so both are made again to check that
    // deleteUnzippedDirectories() pairs names by the same rule. The archive is aged once more to
    // show that this function keeps even an old one.
    QVERIFY(writeFile(cache + '/' + paired + "/img.bin", "x"));
    QVERIFY(writeFile(cache + '/' + archive, "x"));
    QVERIFY(touchRead(cache + '/' + archive, "10 days ago"));
    QVERIFY(FileManager2::deleteUnzippedDirectories(cache));
    QVERIFY(!exists(cache + '/' + paired));
    QVERIFY(QFileInfo::exists(cache + '/' + unrelated + "/img.bin"));
    QVERIFY(QFileInfo::exists(cache + '/' + archive));
}

void TestCacheClean::ageCleanUpWalksTheTreeButNotBuilds()
{
    const QString cache = path("cache");
    // Deeper in the tree: handled.
    QVERIFY(writeFile(cache + "/2026/week1/old.zip", "x"));
    QVERIFY(writeFile(cache + "/2026/week1/old/flash.xml", "x"));
    QVERIFY(touchRead(cache + "/2026/week1/old.zip", "20 days ago"));
    QVERIFY(touchRead(cache + "/2026/week1/old/flash.xml", "20 days ago"));
    // An old archive without a folder.
    QVERIFY(writeFile(cache + "/lonely.zip", "x"));
    QVERIFY(touchRead(cache + "/lonely.zip", "20 days ago"));
    // Inside a build that stays, nothing is looked at.
    QVERIFY(writeFile(cache + "/fresh.zip", "x"));
    QVERIFY(writeFile(cache + "/fresh/inner.zip", "x"));
    QVERIFY(touchRead(cache + "/fresh/inner.zip", "20 days ago"));
    // Never downloaded, never deleted by age.
    QVERIFY(writeFile(cache + "/notes.txt", "x"));
    QVERIFY(touchRead(cache + "/notes.txt", "20 days ago"));

    QVERIFY(FileManager2::deleteUnsedCachedFiles(cache, 3));
    // Not only the archive and its folder are gone: week1 and 2026 were left empty by that and
    // were removed as well.
    QVERIFY(!exists(cache + "/2026"));
    QVERIFY(!exists(cache + "/lonely.zip"));
    QVERIFY(QFileInfo::exists(cache + "/fresh.zip"));
    // inner.zip is 20 days old and would be deleted anywhere else in the tree; it stays because
    // fresh is the extracted folder of an archive that is kept.
    QVERIFY(QFileInfo::exists(cache + "/fresh/inner.zip"));
    // This file also keeps the cache folder from becoming empty, so the folder itself stays.
    QVERIFY(QFileInfo::exists(cache + "/notes.txt"));
}

// Checks with one outside folder behind two links that neither a walk nor a deletion passes
// through a link. Each of the clean-up calls is followed by a check that the folder is still
// whole.
void TestCacheClean::ageCleanUpNeverEntersLinks()
{
    OutsideFolder outside;
    QVERIFY(outside.make(path("outside")));
    const QString cache = path("cache");
    QVERIFY(QDir().mkpath(cache));
    // A link to a folder of the user's, and an old archive whose extracted
    // folder is such a link.
    QVERIFY(QFile::link(outside.path, cache + "/shared"));
    QVERIFY(writeFile(cache + "/build.zip", "x"));
    QVERIFY(touchRead(cache + "/build.zip", "20 days ago"));
    QVERIFY(QFile::link(outside.path, cache + "/build"));

    QVERIFY(FileManager2::deleteUnsedCachedFiles(cache, 3));
    QVERIFY(!exists(cache + "/build.zip"));
    // Being the extracted folder of an old archive, the link goes with it, while the folder behind
    // it stays.
    QVERIFY(!exists(cache + "/build"));
    QVERIFY(QFileInfo(cache + "/shared").isSymLink());
    outside.verifyKept();

    // No archive is left in the cache itself, so there is nothing to remove; entering shared would
    // find old.zip and delete the folder old beside it.
    QVERIFY(FileManager2::deleteUnzippedDirectories(cache));
    // The link is the only entry left and counts with what QFileInfo reports for it, without the
    // files in the folder behind it.
    QCOMPARE(FileManager2::getSizeOfdir(cache), quint64(QFileInfo(cache + "/shared").size()));
    outside.verifyKept();

    // Zero days removes the shared link too, which the three-day clean-up left alone.
    QVERIFY(FileManager2::deleteUnsedCachedFiles(cache, 0));
    QVERIFY(
        QDir(cache).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    outside.verifyKept();
}

// With zero days neither age nor name matters: notes.txt and .hidden belong to no archive and go
// as well. The cache folder itself stays, whereas the three-day clean-up removes it once it is
// empty.
void TestCacheClean::ageCleanUpZeroDaysEmptiesTheCache()
{
    const QString cache = path("cache");
    QVERIFY(writeFile(cache + "/build.zip", "x"));
    QVERIFY(writeFile(cache + "/build/flash.xml", "x"));
    QVERIFY(writeFile(cache + "/mine/notes.txt", "x"));
    QVERIFY(writeFile(cache + "/.hidden", "x"));

    QVERIFY(FileManager2::deleteUnsedCachedFiles(cache, 0));
    QVERIFY(QFileInfo(cache).isDir());
    QVERIFY(
        QDir(cache).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// A missing cache is a success with nothing to do, and the call must not create the folder.
void TestCacheClean::ageCleanUpOfMissingCache()
{
    QVERIFY(FileManager2::deleteUnsedCachedFiles(path("missing"), 3));
    QVERIFY(!exists(path("missing")));
}

// A folder counts as extracted only when an archive of the same name lies beside it. So other
// stays despite its flash.xml, while sub/deep is found further down the tree. Age plays no part,
// as all files here are new.
void TestCacheClean::deleteUnzippedDirectories()
{
    const QString cache = path("cache");
    QVERIFY(writeFile(cache + "/build.zip", "x"));
    QVERIFY(writeFile(cache + "/build/flash.xml", "x"));
    QVERIFY(writeFile(cache + "/other/flash.xml", "x"));
    QVERIFY(writeFile(cache + "/sub/deep.zip", "x"));
    QVERIFY(writeFile(cache + "/sub/deep/flash.xml", "x"));

    QVERIFY(FileManager2::deleteUnzippedDirectories(cache));
    QVERIFY(!exists(cache + "/build"));
    QVERIFY(!exists(cache + "/sub/deep"));
    QVERIFY(QFileInfo::exists(cache + "/build.zip"));
    QVERIFY(QFileInfo::exists(cache + "/sub/deep.zip"));
    QVERIFY(QFileInfo::exists(cache + "/other/flash.xml"));
}

// Sets the last-modified time, as an extraction made that long ago has it.
bool touchModified(const QString &path, const QString &when)
{
    // The -m switch leaves the read time alone, so it can be combined with touchRead() in either
    // order.
    QProcess touch;
    touch.start(QStringLiteral("touch"), {QStringLiteral("-m"), QStringLiteral("-d"), when, path});
    return touch.waitForFinished(10000) && touch.exitStatus() == QProcess::NormalExit &&
           touch.exitCode() == 0;
}

// A recent read of either the archive or the current extraction keeps the build; it goes only when
// both are older than the limit.
void TestCacheClean::extractionFoldersGoByAge_data()
{
    QTest::addColumn<QString>("archiveRead");
    QTest::addColumn<QString>("currentRead");
    QTest::addColumn<bool>("buildKept");
    QTest::newRow("archive-in-use") << "yesterday"
                                    << "10 days ago" << true;
    QTest::newRow("current-extraction-in-use") << "10 days ago"
                                               << "yesterday" << true;
    QTest::newRow("unused-build") << "10 days ago"
                                  << "10 days ago" << false;
}

// Re-extractions leave earlier folders beside the one the name points to;
// the clean-up removes an earlier one once it is unused for the age, and all
// of them with the archive. Folders of other names are not touched.
void TestCacheClean::extractionFoldersGoByAge()
{
    QFETCH(QString, archiveRead);
    QFETCH(QString, currentRead);
    QFETCH(bool, buildKept);
    const QString cache = path("cache");
    const QString current = cache + "/.build.extract-20261218T101010-0000000c";
    const QString oldEarlier = cache + "/.build.extract-20261201T101010-0000000a";
    const QString recentEarlier = cache + "/.build.extract-20261217T101010-0000000b";
    // Starts with the same letters as the build folders but belongs to builder.zip, so matching on
    // the bare beginning ".build" would wrongly take it.
    const QString otherName = cache + "/.builder.extract-20261201T101010-0000000d";
    QVERIFY(writeFile(cache + "/build.zip", "x"));
    for (const QString &folder : {current, oldEarlier, recentEarlier, otherName})
        QVERIFY(writeFile(folder + "/flash.json", "x"));
    // The link target is a bare file name, which resolves relative to the link's own folder, the
    // cache.
    QVERIFY(QFile::link(QFileInfo(current).fileName(), cache + "/build"));
    QVERIFY(touchRead(cache + "/build.zip", archiveRead));
    QVERIFY(touchRead(current + "/flash.json", currentRead));
    // Writing flash.json has just given the folder a new modified time. It is set back after the
    // write, so that in the unused-build row nothing about this folder looks recent.
    QVERIFY(touchModified(current, "10 days ago"));
    QVERIFY(touchRead(oldEarlier + "/flash.json", "10 days ago"));
    QVERIFY(touchModified(oldEarlier, "10 days ago"));
    // Read yesterday, so this earlier folder survives as long as the build does. In the
    // unused-build row it still goes, because the archive takes all its folders along.
    QVERIFY(touchRead(recentEarlier + "/flash.json", "yesterday"));
    QVERIFY(touchModified(recentEarlier, "10 days ago"));
    // Gives the .builder folder a new archive of its own, so it has an owner that is not due for
    // removal.
    QVERIFY(writeFile(cache + "/builder.zip", "x"));

    QVERIFY(FileManager2::deleteUnsedCachedFiles(cache, 3));
    QCOMPARE(exists(cache + "/build.zip"), buildKept);
    QCOMPARE(exists(cache + "/build"), buildKept);
    QCOMPARE(exists(current), buildKept);
    QCOMPARE(exists(recentEarlier), buildKept);
    // Unused for 10 days, this earlier folder goes in all three rows, whether or not the build is
    // kept.
    QVERIFY(!exists(oldEarlier));
    QVERIFY(QFileInfo::exists(otherName + "/flash.json"));
    // currentExtraction() gives the full path of the folder the link points to, not the relative
    // name stored in the link.
    if (buildKept)
        QCOMPARE(FileManager2::currentExtraction(cache + "/build"), current);

    // This removes extractions regardless of age: the link and every folder extractionFolders()
    // would list for "build". An archive that survived the age clean-up stays; in the unused-build
    // row they were all gone already.
    QVERIFY(FileManager2::deleteUnzippedDirectories(cache));
    QVERIFY(!exists(cache + "/build"));
    QVERIFY(FileManager2::extractionFolders(QDir(cache), "build").isEmpty());
    QCOMPARE(exists(cache + "/build.zip"), buildKept);
}

void TestCacheClean::walksStopAfterTheirTime()
{
    const QString cache = path("cache");
    QVERIFY(writeFile(cache + "/a/b/file", QByteArray(100, 'x')));
    QVERIFY(writeFile(cache + "/build.zip", "x"));
    QVERIFY(writeFile(cache + "/build/flash.xml", "x"));
    FileManager2::setWalkTimeBudgetMs(-1); // every check finds the time used up

    LogCapture log;
    // The files hold 102 bytes, so a walk that runs out of time gives 0 here and not a partial
    // sum.
    QCOMPARE(FileManager2::getSizeOfdir(cache), quint64(0));
    QCOMPARE(log.texts(LOGLEVEL::WARNING),
             QStringList({QStringLiteral("Timeout computing the size of %1 directory").arg(cache),
                          QStringLiteral("Please check if there is no invalid shortcut in the "
                                         "directory %1")
                              .arg(cache)}));
    // Drops the two warnings of the size walk, so the count below covers the deletion alone.
    log.clear();
    QVERIFY(!FileManager2::deleteUnzippedDirectories(cache));
    QCOMPARE(log.texts(LOGLEVEL::WARNING).size(), 2);
    // Messages are compared letter by letter, spelling included, so the wording has to change here
    // and in FileManager2 together.
    QCOMPARE(log.texts(LOGLEVEL::WARNING).first(),
             QStringLiteral("Timeout deletting unzipped directories in %1").arg(cache));
    // A deletion that runs out of time returns false, and with no time at all it has removed
    // nothing.
    QVERIFY(QFileInfo::exists(cache + "/build/flash.xml"));
}

void TestCacheClean::sizeOfdir()
{
    const QString tree = path("tree");
    QVERIFY(writeFile(tree + "/a.bin", QByteArray(1000, 'a')));
    QVERIFY(writeFile(tree + "/sub/b.bin", QByteArray(24, 'b')));
    QVERIFY(writeFile(tree + "/sub/deeper/c.bin", QByteArray(1, 'c')));
    // Hidden files are left out of the size: these 5000 bytes do not appear in the expected sum.
    QVERIFY(writeFile(tree + "/.hidden", QByteArray(5000, 'h')));
    QVERIFY(writeFile(path("big/huge.bin"), QByteArray(100000, 'x')));
    QVERIFY(QFile::link(path("big"), tree + "/linked"));
    const quint64 linkSize = quint64(QFileInfo(tree + "/linked").size());

    // 1000 + 24 + 1 = 1025 bytes for the visible files, plus the link's own entry. The 100000
    // bytes behind the link would show at once if it were followed.
    QCOMPARE(FileManager2::getSizeOfdir(tree), quint64(1025) + linkSize);
    QCOMPARE(FileManager2::getSizeOfdir(path("missing")), quint64(0));
}

// Units step by 1024: 1536 / 1024 gives 1.50 kB, while 1023 stays in bytes. The decimals apply to
// plain bytes too, hence "0.00 bytes". PB is the last unit, so the largest 64-bit value, about
// 2^64 / 2^50, is shown as 16384 PB.
void TestCacheClean::humanReadableSize_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("1536") << 1536ULL << 2 << "1.50 kB";
    QTest::newRow("1023") << 1023ULL << 0 << "1023 bytes";
    QTest::newRow("zero") << 0ULL << 2 << "0.00 bytes";
    QTest::newRow("one-mebibyte") << 1048576ULL << 1 << "1.0 MB";
    QTest::newRow("three-gibibytes") << 3221225472ULL << 1 << "3.0 GB";
    QTest::newRow("beyond-petabytes") << 18446744073709551615ULL << 0 << "16384 PB";
}

void TestCacheClean::humanReadableSize()
{
    QFETCH(qulonglong, bytes);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(FileManager2::convertBytesToHumanReadableSize(bytes, ushort(decimals)), text);
}

QTEST_GUILESS_MAIN(TestCacheClean)
#include "tst_cacheclean.moc"
