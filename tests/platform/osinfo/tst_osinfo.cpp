/*
 * Checks the OsInfo queries against independent sources: Qt's QSysInfo for the system's name and
 * processor, and a direct statvfs call for the disk figures. The architecture labels run from a
 * data table, one row per spelling.
 */
#include "platform/osinfo/osinfo.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/statvfs.h>

class TestOsInfo : public QObject
{
    Q_OBJECT

private slots:
    void architectureLabel_data();
    void architectureLabel();
    void productName();
    void diskFacts();
    void diskFactsOfMissingPath();
};

// Both 32-bit spellings, i386 and i686, fold into x86, an empty name becomes unknown, and arm64
// passes through unchanged.
void TestOsInfo::architectureLabel_data()
{
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("label");
    QTest::newRow("x86_64") << "x86_64" << "x64";
    QTest::newRow("i386") << "i386" << "x86";
    QTest::newRow("i686") << "i686" << "x86";
    QTest::newRow("arm64-kept") << "arm64" << "arm64";
    QTest::newRow("empty") << "" << "unknown";
    QTest::newRow("unknown") << "unknown" << "unknown";
}

void TestOsInfo::architectureLabel()
{
    QFETCH(QString, arch);
    QFETCH(QString, label);
    QCOMPARE(OsInfo::architectureLabel(arch), label);
}

void TestOsInfo::productName()
{
    const QString name = OsInfo::productName();
    QVERIFY(!name.isEmpty());
    const QString pretty = QSysInfo::prettyProductName();
    // Qt may have no usable name on some systems; there the test asks only for a non-empty text.
    if (!pretty.isEmpty() && pretty != QLatin1String("unknown"))
        QCOMPARE(name, pretty);
    QCOMPARE(OsInfo::cpuArchitecture(), QSysInfo::currentCpuArchitecture());
}

// The figures of the volume that holds the test's folder, against statvfs.
void TestOsInfo::diskFacts()
{
    QTemporaryDir dir;
    struct statvfs volume;
    QCOMPARE(::statvfs(QFile::encodeName(dir.path()).constData(), &volume), 0);
    const qint64 freeBytes = OsInfo::diskFreeBytes(dir.path());
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so f_bsize
    // would give a wrong product where the two differ.
    const qint64 expected = qint64(volume.f_bavail) * qint64(volume.f_frsize);
    // Other programs write meanwhile: allow 64 MiB of drift.
    QVERIFY2(qAbs(freeBytes - expected) < (qint64(64) << 20),
             qPrintable(QStringLiteral("%1 vs %2").arg(freeBytes).arg(expected)));
    const qint64 block = OsInfo::diskBlockSize(dir.path());
    QVERIFY(block > 0);
    QCOMPARE(block, qint64(volume.f_bsize));
}

// Failure is -1, which a full volume's 0 free bytes cannot be mistaken for; an empty path counts
// as a failure too.
void TestOsInfo::diskFactsOfMissingPath()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no/such/folder"));
    QCOMPARE(OsInfo::diskFreeBytes(missing), qint64(-1));
    QCOMPARE(OsInfo::diskBlockSize(missing), qint64(-1));
    QCOMPARE(OsInfo::diskFreeBytes(QString()), qint64(-1));
}

QTEST_GUILESS_MAIN(TestOsInfo)
#include "tst_osinfo.moc"
