// The downloader library stand-in: the library backend (no library, a missing
// one, a real one loaded with dlopen), backends put in its place, and the
// bounded reading of the error record.
#include "platform/downloader/dravodownloader.h"

#include <QTest>

#include <cstring>

#include <dlfcn.h>

namespace {

const QString kLibrary = QStringLiteral(FAKE_DRAVO_LIBRARY);

// Asks the loaded library for its own object count. RTLD_NOLOAD finds the library only if it is
// already in the process, so the check never loads it itself; -1 means not loaded or no such
// symbol, which keeps that apart from a true count of 0. A found handle adds a reference, hence
// the dlclose.
int liveLibraryObjects()
{
    void *handle = ::dlopen(FAKE_DRAVO_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return -1;
    auto live = reinterpret_cast<int (*)()>(::dlsym(handle, "fakedravo_live_objects"));
    const int n = live ? live() : -1;
    ::dlclose(handle);
    return n;
}

// Makes no objects but leaves a text of its own in reason, so a test can tell which backend
// answered.
class CountingBackend final : public DravoDownloader::Backend
{
public:
    int allocs = 0;
    int deallocs = 0;
    DravoDldrApi *alloc(QString *reason) override
    {
        ++allocs;
        *reason = QStringLiteral("counting backend makes nothing");
        return nullptr;
    }
    void dealloc(DravoDldrApi *) override { ++deallocs; }
};

} // namespace

class TestDravoDownloader : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void noLibraryIsNotAvailable();
    void missingLibraryIsNotAvailable();
    void libraryIsLoaded();
    void backendCanBeReplaced();
    void errorTextIsBounded_data();
    void errorTextIsBounded();
};

// The backend and the library path outlast a single test. Qt Test runs this after each test
// function and data row, also after a failed check, so no setting leaks into the next one.
void TestDravoDownloader::cleanup()
{
    DravoDownloader::setBackend(nullptr);
    DravoDownloader::setLibraryPath(QString());
}

void TestDravoDownloader::noLibraryIsNotAvailable()
{
    DravoDownloader::setLibraryPath(QString());
    QString reason;
    QVERIFY(!DravoDownloader::alloc(&reason));
    QVERIFY2(reason.contains(QStringLiteral("not available")), qPrintable(reason));
    QVERIFY(!DravoDownloader::alloc()); // the reason is optional
}

void TestDravoDownloader::missingLibraryIsNotAvailable()
{
    DravoDownloader::setLibraryPath(QStringLiteral("/nonexistent/libdravodldrapi.so"));
    QString reason;
    QVERIFY(!DravoDownloader::alloc(&reason));
    // The reason has to name the file as well, so a wrong path can be told from no path at all.
    QVERIFY2(reason.contains(QStringLiteral("not available")) &&
                 reason.contains(QStringLiteral("libdravodldrapi.so")),
             qPrintable(reason));
}

void TestDravoDownloader::libraryIsLoaded()
{
    DravoDownloader::setLibraryPath(kLibrary);
    QCOMPARE(DravoDownloader::libraryPath(), kLibrary);
    {
        // The inner block ends the life of api before the final count; without it the object would
        // still be alive there and the count would be 1.
        DravoDownloader::ApiPtr api = DravoDownloader::alloc();
        QVERIFY(api);
        QCOMPARE(liveLibraryObjects(), 1);
        QCOMPARE(QString::fromStdString(api->getVersion()), QStringLiteral("4.2.1-library"));
        QVERIFY(api->downloadMultiTarget("a", "b", "", "", "0x1", "SN", ""));

        QStringList lines;
        // A lambda without captures converts to the plain function pointer, so the list travels
        // through the client data pointer. This library calls back inside downloadSolo on the same
        // thread, so lines is complete when the call returns.
        api->setStatusCallback(
            [](char *line, void *data) {
                static_cast<QStringList *>(data)->append(QString::fromLatin1(line));
            },
            &lines);
        QVERIFY(!api->downloadSolo("a", "b", "", "", "0x1", ""));
        QCOMPARE(lines,
                 QStringList{QStringLiteral("DRAVO-STATUS--Error Code: 7 - Library says no")});

        DravoDldrError error{};
        api->getLastError(&error);
        QCOMPARE(error.code, 7u);
        // The library fills all 128 bytes with 'E' and writes no NUL, so the expected text is
        // exactly the field's size.
        QCOMPARE(DravoDownloader::errorText(error), QString(128, QLatin1Char('E')));
    }
    // Released through the library's own function.
    QCOMPARE(liveLibraryObjects(), 0);
}

void TestDravoDownloader::backendCanBeReplaced()
{
    auto counting = std::make_shared<CountingBackend>();
    DravoDownloader::setLibraryPath(kLibrary);
    // Made before the switch on purpose: this object belongs to the library while the counting
    // backend is the current one.
    DravoDownloader::ApiPtr fromLibrary = DravoDownloader::alloc();
    QVERIFY(fromLibrary);

    DravoDownloader::setBackend(counting);
    QString reason;
    QVERIFY(!DravoDownloader::alloc(&reason));
    QCOMPARE(reason, QStringLiteral("counting backend makes nothing"));
    QCOMPARE(counting->allocs, 1);

    // An object goes back to the backend that made it.
    fromLibrary.reset();
    QCOMPARE(counting->deallocs, 0);
    QCOMPARE(liveLibraryObjects(), 0);

    DravoDownloader::setBackend(nullptr);
    // With the replacement gone, the library path set above applies again. The temporary pointer
    // releases its object at the end of the statement.
    QVERIFY(DravoDownloader::alloc());
}

void TestDravoDownloader::errorTextIsBounded_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << QByteArray("  Device not found \t") << "Device not found";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("exactly-full") << QByteArray(128, 'x') << QString(128, QLatin1Char('x'));
    // The length is given because the constructor would otherwise stop at the NUL: 5 + 1 + 6 = 12
    // bytes, of which only the first 5 are expected back.
    QTest::newRow("nul-inside") << QByteArray("first\0second", 12) << "first";
    QTest::newRow("latin1") << QByteArray("Fehler \xe4") << QString::fromUtf8("Fehler \xc3\xa4");
}

void TestDravoDownloader::errorTextIsBounded()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    // The record sits in front of bytes that must never be read as text.
    struct
    {
        DravoDldrError error;
        char after[16];
    } memory;
    // Filling with 'Z' makes an overrun visible. The "short" row writes 20 bytes and a NUL at
    // index 20, with 'Z' from index 21 on; the "exactly-full" row has no NUL, so reading beyond
    // 128 bytes would pick up 'Z' from after.
    std::memset(&memory, 'Z', sizeof(memory));
    memory.error.code = 1;
    std::memcpy(memory.error.text, field.constData(), size_t(field.size()));
    if (field.size() < 128)
        memory.error.text[field.size()] = '\0';
    QCOMPARE(DravoDownloader::errorText(memory.error), text);
}

QTEST_GUILESS_MAIN(TestDravoDownloader)
#include "tst_dravodownloader.moc"
