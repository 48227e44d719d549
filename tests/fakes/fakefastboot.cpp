// The fastboot face: Debian's fastboot 29.0.6. Everything but the device list and
// the version goes to standard error, as there; a phone that is not there is
// waited for without end ("< waiting for ... >"), as there.

#include "tests/fakes/faketool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace fakes {

namespace {

// Holds what parseOptions() gathers from the command line. positional keeps the non-option words
// in their given order, since the commands and their arguments are read from it one after another.
// sparseLimit stays -1 unless -S was given, and haveVendor tells a given vendor of 0 from none at
// all.
struct FastbootOptions {
    std::string serial;
    long long sparseLimit = -1;
    bool haveVendor = false;
    long long vendor = 0;
    bool longList = false;
    bool version = false;
    bool help = false;
    std::vector<std::string> positional;
};

// Turns a size with an optional k, m or g suffix into bytes: "512M" loses its last letter and
// becomes 512 * 1048576 = 536870912. Empty text and negative numbers give -1, which the -S
// handling refuses together with 0.
long long parseSize(const std::string& text)
{
    if (text.empty())
        return -1;
    std::string digits = text;
    long long scale = 1;
    switch (digits.back()) {
    case 'k': case 'K': scale = 1024; break;
    case 'm': case 'M': scale = 1024 * 1024; break;
    case 'g': case 'G': scale = 1024LL * 1024 * 1024; break;
    default: break;
    }
    // The suffix is cut off just when it was recognised; any other last character stays in the
    // text for toInt() to judge.
    if (scale != 1)
        digits.pop_back();
    const long long value = toInt(digits, -1);
    return value < 0 ? -1 : value * scale;
}

// GNU getopt order: options may stand anywhere, "--" ends them. Returns -1 when
// all went well, else the exit code after fastboot's complaint.
int parseOptions(const Context& ctx, FastbootOptions& o)
{
    const std::vector<std::string>& args = ctx.args;
    // The state can switch -i on. Without that option, -i falls through to the "invalid option"
    // answer below.
    const bool acceptVendor = ctx.option("accept_i");
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // Everything after "--" is taken as positional, even words that start with a dash.
            o.positional.insert(o.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (a.rfind("--", 0) == 0) {
            // The name is what stands between the two dashes and the first '=', so "--slot=a"
            // gives "slot". The count passed to substr() is the position of '=' less the two
            // dashes: 6 - 2 = 4.
            const std::string name = a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
            static const char* const kFlags[] = {"skip-reboot", "disable-verity", "disable-verification", "force",
                                                 "skip-secondary", "unbuffered", "set-active", "wipe-and-use-fbe"};
            static const char* const kWithValue[] = {"slot", "header-version", "os-version", "os-patch-level",
                                                     "cmdline", "base", "kernel-offset", "ramdisk-offset",
                                                     "tags-offset", "page-size"};
            if (name == "version") {
                o.version = true;
            } else if (name == "help") {
                o.help = true;
            } else if (std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags)) {
            } else if (std::find(std::begin(kWithValue), std::end(kWithValue), name) != std::end(kWithValue)) {
                // An option that needs a value takes it from behind the '=' or else from the next
                // word. That word must be skipped here, or it would be read as a command. The
                // value itself is not used.
                if (a.find('=') == std::string::npos) {
                    if (i + 1 >= args.size()) {
                        ctx.io.err("fastboot: option '--" + name + "' requires an argument\n");
                        return 1;
                    }
                    ++i;
                }
            } else {
                ctx.io.err("fastboot: unrecognized option '" + a + "'\n");
                return 1;
            }
            continue;
        }
        // A lone "-" is too short to be an option and counts as a positional word, as does the
        // empty string.
        if (a.size() < 2 || a[0] != '-') {
            o.positional.push_back(a);
            continue;
        }
        // Short options may be bundled, so "-wl" is read as -w and then -l. A letter that takes a
        // value ends the bundle.
        for (size_t j = 1; j < a.size(); ++j) {
            const char c = a[j];
            const bool takesValue = c == 's' || c == 'S' || c == 'a' || (c == 'i' && acceptVendor);
            if (takesValue) {
                std::string value;
                // The value is the rest of the word if there is any, else the whole next word:
                // "-sABC" and "-s ABC" both give "ABC". Taking the next word moves i on, so the
                // outer loop does not see it again.
                if (j + 1 < a.size()) {
                    value = a.substr(j + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    ctx.io.err(std::string("fastboot: option requires an argument -- '") + c + "'\n");
                    return 1;
                }
                if (c == 's') {
                    o.serial = value;
                } else if (c == 'S') {
                    o.sparseLimit = parseSize(value);
                    // A size that could not be read comes back as -1 and is refused here with 0,
                    // so a limit that was accepted is positive. flash() relies on this to tell a
                    // given limit from none.
                    if (o.sparseLimit <= 0) {
                        ctx.io.err("fastboot: error: invalid sparse limit " + value + '\n');
                        return 1;
                    }
                } else if (c == 'i') {
                    o.haveVendor = true;
                    // Base 0 lets the vendor be written as 0x1234 or as 4660, with the same
                    // result.
                    o.vendor = std::strtoll(value.c_str(), nullptr, 0);
                }
                // The value used up the rest of this word, so its characters must not be read as
                // further option letters.
                break;
            }
            if (c == 'l') {
                o.longList = true;
            } else if (c == 'h') {
                o.help = true;
            } else if (c != 'w' && c != 'u' && c != 'v') {
                // Debian's build has neither -t nor -i.
                ctx.io.err(std::string("fastboot: invalid option -- '") + c + "'\n");
                return 1;
            }
        }
    }
    return -1;
}

// Without -i, or for a phone with no usb_vid, any vendor passes. The stored usb_vid is always read
// as hex, so "1234" there matches -i 0x1234 but not -i 1234.
bool vendorMatches(const FastbootOptions& o, const Phone& p)
{
    if (!o.haveVendor || p.get("usb_vid").empty())
        return true;
    return std::strtoll(p.get("usb_vid").c_str(), nullptr, 16) == o.vendor;
}

// Phones on TCP are left out here, so "devices" does not show them and a plain serial does not
// find them; they are reached through a "tcp:" serial alone.
bool listedInFastboot(const FastbootOptions& o, const Phone& p)
{
    return !p.isTcp() && isFastbootMode(p.mode()) && vendorMatches(o, p);
}

// Pads a label so that OKAY or FAILED starts in the same column: a text of 20 characters gets 31
// spaces, 51 in all. A text of 50 or more still gets one space, so the result never runs into the
// label.
std::string pad50(const std::string& text)
{
    return text.size() >= 50 ? text + ' ' : text + std::string(51 - text.size(), ' ');
}

// Time since fromMs in seconds, at least seven characters wide: 1234 ms becomes "  1.234".
std::string seconds(int64_t fromMs)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%7.3f", static_cast<double>(nowMs() - fromMs) / 1000.0);
    return buffer;
}

// Runs the commands of one call against one phone. It holds its own copy of the phone, so a reboot
// halfway through does not change what later commands read from it. The context and the options
// are held by reference and must outlive the session.
class Session {
public:
    Session(Context& ctx, const Phone& phone, const FastbootOptions& o)
        : m_ctx(ctx), m_phone(phone), m_options(o), m_start(nowMs())
    {
    }

    // Arms the faults that show inside a command. "fail" and "vanish" break the next main step,
    // while "stuck" lets the steps succeed and only keeps the phone from changing mode. For other
    // actions nothing is armed.
    void setFault(const Fault& f)
    {
        m_fault = f;
        m_haveFault = f.action == "fail" || f.action == "vanish";
        m_stuck = f.action == "stuck";
    }

    int run();

private:
    // One status line: label, then OKAY or FAILED. "main" marks the step where a
    // scripted failure shows, as the phone's answer to the real work.
    bool step(const std::string& label, bool main, const std::string& failText,
              const std::string& info = std::string())
    {
        // Taken before the label is printed, so the time in the OKAY line covers this step alone.
        const int64_t begin = nowMs();
        err(pad50(label));
        // A step that is not main passes even with a fault armed. A failing flash therefore shows
        // "Sending" with OKAY first and then "Writing" with FAILED.
        if (main && m_haveFault) {
            // Disarmed before it is reported, so one fault breaks one step.
            m_haveFault = false;
            if (m_fault.action == "vanish") {
                vanishPhone(m_ctx, m_phone.serial(), m_fault);
                err("FAILED (Status read failed (No such device))\n");
            } else {
                // The text of the fault wins; the command's own failText is used when the fault
                // has none.
                err("FAILED (remote: '" + (m_fault.text.empty() ? failText : m_fault.text) + "')\n");
            }
            err("fastboot: error: Command failed\n");
            // A negative code in the fault means that none was chosen and becomes 1. Callers
            // return m_exit when a step fails, so it must be set before false is returned.
            m_exit = m_fault.code < 0 ? 1 : m_fault.code;
            return false;
        }
        err(info);
        err("OKAY [" + seconds(begin) + "s]\n");
        return true;
    }

    void err(const std::string& text) const { m_ctx.io.err(text); }
    // Hands out the next positional word and moves i past it. At the end it returns false and
    // leaves both i and out as they were, which run() uses for the optional target of "reboot".
    bool next(size_t& i, std::string& out) const
    {
        if (i >= m_options.positional.size())
            return false;
        out = m_options.positional[i++];
        return true;
    }
    int usage(const std::string& text)
    {
        err("fastboot: usage: " + text + '\n');
        return 1;
    }
    bool flash(const std::string& partition, const std::string& file);
    std::string variable(const std::string& name, bool& known) const;
    // With a "stuck" fault the command has already printed OKAY by now, but the phone stays in its
    // old mode.
    void reboot(const std::string& target)
    {
        if (!m_stuck)
            rebootPhone(m_ctx, m_phone.serial(), target);
    }

    Context& m_ctx;
    Phone m_phone;
    const FastbootOptions& m_options;
    int64_t m_start;
    Fault m_fault;
    bool m_haveFault = false;
    bool m_stuck = false;
    int m_exit = 0;
};

// Looks a variable up for getvar and for the download limit. An entry "var.<name>" on the phone
// wins over the built-in answers below. For an unknown name, known is set to false and the result
// is empty, so callers must look at known to tell that from an empty value.
std::string Session::variable(const std::string& name, bool& known) const
{
    known = true;
    // The character \x01 stands for "no entry", so a variable that is set to an empty text can
    // still be told from one that is not set.
    const std::string explicitValue = m_phone.get("var." + name, "\x01");
    if (explicitValue != "\x01")
        return explicitValue;
    if (name == "product")
        return "fakephone";
    if (name == "serialno")
        return m_phone.serial();
    if (name == "max-download-size")
        return m_ctx.global.count("max_download_size") ? m_ctx.global.at("max_download_size") : "0x20000000";
    if (name == "is-userspace")
        return "no";
    if (name == "version-bootloader")
        return "fake-29.0.6";
    if (name == "battery-level")
        return std::to_string(m_phone.getInt("battery", 85));
    known = false;
    return std::string();
}

// Plays the sending and writing of one image and returns false with m_exit set when the run must
// stop. Only the size of the file matters; its contents are not read.
bool Session::flash(const std::string& partition, const std::string& file)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    // The size alone is not enough: a path that exists but is no regular file is refused with the
    // same message.
    if (ec || !fs::is_regular_file(file, ec)) {
        err("fastboot: error: cannot load '" + file + "': No such file or directory\n");
        m_exit = 1;
        return false;
    }
    if (size == 0) {
        err(pad50("Sending '" + partition + "' (0 KB)") + "FAILED (File is too large to download)\n");
        err("fastboot: error: Command failed\n");
        m_exit = 1;
        return false;
    }
    bool known = false;
    // A limit given with -S goes before the phone's own max-download-size.
    long long limit = m_options.sparseLimit > 0 ? m_options.sparseLimit : toInt(variable("max-download-size", known), 0x20000000);
    // Each part is 4096 bytes smaller than the limit, so a limit of 4096 or less would leave a
    // part size of zero or below and break the division further down. Such a limit is replaced by
    // 0x20000000.
    if (limit <= 4096)
        limit = 0x20000000;
    // An image of exactly the limit still goes out in one piece. The && keeps "Writing" from being
    // printed if "Sending" fails.
    if (static_cast<long long>(size) <= limit) {
        return step("Sending '" + partition + "' (" + std::to_string(size / 1024) + " KB)", false, std::string())
               && step("Writing '" + partition + "'", true, "flash write failure");
    }
    // A plain image larger than the download limit goes out in sparse parts of the
    // limit less one block; an image that is no whole number of blocks makes
    // libsparse complain about every part but the last, and still succeeds.
    const long long part = limit - 4096;
    const long long total = static_cast<long long>(size);
    // Rounds up. With a limit of 1048576 a part is 1044480 bytes, and an image of 3145728 bytes
    // needs 4 of them: three full ones make 3133440 and leave 12288.
    const long long count = (total + part - 1) / part;
    const bool ragged = total % 4096 != 0;
    // The size in the message is what remains of the image after part i. It is asked for only
    // where another part follows, so it stays above zero.
    auto skipLine = [&](long long i) {
        return "error: write_sparse_skip_chunk: don't care size " + std::to_string(total - (i + 1) * part)
               + " is not a multiple of the block size 4096\n";
    };
    err("Invalid sparse file format at header magic\n");
    // The complaint about each part but the last comes once here, before anything is sent, and
    // twice more in front of the OKAY of that part's "Sending" line.
    if (ragged) {
        for (long long i = 0; i + 1 < count; ++i)
            err(skipLine(i));
    }
    for (long long i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        // The last part is rounded up to whole blocks: 12288 left over is reported as 12 KB, and
        // 12289 as 16384 bytes, or 16 KB.
        const long long bytes = last ? ((total - i * part + 4095) / 4096) * 4096 : part;
        const std::string label = "Sending sparse '" + partition + "' " + std::to_string(i + 1) + '/'
                                  + std::to_string(count) + " (" + std::to_string(bytes / 1024) + " KB)";
        const std::string noise = ragged && !last ? skipLine(i) + skipLine(i) : std::string();
        // An armed fault strikes at the first "Writing", so a failing sparse flash stops after
        // part 1 was sent and the later parts are not printed.
        if (!step(label, false, std::string(), noise) || !step("Writing '" + partition + "'", true, "flash write failure"))
            return false;
    }
    return true;
}

// Works through the positional words as a chain, with each command taking its own arguments from
// the shared cursor i: "flash boot boot.img reboot" is two commands. The first failure returns at
// once, so the commands after it do not run and the "Finished" line is missing, while the effects
// of earlier ones remain.
int Session::run()
{
    size_t i = 0;
    std::string cmd;
    while (next(i, cmd)) {
        std::string arg;
        if (cmd == "getvar") {
            if (!next(i, arg))
                return usage("getvar requires an argument");
            // getvar prints no OKAY line of its own, so step() is called here just to report the
            // fault, and the run ends.
            if (m_haveFault) {
                step("getvar:" + arg, true, "unknown variable");
                return m_exit;
            }
            if (arg == "all") {
                std::string text;
                const char* const names[] = {"product", "serialno", "max-download-size", "is-userspace",
                                             "version-bootloader", "battery-level"};
                bool known = false;
                // The fixed names come first and go through variable(), so a "var." entry of the
                // phone replaces the built-in value in the list too.
                for (const char* n : names)
                    text += std::string("(bootloader) ") + n + ':' + variable(n, known) + '\n';
                // The map is sorted by key, so all "var." entries stand together from
                // lower_bound() on and the loop can stop at the first other key. Names that were
                // printed above are passed over to avoid showing them twice.
                for (auto it = m_phone.kv.lower_bound("var."); it != m_phone.kv.end() && it->first.rfind("var.", 0) == 0; ++it) {
                    const std::string n = it->first.substr(4);
                    if (std::find(std::begin(names), std::end(names), n) == std::end(names))
                        text += "(bootloader) " + n + ':' + it->second + '\n';
                }
                err(text + "all: \n");
                continue;
            }
            bool known = false;
            const std::string value = variable(arg, known);
            // An unknown variable is reported as FAILED, but the run goes on and can still end
            // with 0.
            if (known)
                err(arg + ": " + value + '\n');
            else
                err(pad50("getvar:" + arg) + "FAILED (remote: 'unknown variable')\n");
        } else if (cmd == "flash") {
            if (!next(i, arg))
                return usage("flash requires an argument");
            std::string file;
            if (!next(i, file)) {
                err("fastboot: error: ANDROID_PRODUCT_OUT not set\n");
                return 1;
            }
            if (!flash(arg, file))
                return m_exit;
        } else if (cmd == "erase") {
            if (!next(i, arg))
                return usage("erase requires an argument");
            if (!step("Erasing '" + arg + "'", true, "erase failed"))
                return m_exit;
        } else if (cmd == "oem" || cmd == "flashing") {
            std::vector<std::string> rest;
            // oem and flashing take all remaining words, so nothing can be chained after them: in
            // "oem unlock reboot" the word "reboot" belongs to the oem command.
            while (next(i, arg))
                rest.push_back(arg);
            const std::string words = joinArgs(rest);
            // A test can script the answer on the phone under the command and its words, such as
            // "oem.get_batt_info". Without an entry the answer is the battery level for that one
            // command and empty for the rest, which still ends in OKAY.
            std::string answer = m_phone.get(cmd + '.' + words, "\x01");
            if (answer == "\x01")
                answer = cmd == "oem" && words == "get_batt_info" ? "level: " + std::to_string(m_phone.getInt("battery", 85)) : "";
            std::string info;
            size_t start = 0;
            // Each line of the answer gets its own "(bootloader)" prefix. A newline at the very
            // end adds no empty line, because start then equals the size and the loop stops.
            while (start < answer.size()) {
                size_t end = answer.find('\n', start);
                if (end == std::string::npos)
                    end = answer.size();
                info += "(bootloader) " + answer.substr(start, end - start) + '\n';
                start = end + 1;
            }
            if (!step(std::string(), true, "unknown command", info))
                return m_exit;
            // Comes after the step, so a failed command leaves the phone in its mode.
            if (cmd == "oem" && words == "reboot dnx")
                reboot("dnx_fw");
        } else if (cmd == "reboot") {
            std::string target;
            // The result of next() is not needed: with no word left, target stays empty and means
            // a normal boot. Any word that does follow is taken as the target, so another command
            // after "reboot" ends in the usage error.
            next(i, target);
            std::string label = "Rebooting";
            std::string mode = "mos";
            if (target == "bootloader") {
                label = "Rebooting into bootloader";
                mode = "pos";
            } else if (target == "recovery") {
                label = "Rebooting into recovery";
                mode = "ros";
            } else if (target == "fastboot") {
                label = "Rebooting into fastboot";
                mode = "pos";
            } else if (!target.empty()) {
                return usage("unknown reboot target " + target);
            }
            // The phone changes mode only once the step went well; a fault returns before
            // reboot().
            if (!step(label, true, "reboot failed"))
                return m_exit;
            reboot(mode);
        } else if (cmd == "reboot-bootloader") {
            if (!step("Rebooting into bootloader", true, "reboot failed"))
                return m_exit;
            reboot("pos");
        } else if (cmd == "continue") {
            if (!step("Resuming boot", true, "continue failed"))
                return m_exit;
            reboot("mos");
        } else if (cmd == "boot") {
            if (!next(i, arg))
                return usage("boot requires an argument");
            std::error_code ec;
            const uintmax_t size = fs::file_size(arg, ec);
            if (ec) {
                err("fastboot: error: cannot load '" + arg + "': No such file or directory\n");
                return 1;
            }
            // "Sending" is no main step, so an armed fault shows at "Booting", after the image
            // seems to have been sent.
            if (!step("Sending 'boot.img' (" + std::to_string(size / 1024) + " KB)", false, std::string())
                || !step("Booting", true, "boot failed"))
                return m_exit;
            reboot("mos");
        } else if (cmd == "set_active") {
            if (!next(i, arg))
                return usage("set_active requires an argument");
            if (!step("Setting current slot to '" + arg + "'", true, "set_active failed"))
                return m_exit;
        } else {
            return usage("unknown command " + cmd);
        }
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Finished. Total time: %.3fs\n", static_cast<double>(nowMs() - m_start) / 1000.0);
    err(buffer);
    return 0;
}

} // namespace

// Reads the options, then deals with version, help and "devices", which need no single phone. For
// everything else it picks one phone, waits for it if need be, takes a matching fault and lets a
// Session run the commands.
int runFastboot(Context& ctx)
{
    FastbootOptions o;
    if (const int rc = parseOptions(ctx, o); rc >= 0)
        return rc;
    // Version and help are answered before any fault is looked up, so they never use one up.
    if (o.version) {
        ctx.io.out("fastboot version 29.0.6-debian\nInstalled as " + ctx.argv0 + '\n');
        return 0;
    }
    if (o.help || (!o.positional.empty() && o.positional.front() == "help")) {
        ctx.io.out("usage: fastboot [OPTION...] COMMAND...\n");
        return 0;
    }
    if (o.positional.empty()) {
        ctx.io.err("fastboot: usage: no command\n");
        return 1;
    }
    const std::string text = joinArgs(o.positional);

    if (o.positional.front() == "devices") {
        Fault f;
        // Listing belongs to no single phone, so the fault is asked for with an empty serial. A
        // result below 0 means that the fault did not end the call and the list is still printed.
        if (takeFault(ctx, std::string(), text, f)) {
            const int rc = applyCommonFault(ctx, f, false);
            if (rc >= 0)
                return rc;
        }
        // A plain -l was already taken by parseOptions(), wherever it stood. The second test
        // catches "devices -- -l", where it arrives as a positional word.
        const bool longForm = o.longList || (o.positional.size() > 1 && o.positional[1] == "-l");
        std::string list;
        for (const Phone& p : ctx.state.phones(nowMs())) {
            if (!listedInFastboot(o, p))
                continue;
            // listed_serial lets a phone show another serial than its own. The search below
            // compares with the same value, while faults and reboots go by the real one.
            const std::string serial = p.get("listed_serial", p.serial());
            const std::string state = p.get("fastboot_state", "fastboot");
            // The serial is padded to 22 columns plus a space: one of 8 characters gets 14 spaces
            // and then that one. A longer serial is not cut.
            if (longForm)
                list += serial + std::string(serial.size() < 22 ? 22 - serial.size() : 0, ' ') + ' ' + state
                        + " usb:" + p.get("usb_location", "1-1") + '\n';
            else
                list += serial + '\t' + state + '\n';
        }
        // Real fastboot prints this list with printf, on standard output; the option
        // moves it for tests that want everything on one stream.
        if (ctx.global.count("fastboot_devices_stream") && ctx.global.at("fastboot_devices_stream") == "stderr")
            ctx.io.err(list);
        else
            ctx.io.out(list);
        return 0;
    }

    // The serial from -s goes before ANDROID_SERIAL. If both are empty, the first usable phone is
    // taken.
    std::string wanted = o.serial;
    if (wanted.empty()) {
        if (const char* env = std::getenv("ANDROID_SERIAL"))
            wanted = env;
    }
    std::string tcpHost;
    std::string tcpPort = "5554";
    if (wanted.rfind("tcp:", 0) == 0) {
        tcpHost = wanted.substr(4);
        // The last colon splits off the port: "tcp:host:5555" gives "host" and "5555". Without a
        // colon after the host the port stays 5554.
        const size_t colon = tcpHost.rfind(':');
        if (colon != std::string::npos) {
            tcpPort = tcpHost.substr(colon + 1);
            tcpHost = tcpHost.substr(0, colon);
        }
    }
    Phone phone;
    // Looks for the first phone that fits and copies it into phone. It asks the state again with
    // the current time on every call, so it can serve as the condition to wait on below.
    auto find = [&]() {
        for (const Phone& p : ctx.state.phones(nowMs())) {
            bool ok;
            // Over TCP only port 5554 can match; any other port leads to the wait. Over USB the
            // phone must also be in the state "fastboot", so one that is listed with another state
            // is not picked.
            if (!tcpHost.empty())
                ok = p.tcpAddress() == tcpHost && tcpPort == "5554" && isFastbootMode(p.mode());
            else
                ok = listedInFastboot(o, p) && p.get("fastboot_state", "fastboot") == "fastboot"
                     && (wanted.empty() || p.get("listed_serial", p.serial()) == wanted);
            if (ok) {
                phone = p;
                return true;
            }
        }
        return false;
    };
    if (!find()) {
        if (!tcpHost.empty())
            ctx.io.err("error: Failed to connect to " + tcpHost + ':' + tcpPort + '\n');
        ctx.io.err("< waiting for " + (wanted.empty() ? std::string("any device") : wanted) + " >\n");
        // find() fills phone as soon as it succeeds, so the code below must not use phone before
        // this wait is over.
        waitUntil(ctx, find);
    }

    // Created after the wait, so the total time at the end does not include the time spent
    // waiting.
    Session session(ctx, phone, o);
    Fault f;
    // The fault is taken only now that the phone is known, so a call that is still waiting has not
    // used one up. A result of 0 or more ends the call with that code; otherwise the session gets
    // the fault and plays it inside a command.
    if (takeFault(ctx, phone.serial(), text, f)) {
        const int rc = applyCommonFault(ctx, f, false);
        if (rc >= 0)
            return rc;
        session.setFault(f);
    }
    return session.run();
}

} // namespace fakes
