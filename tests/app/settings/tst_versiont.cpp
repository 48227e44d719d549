/*
 * Checks how Version_t orders and equates pairs of version and build text, malformed input
 * included. Qt Test runs init, the test function and cleanup for each data row, so g_debugLines
 * holds what one row's comparisons wrote. The ordering test checks those lines as well as the
 * result, because a rejected format and an ordinary "not older" both return false. Equality has
 * its own table, since it can disagree with the ordering.
 */
#include "app/settings/version_t.h"

#include <QTest>

// The comparison writes its reasoning to the debug output; the tests read it.
namespace {

// At namespace scope because qInstallMessageHandler takes a plain function pointer, which can't
// carry a test object.
QStringList g_debugLines;

void collectDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Other message types are dropped, so they can't shift the indexes the tests read.
    if (type == QtDebugMsg)
        g_debugLines << text;
}

} // namespace

class TestVersionT : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds init, cleanup and the _data functions by name; renaming one breaks the link
    // without a compile error.
    void init();
    void cleanup();
    void olderThan_data();
    void olderThan();
    void debugLinesNameBothSides();
    void sameVersion_data();
    void sameVersion();

private:
    QtMessageHandler m_previous = nullptr;
};

void TestVersionT::init()
{
    g_debugLines.clear();
    m_previous = qInstallMessageHandler(collectDebug);
}

void TestVersionT::cleanup()
{
    // Puts back the handler that init replaced, so output between rows is not swallowed.
    qInstallMessageHandler(m_previous);
}

void TestVersionT::olderThan_data()
{
    QTest::addColumn<QString>("localVersion");
    QTest::addColumn<QString>("localBuild");
    QTest::addColumn<QString>("remoteVersion");
    QTest::addColumn<QString>("remoteBuild");
    QTest::addColumn<bool>("updateAvailable");
    // The verdict line, "invalid" for the format complaint, empty for none.
    QTest::addColumn<QString>("verdict");

    QTest::newRow("newer-patch") << "5.2.3" << "7" << "5.2.4" << "1" << true
                                 << "update is available";
    // As text "5.10.0" sorts before "5.9.9"; as numbers 10 is above 9, so the result is false.
    QTest::newRow("numbers-not-texts") << "5.10.0" << "1" << "5.9.9" << "1" << false
                                       << "update is not available";
    QTest::newRow("newer-major") << "5.9.9" << "9" << "6.0.0" << "0" << true
                                 << "update is available";
    QTest::newRow("older-remote-minor") << "5.3.0" << "0" << "5.2.9" << "99" << false
                                        << "update is not available";
    // Equal versions fall through to the build, 7 < 8, and no verdict line is expected.
    QTest::newRow("equal-lower-build") << "5.2.3" << "7" << "5.2.3" << "8" << true << "";
    QTest::newRow("equal-higher-build") << "5.2.3" << "8" << "5.2.3" << "7" << false << "";
    QTest::newRow("equal-builds") << "5.2.3" << "7" << "5.2.3" << "7" << false << "";
    // The first three parts alone would give 3 < 4 and true; false shows that the extra part
    // rejects the pair.
    QTest::newRow("four-parts-local") << "5.2.3.0" << "1" << "5.2.4" << "1" << false
                                      << "invalid";
    QTest::newRow("four-parts-remote") << "5.2.3" << "1" << "5.2.3.0" << "9" << false
                                       << "invalid";
    QTest::newRow("two-parts") << "5.2" << "1" << "5.3" << "1" << false << "invalid";
    // The empty part counts as 0, so this ties with 1.0.2 and the equal builds give false.
    QTest::newRow("empty-middle-part") << "1..2" << "1" << "1.0.2" << "1" << false << "";
    QTest::newRow("empty-middle-older") << "1..2" << "1" << "1.1.2" << "1" << true
                                        << "update is available";
    QTest::newRow("letter-part") << "1.2.x" << "1" << "1.2.0" << "1" << false << "";
    QTest::newRow("letter-part-older") << "1.2.x" << "1" << "1.2.1" << "1" << true
                                       << "update is available";
    QTest::newRow("letter-build") << "1.2.3" << "abc" << "1.2.3" << "1" << true << "";
    // 4294967296 is 2^32, too big for a 32-bit int; the part is expected to rank below 5, not
    // above it.
    QTest::newRow("part-beyond-int") << "1.2.4294967296" << "1" << "1.2.5" << "1" << true
                                     << "update is available";
    QTest::newRow("leading-zero") << "1.02.3" << "5" << "1.2.3" << "5" << false << "";
}

void TestVersionT::olderThan()
{
    QFETCH(QString, localVersion);
    QFETCH(QString, localBuild);
    QFETCH(QString, remoteVersion);
    QFETCH(QString, remoteBuild);
    QFETCH(bool, updateAvailable);
    QFETCH(QString, verdict);

    const Version_t local{localVersion, localBuild};
    const Version_t remote{remoteVersion, remoteBuild};
    QCOMPARE(local < remote, updateAvailable);

    if (verdict == QLatin1String("invalid")) {
        QCOMPARE(g_debugLines, QStringList{QStringLiteral("invalid version format")});
        return;
    }
    // A failed QCOMPARE returns from the function, so the at() calls below never run on a list
    // that is too short.
    QCOMPARE(g_debugLines.size(), verdict.isEmpty() ? 2 : 3);
    QVERIFY(g_debugLines.at(0).startsWith(QLatin1String("local version ")));
    QVERIFY(g_debugLines.at(1).startsWith(QLatin1String("remote version ")));
    if (!verdict.isEmpty())
        QCOMPARE(g_debugLines.at(2), verdict);
}

void TestVersionT::debugLinesNameBothSides()
{
    const Version_t local{QStringLiteral("5.2.3"), QStringLiteral("7")};
    const Version_t remote{QStringLiteral("5.2.4"), QStringLiteral("x1")};
    // The comparison must come first, as it fills g_debugLines; the build "x1" is then reported as
    // 0.
    QVERIFY(local < remote);
    // The toolkit's stream form: the pieces quoted in a list, the build as a number.
    QCOMPARE(g_debugLines.at(0), QStringLiteral("local version  QList(\"5\", \"2\", \"3\") 7"));
    QCOMPARE(g_debugLines.at(1), QStringLiteral("remote version  QList(\"5\", \"2\", \"4\") 0"));
}

void TestVersionT::sameVersion_data()
{
    QTest::addColumn<QString>("leftVersion");
    QTest::addColumn<QString>("leftBuild");
    QTest::addColumn<QString>("rightVersion");
    QTest::addColumn<QString>("rightBuild");
    QTest::addColumn<bool>("same");
    QTest::newRow("same") << "5.2.3" << "7" << "5.2.3" << "7" << true;
    QTest::newRow("other-build") << "5.2.3" << "7" << "5.2.3" << "8" << false;
    QTest::newRow("other-version") << "5.2.3" << "7" << "5.2.4" << "7" << false;
    // Equality goes by the text, so "02" and "2" differ here.
    QTest::newRow("leading-zero") << "1.02.3" << "5" << "1.2.3" << "5" << false;
    QTest::newRow("letter-case") << "1.2.3a" << "5" << "1.2.3A" << "5" << false;
}

void TestVersionT::sameVersion()
{
    QFETCH(QString, leftVersion);
    QFETCH(QString, leftBuild);
    QFETCH(QString, rightVersion);
    QFETCH(QString, rightBuild);
    QFETCH(bool, same);
    const Version_t left{leftVersion, leftBuild};
    const Version_t right{rightVersion, rightBuild};
    QCOMPARE(left == right, same);
    QCOMPARE(right == left, same);
    // Texts that differ may still be the same numbers: neither is older.
    if (QTest::currentDataTag() == QByteArray("leading-zero")) {
        // Both directions are needed: 1.02.3 and 1.2.3 tie as numbers and both builds are 5.
        // Renaming the row would silently skip these checks.
        QVERIFY(!(left < right));
        QVERIFY(!(right < left));
    }
}

QTEST_GUILESS_MAIN(TestVersionT)
#include "tst_versiont.moc"
