/*
 * Checks the writeFile() and readFile() helpers against a real file system: rewriting one file
 * many times, and creating a file in a subdirectory that does not exist yet. Each test works in
 * its own temporary directory, removed when the test returns.
 */
#include "tests/support/testfiles.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestTestFiles : public QObject
{
    Q_OBJECT

private slots:
    void sameSizeRewritesReachQSettings();
    void newFileKeepsItsOwnTime();
};

// Rewrites follow each other far faster than file times move, so without a
// fresh time on each one QSettings would keep serving an earlier text.
void TestTestFiles::sameSizeRewritesReachQSettings()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("same-size.ini"));
    // One digit keeps the size constant while neighbouring rounds differ, also at the wrap from 9
    // to 0.
    for (int round = 0; round < 200; ++round) {
        const int digit = round % 10;
        QVERIFY(writeFile(path, "[General]\nvalue=" + QByteArray::number(digit) + '\n'));
        const QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("value")).toInt(), digit);
    }
}

void TestTestFiles::newFileKeepsItsOwnTime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sub/new.txt"));
    // A second of slack on both sides allows for coarse file times.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(writeFile(path, "text"));
    QCOMPARE(readFile(path), QByteArray("text"));
    const QDateTime written = QFileInfo(path).lastModified();
    QVERIFY(written >= before);
    QVERIFY(written <= QDateTime::currentDateTime().addSecs(1));
}

QTEST_GUILESS_MAIN(TestTestFiles)
#include "tst_testfiles.moc"
