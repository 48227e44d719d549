// The adb face: Debian's adb 1.0.41 as the system sees it. Texts, streams and exit
// codes follow what that version prints (see tests/fakes/README.md).

#include "tests/fakes/faketool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace fakes {

namespace {

// Plays adb against simulated phones kept in a shared state store: it parses the command line,
// picks one phone, applies scripted faults, and prints text and exit codes while changing that
// phone's stored state or files. runAdb drives everything. It turns the phones into AdbEntry rows
// with adbEntries, narrows them to one with selectTarget, asks takeFault whether the command
// should misbehave, and only then calls the handler. Handlers receive a snapshot, so a change must
// go through updatePhone, rebootPhone or vanishPhone to reach the store. Device paths are mapped
// to host directories by devicePath, so push, pull and the shell file commands see the same files.
struct AdbEntry {
    std::string name;  // what adb lists and what -s selects
    std::string state; // device, offline, unauthorized, no permissions ...
    // State updates, file paths and fault lookups use this serial, while name is what the user
    // types. The two differ for TCP phones and for phones with a listed_serial, so they must not
    // be swapped.
    std::string serial; // the phone's own serial (its file)
    bool tcp = false;
    size_t index = 0;   // position in the listing, 1-based (transport id)
};

// Builds adb's view of the phones in the order given. A USB phone outside an adb mode is left out,
// while a TCP phone stays as long as adb_connected is "1".
std::vector<AdbEntry> adbEntries(const std::vector<Phone>& phones)
{
    std::vector<AdbEntry> list;
    for (const Phone& p : phones) {
        AdbEntry e;
        e.serial = p.serial();
        if (p.isTcp()) {
            // A phone over TCP stays in adb's list once connected; it shows offline
            // while it is not in Android, as after a reboot.
            if (p.get("adb_connected") != "1")
                continue;
            e.tcp = true;
            e.name = p.tcpAddress() + ":5555";
            e.state = isAdbMode(p.mode()) ? p.get("adb_state", "device") : "offline";
        } else {
            if (!isAdbMode(p.mode()))
                continue;
            e.name = p.get("listed_serial", e.serial);
            e.state = p.get("adb_state", "device");
        }
        // Skipped phones take no number: if the first of three phones is hidden, the other two get
        // 1 and 2. The number therefore depends on the whole list being passed in.
        e.index = list.size() + 1;
        list.push_back(e);
    }
    return list;
}

// Holds the global options that choose a phone. With all four left at their defaults, selectTarget
// falls back to ANDROID_SERIAL and then to the single listed device.
struct AdbOptions {
    std::string serial;
    // Kept as text and compared with the decimal form of AdbEntry::index, so "1" matches the first
    // entry but "01" matches none.
    std::string transportId;
    bool usbOnly = false;
    bool tcpOnly = false;
};

// Decides whether a listed entry can take commands. Any other state, such as offline or
// unauthorized, still shows in the listing but ends a command through stateError.
bool usable(const AdbEntry& e)
{
    return e.state == "device" || e.state == "recovery" || e.state == "sideload" || e.state == "rescue";
}

// Prints adb's complaint about an entry that is listed but cannot be used.
int stateError(const Context& ctx, const AdbEntry& e)
{
    if (e.state == "unauthorized") {
        ctx.io.err("error: device unauthorized.\n"
                   "This adb server's $ADB_VENDOR_KEYS is not set\n"
                   "Try 'adb kill-server' if that seems wrong.\n"
                   "Otherwise check for a confirmation dialog on your device.\n");
    } else if (e.state.rfind("no permissions", 0) == 0) {
        ctx.io.err("error: insufficient permissions for device: user in plugdev group; are your udev rules wrong?\n"
                   "See [http://developer.android.com/tools/device.html] for more information\n");
    } else {
        ctx.io.err("error: device " + e.state + "\n");
    }
    return 1;
}

// Picks the phone a command goes to, as adb does: -s, -t, -d, -e, ANDROID_SERIAL,
// else the only device. Returns 0, or the exit code after adb's error line.
int selectTarget(const Context& ctx, const AdbOptions& o, const std::vector<AdbEntry>& entries, AdbEntry& out,
                 bool quiet = false)
{
    // The tests run in a fixed order: serial, then transport id, then the USB and TCP filters.
    // When both -s and -t are given, the serial wins and the id is not looked at.
    std::string serial = o.serial;
    if (serial.empty() && o.transportId.empty() && !o.usbOnly && !o.tcpOnly) {
        // The environment counts only when no selecting option was given. An empty value leaves
        // serial empty and so acts as if the variable were unset.
        if (const char* env = std::getenv("ANDROID_SERIAL"))
            serial = env;
    }
    if (!serial.empty()) {
        for (const AdbEntry& e : entries) {
            if (e.name == serial) {
                // The entry is handed out even when it turns out unusable, so callers must go by
                // the return code and not by whether out was filled.
                out = e;
                return usable(e) ? 0 : (quiet ? 1 : stateError(ctx, e));
            }
        }
        if (!quiet)
            ctx.io.err("error: device '" + serial + "' not found\n");
        return 1;
    }
    if (!o.transportId.empty()) {
        for (const AdbEntry& e : entries) {
            if (std::to_string(e.index) == o.transportId) {
                out = e;
                return usable(e) ? 0 : (quiet ? 1 : stateError(ctx, e));
            }
        }
        if (!quiet)
            ctx.io.err("error: no device with transport id '" + o.transportId + "'\n");
        return 1;
    }
    std::vector<AdbEntry> candidates;
    for (const AdbEntry& e : entries) {
        // Giving both -d and -e excludes USB and TCP entries alike, which ends in the "no devices"
        // error below.
        if ((o.usbOnly && e.tcp) || (o.tcpOnly && !e.tcp))
            continue;
        candidates.push_back(e);
    }
    if (candidates.empty()) {
        if (!quiet)
            ctx.io.err("error: no devices/emulators found\n");
        return 1;
    }
    // Counted before the state is checked: one ready phone plus one unauthorized phone is already
    // "more than one", and adb does not pick the ready one.
    if (candidates.size() > 1) {
        if (!quiet)
            ctx.io.err("error: more than one device/emulator\n");
        return 1;
    }
    out = candidates.front();
    return usable(out) ? 0 : (quiet ? 1 : stateError(ctx, out));
}

// Prints the server start message once, until kill-server clears the flag. It needs the adb_banner
// option and a valid state directory to remember the flag in.
void printBanner(Context& ctx)
{
    if (!ctx.option("adb_banner") || ctx.global["adb_server_running"] == "1" || !ctx.state.valid())
        return;
    {
        StateLock lock(ctx.state.dir(), true);
        // ctx.global may be out of date, so the flag is read again under the lock. Without this,
        // two commands started together could both print the banner.
        KeyValues g = ctx.state.global();
        if (g["adb_server_running"] == "1")
            return;
        g["adb_server_running"] = "1";
        ctx.state.saveGlobal(g);
        // Keeps this process's copy in step with what was just saved.
        ctx.global = g;
    }
    ctx.io.err("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
}

// Pads with spaces up to width and never cuts: longer text comes back whole, so a long name pushes
// the state column to the right.
std::string padRight(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Prints one row per listed phone, in the short tab-separated form or the long form of "devices
// -l".
int listDevices(Context& ctx, bool longForm)
{
    const std::vector<Phone> phones = ctx.state.phones(nowMs());
    std::string text = "List of devices attached\n";
    size_t id = 0;
    for (const Phone& p : phones) {
        // Each phone goes through adbEntries alone, which keeps p at hand for the extra columns
        // and yields at most one entry. Its index would be 1 every time, so id does the counting
        // here and stays equal to the index selectTarget sees, as long as both read the same
        // phones.
        for (const AdbEntry& e : adbEntries({p})) {
            ++id;
            if (!longForm) {
                text += e.name + '\t' + e.state + '\n';
                continue;
            }
            text += padRight(e.name, 22) + ' ' + e.state;
            if (!e.tcp && !p.get("usb_location").empty())
                text += " usb:" + p.get("usb_location");
            const std::string product = p.get("var.product", "fakephone");
            text += " product:" + product + " model:Fake_Phone device:" + product
                    + " transport_id:" + std::to_string(id) + '\n';
        }
    }
    // The listing ends with an empty line, also when no phone is attached.
    text += '\n';
    ctx.io.out(text);
    return 0;
}

// Marks a TCP phone as connected, which is what makes adbEntries list it from then on.
int connect(Context& ctx, const std::vector<std::string>& args, size_t at)
{
    if (at >= args.size()) {
        ctx.io.err("adb: usage: adb connect <host>[:<port>]\n");
        return 1;
    }
    std::string host = args[at];
    std::string port = "5555";
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    const std::string name = host + ':' + port;
    for (const Phone& p : ctx.state.phones(nowMs())) {
        if (p.tcpAddress() != host)
            continue;
        if (p.get("adb_connected") == "1") {
            ctx.io.out("already connected to " + name + '\n');
            return 0;
        }
        // A new connection needs port 5555 and a phone that is in an adb mode right now; otherwise
        // the loop runs on to the refusal below.
        if (port == "5555" && isAdbMode(p.mode())) {
            updatePhone(ctx, p.serial(), [](Phone& ph) { ph.set("adb_connected", "1"); });
            ctx.io.out("connected to " + name + '\n');
            return 0;
        }
    }
    // A refused connection goes to standard output with exit code 0, so a caller has to read the
    // text to notice it.
    ctx.io.out("failed to connect to '" + name + "': Connection refused\n");
    return 0;
}

// Clears adb_connected for one host, or for every connected phone when no host is given. The loops
// walk a snapshot, so updating the store meanwhile does not disturb them.
int disconnect(Context& ctx, const std::vector<std::string>& args, size_t at)
{
    const std::vector<Phone> phones = ctx.state.phones(nowMs());
    if (at >= args.size()) {
        for (const Phone& p : phones) {
            if (p.get("adb_connected") == "1")
                updatePhone(ctx, p.serial(), [](Phone& ph) { ph.set("adb_connected", "0"); });
        }
        ctx.io.out("disconnected everything\n");
        return 0;
    }
    std::string host = args[at];
    // Only the host is compared. A port in the argument is dropped, and the messages print 5555
    // whatever was typed.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos)
        host = host.substr(0, colon);
    for (const Phone& p : phones) {
        if (p.tcpAddress() == host && p.get("adb_connected") == "1") {
            updatePhone(ctx, p.serial(), [](Phone& ph) { ph.set("adb_connected", "0"); });
            ctx.io.out("disconnected " + host + ":5555\n");
            return 0;
        }
    }
    ctx.io.err("error: no such device '" + host + ":5555'\n");
    return 1;
}

// A phone's files live in <state>/files/<serial>/; device paths never leave it.
fs::path devicePath(const Context& ctx, const std::string& serial, const std::string& path)
{
    // Dropping the root matters because joining an absolute path with / would replace the base
    // directory. Normalizing folds inner "..": "/sdcard/../../x" becomes "../x", and the loop then
    // skips the leading "..", leaving "x".
    fs::path rel = fs::path(path).relative_path().lexically_normal();
    fs::path clean;
    for (const fs::path& part : rel) {
        if (part == ".." || part == ".")
            continue;
        clean /= part;
    }
    return fs::path(ctx.state.filesDir(serial)) / clean;
}

// Maps a reboot argument to the mode handed to rebootPhone. Unknown words and the empty string, as
// from a plain "reboot", give "mos".
std::string rebootTarget(const std::string& what)
{
    if (what == "bootloader" || what == "fastboot" || what == "downloader")
        return "pos";
    if (what == "recovery" || what == "sideload" || what == "sideload-auto-reboot")
        return "ros";
    if (what == "dnx")
        return "dnx_fw";
    return "mos";
}

// Splits a line into words with simple shell quoting. Variables, pipes, ";" and "&&" have no
// special meaning, so "echo a && reboot" just prints "a && reboot".
std::vector<std::string> shellWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: setprop x "" gives three words, the last one
    // empty, where a test on word.empty() would lose it.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                word += line[++i];
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to close it. An unclosed quote also ends here, with the
    // end of the line.
    if (inWord)
        words.push_back(word);
    return words;
}

// Imitates the dumpsys battery report. Only the level varies, taken from the phone with 85 as the
// default; the other values are fixed.
std::string batteryBlock(const Phone& p)
{
    const long long level = p.getInt("battery", 85);
    return "Current Battery Service state:\n"
           "  AC powered: false\n"
           "  USB powered: true\n"
           "  Wireless powered: false\n"
           "  Max charging current: 500000\n"
           "  Max charging voltage: 5000000\n"
           "  Charge counter: 2795000\n"
           "  status: 2\n"
           "  health: 2\n"
           "  present: true\n"
           "  level: " + std::to_string(level) + "\n"
           "  scale: 100\n"
           "  voltage: 4173\n"
           "  temperature: 250\n"
           "  technology: Li-ion\n";
}

// Runs one command line on the phone and returns its exit code as adb's own. Commands that change
// the phone go through the store, and the file commands work on the host directory behind
// devicePath.
int runShell(Context& ctx, const AdbEntry& target, const std::vector<std::string>& args, size_t at)
{
    // adb joins the words it is given and the phone's shell splits them again, so
    // "shell getprop ro.bootmode" and "shell" "getprop ro.bootmode" are the same.
    while (at < args.size() && !args[at].empty() && args[at][0] == '-' && args[at] != "--")
        ++at;
    // The loop above stops at "--", so it is stepped over here; words after it belong to the
    // command even when they start with a dash.
    if (at < args.size() && args[at] == "--")
        ++at;
    const std::vector<std::string> w = shellWords(joinArgs(args, at));
    // A bare "adb shell" opens no interactive session and succeeds at once.
    if (w.empty())
        return 0;
    Phone phone;
    ctx.state.phone(target.serial, nowMs(), phone);
    const std::string& cmd = w[0];

    if (cmd == "getprop") {
        if (w.size() > 1) {
            ctx.io.out(phone.property(w[1]) + '\n');
        } else {
            std::string text;
            for (const auto& [key, value] : phone.properties())
                text += '[' + key + "]: [" + value + "]\n";
            ctx.io.out(text);
        }
        return 0;
    }
    if (cmd == "setprop") {
        if (w.size() < 3) {
            ctx.io.err("usage: setprop NAME VALUE\n");
            return 1;
        }
        // The value is stored under "prop." plus the name, apart from the phone's own settings.
        // Words after the value are ignored.
        updatePhone(ctx, target.serial, [&](Phone& p) { p.set("prop." + w[1], w[2]); });
        return 0;
    }
    if (cmd == "dumpsys") {
        if (w.size() > 1 && w[1] == "battery")
            ctx.io.out(batteryBlock(phone));
        return 0;
    }
    if (cmd == "echo") {
        std::vector<std::string> rest(w.begin() + 1, w.end());
        ctx.io.out(joinArgs(rest) + '\n');
        return 0;
    }
    if (cmd == "reboot") {
        // The last word decides, so "reboot" alone leaves this empty and rebootTarget turns it
        // into "mos", while "-p" powers the phone off.
        std::string what;
        for (size_t i = 1; i < w.size(); ++i)
            what = w[i];
        if (what == "-p")
            rebootPhone(ctx, target.serial, "off");
        else
            rebootPhone(ctx, target.serial, rebootTarget(what));
        return 0;
    }
    if (cmd == "am" && joinArgs(w).find("ACTION_REQUEST_SHUTDOWN") != std::string::npos) {
        rebootPhone(ctx, target.serial, "off");
        return 0;
    }
    if (cmd == "sleep" && w.size() > 1) {
        // Seconds may have a fraction: "sleep 0.5" waits 500 ms. Text that is no number reads as 0
        // and does not wait.
        sleepMs(static_cast<long long>(std::atof(w[1].c_str()) * 1000));
        return 0;
    }
    if (cmd == "false")
        return 1;
    if (cmd == "rm" || cmd == "ls" || cmd == "cat" || cmd == "mkdir") {
        bool force = false;
        bool parents = false;
        int rc = 0;
        std::string text;
        std::vector<std::string> paths;
        for (size_t i = 1; i < w.size(); ++i) {
            // Flags are searched letter by letter, so "-rf" sets force. A lone "-" counts as a
            // path.
            if (w[i].size() > 1 && w[i][0] == '-') {
                force = force || w[i].find('f') != std::string::npos;
                parents = parents || w[i].find('p') != std::string::npos;
            } else {
                paths.push_back(w[i]);
            }
        }
        if (cmd == "ls" && paths.empty())
            paths.push_back("/");
        for (const std::string& path : paths) {
            const fs::path file = devicePath(ctx, target.serial, path);
            std::error_code ec;
            // Taken before mkdir touches anything, so that its error can tell an existing target
            // from a missing parent.
            const bool exists = fs::exists(file, ec);
            if (cmd == "mkdir") {
                if (parents)
                    fs::create_directories(file, ec);
                else if (!fs::create_directory(file, ec)) {
                    ctx.io.err("mkdir: '" + path + "': " + (exists ? "File exists" : "No such file or directory") + '\n');
                    rc = 1;
                }
                continue;
            }
            if (!exists) {
                // Only "rm -f" passes over a missing path silently. Otherwise the exit code
                // becomes 1, but the remaining paths are still handled.
                if (cmd != "rm" || !force) {
                    ctx.io.err(cmd + ": " + path + ": No such file or directory\n");
                    rc = 1;
                }
                continue;
            }
            if (cmd == "rm") {
                // Directories go with all their contents, whether or not -r was given.
                fs::remove_all(file, ec);
            } else if (cmd == "cat") {
                FILE* f = std::fopen(file.c_str(), "rb");
                if (f) {
                    char buffer[8192];
                    size_t n;
                    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                        text.append(buffer, n);
                    std::fclose(f);
                }
            } else if (fs::is_directory(file, ec)) {
                std::vector<std::string> names;
                for (const auto& entry : fs::directory_iterator(file, ec))
                    names.push_back(entry.path().filename().string());
                // Directory iteration has no fixed order, so the names are sorted to make the
                // output repeatable.
                std::sort(names.begin(), names.end());
                for (const std::string& n : names)
                    text += n + '\n';
            } else {
                text += path + '\n';
            }
        }
        // Output is collected across all paths and written once at the end, after any error lines.
        ctx.io.out(text);
        return rc;
    }
    // Anything else runs quietly and succeeds; a fault script answers for commands
    // whose output matters (crashinfo and the like).
    return 0;
}

// Formats the summary line of a transfer. The time is always given as 0.001 s, so the rate in MB/s
// is bytes / 1000: 2500000 bytes print as "2500.0 MB/s (2500000 bytes in 0.001s)".
std::string transferLine(const std::string& what, const std::string& verb, uintmax_t bytes, size_t files)
{
    char rate[128];
    std::snprintf(rate, sizeof rate, "%.1f MB/s (%ju bytes in 0.001s)", static_cast<double>(bytes) / 1000.0,
                  bytes);
    return what + ": " + std::to_string(files) + (files == 1 ? " file " : " files ") + verb + ", 0 skipped. "
           + rate + '\n';
}

// Returns the total size and adds the number of files to the caller's counter, which it does not
// reset; callers start it at 0. Anything that is not a directory counts as one file, and inside a
// directory only regular files count.
uintmax_t treeSize(const fs::path& path, size_t& files)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        ++files;
        return fs::file_size(path, ec);
    }
    uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec)) {
            ++files;
            total += entry.file_size(ec);
        }
    }
    return total;
}

// Copies a file or a whole directory, replacing files that exist. For a directory, fs::copy puts
// the contents straight into the target, so callers must add the source's name to the target
// themselves.
bool copyTree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // fs::copy does not create missing parents. An error here is overwritten by the copy's own
    // result, which alone decides the return value.
    fs::create_directories(to.parent_path(), ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// Copies host files into the phone's directory. The last path is the destination and the ones
// before it are sources; the first failure stops the run, and files already copied stay.
int push(Context& ctx, const AdbEntry& target, const std::vector<std::string>& args, size_t at)
{
    std::vector<std::string> paths;
    for (size_t i = at; i < args.size(); ++i) {
        if (args[i] != "--sync" && args[i] != "-p" && args[i] != "-a")
            paths.push_back(args[i]);
    }
    if (paths.size() < 2) {
        ctx.io.err("adb: push requires an argument\n");
        return 1;
    }
    const std::string dest = paths.back();
    paths.pop_back();
    std::string text;
    for (const std::string& src : paths) {
        std::error_code ec;
        if (!fs::exists(src, ec)) {
            ctx.io.out(text);
            ctx.io.err("adb: error: cannot stat '" + src + "': No such file or directory\n");
            return 1;
        }
        fs::path to = devicePath(ctx, target.serial, dest);
        // The source's name is appended when the destination means a directory: "push a.img
        // /sdcard/" writes sdcard/a.img, while "push a.img /sdcard/b.img" to a path that is no
        // directory renames the file.
        if (dest.empty() || dest.back() == '/' || fs::is_directory(to, ec) || paths.size() > 1)
            to /= fs::path(src).filename();
        size_t files = 0;
        const uintmax_t bytes = treeSize(src, files);
        if (!copyTree(src, to)) {
            // The lines of finished transfers come out before the error, so the output shows how
            // far the push got.
            ctx.io.out(text);
            ctx.io.err("adb: error: failed to copy '" + src + "' to '" + dest + "': remote No space left on device\n");
            return 1;
        }
        text += transferLine(src, "pushed", bytes, files);
    }
    ctx.io.out(text);
    return 0;
}

int pull(Context& ctx, const AdbEntry& target, const std::vector<std::string>& args, size_t at)
{
    std::vector<std::string> paths;
    for (size_t i = at; i < args.size(); ++i) {
        if (args[i] != "-a")
            paths.push_back(args[i]);
    }
    if (paths.empty()) {
        ctx.io.err("adb: pull requires an argument\n");
        return 1;
    }
    const std::string src = paths.front();
    // Without a destination the file goes to the current directory. As "." is a directory, the
    // source's name is then appended below.
    const std::string dest = paths.size() > 1 ? paths.back() : ".";
    const fs::path from = devicePath(ctx, target.serial, src);
    std::error_code ec;
    if (!fs::exists(from, ec)) {
        ctx.io.err("adb: error: failed to stat remote object '" + src + "': No such file or directory\n");
        return 1;
    }
    // The destination is a host path and is used as given; only the source goes through
    // devicePath.
    fs::path to = dest;
    if (fs::is_directory(to, ec))
        to /= fs::path(src).filename();
    size_t files = 0;
    const uintmax_t bytes = treeSize(from, files);
    if (!copyTree(from, to)) {
        ctx.io.err("adb: error: failed to copy '" + src + "' to '" + dest + "': No such file or directory\n");
        return 1;
    }
    ctx.io.out(transferLine(src, "pulled", bytes, files));
    return 0;
}

// Checks the apk argument and reports success. Nothing is recorded on the phone, so the
// installation leaves no trace in its state.
int install(Context& ctx, const std::vector<std::string>& args, size_t at)
{
    std::string apk;
    for (size_t i = at; i < args.size(); ++i) {
        // The last word without a dash wins, so the value of an option placed before the apk does
        // not get in the way.
        if (args[i].empty() || args[i][0] != '-')
            apk = args[i];
    }
    if (apk.empty()) {
        ctx.io.err("adb: install requires an apk argument\n");
        return 1;
    }
    // The length test comes first because size() - 4 would wrap around for a shorter name and make
    // compare throw.
    if (apk.size() < 4 || apk.compare(apk.size() - 4, 4, ".apk") != 0) {
        ctx.io.err("adb: filename doesn't end .apk: " + apk + '\n');
        return 1;
    }
    std::error_code ec;
    if (!fs::is_regular_file(apk, ec)) {
        ctx.io.err("adb: failed to stat " + apk + ": No such file or directory\n");
        return 1;
    }
    ctx.io.out("Performing Streamed Install\nSuccess\n");
    return 0;
}

// A fault of kind fail, in the words adb uses for the command.
int failCommand(Context& ctx, const std::string& cmd, const std::vector<std::string>& args, size_t at,
                const Fault& f)
{
    // A negative code means none was set and becomes 1; an explicit 0 is kept, which gives an
    // error text with a successful exit.
    const int code = f.code < 0 ? 1 : f.code;
    if (cmd == "install") {
        ctx.io.out("Performing Streamed Install\n");
        ctx.io.err("adb: failed to install " + (args.empty() ? std::string() : args.back()) + ": Failure ["
                   + (f.text.empty() ? "INSTALL_FAILED_INTERNAL_ERROR" : f.text) + "]\n");
    } else if (cmd == "push" || cmd == "pull") {
        const std::string src = at < args.size() ? args[at] : std::string();
        const std::string dst = args.size() > at + 1 ? args.back() : std::string(".");
        ctx.io.err("adb: error: failed to copy '" + src + "' to '" + dst + "': remote "
                   + (f.text.empty() ? "Read-only file system" : f.text) + '\n');
    } else if (cmd == "shell") {
        // Without a text the shell case prints nothing, like a remote command that only returns an
        // exit code.
        if (!f.text.empty())
            ctx.io.err(f.text + '\n');
    } else {
        ctx.io.err("error: " + (f.text.empty() ? std::string("closed") : f.text) + '\n');
    }
    return code;
}

} // namespace

int runAdb(Context& ctx)
{
    const std::vector<std::string>& args = ctx.args;
    AdbOptions o;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // These options need a value. When one stands last, the test fails, the loop ends, and the
        // option itself is reported as an unknown command. The values of -H, -P and -L are skipped
        // without effect.
        if ((a == "-s" || a == "-t" || a == "-H" || a == "-P" || a == "-L") && i + 1 < args.size()) {
            if (a == "-s")
                o.serial = args[i + 1];
            else if (a == "-t")
                o.transportId = args[i + 1];
            ++i;
        } else if (a == "-d") {
            o.usbOnly = true;
        } else if (a == "-e") {
            o.tcpOnly = true;
        } else if (a == "-a") {
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        ctx.io.err("adb: usage: no command specified\n");
        return 1;
    }
    if (!o.transportId.empty() && o.transportId.find_first_not_of("0123456789") != std::string::npos) {
        ctx.io.err("adb: invalid transport id\n");
        return 1;
    }
    const std::string cmd = args[i];
    const size_t at = i + 1;
    // Command plus arguments without the global options, so a fault is looked up by the same text
    // whether or not -s was given.
    const std::string text = joinArgs(args, i);

    if (cmd == "version" || cmd == "--version" || cmd == "help") {
        ctx.io.out("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as " + ctx.argv0 + '\n');
        return 0;
    }
    if (cmd == "kill-server") {
        if (ctx.state.valid()) {
            StateLock lock(ctx.state.dir(), true);
            KeyValues g = ctx.state.global();
            // With the flag gone, the next command that reaches printBanner can announce a new
            // server start.
            g.erase("adb_server_running");
            ctx.state.saveGlobal(g);
        }
        return 0;
    }
    static const char* const kWithDevice[] = {"shell",   "install", "push",     "pull",         "reboot",
                                              "root",    "unroot",  "remount",  "get-state",    "get-serialno",
                                              "get-devpath", "backup", "restore", "reboot-bootloader"};
    const bool needsDevice = std::find(std::begin(kWithDevice), std::end(kWithDevice), cmd) != std::end(kWithDevice);
    const bool isWait = cmd.rfind("wait-for-", 0) == 0;
    // Unknown commands are turned away before the banner, so a typing error does not mark the
    // server as running.
    if (!needsDevice && !isWait && cmd != "devices" && cmd != "connect" && cmd != "disconnect"
        && cmd != "start-server") {
        ctx.io.err("adb: unknown command " + cmd + '\n');
        return 1;
    }

    printBanner(ctx);

    // Phone-less commands: only the global faults apply.
    if (!needsDevice && !isWait) {
        Fault f;
        if (takeFault(ctx, std::string(), text, f)) {
            // A result of 0 or more is the final exit code. A negative one means the command goes
            // on, and only "fail" is still handled here.
            const int rc = applyCommonFault(ctx, f, true);
            if (rc >= 0)
                return rc;
            if (f.action == "fail")
                return failCommand(ctx, cmd, args, at, f);
        }
        if (cmd == "devices")
            return listDevices(ctx, at < args.size() && args[at] == "-l");
        if (cmd == "connect")
            return connect(ctx, args, at);
        if (cmd == "disconnect")
            return disconnect(ctx, args, at);
        return 0; // start-server
    }

    AdbEntry target;
    if (isWait) {
        // Takes the part after the last dash: "wait-for-usb-recovery" and "wait-for-recovery" both
        // give "recovery".
        const std::string wanted = cmd.substr(cmd.rfind('-') + 1);
        waitUntil(ctx, [&] {
            // Read again on each attempt, since other processes may change the phones meanwhile.
            // The quiet flag keeps selectTarget from printing an error for every attempt.
            const std::vector<Phone> phones = ctx.state.phones(nowMs());
            if (selectTarget(ctx, o, adbEntries(phones), target, true) != 0)
                return false;
            if (wanted != "recovery")
                return true;
            // A usable target is not enough for recovery: the phone's mode must be "ros" as well,
            // and AdbEntry does not carry the mode.
            for (const Phone& p : phones) {
                if (p.serial() == target.serial)
                    return p.mode() == "ros";
            }
            return false;
        });
    } else if (const int rc = selectTarget(ctx, o, adbEntries(ctx.state.phones(nowMs())), target)) {
        // selectTarget has already written its error line. Install adds its own text on standard
        // output and exits with 255, while push and pull add a line but keep the code 1.
        if (cmd == "install") {
            ctx.io.out("Performing Push Install\nadb: error: failed to get feature set: "
                       + std::string(o.serial.empty() ? "no devices/emulators found" : "device '" + o.serial + "' not found")
                       + '\n');
            return 255;
        }
        if (cmd == "push" || cmd == "pull") {
            ctx.io.out("adb: error: failed to get feature set: "
                       + std::string(o.serial.empty() ? "no devices/emulators found" : "device '" + o.serial + "' not found")
                       + '\n');
        }
        return rc;
    }

    Fault f;
    // Looked up only after the target is known, because a fault can be tied to one phone's serial.
    if (takeFault(ctx, target.serial, text, f)) {
        const int rc = applyCommonFault(ctx, f, true);
        if (rc >= 0)
            return rc;
        if (f.action == "fail")
            return failCommand(ctx, cmd, args, at, f);
        if (f.action == "vanish") {
            // The phone goes away first, then the command ends like a broken connection, with code
            // 1 unless the fault sets another.
            vanishPhone(ctx, target.serial, f);
            ctx.io.err("error: closed\n");
            return f.code < 0 ? 1 : f.code;
        }
    }
    // A stuck fault makes reboot commands report success while the phone stays in its mode. Other
    // commands run as usual.
    const bool stuck = f.action == "stuck";

    // Waits return only here, so that faults can hit them too.
    if (isWait)
        return 0;
    if (cmd == "shell") {
        // A reboot that never arrives also holds for "shell reboot".
        if (stuck) {
            const std::vector<std::string> words = shellWords(joinArgs(args, at));
            if (!words.empty() && words.front() == "reboot")
                return 0;
        }
        return runShell(ctx, target, args, at);
    }
    if (cmd == "reboot" || cmd == "reboot-bootloader") {
        if (!stuck)
            rebootPhone(ctx, target.serial,
                        cmd == "reboot-bootloader" ? "pos" : rebootTarget(at < args.size() ? args[at] : ""));
        return 0;
    }
    if (cmd == "install")
        return install(ctx, args, at);
    if (cmd == "push")
        return push(ctx, target, args, at);
    if (cmd == "pull")
        return pull(ctx, target, args, at);
    if (cmd == "get-state") {
        ctx.io.out(target.state + '\n');
        return 0;
    }
    if (cmd == "get-serialno") {
        // Prints the name adb lists, which for a TCP phone is its address with ":5555" and not the
        // phone's own serial.
        ctx.io.out(target.name + '\n');
        return 0;
    }
    Phone phone;
    ctx.state.phone(target.serial, nowMs(), phone);
    if (cmd == "get-devpath") {
        ctx.io.out(target.tcp ? std::string("unknown\n") : "usb:" + phone.get("usb_location") + '\n');
        return 0;
    }
    if (cmd == "root" || cmd == "unroot") {
        const bool wantRoot = cmd == "root";
        const bool isRoot = phone.get("root") == "1";
        // Covers both cases with nothing to change: root when already root, and unroot when not
        // root.
        if (wantRoot == isRoot) {
            ctx.io.out(wantRoot ? "adbd is already running as root\n" : "adbd not running as root\n");
        } else {
            updatePhone(ctx, target.serial, [&](Phone& p) { p.set("root", wantRoot ? "1" : "0"); });
            ctx.io.out(wantRoot ? "restarting adbd as root\n" : "restarting adbd as non root\n");
        }
        return 0;
    }
    if (cmd == "remount") {
        ctx.io.out("remount succeeded\n");
        return 0;
    }
    if (cmd == "backup") {
        std::string file = "backup.ab";
        // Stopping one short of the end keeps args[k + 1] valid; a trailing -f without a value is
        // ignored and backup.ab stays.
        for (size_t k = at; k + 1 < args.size(); ++k) {
            if (args[k] == "-f")
                file = args[k + 1];
        }
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) {
            ctx.io.err("adb: unable to open file " + file + '\n');
            return 1;
        }
        // The phone's serial follows the header lines, so the content shows which phone the backup
        // was taken from.
        const std::string body = "ANDROID BACKUP\n5\n0\nnone\n" + target.serial + '\n';
        std::fwrite(body.data(), 1, body.size(), out);
        std::fclose(out);
        return 0;
    }
    if (cmd == "restore") {
        std::error_code ec;
        // Restore only checks that the file exists; the phone's state is left as it was.
        if (at >= args.size() || !fs::is_regular_file(args[at], ec)) {
            ctx.io.err("adb: unable to open file " + (at < args.size() ? args[at] : std::string()) + '\n');
            return 1;
        }
        return 0;
    }
    return 0;
}

} // namespace fakes
