/*
 * Tests how flash parameters turn into the text handed to a flash command. File parameters are
 * resolved against a folder, checked for existence and, when the path exceeds a process-wide
 * length limit, replaced by a shorter temporary copy; temporary-file parameters get a path that
 * depends on the runner, and string parameters pass through. The tests share one temporary
 * directory and that global limit, so those changing the limit first create a guard that puts it
 * back. Log output is captured to show whether a copy was made, skipped or failed.
 */
#include "tests/core/flashfile/flashfiletesthelpers.h"

#include "core/engine/flashrunner.h"
#include "core/flashfile/flashparameter.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Restores the path limit whatever a test set.
struct LimitGuard
{
    // Read when the guard is constructed, so the guard must be declared before setMaxPathLength is
    // called. The destructor also runs when a failing QVERIFY or QCOMPARE returns early, which
    // keeps a tiny limit from leaking into later tests.
    int saved = FlashParameterFile::maxPathLength();
    ~LimitGuard() { FlashParameterFile::setMaxPathLength(saved); }
};

} // namespace

class TestFlashParameter : public QObject
{
    Q_OBJECT

private slots:
    void filePathResolution_data();
    void filePathResolution();
    void fileErrors();
    void longPathsStayOnThisPlatform();
    void shortCopyAtTheLimit();
    void shortCopyIsMadeOnceUnderConcurrency();
    void failedCopyKeepsTheOriginalPath();
    void temporaryFileComesFromTheRunner();
    void stringIgnoresTheRunner();

private:
    // Lives as long as the test object, so files from one test are still there in the next. Each
    // test therefore uses its own file names, and absent.img and vanished.img must never be
    // created.
    QTemporaryDir m_dir;
};

void TestFlashParameter::filePathResolution_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("relative-to-folder") << "/flash"
                                        << "img/boot.bin"
                                        << "/flash/img/boot.bin";
    QTest::newRow("absolute-stays") << "/flash"
                                    << "/images/boot.bin"
                                    << "/images/boot.bin";
    QTest::newRow("empty-stays-empty") << "/flash"
                                       << ""
                                       << "";
}

void TestFlashParameter::filePathResolution()
{
    QFETCH(QString, directory);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const FlashParameterFile parameter(QStringLiteral("k"), directory, path, QStringLiteral("d"));
    QCOMPARE(parameter.getValue(), QDir::toNativeSeparators(expected));
    QCOMPARE(parameter.getValueId(), QStringLiteral("k"));
    QCOMPARE(parameter.getDescription(), QStringLiteral("d"));

    // Without a folder, the current directory is the base.
    const FlashParameterFile current(QString(), path, QString());
    QCOMPARE(current.getValue(),
             path.isEmpty() ? QString()
                            : QDir::toNativeSeparators(QDir::current().absoluteFilePath(path)));
}

void TestFlashParameter::fileErrors()
{
    const QString existing = m_dir.filePath(QStringLiteral("present.img"));
    QVERIFY(writeFile(existing, "x"));
    const QString missing = m_dir.filePath(QStringLiteral("absent.img"));
    QVERIFY(FlashParameterFile(QString(), QString(), QString()).getError().isNull());
    // An empty file parameter passes; a trace names it.
    QTest::ignoreMessage(QtDebugMsg, R"(No file specified for id "boot")");
    QVERIFY(FlashParameterFile(QStringLiteral("boot"), QString(), QString()).getError().isNull());
    QVERIFY(FlashParameterFile(QString(), existing, QString()).getError().isNull());
    // An existing directory passes too, so the check is about existence, not about being a regular
    // file.
    QVERIFY(FlashParameterFile(QString(), m_dir.path(), QString()).getError().isNull());
    QCOMPARE(FlashParameterFile(QString(), missing, QString()).getError(),
             missing + QStringLiteral(" not found"));

    // An empty path prepares to the empty text and copies nothing.
    LimitGuard guard;
    FlashParameterFile::setMaxPathLength(0);
    LogCapture log;
    FlashParameterFile empty{QString(), QString(), QString()};
    QCOMPARE(empty.prepareValue({}), QString());
    QVERIFY(log.lines().isEmpty());
}

void TestFlashParameter::longPathsStayOnThisPlatform()
{
    // Long paths are Windows' limit; here they are handed over as they are.
    QString folder = m_dir.path();
    // Each round adds 26 characters. Starting from 20, eleven rounds give 306, and the file name
    // brings the path to 315. Many short components are used because a single name that long would
    // exceed common file system limits.
    while (folder.size() < 300)
        folder += QStringLiteral("/a-rather-long-folder-name");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/boot.img");
    QVERIFY(writeFile(path, "boot"));
    QVERIFY(path.size() > 260);
    // No limit is set here, so this exercises the default one and relies on the other tests having
    // restored it.
    FlashParameterFile parameter(QString(), path, QString());
    LogCapture log;
    QCOMPARE(parameter.prepareValue({}), path);
    QVERIFY(log.lines().isEmpty());
}

void TestFlashParameter::shortCopyAtTheLimit()
{
    LimitGuard guard;
    const QString path = m_dir.filePath(QStringLiteral("image-at-limit.img"));
    QVERIFY(writeFile(path, "image bytes"));

    // Exactly at the limit: handed over unchanged.
    FlashParameterFile::setMaxPathLength(int(path.size()));
    FlashParameterFile atLimit(QString(), path, QString());
    QCOMPARE(atLimit.prepareValue({}), path);

    // One character over: copied once, to a path that holds the same bytes.
    FlashParameterFile::setMaxPathLength(int(path.size()) - 1);
    // Declared outside the block so that the path can still be checked after the parameter owning
    // the copy is destroyed.
    QString copy;
    {
        FlashParameterFile overLimit(QString(), path, QString());
        LogCapture log;
        copy = overLimit.prepareValue({});
        QVERIFY(copy != path);
        QVERIFY(!copy.isEmpty());
        QCOMPARE(readFile(copy), QByteArray("image bytes"));
        QCOMPARE(overLimit.prepareValue({}), copy);
        // One entry after two prepareValue calls shows the second reused the first copy. The list
        // is taken before the clone prepares, so the clone's own copy cannot affect the count.
        const QStringList info = log.texts(LOGLEVEL::INFO);
        QCOMPARE(info.size(), 1);
        // The arg call binds to the last literal only, so a percent sign in either path is left
        // alone. For a 40-character path the limit is 39 and the text ends in "(length < 39)".
        QCOMPARE(info.first(),
                 QLatin1Char('"') + path + QStringLiteral("\" moved to \"") + copy +
                     QStringLiteral("\" to get a shorter path (length < %1)").arg(path.size() - 1));

        // A clone starts unprepared and makes its own copy.
        const QSharedPointer<FlashParameter> clone = overLimit.clone();
        const QString cloneCopy = clone->prepareValue({});
        QVERIFY(cloneCopy != copy);
        QVERIFY(QFile::exists(cloneCopy));
        QVERIFY(QFile::exists(copy));
    }
    // The copy goes with its object; the user's file stays.
    QVERIFY(!QFile::exists(copy));
    QVERIFY(QFile::exists(path));
}

void TestFlashParameter::shortCopyIsMadeOnceUnderConcurrency()
{
    LimitGuard guard;
    const QString path = m_dir.filePath(QStringLiteral("shared.img"));
    // One mebibyte makes the copy take longer than a few bytes would, giving the threads more
    // chance to overlap.
    QVERIFY(writeFile(path, QByteArray(1 << 20, 'z')));
    FlashParameterFile::setMaxPathLength(1);
    FlashParameterFile parameter(QString(), path, QString());

    LogCapture log;
    constexpr int kFlashes = 16;
    // Sized up front so that each thread writes only its own element and needs no lock. The main
    // thread reads the results after the joins.
    std::vector<QString> results(kFlashes);
    std::vector<std::thread> threads;
    Gate start;
    for (int i = 0; i < kFlashes; ++i) {
        // The index is captured by value because the loop variable changes while threads start. No
        // check macro may stand between here and the joins: an early return would destroy joinable
        // threads and terminate the program.
        threads.emplace_back([&, i] {
            start.acquire();
            results[i] = parameter.prepareValue({});
        });
    }
    // One permit per thread lets all 16 go together once they exist.
    start.release(kFlashes);
    for (auto &thread : threads)
        thread.join();

    for (const QString &result : results)
        QCOMPARE(result, results.front());
    QVERIFY(results.front() != path);
    QCOMPARE(log.texts(LOGLEVEL::INFO).size(), 1);
}

void TestFlashParameter::failedCopyKeepsTheOriginalPath()
{
    LimitGuard guard;
    FlashParameterFile::setMaxPathLength(1);
    const QString missing = m_dir.filePath(QStringLiteral("vanished.img"));
    FlashParameterFile parameter(QString(), missing, QString());

    LogCapture log;
    // The command gets the file's own path, never an empty text.
    QCOMPARE(parameter.prepareValue({}), missing);
    // The second call must not log again: the comparison below expects exactly one warning for
    // both.
    QCOMPARE(parameter.prepareValue({}), missing);
    QCOMPARE(log.texts(LOGLEVEL::WARNING),
             QStringList{QStringLiteral("Failed to copy \"") + missing +
                         QStringLiteral("\" to a shorter path. May cause flash issues.")});
    // Nothing was made, so nothing is removed: the path stays the user's.
}

void TestFlashParameter::temporaryFileComesFromTheRunner()
{
    FlashParameterTemporaryFile parameter(QStringLiteral("k"), QStringLiteral("scratch.bin"),
                                          QStringLiteral("d"));
    // Without a runner there is nothing to tie a temporary file to, so the configured name comes
    // back unchanged.
    QCOMPARE(parameter.prepareValue({}), QStringLiteral("scratch.bin"));
    QVERIFY(parameter.getError().isNull());

    const QSharedPointer<FlashRunner> first(new FlashRunner);
    const QSharedPointer<FlashRunner> second(new FlashRunner);
    const QString one = parameter.prepareValue(first);
    const QString two = parameter.prepareValue(second);
    QVERIFY(!one.isEmpty());
    QVERIFY(!two.isEmpty());
    QVERIFY(one != two);
    QVERIFY(QFile::exists(one));
    // Asking again with the first runner gives its earlier path, even though the second runner was
    // served in between.
    QCOMPARE(parameter.prepareValue(first), one);
    // Preparing leaves the configured value alone, so a clone still carries the plain name rather
    // than a runner's path.
    QCOMPARE(parameter.clone()->getValue(), QStringLiteral("scratch.bin"));
}

void TestFlashParameter::stringIgnoresTheRunner()
{
    FlashParameterString parameter(QStringLiteral("a"), QStringLiteral("alpha"),
                                   QStringLiteral("Alpha"));
    const QSharedPointer<FlashRunner> runner(new FlashRunner);
    QCOMPARE(parameter.prepareValue(runner), QStringLiteral("alpha"));
    QCOMPARE(parameter.prepareValue({}), QStringLiteral("alpha"));
    QVERIFY(parameter.getError().isNull());
    const QSharedPointer<FlashParameter> copy = parameter.clone();
    QCOMPARE(copy->getValue(), QStringLiteral("alpha"));
    QCOMPARE(copy->getValueId(), QStringLiteral("a"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFlashParameter)
#include "tst_flashparameter.moc"
