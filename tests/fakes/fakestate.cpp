/*
 * Keeps the fake world as text files under one state folder and turns them back into structures.
 * Each phone and the global options are a key=value file read into a map; faults, properties and
 * pending mode changes are just keys in such a map, so changing them touches memory until
 * savePhone or saveGlobal writes the file. No timer runs: scheduleMode stores a due time and
 * settle applies the change when a phone is next read. Calls go to an append-only log instead. The
 * State methods do not take StateLock themselves, so a caller that reads, changes and saves has to
 * hold it across all three steps.
 */
#include "tests/fakes/fakestate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fakes {

namespace {

// False means the open or a read failed; after a failed read, out may hold the part that was read,
// so it must not be used. An empty file is a success.
bool readFile(const std::string& path, std::string& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// write may take only part of the data, so the loop goes on from done. A result of 0 counts as
// failure, which keeps the loop from spinning forever.
bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Empty fields are kept: two tabs in a row give an empty part between them, and an empty line
// gives one empty part. That is how an empty argument survives in the call log.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

} // namespace

std::string escape(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        // The backslash must be doubled too, or a value holding a backslash followed by n would
        // come back as a line feed.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Goes left to right in one pass, so a doubled backslash followed by n yields a backslash and an
// n, not a line feed. A lone backslash at the end is kept; before an unknown letter it is dropped.
std::string unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += text[i];
        }
    }
    return out;
}

// Adds to out without clearing it, and a later line with the same key wins. Callers that want only
// the file's content must pass an empty map.
bool readKeyValues(const std::string& path, KeyValues& out)
{
    std::string data;
    if (!readFile(path, data))
        return false;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        const std::string line = data.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' ends the key, so values may contain more of them: "prop.a=b=c" gives key
        // "prop.a" and value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        out[line.substr(0, eq)] = unescape(line.substr(eq + 1));
    }
    return true;
}

// Only values are escaped. A key must therefore hold no '=' or line feed and must not start with
// '#', or it will not read back as written.
bool writeKeyValues(const std::string& path, const KeyValues& values)
{
    std::string data;
    for (const auto& [key, value] : values)
        data += key + '=' + escape(value) + '\n';
    // The pid keeps processes that write the same file at once from sharing a temporary file.
    // Staying in the same folder keeps the rename within one file system, which it needs to be
    // atomic.
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data);
    // close comes first so that the descriptor is released even after a failed write. The rename
    // is reached only when everything was written; otherwise the old file stays as it was and the
    // temporary one is removed.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Also takes hexadecimal with a 0x prefix: "0x10" is 16, while "010" is plain 10. Trailing text
// such as "12ab" gives the fallback.
long long toInt(const std::string& text, long long fallback)
{
    if (text.empty())
        return fallback;
    char* end = nullptr;
    // strtoll reports overflow only through errno and never resets it, so an old error would
    // otherwise spoil a good number.
    errno = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return fallback;
    return value;
}

// "a:b" becomes "a%3Ab". '%' is itself encoded as %25, which keeps names unique; the bare '%' put
// before an empty, "." or ".." name cannot clash, as no two hex digits follow it. The unsigned
// char keeps isalnum and the shift valid for bytes above 127.
std::string encodeName(const std::string& serial)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : serial) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // "." and ".." are no usable file names.
    if (out.empty() || out == "." || out == "..")
        out = "%" + out;
    return out;
}

// Blocks until the lock is free. Each object opens the file anew and flock counts each open
// separately, so a second object on the same folder waits for the first even within one process;
// do not nest them when either is exclusive.
StateLock::StateLock(const std::string& stateDir, bool exclusive)
{
    const std::string path = stateDir + "/.lock";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd >= 0) {
        while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
}

StateLock::~StateLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool isAdbMode(const std::string& mode)
{
    return mode == "mos" || mode == "ros" || mode == "cos" || mode == "tos";
}

bool isFastbootMode(const std::string& mode)
{
    return mode == "dnx_os" || mode == "pos";
}

bool isKnownMode(const std::string& mode)
{
    return isAdbMode(mode) || isFastbootMode(mode) || mode == "dnx_fw" || mode == "off";
}

std::vector<Fault> faultsOf(const KeyValues& values)
{
    // Keys sort as text, with "fault.10." before "fault.2."; the map by number restores the order
    // in which faults were added.
    std::map<int, Fault> byIndex;
    for (auto it = values.lower_bound("fault."); it != values.end(); ++it) {
        const std::string& key = it->first;
        if (key.compare(0, 6, "fault.") != 0)
            break;
        // In "fault.3.match" the second dot is at position 7, giving index 3 and field "match".
        // Keys without that dot or with a bad index are skipped, and fields not listed keep the
        // defaults of Fault.
        const size_t dot = key.find('.', 6);
        if (dot == std::string::npos)
            continue;
        const long long index = toInt(key.substr(6, dot - 6), -1);
        if (index < 0)
            continue;
        Fault& f = byIndex[static_cast<int>(index)];
        f.index = static_cast<int>(index);
        const std::string field = key.substr(dot + 1);
        const std::string& v = it->second;
        if (field == "match") f.match = v;
        else if (field == "tool") f.tool = v;
        else if (field == "action") f.action = v;
        else if (field == "code") f.code = static_cast<int>(toInt(v, -1));
        else if (field == "text") f.text = v;
        else if (field == "ms") f.ms = toInt(v, 0);
        else if (field == "back_ms") f.backMs = toInt(v, -1);
        else if (field == "lines") f.lines = toInt(v, 250);
        else if (field == "stream") f.stream = v;
        else if (field == "out") f.out = v;
        else if (field == "err") f.err = v;
        else if (field == "count") f.count = toInt(v, -1);
    }
    std::vector<Fault> list;
    for (auto& [index, fault] : byIndex)
        list.push_back(fault);
    return list;
}

// Writes every field, empty ones too, so that storing over an existing index leaves nothing of the
// old fault behind.
void putFault(KeyValues& values, const Fault& f)
{
    const std::string p = "fault." + std::to_string(f.index) + ".";
    values[p + "match"] = f.match;
    values[p + "tool"] = f.tool;
    values[p + "action"] = f.action;
    values[p + "code"] = std::to_string(f.code);
    values[p + "text"] = f.text;
    values[p + "ms"] = std::to_string(f.ms);
    values[p + "back_ms"] = std::to_string(f.backMs);
    values[p + "lines"] = std::to_string(f.lines);
    values[p + "stream"] = f.stream;
    values[p + "out"] = f.out;
    values[p + "err"] = f.err;
    values[p + "count"] = std::to_string(f.count);
}

void removeFaults(KeyValues& values)
{
    auto it = values.lower_bound("fault.");
    // The sorted map keeps all "fault." keys together, so the first other key ends the work. erase
    // returns the next valid iterator.
    while (it != values.end() && it->first.compare(0, 6, "fault.") == 0)
        it = values.erase(it);
}

// One above the highest index, not the number of faults: with 0 and 2 present the result is 3, so
// no stored fault is overwritten. Without faults it is 0.
int nextFaultIndex(const KeyValues& values)
{
    int next = 0;
    for (const Fault& f : faultsOf(values))
        next = std::max(next, f.index + 1);
    return next;
}

// The fallback stands in only for a missing key; a key stored with an empty value returns empty.
std::string Phone::get(const std::string& key, const std::string& fallback) const
{
    const auto it = kv.find(key);
    return it == kv.end() ? fallback : it->second;
}

long long Phone::getInt(const std::string& key, long long fallback) const
{
    return toInt(get(key), fallback);
}

std::string Phone::tcpAddress() const
{
    const std::string transport = get("transport", "usb");
    return transport.rfind("tcp:", 0) == 0 ? transport.substr(4) : std::string();
}

// The defaults go in first and the phone's own "prop." entries last, so that they override.
// Product name and device come from "var.product", which makes them follow that one entry.
std::map<std::string, std::string> Phone::properties() const
{
    const std::string m = mode();
    std::map<std::string, std::string> props;
    props["ro.serialno"] = serial();
    props["ro.bootmode"] = m == "cos" ? "charger" : m == "ros" ? "fota" : m == "tos" ? "fastboot" : "normal";
    props["ro.manufacturing"] = m == "tos" ? "1" : "0";
    props["sys.boot_completed"] = "1";
    props["ro.product.model"] = "Fake Phone";
    props["ro.product.name"] = get("var.product", "fakephone");
    props["ro.product.device"] = get("var.product", "fakephone");
    props["ro.build.version.release"] = "10";
    for (auto it = kv.lower_bound("prop."); it != kv.end() && it->first.compare(0, 5, "prop.") == 0; ++it)
        props[it->first.substr(5)] = it->second;
    return props;
}

std::string Phone::property(const std::string& key) const
{
    const auto props = properties();
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

// A change is due at exactly pending_at, and a missing or unreadable time counts as 0, so due at
// once. The target is copied before its entry is erased, because it refers into the map.
void settle(Phone& phone, int64_t now)
{
    const auto it = phone.kv.find("pending_mode");
    if (it == phone.kv.end())
        return;
    if (now < phone.getInt("pending_at", 0))
        return;
    phone.kv["mode"] = it->second;
    phone.kv.erase(it);
    phone.kv.erase("pending_at");
}

// With now 1000 and a delay of 500, pending_at is 1500: reads up to 1499 see "off", from 1500 the
// target. A delay of 0 or less also drops an older pending change, which would otherwise override
// the new mode later.
void scheduleMode(Phone& phone, const std::string& target, long long delayMs, int64_t now)
{
    if (delayMs <= 0) {
        phone.kv["mode"] = target;
        phone.kv.erase("pending_mode");
        phone.kv.erase("pending_at");
        return;
    }
    phone.kv["mode"] = "off";
    phone.kv["pending_mode"] = target;
    phone.kv["pending_at"] = std::to_string(now + delayMs);
}

State::State(std::string dir)
    : m_dir(std::move(dir))
{
    // "/tmp/w//" becomes "/tmp/w", while "/" alone stays.
    while (m_dir.size() > 1 && m_dir.back() == '/')
        m_dir.pop_back();
    struct stat st {};
    // Decided once, here: the state folder must already exist, as only its phones subfolder is
    // created. An invalid State reads as empty and refuses to save.
    m_valid = !m_dir.empty() && ::stat(m_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (m_valid)
        ::mkdir(phonesDir().c_str(), 0755);
}

std::string State::phonePath(const std::string& serial) const
{
    return phonesDir() + '/' + encodeName(serial) + ".phone";
}

std::string State::filesDir(const std::string& serial) const
{
    return m_dir + "/files/" + encodeName(serial);
}

std::vector<Phone> State::phones(int64_t now) const
{
    std::vector<Phone> list;
    if (!m_valid)
        return list;
    std::error_code ec;
    // The error_code forms make a missing or unreadable folder end the loop instead of throwing.
    for (fs::directory_iterator it(phonesDir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        // This also hides temporary files of writeKeyValues: "x.phone.tmp.42" has the extension
        // ".42".
        if (it->path().extension() != ".phone")
            continue;
        Phone p;
        p.path = path;
        // A phone removed since the folder was listed fails to read and is left out.
        if (readKeyValues(path, p.kv)) {
            settle(p, now);
            list.push_back(std::move(p));
        }
    }
    std::sort(list.begin(), list.end(),
              [](const Phone& a, const Phone& b) { return a.serial() < b.serial(); });
    return list;
}

bool State::phone(const std::string& serial, int64_t now, Phone& out) const
{
    if (!m_valid)
        return false;
    out = Phone();
    out.path = phonePath(serial);
    if (!readKeyValues(out.path, out.kv))
        return false;
    settle(out, now);
    return true;
}

// A phone that was read goes back to its own file, a new one to the path made from its serial. A
// mode change applied by settle is stored along with it.
bool State::savePhone(const Phone& phone) const
{
    return m_valid && writeKeyValues(phone.path.empty() ? phonePath(phone.serial()) : phone.path, phone.kv);
}

bool State::removePhone(const std::string& serial) const
{
    return m_valid && ::unlink(phonePath(serial).c_str()) == 0;
}

// A missing file gives an empty map, the same as no options set.
KeyValues State::global() const
{
    KeyValues values;
    if (m_valid)
        readKeyValues(globalPath(), values);
    return values;
}

bool State::saveGlobal(const KeyValues& values) const
{
    return m_valid && writeKeyValues(globalPath(), values);
}

void State::appendCall(const std::string& tool, const std::vector<std::string>& args) const
{
    if (!m_valid)
        return;
    Call call;
    // Taken before waiting for the lock, so the wait does not shift the start time; lines in the
    // log can therefore be slightly out of time order.
    call.timeMs = nowMs();
    call.pid = ::getpid();
    call.tool = tool;
    call.args = args;
    const std::string line = encodeCall(call) + '\n';
    const int fd = ::open(callsPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // O_APPEND alone keeps short lines whole; the lock also keeps long ones whole.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Failures are not reported, so a call can go unlogged without disturbing the tool. Closing
    // the descriptor releases the lock.
    writeAll(fd, line);
    ::close(fd);
}

std::string encodeCall(const Call& call)
{
    std::string line = std::to_string(call.timeMs) + '\t' + std::to_string(call.pid) + '\t' + escape(call.tool);
    for (const std::string& arg : call.args)
        line += '\t' + escape(arg);
    return line;
}

// Needs time, pid and tool; a call without arguments has just these three. Numbers that are
// negative or unreadable refuse the line, by which time out has already been reset.
bool decodeCall(const std::string& line, Call& out)
{
    const std::vector<std::string> parts = splitTabs(line);
    if (parts.size() < 3)
        return false;
    out = Call();
    out.timeMs = toInt(parts[0], -1);
    out.pid = toInt(parts[1], -1);
    if (out.timeMs < 0 || out.pid < 0)
        return false;
    out.tool = unescape(parts[2]);
    for (size_t i = 3; i < parts.size(); ++i)
        out.args.push_back(unescape(parts[i]));
    return true;
}

// Takes no lock: a last line without its line feed is left for a later read, and lines that do not
// decode are skipped.
std::vector<Call> readCalls(const std::string& stateDir)
{
    std::vector<Call> calls;
    std::string data;
    if (!readFile(stateDir + "/calls.log", data))
        return calls;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            break; // a line still being written
        Call call;
        if (decodeCall(data.substr(start, end - start), call))
            calls.push_back(std::move(call));
        start = end + 1;
    }
    return calls;
}

} // namespace fakes
