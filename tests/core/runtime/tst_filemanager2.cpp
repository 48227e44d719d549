/*
 * Checks how FileManager2 sorts paths into file types, and how it cuts base names and folders out
 * of them. For an existing file the suffix picks the test and, for XML, JSON and token files, the
 * content decides; for a missing path the name gives the set of types it could have. Most checks
 * are tables whose rows are written as real files into a temporary folder, classified and removed
 * again.
 */
#include "core/runtime/filemanager2.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFileManager2 : public QObject
{
    Q_OBJECT

private slots:
    void fileType_data();
    void fileType();
    void folderAndMissingPath();
    void expectedTypes_data();
    void expectedTypes();
    void filesOfAFolder();
    void baseName_data();
    void baseName();

private:
    // Shared by all tests and rows of this class, so files left in it stay visible to later ones
    // until the object is destroyed.
    QTemporaryDir m_dir;
};

void TestFileManager2::fileType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected");
    // Held as int to match the column type, so the enum needs no registration with Qt's meta-type
    // system.
    const int other = FileManager2::FILE_TYPE_OTHER;
    const int archive = FileManager2::FILE_TYPE_ARCHIVE;
    const int flash = FileManager2::FILE_TYPE_FLASH_FILE;
    const int buildInfo = FileManager2::FILE_TYPE_BUILD_INFO;

    // Archives go by name alone.
    QTest::newRow("zip-upper-case") << "build.ZIP" << QByteArray() << archive;
    QTest::newRow("tar-gz") << "build.tar.gz" << QByteArray() << archive;
    QTest::newRow("tar-gz-upper-case") << "build.TAR.GZ" << QByteArray() << archive;
    QTest::newRow("release-tar-gz") << "build.rel.tar.gz" << QByteArray() << archive;
    // Only the pair .tar.gz makes an archive; a single .gz does not.
    QTest::newRow("plain-gz") << "build.gz" << QByteArray() << other;
    QTest::newRow("tgz") << "build.tgz" << QByteArray() << archive;

    // Legacy XML flash files by their first kilobyte.
    QTest::newRow("xml-bare-root") << "a.xml" << QByteArray("<flashfile>\n</flashfile>") << flash;
    QTest::newRow("xml-declaration")
        << "b.xml"
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?>\n"
                      "  <flashfile version='1.0'><x/></flashfile>")
        << flash;
    // Differs from the next row just in "/>" against ">": the opening tag must not close itself.
    QTest::newRow("xml-version-1") << "c.xml" << QByteArray("<flashfile version=\"1\"/>") << other;
    QTest::newRow("xml-version-1-open")
        << "c2.xml" << QByteArray("<flashfile version=\"1\">") << flash;
    QTest::newRow("xml-other-root")
        << "d.xml" << QByteArray("<?xml version=\"1.0\"?><flash/>") << other;
    QTest::newRow("xml-other-attribute")
        << "e.xml" << QByteArray("<flashfile name=\"x\">") << other;
    QTest::newRow("xml-comment-first") << "f.xml" << QByteArray("<!-- c --><flashfile>") << other;
    // The three bytes of the mark stand before the root, and the test does not skip them.
    QTest::newRow("xml-byte-order-mark")
        << "g.xml" << QByteArray("\xEF\xBB\xBF<flashfile>") << other;
    // 1100 spaces push the root element past the first 1024 bytes, which are all that is looked
    // at.
    QTest::newRow("xml-root-after-1024-bytes")
        << "h.xml" << QByteArray(1100, ' ') + "<flashfile>" << other;
    QTest::newRow("xml-upper-case-suffix") << "i.XML" << QByteArray("<flashfile>") << flash;
    // A document type declaration may stand before the root, as the reader
    // loads such files; a comment after it still makes the test fail.
    QTest::newRow("xml-doctype-system")
        << "k.xml"
        << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                      "<!DOCTYPE flashfile SYSTEM \"flashfile.dtd\">\n<flashfile version=\"1\">")
        << flash;
    QTest::newRow("xml-doctype-bare")
        << "l.xml" << QByteArray("<!DOCTYPE flashfile>\n<flashfile>") << flash;
    QTest::newRow("xml-doctype-public")
        << "m.xml" << QByteArray("<!DOCTYPE flashfile PUBLIC '-//X//Flash//EN' 'f.dtd'><flashfile>")
        << flash;
    QTest::newRow("xml-doctype-internal-subset")
        << "n.xml"
        << QByteArray("<?xml version='1.0'?><!DOCTYPE flashfile [\n <!ENTITY kind \"adb\">\n]>\n"
                      "<flashfile>")
        << flash;
    QTest::newRow("xml-doctype-then-comment")
        << "o.xml" << QByteArray("<!DOCTYPE flashfile><!-- c --><flashfile>") << other;
    // The legacy fixtures the reader loads are flash files here too.
    for (const char *fixture :
         {"blankphone-utf8.xml", "fru-iso-8859-1.xml", "adb-windows-1252.xml"}) {
        // The folder comes from a macro set by the build and joined to the literal at compile
        // time. A fixture that cannot be opened fails the data function before any of the later
        // rows are added.
        QFile file(QStringLiteral(BRIMWELL_TEST_DATA "/flashfiles/xml/") + QLatin1String(fixture));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(fixture) << QString::fromLatin1(fixture) << file.readAll() << flash;
    }
    QTest::newRow("xml-empty") << "j.xml" << QByteArray() << other;

    // JSON files by their top-level keys.
    QTest::newRow("json-flash-file") << "a.json" << QByteArray("{\"flash\":{}}") << flash;
    QTest::newRow("json-build-info")
        << "b.json" << QByteArray("{\"hardwares\":{\"x\":1}}") << buildInfo;
    // One key of each kind is ambiguous and counts as neither type.
    QTest::newRow("json-both") << "c.json" << QByteArray("{\"flash\":{},\"hardwares\":{}}")
                               << other;
    // The key alone is not enough: its value has to be an object, so a text here and a list in the
    // next row are refused.
    QTest::newRow("json-flash-text") << "d.json" << QByteArray("{\"flash\":\"x\"}") << other;
    QTest::newRow("json-hardwares-list") << "e.json" << QByteArray("{\"hardwares\":[]}") << other;
    QTest::newRow("json-neither") << "f.json" << QByteArray("{\"a\":1}") << other;
    QTest::newRow("json-array") << "g.json" << QByteArray("[{\"flash\":{}}]") << other;
    QTest::newRow("json-broken") << "h.json" << QByteArray("{\"flash\":") << other;
    QTest::newRow("json-empty") << "i.json" << QByteArray() << other;

    // Token files by the id of their first data group that has one.
    auto token = [](int id) {
        // The outer token element is never closed, yet such files are recognised, so the test does
        // not need well-formed XML.
        return QByteArray("<token><datagroup name=\"x\" id=\"") + QByteArray::number(id) +
               "\"></datagroup>";
    };
    QTest::newRow("token-6") << "a.tmt" << token(6) << int(FileManager2::FILE_TYPE_TOKEN_6);
    // 15 and 24 are the ends of the accepted range; 14 and 25 just outside it give the other type.
    // An id of 6 has a type of its own.
    QTest::newRow("token-15") << "b.tmt" << token(15) << int(FileManager2::FILE_TYPE_TOKEN);
    QTest::newRow("token-24") << "c.tmt" << token(24) << int(FileManager2::FILE_TYPE_TOKEN);
    QTest::newRow("token-14") << "d.tmt" << token(14) << other;
    QTest::newRow("token-25") << "e.tmt" << token(25) << other;
    // Only the low 16 bits of the id count: 65542 = 65536 + 6, so it is treated like 6.
    QTest::newRow("token-low-16-bits")
        << "f.tmt" << token(65542) << int(FileManager2::FILE_TYPE_TOKEN_6);
    // This id does not fit into 32 bits and is refused, not cut down like the one above.
    QTest::newRow("token-too-large")
        << "g.tmt" << QByteArray("<datagroup id=\"99999999999\">") << other;
    QTest::newRow("token-no-id") << "h.tmt" << QByteArray("<datagroup name=\"x\">") << other;
    // The explicit length of 21 is needed because a plain C string would end at the NUL after
    // "ab". The valid group behind the NUL is not found.
    QTest::newRow("token-id-after-nul")
        << "i.tmt" << QByteArray("ab\0<datagroup id=\"6\">", 21) << other;

    // Without a known suffix the content is not considered, even when it would pass the JSON or
    // XML test.
    QTest::newRow("no-suffix") << "README" << QByteArray("{\"flash\":{}}") << other;
    QTest::newRow("other-suffix") << "notes.txt" << QByteArray("<flashfile>") << other;
    QTest::newRow("empty-file") << "empty.bin" << QByteArray() << other;
}

void TestFileManager2::fileType()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, expected);
    const QString path = m_dir.filePath(name);
    QVERIFY(writeFile(path, content));
    // Both calls need the file on disk: getExpectedFileTypes() narrows its answer to one type only
    // for a path that exists.
    QCOMPARE(int(FileManager2::getFileType(path)), expected);
    // For an existing path the name-only guess gives the same single value.
    QCOMPARE(int(FileManager2::getExpectedFileTypes(path)), expected);
    QFile::remove(path);
}

void TestFileManager2::folderAndMissingPath()
{
    QCOMPARE(FileManager2::getFileType(m_dir.path()), FileManager2::FILE_TYPE_DIRECTORY);
    QCOMPARE(FileManager2::getFileType(m_dir.filePath(QStringLiteral("missing.zip"))),
             FileManager2::FILE_TYPE_NONE);
    // A folder named like an archive is still a folder.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.zip")));
    QCOMPARE(FileManager2::getFileType(m_dir.filePath(QStringLiteral("folder.zip"))),
             FileManager2::FILE_TYPE_DIRECTORY);
}

// The numbers are sums of type flags, because a name alone can leave several types open: 82 = 64 +
// 16 + 2 for JSON, 66 = 64 + 2 for XML, 14 = 8 + 4 + 2 for a token file. Writing them out makes a
// changed enum value fail here. A trailing slash alone marks a folder, and a dot in a parent
// folder is not taken for a suffix.
void TestFileManager2::expectedTypes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expected");
    QTest::newRow("json") << "new.json" << 82;
    QTest::newRow("xml") << "dir/new.xml" << 66;
    QTest::newRow("tmt") << "new.TMT" << 14;
    QTest::newRow("tgz") << "new.tgz" << 34;
    QTest::newRow("zip") << "new.zip" << 32;
    QTest::newRow("tar-gz") << "new.build.tar.gz" << 32;
    QTest::newRow("gz") << "new.gz" << 2;
    QTest::newRow("trailing-slash") << "some/folder/" << 1;
    QTest::newRow("no-suffix") << "some/folder" << 2;
    QTest::newRow("dot-in-folder-only") << "some.dir/file" << 2;
}

void TestFileManager2::expectedTypes()
{
    QFETCH(QString, path);
    QFETCH(int, expected);
    // The folder absent is never created, so no path here exists and the name alone decides. The
    // path is appended as text, which keeps a trailing slash.
    QCOMPARE(
        int(FileManager2::getExpectedFileTypes(m_dir.filePath(QStringLiteral("absent/")) + path)),
        expected);
}

void TestFileManager2::filesOfAFolder()
{
    // A folder of its own, because m_dir still holds folder.zip from an earlier test and the lists
    // below must match exactly.
    QTemporaryDir folder;
    QVERIFY(writeFile(folder.filePath(QStringLiteral("a.zip")), QByteArray()));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("flash.json")), "{\"flash\":{}}"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("info.json")), "{\"hardwares\":{}}"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("notes.txt")), "x"));
    // Named like an archive but hidden, so it must not show up in the archive list.
    QVERIFY(writeFile(folder.filePath(QStringLiteral(".hidden.zip")), QByteArray()));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));

    QCOMPARE(FileManager2::getFiles(folder.path(), FileManager2::FILE_TYPE_ARCHIVE),
             QStringList{"a.zip"});
    // Wrapping the first value in FileTypes makes the | combine flags, and a file matching either
    // type is listed.
    QStringList flashOrArchive = FileManager2::getFiles(
        folder.path(), FileManager2::FileTypes(FileManager2::FILE_TYPE_ARCHIVE) |
                           FileManager2::FILE_TYPE_FLASH_FILE);
    // The order of the returned names is not part of the check, so they are sorted first.
    flashOrArchive.sort();
    QCOMPARE(flashOrArchive, (QStringList{"a.zip", "flash.json"}));
    QCOMPARE(FileManager2::getFiles(folder.path(), FileManager2::FILE_TYPE_DIRECTORY),
             QStringList{"sub"});
    QCOMPARE(FileManager2::getFiles(folder.path(), FileManager2::FILE_TYPE_TOKEN), QStringList());
}

void TestFileManager2::baseName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tar-gz") << "x/build.tar.gz"
                            << "build";
    QTest::newRow("double-suffix-zip") << "x/build.rel.zip"
                                       << "build.rel";
    // The double suffix is cut as a whole only in lower case; here just the last part goes,
    // leaving build.TAR, although getFileType() accepts the upper-case name as an archive.
    QTest::newRow("upper-case-tar-gz") << "x/build.TAR.GZ"
                                       << "build.TAR";
    QTest::newRow("no-suffix") << "/a/b/build"
                               << "build";
}

void TestFileManager2::baseName()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FileManager2::getFileBaseName(path), expected);
    // Relative paths such as x/build.rel.zip are compared as absolute ones, so both sides resolve
    // against the same working directory. The files need not exist.
    QCOMPARE(FileManager2::getFileFolder(path).absolutePath(), QFileInfo(path).absolutePath());
}

QTEST_GUILESS_MAIN(TestFileManager2)
#include "tst_filemanager2.moc"
