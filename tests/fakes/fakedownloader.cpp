// The downloader's outside program: nine arguments (SoC serial or "-1", IFWI DnX,
// IFWI, OS DnX, OS, GP flag, XXR DnX or "none", soft fuse or "none", wipe flag) and
// "DRAVO-<kind>[--USBSN:<serial>]--<text>" status lines on standard output.

#include "tests/fakes/faketool.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace fakes {

namespace {

// Plays the flashing program for a phone in dnx_fw mode: it checks the nine arguments and the
// files, waits for a matching phone, prints status lines with progress, and finally reboots the
// phone into its next mode. The order of the checks fixes which error code wins, since each one
// returns at once. Faults are looked up only when a phone has been found, because they are tied to
// its serial.
bool plainSerial(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

} // namespace

int runDownloader(Context& ctx)
{
    const std::vector<std::string>& a = ctx.args;
    if (a.size() != 9) {
        ctx.io.err("usage: dravoFlashTool SERIAL IFWI_DNX IFWI OS_DNX OS GPFLAG XXR_DNX SOFTFUSE WIPE\n");
        ctx.io.out("DRAVO-STATUS--Error Code: 2 - Invalid arguments\n");
        return 2;
    }
    const std::string& serial = a[0];
    std::vector<std::string> files;
    // These two are required: an empty one stays in the list and fails the file check with code 4.
    // The OS files may be empty, and the last two may also be "none".
    for (int i : {1, 2})
        files.push_back(a[static_cast<size_t>(i)]);
    for (int i : {3, 4})
        if (!a[static_cast<size_t>(i)].empty())
            files.push_back(a[static_cast<size_t>(i)]);
    for (int i : {6, 7})
        if (!a[static_cast<size_t>(i)].empty() && a[static_cast<size_t>(i)] != "none")
            files.push_back(a[static_cast<size_t>(i)]);
    for (const std::string& f : files) {
        std::error_code ec;
        if (!fs::is_regular_file(f, ec)) {
            ctx.io.out("DRAVO-STATUS--Error Code: 4 - Cannot open file: " + f + '\n');
            return 4;
        }
    }
    if (a[8] != "0" && a[8] != "1") {
        ctx.io.out("DRAVO-STATUS--Error Code: 2 - Invalid wipe flag: " + a[8] + '\n');
        return 2;
    }

    // The phone: the one in dnx_fw with this SoC serial, or the first one in dnx_fw
    // for "-1". It may take a moment to show up after a reboot.
    Phone phone;
    // Copies the match into phone, which the rest of the run uses as its snapshot.
    auto find = [&]() {
        for (const Phone& p : ctx.state.phones(nowMs())) {
            if (p.mode() == "dnx_fw" && (serial == "-1" || p.get("soc_serial") == serial)) {
                phone = p;
                return true;
            }
        }
        return false;
    };
    const int64_t deadline = nowMs() + ctx.optionInt("dnx_wait_ms", 2000);
    // The search comes before the deadline test, so even a wait of 0 ms looks once.
    while (!find()) {
        if (nowMs() >= deadline || !worldAlive(ctx)) {
            ctx.io.out("DRAVO-STATUS--Error Code: 3 - No device found"
                       + (serial == "-1" ? std::string() : " with serial " + serial) + '\n');
            return 3;
        }
        sleepMs(20);
    }

    const std::string soc = phone.get("soc_serial");
    // The tag is left out unless the serial is purely alphanumeric, as a dash could blur the "--"
    // separators. With ABC123 a line reads "DRAVO-PROGRESS--USBSN:ABC123--25".
    const std::string tag = plainSerial(soc) ? "--USBSN:" + soc : std::string();
    auto line = [&](const std::string& kind, const std::string& text) {
        ctx.io.out("DRAVO-" + kind + tag + "--" + text + '\n');
    };

    Fault f;
    if (takeFault(ctx, phone.serial(), joinArgs(a), f)) {
        const int rc = applyCommonFault(ctx, f, true);
        if (rc >= 0)
            return rc;
    }
    ctx.io.out("DRAVO-LOG--Fake Dravo flash tool 1.0\n");
    line("LOG", std::string("Wipe IFWI: ") + (a[8] == "1" ? "yes" : "no"));
    line("STATUS", "Downloading firmware");
    // One pass sleeps five times, so dnx_ms = 800 gives 100 ms steps: 500 ms for the firmware, and
    // 1000 ms in all with an OS.
    const long long stepMs = phone.getInt("dnx_ms", 0) / 8;
    auto progress = [&](bool failHalfway) {
        for (int p = 0; p <= 100; p += 25) {
            line("PROGRESS", std::to_string(p));
            // A failing run prints 0, 25 and 50, then stops.
            if (failHalfway && p == 50)
                return false;
            sleepMs(stepMs);
        }
        return true;
    };
    if (f.action == "fail" || f.action == "vanish") {
        progress(true);
        if (f.action == "vanish")
            vanishPhone(ctx, phone.serial(), f);
        const int code = f.code < 0 ? 1 : f.code;
        line("STATUS", "Error Code: " + std::to_string(code) + " - "
                           + (f.text.empty() ? (f.action == "vanish" ? "Device disconnected" : "Download failed") : f.text));
        return code;
    }
    progress(false);
    line("STATUS", "PASS");
    if (!a[4].empty()) {
        line("STATUS", "Downloading OS");
        progress(false);
        line("STATUS", "PASS");
    }
    line("STATUS", "Error Code: 0 - Success");
    // A stuck fault still reports success, but the phone remains in dnx_fw.
    if (f.action != "stuck")
        rebootPhone(ctx, phone.serial(), phone.get("dnx_next", "pos"));
    return 0;
}

} // namespace fakes
