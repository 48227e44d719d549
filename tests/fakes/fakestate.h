#pragma once

// The state of the fake phone world, shared by the fake tool (plain C++, no Qt, so
// that it starts in about a millisecond) and the Qt helper FakePhones that tests use
// to set the world up. The format is described in tests/fakes/README.md.
//
// Concurrency: many fake tool processes run at once (32 phones flash in parallel).
// Every file is replaced whole (written to a temporary name, then renamed), so a
// reader never sees half a file and needs no lock; read-modify-write sequences take
// the exclusive lock of the state folder (StateLock) for as short as they can.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakes {

using KeyValues = std::map<std::string, std::string>;

// Values may hold any byte: backslash, line feed, carriage return and tab are
// written as \\ \n \r \t so that every entry stays on one line.
std::string escape(const std::string& value);
std::string unescape(const std::string& text);

// Reads "key=value" lines; blank lines and lines starting with '#' are skipped.
// Returns false when the file cannot be read.
bool readKeyValues(const std::string& path, KeyValues& out);
// Writes atomically (temporary file in the same folder, then rename).
bool writeKeyValues(const std::string& path, const KeyValues& values);

// Milliseconds since the epoch; the clock every process of the world shares.
int64_t nowMs();

// Parses a decimal integer; returns fallback when the text is not one.
long long toInt(const std::string& text, long long fallback);

// Serial to file name: letters, digits, '.', '-' and '_' stay, every other byte
// becomes %XX, so different serials never share a file.
std::string encodeName(const std::string& serial);

// Flock on <state>/.lock, released by the destructor.
class StateLock {
public:
    StateLock(const std::string& stateDir, bool exclusive);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int m_fd = -1;
};

// Modes of a phone. "off" is a phone that shows up nowhere (rebooting, vanished,
// switched off).
bool isAdbMode(const std::string& mode);      // mos ros cos tos
bool isFastbootMode(const std::string& mode); // dnx_os pos
bool isKnownMode(const std::string& mode);    // the seven modes and off

struct Fault {
    int index = 0;
    std::string match = "*"; // glob on the command text (see README)
    std::string tool;        // adb, fastboot, dravoFlashTool, ping; empty: any
    std::string action;      // ok fail hang crash abort sleep chatty crlf answer vanish stuck
    int code = -1;           // exit code; -1: the action's usual one (fail 1, answer 0)
    std::string text;
    long long ms = 0;
    long long backMs = -1;   // vanish: the phone comes back after this many ms (> 0)
    long long lines = 250;
    std::string stream;      // chatty: out or err (empty: the tool's usual stream)
    std::string out;
    std::string err;
    long long count = -1;    // calls left that this fault hits; -1 every call
};

// Fault entries are stored as fault.<N>.<field>; these convert both ways.
std::vector<Fault> faultsOf(const KeyValues& values);
void putFault(KeyValues& values, const Fault& fault);
void removeFaults(KeyValues& values);
int nextFaultIndex(const KeyValues& values);

struct Phone {
    std::string path; // file of the phone
    KeyValues kv;

    std::string get(const std::string& key, const std::string& fallback = {}) const;
    long long getInt(const std::string& key, long long fallback) const;
    void set(const std::string& key, const std::string& value) { kv[key] = value; }

    std::string serial() const { return get("serial"); }
    std::string mode() const { return get("mode", "off"); }
    bool isTcp() const { return get("transport", "usb").rfind("tcp:", 0) == 0; }
    std::string tcpAddress() const; // the address of "tcp:ADDRESS", else empty

    // getprop answer, with the values that follow from the mode for the boot-mode
    // keys unless the phone sets them itself.
    std::string property(const std::string& key) const;
    std::map<std::string, std::string> properties() const;
};

// Applies a pending mode change that is due by now. Nothing is written: every
// reader derives the same result, and the next writer stores it.
void settle(Phone& phone, int64_t now);
// Sets the mode after a delay: off right away, the target once the delay passed.
void scheduleMode(Phone& phone, const std::string& target, long long delayMs, int64_t now);

class State {
public:
    explicit State(std::string dir);

    bool valid() const { return m_valid; }
    const std::string& dir() const { return m_dir; }
    std::string phonesDir() const { return m_dir + "/phones"; }
    std::string phonePath(const std::string& serial) const;
    std::string filesDir(const std::string& serial) const; // what was pushed to a phone
    std::string globalPath() const { return m_dir + "/global.conf"; }
    std::string callsPath() const { return m_dir + "/calls.log"; }

    // Every phone, settled at now, sorted by serial.
    std::vector<Phone> phones(int64_t now) const;
    bool phone(const std::string& serial, int64_t now, Phone& out) const;
    bool savePhone(const Phone& phone) const;
    bool removePhone(const std::string& serial) const;

    KeyValues global() const;
    bool saveGlobal(const KeyValues& values) const;

    void appendCall(const std::string& tool, const std::vector<std::string>& args) const;

private:
    std::string m_dir;
    bool m_valid = false;
};

struct Call {
    int64_t timeMs = 0;
    long long pid = 0;
    std::string tool;
    std::vector<std::string> args;
};

// One line of calls.log: time, pid, tool and every argument, separated by tabs,
// each field escaped like the values above.
std::string encodeCall(const Call& call);
bool decodeCall(const std::string& line, Call& out);
std::vector<Call> readCalls(const std::string& stateDir);

} // namespace fakes
