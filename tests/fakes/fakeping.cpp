// The ping face: iputils ping on Linux ("ping -c N -W SECONDS HOST"). Hosts answer
// as the global entries host.<HOST> say, or because a phone over TCP has that
// address; other IPv4 addresses stay silent and other names do not resolve.

#include "tests/fakes/faketool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>

namespace fakes {

namespace {

// The whole text must be a number: "1.5" passes, while "1.5s", "" and "-1" are refused. out is
// written even when the result is false, so callers must check the result first.
bool parseSeconds(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && out >= 0;
}

std::string ms3(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

} // namespace

// Exit status: 0 when the host replies, 1 when it stays silent or an option value is bad, 2 for an
// unknown option, extra words or a name that does not resolve. For a host that resolves, a fault
// or its code entry can replace the status.
int runPing(Context& ctx)
{
    const std::vector<std::string>& args = ctx.args;
    long long count = -1;
    double linger = 10.0;
    double interval = 1.0;
    double deadline = -1.0;
    bool quiet = false;
    std::vector<std::string> hosts;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-') {
            hosts.push_back(a);
            continue;
        }
        const char c = a[1];
        if (std::string("qn46ODvaAbBdfLrRU").find(c) != std::string::npos) {
            quiet = quiet || c == 'q';
            continue;
        }
        if (std::string("cWwistIlmMpQST").find(c) == std::string::npos) {
            ctx.io.err(std::string("ping: invalid option -- '") + c + "'\n\nUsage\n  ping [options] <destination>\n");
            return 2;
        }
        // Takes "-c3" as well as "-c 3"; the ++i consumes the next word so that it is not read as
        // a host. With no word left the value is empty, which -c, -W, -w and -i refuse.
        std::string value = a.size() > 2 ? a.substr(2) : (i + 1 < args.size() ? args[++i] : std::string());
        double seconds = 0;
        if (c == 'c') {
            count = toInt(value, -1);
            if (count <= 0) {
                ctx.io.err("ping: invalid argument: '" + value + "'\n");
                return 1;
            }
        } else if (c == 'W' || c == 'w' || c == 'i') {
            if (!parseSeconds(value, seconds)) {
                ctx.io.err("ping: invalid argument: '" + value + "'\n");
                return 1;
            }
            (c == 'W' ? linger : c == 'w' ? deadline : interval) = seconds;
        }
    }
    if (hosts.empty()) {
        ctx.io.err("ping: usage error: Destination address required\n");
        return 1;
    }
    if (hosts.size() > 1) {
        // What iputils answers when extra words are read as a route.
        ctx.io.err("ping: record route: Operation not permitted\n");
        return 2;
    }
    const std::string host = hosts.front();

    std::string kind = ctx.global.count("host." + host) ? ctx.global.at("host." + host) : std::string();
    std::string phoneSerial;
    // Runs even when a host entry has set the kind, because phoneSerial is still needed for the
    // fault lookup; the entry wins over the phone's mode.
    for (const Phone& p : ctx.state.phones(nowMs())) {
        if (p.tcpAddress() == host) {
            phoneSerial = p.serial();
            if (kind.empty())
                kind = p.mode() == "off" ? "silent" : "answer";
        }
    }
    in_addr address{};
    if (kind.empty())
        kind = ::inet_pton(AF_INET, host.c_str(), &address) == 1 ? "silent" : "unknown";
    if (kind == "unknown") {
        ctx.io.err("ping: " + host + ": Name or service not known\n");
        return 2;
    }

    Fault f;
    // The host is the command text that faults are matched against. Names that do not resolve have
    // returned already and never reach a fault.
    if (takeFault(ctx, phoneSerial, host, f)) {
        // A result of 0 or more ends the run as its exit status. A negative one lets the ping go
        // on, and then fail means silence, even for a host that would answer.
        const int rc = applyCommonFault(ctx, f, true);
        if (rc >= 0)
            return rc;
        if (f.action == "fail")
            kind = "silent";
    }

    const std::string prefix = "host." + host + '.';
    const long long code = ctx.optionInt(prefix + "code", -1);
    sleepMs(ctx.optionInt(prefix + "delay", 0));
    std::string text = "PING " + host + " (" + host + ") 56(84) bytes of data.\n";
    if (count < 0 && deadline < 0) {
        // Without -c or -w ping never ends by itself.
        ctx.io.out(text);
        hangForever(ctx);
    }
    // -c wins over -w. With -w 5 -i 2 the quotient 2.5 is cut to 2 packets, and -w 0 still sends
    // one.
    const long long sent = count > 0 ? count : std::max(1LL, static_cast<long long>(deadline / interval));
    // Three packets one second apart give 2 * 1000 + 1 = 2001 ms; a single packet gives 0.
    const std::string elapsed = "time " + std::to_string(sent > 1 ? (sent - 1) * static_cast<long long>(interval * 1000) + 1 : 0) + "ms\n";
    const std::string stats = "\n--- " + host + " ping statistics ---\n" + std::to_string(sent) + " packets transmitted, ";

    if (kind == "answer") {
        const std::string rtt = ctx.global.count(prefix + "rtt") ? ctx.global.at(prefix + "rtt") : std::string();
        const double fixed = rtt.empty() ? -1.0 : std::atof(rtt.c_str());
        for (long long i = 1; i <= sent && !quiet; ++i) {
            // 0.045 and 0.055 take turns so that the lines fit the minimum and maximum in the
            // fixed summary below.
            const double t = fixed >= 0 ? fixed : (sent == 1 ? 0.050 : (i % 2 ? 0.045 : 0.055));
            text += "64 bytes from " + host + ": icmp_seq=" + std::to_string(i) + " ttl=64 time=" + ms3(t) + " ms\n";
        }
        text += stats + std::to_string(sent) + " received, 0% packet loss, " + elapsed;
        if (fixed >= 0)
            text += "rtt min/avg/max/mdev = " + ms3(fixed) + '/' + ms3(fixed) + '/' + ms3(fixed) + "/0.000 ms\n";
        else if (sent == 1)
            text += "rtt min/avg/max/mdev = 0.050/0.050/0.050/0.000 ms\n";
        else
            text += "rtt min/avg/max/mdev = 0.045/0.050/0.055/0.004 ms\n";
        ctx.io.out(text);
        return code < 0 ? 0 : static_cast<int>(code);
    }

    // No answer: wait as ping would, but never long, so scans stay quick.
    double wait = static_cast<double>(sent - 1) * interval + linger;
    if (deadline >= 0)
        wait = std::min(wait, deadline);
    // -c 3 -W 1 would wait (3 - 1) * 1 + 1 = 3 s; the default cap cuts that to 300 ms.
    sleepMs(std::min(static_cast<long long>(wait * 1000), ctx.optionInt("ping_silent_cap_ms", 300)));
    if (kind == "unreachable") {
        for (long long i = 1; i <= sent && !quiet; ++i)
            text += "From " + host + " icmp_seq=" + std::to_string(i) + " Destination Host Unreachable\n";
        text += stats + "0 received, +" + std::to_string(sent) + " errors, 100% packet loss, " + elapsed + '\n';
    } else {
        text += stats + "0 received, 100% packet loss, " + elapsed + '\n';
    }
    ctx.io.out(text);
    return code < 0 ? 1 : static_cast<int>(code);
}

} // namespace fakes
