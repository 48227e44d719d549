#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The network questions of the utility functions: the addresses a name
// resolves to, the workstation's own addresses, which hosts answer a ping and
// which server answers fastest. Meant as a base of `Utils`, so that callers
// write Utils::pingHosts(...).
//
// Pings start the system's ping program (iputils on Linux: "-c COUNT" echo
// requests, "-W SECONDS" wait per reply) once per host, side by side, and wait
// for them in a local event loop of the calling thread: events of that thread
// are processed meanwhile, and the thread needs an event dispatcher (any
// QThread, or the main thread once the application object exists). The
// processes belong to the calling thread and never outlive the call.
//
// A ping that cannot be started, that crashes or that is stopped never counts
// as an answer. Every ping is stopped once it has run for its echo requests,
// its reply wait and two seconds more, so a stuck program cannot hold the
// caller. A host text that begins with "-" is refused (it would be read as an
// option), with a WARNING.
class HostFunctions
{
public:
    HostFunctions() = delete;

    // The ping program: a path, or a plain name looked up in PATH ("ping",
    // the default). Any thread.
    static QString pingProgram();
    static void setPingProgram(const QString &program);

    // The addresses of a blocking host look-up; empty when the name does not
    // resolve.
    static QList<QHostAddress> getHostByName(const QString &name);

    // Every address of every network interface, as the toolkit lists them.
    static QList<QHostAddress> getHostAdresses();
    // The same, as texts, in the same order.
    static QStringList getHostAdressesStringList();

    // The IPv4 addresses beginning with "10." of the interfaces that are up,
    // running, valid and neither loopback nor point-to-point; no duplicates, no
    // particular order. Names every address it looks at in the toolkit's debug
    // output.
    static QStringList getLocalHostAdress();

    // The hosts whose ping ended normally with exit code 0 and printed no
    // "unreachable" reply, in the order their pings ended. At most 21 pings run
    // at once; a new one starts only when 20 or fewer run. `count` echo
    // requests each, `timeout` ms of wait per reply.
    static QStringList pingHosts(const QStringList &hosts, int count, unsigned long long timeout);

    // The element of `urls` whose host (each element read as a URL) had the
    // smallest minimum round-trip time. The pings that have not ended
    // (count + 1) s after the last one started are stopped; when no host
    // answers, the first element. A null string for an empty list.
    static QString getFastestHost_3(const QStringList &urls, int count);
    // The same without the (count + 1) s limit, the log lines and the exit
    // code test: every ping that printed its summary line competes.
    static QString getFastestHost(const QStringList &urls, int count);
    // The element whose ping first ended with exit code 0; the others are
    // stopped at once. The first element when none does.
    static QString getFastestHost_2(const QStringList &urls, int count);
};
