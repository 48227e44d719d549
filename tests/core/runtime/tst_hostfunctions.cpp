/*
 * Checks the host helpers: reading ping output, pinging many hosts side by side, choosing among
 * servers, and listing local addresses. A typical slot tells the fake world how hosts answer,
 * calls a function that starts the ping program, and then looks at the returned hosts, the
 * recorded calls, the log and the time taken. The ping program is a process-wide setting, so init
 * sets it before every slot and a slot may replace it for itself. Lower time bounds show that a
 * wait took place, upper ones that it was cut short.
 */
#include "core/runtime/hostfunctions.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/pingoutput.h"
#include "tests/fakes/fakephones.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

// The ping functions run the system's ping program; here it is the fake one
// (tests/fakes), which answers as iputils does, or a small script of the test.
class TestHostFunctions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pingSummary_data();
    void pingSummary();
    void unreachableReply_data();
    void unreachableReply();

    void pingHostsJudgesEachHost();
    void pingHostsUsesLinuxOptions();
    void pingHostsInFinishingOrder();
    void pingHostsWithoutProgram();
    void pingHostsStopsStuckPings();
    void pingHostsRefusesOptionLikeHosts();
    void pingHostsLimitsParallelPings();
    void pingHostsFromAWorkerThread();
    void emptyListsAnswerNothing();

    void fastestHostByMinimumTime();
    void fastestHostDefaultsToFirst();
    void fastestHostStopsLatePings();
    void firstAnsweringHostWins();

    void localAddresses();

private:
    static QStringList messages(const QSignalSpy &spy, LOGLEVEL level);

    // Owned by the fixture: made in init and deleted in cleanup, so hosts, faults and recorded
    // calls last for one slot or one data row.
    FakePhones *m_world = nullptr;
};

void TestHostFunctions::init()
{
    m_world = new FakePhones;
    QVERIFY(m_world->isValid());
    HostFunctions::setPingProgram(FakePhones::pingPath());
    // Some slots look for TRACE and DEBUG texts, so the level has to let them through.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
}

void TestHostFunctions::cleanup()
{
    // Runs after a failed slot as well, so the slots themselves do not have to tidy up.
    delete m_world;
    m_world = nullptr;
    HostFunctions::setPingProgram(QString());
}

// Picks the texts of one level out of the captured newLog signals, in the order they were sent.
// Argument 0 of the signal is the level and argument 2 the text, so a change to its parameters has
// to be followed here.
QStringList TestHostFunctions::messages(const QSignalSpy &spy, LOGLEVEL level)
{
    QStringList texts;
    for (const QList<QVariant> &call : spy) {
        if (call.at(0).value<LOGLEVEL>() == level)
            texts << call.at(2).toString();
    }
    return texts;
}

void TestHostFunctions::pingSummary_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("found");
    QTest::addColumn<float>("minimum");
    // The minimum is the first figure after the equals sign, so 0.063/0.097/0.132/0.034 gives
    // 0.063. The time of the first reply, 0.132, must not be taken for it.
    QTest::newRow("iputils") << QStringLiteral(
        "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
        "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.132 ms\n"
        "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.063 ms\n\n"
        "--- 127.0.0.1 ping statistics ---\n"
        "2 packets transmitted, 2 received, 0% packet loss, time 1023ms\n"
        "rtt min/avg/max/mdev = 0.063/0.097/0.132/0.034 ms\n")
                             << true << 0.063f;
    // Windows line ends and figures without decimals have to be read too: 12/12.500/13/0.500 gives
    // 12.
    QTest::newRow("crlf-whole-ms") << QStringLiteral(
        "2 packets transmitted, 2 received, 0% packet loss, time 1001ms\r\n"
        "rtt min/avg/max/mdev = 12/12.500/13/0.500 ms\r\n")
                                   << true << 12.0f;
    // This form says "round-trip" instead of "rtt" and has three figures instead of four, so the
    // parser may rely neither on the leading word nor on the fourth figure.
    QTest::newRow("busybox") << QStringLiteral(
        "2 packets transmitted, 2 packets received, 0% packet loss\n"
        "round-trip min/avg/max = 7.250/7.500/7.750 ms\n")
                             << true << 7.25f;
    // Without a reply there is no min/avg/max line. The "time 1031ms" of the statistics is the
    // length of the whole run and must not be read as a round trip.
    QTest::newRow("no-answer") << QStringLiteral(
        "--- 10.0.0.8 ping statistics ---\n"
        "2 packets transmitted, 0 received, 100% packet loss, time 1031ms\n\n")
                               << false << 0.0f;
    // The Windows wording is not understood and counts as no result, although it does contain a
    // minimum.
    QTest::newRow("windows-form") << QStringLiteral(
        "    Minimum = 7ms, Maximum = 9ms, Average = 8ms\r\n") << false << 0.0f;
}

void TestHostFunctions::pingSummary()
{
    QFETCH(QString, output);
    QFETCH(bool, found);
    QFETCH(float, minimum);
    // No round trip is negative, so a value that is still -1 shows that the function leaves its
    // output alone when it finds nothing.
    float value = -1.0f;
    QCOMPARE(PingOutput::minimumRoundTrip(output, &value), found);
    if (found)
        QCOMPARE(value, minimum);
    else
        QCOMPARE(value, -1.0f);
}

void TestHostFunctions::unreachableReply_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("unreachable");
    QTest::newRow("host") << QStringLiteral(
        "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n") << true;
    // Differs from the first row in letter case and in "net" for "Host", so neither may decide the
    // match.
    QTest::newRow("net-lower") << QStringLiteral("Reply from 10.0.0.1: Destination net unreachable.\r\n")
                               << true;
    QTest::newRow("reply") << QStringLiteral(
        "64 bytes from 10.0.0.7: icmp_seq=1 ttl=64 time=0.045 ms\n") << false;
}

void TestHostFunctions::unreachableReply()
{
    QFETCH(QString, output);
    QFETCH(bool, unreachable);
    QCOMPARE(PingOutput::reportsUnreachable(output), unreachable);
}

void TestHostFunctions::pingHostsJudgesEachHost()
{
    // Six hosts with different outcomes: .7 answers, .8 is silent, .9 and .10 are reported
    // unreachable, .11 would answer but crashes, and the last one has no entry. Only .7 may come
    // back.
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.7"), QStringLiteral("answer")));
    // Without an entry an IPv4 address stays silent.
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.9"), QStringLiteral("unreachable")));
    // Ends with 0 all the same, as some pings do for such replies.
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.10"), QStringLiteral("unreachable")));
    // With the exit code forced to 0, the code alone would count this host as reachable; the
    // output has to be judged as well.
    QVERIFY(m_world->setOption(QStringLiteral("host.10.0.0.10.code"), QStringLiteral("0")));
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.11"), QStringLiteral("answer")));
    // The host is set to answer, so only the crash of the process can keep it out of the result.
    QVERIFY(m_world->addFault(QString(), FakePhones::Fault::crash(QStringLiteral("10.0.0.11"))
                                             .onTool(QStringLiteral("ping")))
            >= 0);

    const QStringList answered = HostFunctions::pingHosts(
        {QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8"), QStringLiteral("10.0.0.9"),
         QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.11"), QStringLiteral("no.such.host")},
        2, 250);
    QCOMPARE(answered, QStringList{QStringLiteral("10.0.0.7")});
    // All six pings were started, so the five hosts left out were judged by their run and not
    // sorted out beforehand.
    QCOMPARE(m_world->calls(QStringLiteral("ping")).size(), 6);
}

// The caller gives the reply wait in milliseconds, while "-W" of iputils counts in seconds, so 250
// has to arrive as 0.250. The list is compared whole, which also fixes the order, with the host
// last.
void TestHostFunctions::pingHostsUsesLinuxOptions()
{
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.7"), QStringLiteral("answer")));
    QCOMPARE(HostFunctions::pingHosts({QStringLiteral("10.0.0.7")}, 2, 250),
             QStringList{QStringLiteral("10.0.0.7")});
    const QList<FakePhones::Call> calls = m_world->calls(QStringLiteral("ping"));
    QCOMPARE(calls.size(), 1);
    // "-n 2 -w 250" of the other platform: two requests, a quarter second each.
    QCOMPARE(calls.first().args, QStringList({QStringLiteral("-c"), QStringLiteral("2"),
                                              QStringLiteral("-W"), QStringLiteral("0.250"),
                                              QStringLiteral("10.0.0.7")}));
}

void TestHostFunctions::pingHostsInFinishingOrder()
{
    const QStringList hosts = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"),
                               QStringLiteral("10.0.0.3")};
    // The delays belong to .1, .2 and .3 in turn, so the pings end in the order .2, .3, .1. The
    // answer follows that order and not the order of the request; a caller that needs the latter
    // has to sort.
    const QStringList delays = {QStringLiteral("1200"), QStringLiteral("0"), QStringLiteral("600")};
    for (int i = 0; i < hosts.size(); ++i) {
        QVERIFY(m_world->setHost(hosts.at(i), QStringLiteral("answer")));
        QVERIFY(m_world->setOption(QStringLiteral("host.%1.delay").arg(hosts.at(i)), delays.at(i)));
    }
    QCOMPARE(HostFunctions::pingHosts(hosts, 1, 250),
             QStringList({QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3"),
                          QStringLiteral("10.0.0.1")}));
}

void TestHostFunctions::pingHostsWithoutProgram()
{
    // A program that cannot start reads exit code 0; it must not make every
    // host look reachable.
    const QString missing = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("no-ping-here"));
    // Replaces the fake ping that init has set, for the rest of this slot.
    HostFunctions::setPingProgram(missing);
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(HostFunctions::pingHosts({QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8")}, 2,
                                      250),
             QStringList());
    // The failed start has to be noticed by itself, not through the time limit that ends stuck
    // pings.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    const QStringList warnings = messages(logged, LOGLEVEL::WARNING);
    // Both hosts met the same failure, yet there is one warning and not one per host.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("Cannot start the ping program ") + missing),
             qPrintable(warnings.first()));

    // Said once, not on every scan pass.
    logged.clear();
    QCOMPARE(HostFunctions::pingHosts({QStringLiteral("10.0.0.7")}, 2, 250), QStringList());
    QCOMPARE(messages(logged, LOGLEVEL::WARNING), QStringList());
}

void TestHostFunctions::pingHostsStopsStuckPings()
{
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.7"), QStringLiteral("answer")));
    // The hanging host stands first in the list, so a function that waited for one host after the
    // other, or gave up at the first failure, would lose the answer of .7.
    QVERIFY(m_world->addFault(QString(), FakePhones::Fault::hang(QStringLiteral("10.0.0.8"))
                                             .onTool(QStringLiteral("ping")))
            >= 0);
    QElapsedTimer clock;
    clock.start();
    // One request and 100 ms of reply wait: stopped after 1 s + 0.1 s + 2 s.
    QCOMPARE(HostFunctions::pingHosts({QStringLiteral("10.0.0.8"), QStringLiteral("10.0.0.7")}, 1,
                                      100),
             QStringList{QStringLiteral("10.0.0.7")});
    // The limit comes to 3.1 s, so an end before 3 s would mean that the stuck ping did not get
    // its full time. The upper bound leaves room for a busy machine.
    QVERIFY2(clock.elapsed() >= 3000 && clock.elapsed() < 10000,
             qPrintable(QString::number(clock.elapsed())));
}

// ping would read a host that begins with a dash as an option, so such a host is refused before a
// process starts: no call, one warning and an empty answer.
void TestHostFunctions::pingHostsRefusesOptionLikeHosts()
{
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    QCOMPARE(HostFunctions::pingHosts({QStringLiteral("-f")}, 2, 250), QStringList());
    QCOMPARE(m_world->calls(QStringLiteral("ping")).size(), 0);
    QCOMPARE(messages(logged, LOGLEVEL::WARNING).size(), 1);
}

void TestHostFunctions::pingHostsLimitsParallelPings()
{
    // A ping of our own that counts how many of its kind run at once.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("countingping"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n"
               "d=\"$(dirname \"$0\")\"\n"
               "exec 9>\"$d/lock\"\n"
               "flock 9\n"
               "n=$(( $(cat \"$d/running\" 2>/dev/null || echo 0) + 1 ))\n"
               "echo $n > \"$d/running\"\n"
               "m=$(cat \"$d/max\" 2>/dev/null || echo 0)\n"
               "[ $n -gt $m ] && echo $n > \"$d/max\"\n"
               "flock -u 9\n"
               "sleep 1\n"
               "flock 9\n"
               "echo $(( $(cat \"$d/running\") - 1 )) > \"$d/running\"\n"
               "flock -u 9\n"
               "echo \"64 bytes from $5: icmp_seq=1 ttl=64 time=0.045 ms\"\n");
    // Closing writes out what is still buffered; the script has to be complete before the first
    // ping starts.
    file.close();
    // A new file has no execute right, and without it the script could not be started.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    HostFunctions::setPingProgram(script);

    QStringList hosts;
    // 25 hosts are more than the 21 pings allowed at once. With 21 or fewer, the upper check below
    // would hold even without any limit.
    for (int i = 1; i <= 25; ++i)
        hosts << QStringLiteral("10.0.1.%1").arg(i);
    QStringList answered = HostFunctions::pingHosts(hosts, 1, 250);
    std::sort(answered.begin(), answered.end());
    std::sort(hosts.begin(), hosts.end());
    QCOMPARE(answered, hosts);

    QFile max(dir.filePath(QStringLiteral("max")));
    QVERIFY(max.open(QIODevice::ReadOnly));
    // The peak may not exceed 21. It is only asked to reach 10, since on a loaded machine the
    // first pings can end before the last ones have started.
    const int most = max.readAll().trimmed().toInt();
    QVERIFY2(most <= 21, qPrintable(QString::number(most)));
    // Side by side, not one after the other.
    QVERIFY2(most >= 10, qPrintable(QString::number(most)));
}

void TestHostFunctions::pingHostsFromAWorkerThread()
{
    // The Ethernet scan pings from the scan thread, which has its own events.
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.7"), QStringLiteral("answer")));
    // Written by the worker and read here only after wait() has returned, so it needs no lock.
    QStringList answered;
    // The lambda takes the place of the thread's event loop, so pingHosts has to follow its
    // processes without a loop already running around it. The caller owns the thread that create()
    // returns.
    std::unique_ptr<QThread> worker(QThread::create([&answered] {
        answered = HostFunctions::pingHosts({QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8")},
                                            2, 250);
    }));
    worker->start();
    // The bound turns a ping that never ends into a failure instead of a test that hangs.
    QVERIFY(worker->wait(30000));
    QCOMPARE(answered, QStringList{QStringLiteral("10.0.0.7")});
}

void TestHostFunctions::emptyListsAnswerNothing()
{
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    QCOMPARE(HostFunctions::pingHosts({}, 2, 250), QStringList());
    // With nothing to choose from the answer is a null text, which a caller can tell from a server
    // name.
    QVERIFY(HostFunctions::getFastestHost_3({}, 2).isNull());
    QVERIFY(HostFunctions::getFastestHost_2({}, 2).isNull());
    QVERIFY(HostFunctions::getFastestHost({}, 2).isNull());
    const QStringList debug = messages(logged, LOGLEVEL::DEBUG);
    QCOMPARE(debug.count(QStringLiteral("Utils::pingHosts(): Empty host list")), 1);
    // All three variants log under the name getFastestHost, hence one text counted three times.
    QCOMPARE(debug.count(QStringLiteral("Utils::getFastestHost(): Empty host list")), 3);
    QCOMPARE(m_world->calls(QStringLiteral("ping")).size(), 0);
}

void TestHostFunctions::fastestHostByMinimumTime()
{
    // The last argument is the round trip the fake reports: 12 against 7, so the second URL has to
    // win although it is listed later.
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.7"), QStringLiteral("answer"), 12));
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.8"), QStringLiteral("answer"), 7));
    const QStringList urls = {QStringLiteral("https://10.0.0.7/artifactory"),
                              QStringLiteral("https://10.0.0.8:8443/artifactory")};
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    // The answer is the URL as it was given, with its port and path, although only its host part
    // is pinged.
    QCOMPARE(HostFunctions::getFastestHost_3(urls, 2), urls.at(1));
    QVERIFY(messages(logged, LOGLEVEL::TRACE)
                .contains(QStringLiteral("Ping value host \"%1\": 7").arg(urls.at(1))));
    QCOMPARE(HostFunctions::getFastestHost(urls, 2), urls.at(1));

    // The host part only; no reply wait of its own.
    QStringList targets;
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("ping"))) {
        QCOMPARE(call.args.mid(0, 2), QStringList({QStringLiteral("-c"), QStringLiteral("2")}));
        // Just "-c", "2" and the host; pingHosts passes five arguments because it adds "-W" and
        // its value.
        QCOMPARE(call.args.size(), 3);
        targets << call.args.last();
    }
    // Two functions and two hosts make four calls, so each address appears twice. The pings run
    // side by side, so the recorded order can vary and is sorted away.
    targets.sort();
    QCOMPARE(targets, QStringList({QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.7"),
                                   QStringLiteral("10.0.0.8"), QStringLiteral("10.0.0.8")}));
}

void TestHostFunctions::fastestHostDefaultsToFirst()
{
    // Silent hosts, and an element that is no URL with a host: the first wins.
    const QStringList urls = {QStringLiteral("https://10.0.0.8/a"),
                              QStringLiteral("server.example"), QStringLiteral("https://10.0.0.9/b")};
    // Without a scheme, "server.example" is parsed as a path and has no host part. No element gets
    // an answer, so the result is the first URL and not a null text.
    QCOMPARE(HostFunctions::getFastestHost_3(urls, 1), urls.first());
    QCOMPARE(HostFunctions::getFastestHost_2(urls, 1), urls.first());
    // The element without a host part got an empty target.
    int emptyTargets = 0;
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("ping")))
        emptyTargets += call.args == QStringList({QStringLiteral("-c"), QStringLiteral("1"), QString()});
    // One from getFastestHost_3 and one from getFastestHost_2: an element without a host is still
    // pinged and does not end the search.
    QCOMPARE(emptyTargets, 2);
}

void TestHostFunctions::fastestHostStopsLatePings()
{
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.7"), QStringLiteral("answer"), 30));
    // The hanging host stands first and would also be the default. Getting the second URL shows
    // that stopping one ping keeps the result of the other.
    QVERIFY(m_world->addFault(QString(), FakePhones::Fault::hang(QStringLiteral("10.0.0.8"))
                                             .onTool(QStringLiteral("ping")))
            >= 0);
    const QStringList urls = {QStringLiteral("https://10.0.0.8/a"),
                              QStringLiteral("https://10.0.0.7/b")};
    QElapsedTimer clock;
    clock.start();
    // One request: whatever still runs after 2 s is stopped.
    QCOMPARE(HostFunctions::getFastestHost_3(urls, 1), urls.at(1));
    // getFastestHost_3 compares times and so waits for every ping up to the limit, even though .7
    // answered early. 1900 instead of 2000 allows for the coarseness of timers.
    QVERIFY2(clock.elapsed() >= 1900 && clock.elapsed() < 6000,
             qPrintable(QString::number(clock.elapsed())));
}

void TestHostFunctions::firstAnsweringHostWins()
{
    QVERIFY(m_world->setHost(QStringLiteral("10.0.0.7"), QStringLiteral("answer")));
    // The same setting as in fastestHostStopsLatePings, but getFastestHost_2 takes the first host
    // that answers and does not wait to compare times.
    QVERIFY(m_world->addFault(QString(), FakePhones::Fault::hang(QStringLiteral("10.0.0.8"))
                                             .onTool(QStringLiteral("ping")))
            >= 0);
    const QStringList urls = {QStringLiteral("https://10.0.0.8/a"),
                              QStringLiteral("https://10.0.0.7/b")};
    QElapsedTimer clock;
    clock.start();
    // The hanging ping is stopped as soon as the other one answered.
    QCOMPARE(HostFunctions::getFastestHost_2(urls, 1), urls.at(1));
    // Left alone it would run until its own limit of 13 s.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
}

void TestHostFunctions::localAddresses()
{
    const QStringList texts = HostFunctions::getHostAdressesStringList();
    QCOMPARE(texts.size(), HostFunctions::getHostAdresses().size());
    // The loopback address is part of the list, so the machine running the test needs its loopback
    // interface up.
    QVERIFY(texts.contains(QStringLiteral("127.0.0.1")));
    // A numeric address needs no name server, so this works without a network.
    QVERIFY(HostFunctions::getHostByName(QStringLiteral("127.0.0.1"))
                .contains(QHostAddress(QStringLiteral("127.0.0.1"))));

    // May be empty: on a machine without an address that starts with "10." the loop does nothing
    // and the last check compares 0 with 0.
    const QStringList tens = HostFunctions::getLocalHostAdress();
    for (const QString &text : tens)
        QVERIFY2(text.startsWith(QStringLiteral("10.")), qPrintable(text));
    // A set drops duplicates, so equal sizes mean that no address is listed twice.
    QCOMPARE(QSet<QString>(tens.cbegin(), tens.cend()).size(), tens.size());
}

QTEST_GUILESS_MAIN(TestHostFunctions)
#include "tst_hostfunctions.moc"
