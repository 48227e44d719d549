#include "core/runtime/singleton.h"

#include <QObject>
#include <QTest>

#include <memory>

// Stand-ins at namespace scope, so that their type names follow the rule the
// messages use ("11HashManager"). Their real namesakes live in app/, which this
// test does not link.
class HashManager final : public Singleton<HashManager>
{
};

class Artifactory final : public QObject, public Singleton<Artifactory>
{
};

namespace {

template <typename F>
QString thrownMessage(F &&f)
{
    try {
        f();
    } catch (const SingletonException &e) {
        return QString::fromLatin1(e.what());
    }
    return QStringLiteral("<nothing thrown>");
}

} // namespace

class TestSingleton : public QObject
{
    Q_OBJECT

private slots:
    void lookupWithoutInstanceThrows();
    void secondInstanceThrowsAndFirstStays();
    void instanceIsTheWholeObject();
    void exceptionKeepsItsMessage();
};

void TestSingleton::lookupWithoutInstanceThrows()
{
    const QString missing =
        QStringLiteral("Try to access to a not initialized 11HashManager singleton");
    QCOMPARE(thrownMessage([] { HashManager::instance(); }), missing);
    {
        HashManager manager;
        QCOMPARE(HashManager::instance(), &manager);
    }
    QCOMPARE(thrownMessage([] { HashManager::instance(); }), missing);
}

void TestSingleton::secondInstanceThrowsAndFirstStays()
{
    auto first = std::make_unique<HashManager>();
    QCOMPARE(thrownMessage([] { HashManager second; }),
             QStringLiteral("Double instanciation of 11HashManager singleton"));
    QCOMPARE(HashManager::instance(), first.get());

    first.reset();
    HashManager replacement;
    QCOMPARE(HashManager::instance(), &replacement);
}

// With another base first, the base part sits inside the object; instance()
// must still hand out the object itself.
void TestSingleton::instanceIsTheWholeObject()
{
    Artifactory client;
    QCOMPARE(static_cast<void *>(Artifactory::instance()), static_cast<void *>(&client));
    QCOMPARE(thrownMessage([] { Artifactory again; }),
             QStringLiteral("Double instanciation of 11Artifactory singleton"));
    QCOMPARE(Artifactory::instance(), &client);
}

void TestSingleton::exceptionKeepsItsMessage()
{
    const SingletonException original("some message");
    const SingletonException copy(original);
    QCOMPARE(QByteArray(original.what()), QByteArray("some message"));
    QCOMPARE(QByteArray(copy.what()), QByteArray("some message"));
    const std::exception &base = copy;
    QCOMPARE(QByteArray(base.what()), QByteArray("some message"));
}

QTEST_GUILESS_MAIN(TestSingleton)
#include "tst_singleton.moc"
