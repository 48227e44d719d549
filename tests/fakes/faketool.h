#pragma once

// Pieces shared by the four faces of the fake tool (adb, fastboot, the downloader
// program and ping). Plain C++17 and POSIX: the tool must start fast.

#include "tests/fakes/fakestate.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace fakes {

// Writes straight to the file descriptors (no buffering: a hang or a crash after
// a line must still show that line). With crlf set every "\n" goes out as "\r\n".
struct Output {
    bool crlf = false;
    void out(const std::string& text) const;
    void err(const std::string& text) const;
};

struct Context {
    std::string tool;  // adb, fastboot, dravoFlashTool or ping
    std::string argv0; // as called, for "Installed as"
    std::vector<std::string> args;
    State state{std::string()};
    KeyValues global;
    Output io;
    pid_t parent = 0;

    bool option(const std::string& key) const;
    long long optionInt(const std::string& key, long long fallback) const;
};

void sleepMs(long long ms);

// False once the test that made the world is gone (state folder removed, or the
// parent process ended): waits and hangs then end instead of lingering for ever.
bool worldAlive(const Context& ctx);
[[noreturn]] void hangForever(const Context& ctx);
[[noreturn]] void leaveWorld();
// Polls until ready() holds; leaves quietly when the world is gone.
void waitUntil(const Context& ctx, const std::function<bool()>& ready);

std::string joinArgs(const std::vector<std::string>& args, size_t from = 0);
bool globMatch(const std::string& pattern, const std::string& text);

// The first fault for this tool and command text: the phone's own faults first,
// then the global ones. One call of its count is used up.
bool takeFault(Context& ctx, const std::string& serial, const std::string& text, Fault& out);

// Actions every face handles the same way: hang, crash, abort, sleep, chatty, crlf,
// answer, ok. Returns -1 to go on with the command, or the exit code to end with.
// Actions fail, vanish and stuck are left to the face.
int applyCommonFault(Context& ctx, const Fault& fault, bool chattyOnStdout);

// Reloads the phone under the exclusive lock, lets change() edit it and saves it.
bool updatePhone(const Context& ctx, const std::string& serial, const std::function<void(Phone&)>& change);

// The phone disappears after fault.ms (default 20 ms) and, with back_ms, returns
// to the mode it had after that many milliseconds.
void vanishPhone(const Context& ctx, const std::string& serial, const Fault& fault);

// Mode changes caused by reboot-like commands, after the phone's reboot delay.
void rebootPhone(const Context& ctx, const std::string& serial, const std::string& target);

int runAdb(Context& ctx);
int runFastboot(Context& ctx);
int runDownloader(Context& ctx);
int runPing(Context& ctx);

} // namespace fakes
