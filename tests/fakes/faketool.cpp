// brimwell-fake-tool: adb, fastboot, the downloader program and ping for phones
// that do not exist. The face is chosen by the name the program is called under
// (symbolic links), or by the first argument when called as brimwell-fake-tool.

#include "tests/fakes/faketool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fakes {

namespace {

// Runs as one short process for each faked command: main() turns the program name into a face,
// loads the state folder, logs the call and hands a Context to that face's run function. The other
// functions serve the faces: they write output, wait while the world lives, match faults against
// the command text and change phone modes. Phones and fault counts sit in the state folder, which
// parallel processes share. An edit must therefore take the exclusive StateLock first, reload,
// change and save, or another process's update would be lost.
void writeFd(int fd, const std::string& text, bool crlf)
{
    std::string data;
    if (crlf) {
        data.reserve(text.size() + text.size() / 16);
        for (size_t i = 0; i < text.size(); ++i) {
            // Adds '\r' only where none is there yet: "a\nb\r\n" goes out as "a\r\nb\r\n", not
            // with a doubled '\r'.
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
                data += '\r';
            data += text[i];
        }
    }
    const std::string& bytes = crlf ? data : text;
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may take only part of the bytes, so the loop goes on from done. An interrupted
        // call is repeated; after another error the rest is dropped silently.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Consumes one call of the first matching fault in values; save() stores the new
// count. Returns false when no fault matches.
bool pickFault(const Context& ctx, const KeyValues& values, const std::string& text, Fault& out)
{
    for (const Fault& f : faultsOf(values)) {
        // A count of 0 is used up and lets a later fault match; a negative count never runs out.
        if (f.count == 0 || f.action.empty())
            continue;
        if (!f.tool.empty() && f.tool != "*" && f.tool != ctx.tool)
            continue;
        if (!globMatch(f.match, text))
            continue;
        // out is a copy with its old count; lowering and storing it is left to takeFault().
        out = f;
        return true;
    }
    return false;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void Output::out(const std::string& text) const
{
    writeFd(1, text, crlf);
}

void Output::err(const std::string& text) const
{
    writeFd(2, text, crlf);
}

bool Context::option(const std::string& key) const
{
    const auto it = global.find(key);
    return it != global.end() && (it->second == "1" || it->second == "true" || it->second == "yes");
}

long long Context::optionInt(const std::string& key, long long fallback) const
{
    const auto it = global.find(key);
    return it == global.end() ? fallback : toInt(it->second, fallback);
}

void sleepMs(long long ms)
{
    if (ms <= 0)
        return;
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep() rejects a nanosecond part of a full second
    // or more.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // An interrupted nanosleep() stores the time left in ts, so the next round sleeps only for the
    // remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool worldAlive(const Context& ctx)
{
    // An orphan is given a new parent, so a changed getppid() means the starter has ended. A
    // parent of 0 turns this check off.
    if (ctx.parent != 0 && ::getppid() != ctx.parent)
        return false;
    if (!ctx.state.dir().empty()) {
        struct stat st {};
        if (::stat(ctx.state.dir().c_str(), &st) != 0)
            return false;
    }
    return true;
}

void leaveWorld()
{
    // _Exit() skips destructors and exit handlers, so leaving is immediate from any depth of
    // calls.
    std::_Exit(125);
}

void hangForever(const Context& ctx)
{
    // "Until killed" with a cap, so that a forgotten process cannot live for ever.
    const int64_t end = nowMs() + ctx.optionInt("hang_max_ms", 600000);
    while (nowMs() < end) {
        sleepMs(50);
        if (!worldAlive(ctx))
            leaveWorld();
    }
    leaveWorld();
}

void waitUntil(const Context& ctx, const std::function<bool()>& ready)
{
    const int64_t end = nowMs() + ctx.optionInt("hang_max_ms", 600000);
    // ready() is asked first, so a condition that already holds returns without a sleep or a look
    // at the world.
    while (!ready()) {
        if (nowMs() > end || !worldAlive(ctx))
            leaveWorld();
        sleepMs(20);
    }
}

std::string joinArgs(const std::vector<std::string>& args, size_t from)
{
    std::string text;
    for (size_t i = from; i < args.size(); ++i) {
        if (i > from)
            text += ' ';
        text += args[i];
    }
    return text;
}

bool globMatch(const std::string& pattern, const std::string& text)
{
    // Without flags '*' also matches spaces and '/', so "flash system *" covers "flash system
    // /tmp/a.img".
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

bool takeFault(Context& ctx, const std::string& serial, const std::string& text, Fault& out)
{
    if (!ctx.state.valid())
        return false;
    const int64_t now = nowMs();
    Phone phone;
    const bool havePhone = !serial.empty() && ctx.state.phone(serial, now, phone);
    // First look, without the lock: only a counted fault needs the exclusive lock, so other calls
    // are not held up.
    if (havePhone && pickFault(ctx, phone.kv, text, out)) {
        if (out.count < 0)
            return true;
        // Counted faults: decide again under the lock, so that two parallel calls
        // never both use the last count.
        StateLock lock(ctx.state.dir(), true);
        if (ctx.state.phone(serial, nowMs(), phone) && pickFault(ctx, phone.kv, text, out)) {
            // The second look may land on another fault, even an uncounted one, whose negative
            // count must stay as it is.
            if (out.count > 0) {
                --out.count;
                phone.set("fault." + std::to_string(out.index) + ".count", std::to_string(out.count));
                ctx.state.savePhone(phone);
            }
            return true;
        }
    }
    // Also reached when a parallel call used up the phone's last count between the two looks. The
    // phone's lock has left its scope by then, so the two locks never nest.
    if (pickFault(ctx, ctx.global, text, out)) {
        if (out.count < 0)
            return true;
        StateLock lock(ctx.state.dir(), true);
        KeyValues global = ctx.state.global();
        if (pickFault(ctx, global, text, out)) {
            if (out.count > 0) {
                --out.count;
                global["fault." + std::to_string(out.index) + ".count"] = std::to_string(out.count);
                ctx.state.saveGlobal(global);
                ctx.global = global;
            }
            return true;
        }
    }
    return false;
}

int applyCommonFault(Context& ctx, const Fault& f, bool chattyOnStdout)
{
    if (f.action == "sleep") {
        sleepMs(f.ms);
    } else if (f.action == "hang") {
        hangForever(ctx);
    } else if (f.action == "crash") {
        // A real crash, not a sanitizer report, and no core file.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGSEGV, SIG_DFL);
        // Raised with the default handler back in place, so the caller sees death by signal and
        // not an exit code.
        std::raise(SIGSEGV);
        std::_Exit(139);
    } else if (f.action == "abort") {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    } else if (f.action == "chatty") {
        std::string text;
        for (long long i = 1; i <= f.lines; ++i)
            text += "chatty line " + std::to_string(i) + " of " + std::to_string(f.lines) + '\n';
        // A fault without a stream uses the face's own default; a stream other than "out" means
        // stderr.
        const bool toStdout = f.stream.empty() ? chattyOnStdout : f.stream == "out";
        if (toStdout)
            ctx.io.out(text);
        else
            ctx.io.err(text);
    } else if (f.action == "crlf") {
        // Stays set for the rest of this process, so the command's normal output is changed too.
        ctx.io.crlf = true;
    } else if (f.action == "answer") {
        ctx.io.out(f.out);
        ctx.io.err(f.err);
        // A negative code is turned into 0, because -1 would tell the face to go on with the
        // command.
        return f.code < 0 ? 0 : f.code;
    }
    // Sleep, chatty and crlf end here too, as do the actions left to the face, which must test
    // f.action itself.
    return -1;
}

bool updatePhone(const Context& ctx, const std::string& serial, const std::function<void(Phone&)>& change)
{
    if (!ctx.state.valid())
        return false;
    StateLock lock(ctx.state.dir(), true);
    Phone phone;
    if (!ctx.state.phone(serial, nowMs(), phone))
        return false;
    change(phone);
    return ctx.state.savePhone(phone);
}

void vanishPhone(const Context& ctx, const std::string& serial, const Fault& f)
{
    // Sleeps before updatePhone() takes the lock, so other tools can still use the state
    // meanwhile.
    sleepMs(f.ms > 0 ? f.ms : 20);
    updatePhone(ctx, serial, [&](Phone& p) {
        const std::string before = p.mode();
        // A phone that is already off has no mode to return to, so it stays off even with backMs
        // set.
        if (f.backMs > 0 && before != "off")
            scheduleMode(p, before, f.backMs, nowMs());
        else
            scheduleMode(p, "off", 0, nowMs());
    });
}

void rebootPhone(const Context& ctx, const std::string& serial, const std::string& target)
{
    updatePhone(ctx, serial, [&](Phone& p) {
        // The phone's own delay wins over the world's option; with neither, the change is due at
        // once.
        scheduleMode(p, target, p.getInt("reboot_delay_ms", ctx.optionInt("reboot_delay_ms", 0)), nowMs());
    });
}

} // namespace fakes

int main(int argc, char** argv)
{
    using namespace fakes;
    Context ctx;
    ctx.argv0 = argc > 0 ? argv[0] : "brimwell-fake-tool";
    std::string name = baseName(ctx.argv0);
    int first = 1;
    if (name == "brimwell-fake-tool") {
        if (argc < 2) {
            Output().err("usage: brimwell-fake-tool adb|fastboot|dravoFlashTool|ping [ARGS...]\n");
            return 127;
        }
        name = argv[1];
        first = 2;
    }
    // "adb.exe" becomes "adb"; the size test keeps a bare ".exe" from becoming an empty name.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    ctx.tool = name;
    ctx.args.assign(argv + first, argv + argc);
    ctx.parent = ::getppid();

    const char* dir = std::getenv("BRIMWELL_FAKE_STATE");
    ctx.state = State(dir ? dir : "");
    ctx.global = ctx.state.global();
    ctx.io.crlf = ctx.option("crlf");
    // Logged before the face runs, so calls that hang, crash or name no known face are recorded as
    // well.
    ctx.state.appendCall(ctx.tool, ctx.args);

    if (name == "adb")
        return runAdb(ctx);
    if (name == "fastboot")
        return runFastboot(ctx);
    if (name == "dravoFlashTool")
        return runDownloader(ctx);
    if (name == "ping")
        return runPing(ctx);
    ctx.io.err("brimwell-fake-tool: no face named '" + name + "'\n");
    return 127;
}
