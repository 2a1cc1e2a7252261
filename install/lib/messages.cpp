/*
 * Turns message numbers and host error codes into text and routes that text to the screen, the
 * logs or a deferred list. The numbered calls pass through emit, which fetches the text and picks
 * a destination mask; DispatchText then writes to the screen and hands log output to AppendToLog.
 * Log paths, switches and cached texts live in the shared run state. OpenLogs settles the log
 * paths at the start, and the interrupt plan must be refreshed after a change to the logs because
 * it holds its own copy of them.
 */
#include "install/messages.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "hrx/clock.h"
#include "hrx/file.h"
#include "hrx/msg.h"
#include "hrx/path.h"
#include "hrxinst/drives.h"
#include "hrxinst/exit.h"
#include "hrxinst/interrupt.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/run_state.h"

namespace inst {

namespace {

constexpr const char* kMessageFile = "UOB.MSG";
constexpr const char* kHostMessageFile = "HRM001.MSG";
constexpr std::size_t kMessageBuffer = 1024;
constexpr std::size_t kHostTextBuffer = 1025;

// Errors and warnings carry their id ("UOB0013E: "); a failed fetch gives the host's "SYS" text.
bool is_error_text(const std::string& t) {
    // A text shorter than the prefix compares as unequal, so short and empty texts count as notes.
    return t.compare(0, 4, "UOB0") == 0 || t.compare(0, 3, "SYS") == 0;
}

// Here show means screen and logs, screen leaves the logs out, to keeps the caller's mask, log
// leaves the screen out, and defer queues the text for later.
enum class Via { show, screen, to, log, defer };

// An empty text ends the call early with the fetch code, before any routing or exit. For a
// non-empty text, the id at its start decides between the error and the note destination.
hrx::APIRET emit(unsigned number, Inserts inserts, Via via, unsigned dest) {
    std::string text;
    const hrx::APIRET rc = GetMessageText(number, text, inserts);
    if (text.empty()) return rc;
    const bool error = is_error_text(text);
    unsigned own = dest;
    switch (via) {
        case Via::show:
            // The masks share the bits 1 and 2 and differ in 8 against 4, which is what sends
            // errors to standard error and notes to standard output.
            own = error ? 11 : 7;
            break;
        case Via::screen:
            own = error ? TO_STDERR : TO_STDOUT;
            break;
        case Via::log:
            own = TO_BOOT_LOG | TO_L1_LOG;
            break;
        case Via::to:
            break;
        case Via::defer:
            own = 11;
            break;
    }
    // Without the message file no further text can be fetched, so the run ends here. Calls that
    // would have been log-only, directed or deferred use mask 11 instead, so the reason still
    // reaches the screen.
    if (rc == hrx::ERROR_FILE_NOT_FOUND) {
        DispatchText(text, via == Via::show || via == Via::screen ? own : 11);
        hrxinst::exit_installer(MapReturnCode(hrx::ERROR_FILE_NOT_FOUND));
    }
    // Once kDeferredSlots texts are queued, further ones are dropped, and the caller still gets
    // NO_ERROR.
    if (via == Via::defer) {
        if (run().deferred.size() < kDeferredSlots) run().deferred.push_back(text);
        return hrx::NO_ERROR;
    }
    return DispatchText(text, own);
}

bool log_active(const std::string& path, bool disabled) { return !disabled && !path.empty(); }

}  // namespace

// Inserts after the ninth are ignored. The output is set from the buffer whatever the return code,
// because a failed fetch can still deliver a text worth showing; callers must therefore test both
// the code and the text.
hrx::APIRET GetMessageText(unsigned number, std::string& out, Inserts inserts) {
    // Slots not given are empty texts.
    std::vector<const char*> ins(9, "");
    std::size_t i = 0;
    for (const auto& s : inserts)
        if (i < ins.size()) ins[i++] = s.c_str();
    char buf[kMessageBuffer];
    std::size_t len = 0;
    const hrx::APIRET rc =
        hrx::get_message(buf, sizeof buf, ins.data(), ins.size(), kMessageFile, number, len);
    out.assign(buf, len);
    return rc;
}

// The first failure to find the host message file is remembered in the run state. Later calls then
// return 1 with an empty text and do not try the file again, and the callers below treat an empty
// text as nothing to show.
hrx::APIRET GetHostErrorText(hrx::APIRET error, std::string& out) {
    out.clear();
    if (run().host_texts_missing) return 1;
    std::vector<char> buf(kHostTextBuffer);
    std::size_t len = 0;
    const hrx::APIRET rc =
        hrx::get_message(buf.data(), buf.size(), nullptr, 0, kHostMessageFile, error, len);
    if (rc == hrx::ERROR_FILE_NOT_FOUND) {
        run().host_texts_missing = true;
        return rc;
    }
    out.assign(buf.data(), len);
    return rc;
}

// Pads to four digits and adds the prefix only while the number fits in them: 2 gives SYS0002, but
// 61001 stays 61001.
std::string FormatSysErrorId(hrx::APIRET error) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(error));
    return std::string(buf).size() >= 5 ? std::string(buf) : "SYS" + std::string(buf);
}

// The mask keeps the result at four digits, so 0x12345 gives 2345.
std::string FormatHex4(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", value & 0xFFFF);
    return buf;
}

hrx::APIRET ShowMessage(unsigned n, Inserts i) { return emit(n, i, Via::show, 0); }
hrx::APIRET ShowOnScreen(unsigned n, Inserts i) { return emit(n, i, Via::screen, 0); }
hrx::APIRET MessageTo(unsigned n, unsigned dest, Inserts i) { return emit(n, i, Via::to, dest); }
hrx::APIRET LogMessage(unsigned n, Inserts i) { return emit(n, i, Via::log, 0); }
hrx::APIRET DeferMessage(unsigned n, Inserts i) { return emit(n, i, Via::defer, 0); }

// Returns NO_ERROR even when no text was found or the queue is full, so reporting an error cannot
// itself become a failure for the caller.
hrx::APIRET DeferHostError(hrx::APIRET error) {
    std::string text;
    GetHostErrorText(error, text);
    if (!text.empty() && run().deferred.size() < kDeferredSlots) run().deferred.push_back(text);
    return hrx::NO_ERROR;
}

hrx::APIRET ShowHostError(hrx::APIRET error) {
    std::string text;
    GetHostErrorText(error, text);
    return text.empty() ? hrx::NO_ERROR : DispatchText(text, 11);
}

hrx::APIRET LogHostError(hrx::APIRET error) {
    std::string text;
    GetHostErrorText(error, text);
    return text.empty() ? hrx::NO_ERROR : DispatchText(text, TO_BOOT_LOG | TO_L1_LOG);
}

// Screen output comes first and does not depend on the log settings. The return code reflects log
// writes alone; a log that is switched off or has no path is skipped without an error.
hrx::APIRET DispatchText(const std::string& text, unsigned dest) {
    hrx::APIRET rc = hrx::NO_ERROR;
    if (dest & TO_STDOUT) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    if (dest & TO_STDERR) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    const RunState& r = run();
    if (!r.logs_allowed) return rc;
    // The boot log has one more condition than the L1 log: it stays silent until EnableBootLog
    // sets its flag.
    if ((dest & TO_BOOT_LOG) && r.boot_log_enabled &&
        log_active(r.boot_log_path, r.boot_log_disabled))
        rc = AppendToLog(text, r.boot_log_path);
    if ((dest & TO_L1_LOG) && log_active(r.l1_log_path, r.l1_log_disabled))
        rc = AppendToLog(text, r.l1_log_path);
    return rc;
}

// Opens and closes the log around a single text, so no handle stays open between messages. Sharing
// is deny_none, which lets others use the file meanwhile.
hrx::APIRET AppendToLog(const std::string& text, const std::string& path) {
    hrx::HFILE h = hrx::INVALID_HFILE;
    hrx::APIRET rc = hrx::file_open(path, hrx::Access::read_write, hrx::OpenAction::open_or_create,
                                    h, hrx::Share::deny_none);
    if (rc) return rc;
    std::int64_t pos = 0;
    rc = hrx::file_seek(h, 0, hrx::Seek::end, pos);
    if (!rc && pos > 0) {
        char last = 0;
        std::size_t got = 0;
        rc = hrx::file_seek(h, -1, hrx::Seek::end, pos);
        if (!rc) rc = hrx::file_read(h, &last, 1, got);
        // Byte 26 is Ctrl-Z, the old end-of-text mark. If it is the last byte, writing starts on
        // top of it: a 6-byte file ending in the mark is continued at offset 5. Otherwise writing
        // starts at the end.
        if (!rc) rc = hrx::file_seek(h, last == 26 && got == 1 ? -1 : 0, hrx::Seek::end, pos);
    }
    std::size_t written = 0;
    if (!rc) rc = hrx::file_write(h, text.data(), text.size(), written);
    const hrx::APIRET crc = hrx::file_close(h);
    // The file is closed after a failed step too, and the earlier error wins over the close code.
    return rc ? rc : crc;
}

// Finds the log path ahead of the full option parse and stops at the first match. The stored
// pointers lead into argv, which must outlive the option table.
void ScanLogOption(int argc, char** argv) {
    RunState& r = run();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The length test comes first so that index 3 exists. A bare /L1: passes it and leaves an
        // empty path, which OpenLogs reports.
        if (a.size() < 4 || (a[0] != '/' && a[0] != '-') || (a[1] != 'L' && a[1] != 'l') ||
            a[2] != '1' || a[3] != ':')
            continue;
        if (OptionRecord* row = FindOption(r.options, r.option_count, "/L1:")) {
            row->state = 1;
            row->arg_index = i;
            // The value -1 tells ParseOptions that this row was filled in advance, so meeting the
            // same argument again is not counted as a repeat.
            row->repeat_state = -1;
            row->value = argv[i] + 4;
        }
        r.l1_log_path = argv[i] + 4;
        return;
    }
}

namespace {

// Opens (or makes, with one line feed) a log; `shown` is the text messages 35 and 16 name.
Irc open_log_file(const std::string& path, const std::string& shown) {
    // Tries the existing file first and creates one only when it was not found, so an old log
    // keeps its content. The file is closed again at once; this step just proves that it can be
    // opened for writing.
    hrx::HFILE h = hrx::INVALID_HFILE;
    hrx::APIRET rc =
        hrx::file_open(path, hrx::Access::read_write, hrx::OpenAction::open_existing, h);
    if (rc == hrx::ERROR_FILE_NOT_FOUND) {
        rc = hrx::file_open(path, hrx::Access::read_write, hrx::OpenAction::create_new, h);
        if (!rc) {
            std::size_t w = 0;
            rc = hrx::file_write(h, "\n", 1, w);
            // The close further down is skipped once rc is set, so the handle has to be released
            // here.
            if (rc) hrx::file_close(h);
        }
    }
    if (!rc) rc = hrx::file_close(h);
    if (!rc) return IRC_OK;
    ShowMessage(35, {shown});
    MessageTo(16, TO_BOOT_LOG | TO_L1_LOG, {"file_open", shown, FormatSysErrorId(rc)});
    ShowHostError(rc);
    return MapReturnCode(rc);
}

}  // namespace

// For the L1 log the messages name the whole argument as typed, option prefix included; for
// another path they name the path itself.
Irc OpenLogFile(const std::string& path, char** argv) {
    const RunState& r = run();
    const OptionRecord* row = FindOption(r.options, r.option_count, "/L1:");
    const bool is_l1 = row && row->arg_index > 0 && argv && path == r.l1_log_path;
    return open_log_file(path, is_l1 ? argv[row->arg_index] : path);
}

// Only a failed boot drive query or a problem with the L1 log makes this return an error. A boot
// log that cannot be opened is reported, disabled and otherwise tolerated.
Irc OpenLogs(int argc, char** argv) {
    RunState& r = run();
    char boot = 0;
    if (hrx::APIRET rc = hrxinst::query_boot_drive(boot)) {
        ShowMessage(9, {"query_boot_drive", FormatSysErrorId(rc)});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    r.startup_drive = std::string(1, boot) + ":";
    // With a removable boot drive the path is not set here, and an empty path disables the boot
    // log below.
    if (!IsRemovableDrive(boot)) {
        // The log's directory is made before its first use; a failure shows with the log's.
        const std::string hrx_dir = std::string(1, boot) + ":\\HRX";
        if (CreateOneDirectory(hrx_dir) == hrx::NO_ERROR) CreateOneDirectory(hrx_dir + "\\INSTALL");
        r.boot_log_path = std::string(1, boot) + ":\\HRX\\INSTALL\\" + ShownProgramName() + ".LOG";
    }
    ScanLogOption(argc, argv);
    if (r.boot_log_path.empty() || open_log_file(r.boot_log_path, r.boot_log_path) != IRC_OK)
        r.boot_log_disabled = true;
    const OptionRecord* row = FindOption(r.options, r.option_count, "/L1:");
    Irc result = IRC_OK;
    // The L1 log stays disabled until it has been opened, so messages about its own failure are
    // not sent to it.
    r.l1_log_disabled = true;
    if (row && row->arg_index > 0) {
        const std::string typed = argv[row->arg_index];
        if (r.l1_log_path.empty()) {
            ShowMessage(36, {typed});
            ShowMessage(78, {typed});
            result = IRC_COMMAND_LINE;
        } else {
            // The log keeps its place when the current directory changes later in the run.
            std::string full;
            result = MakeFullPath(r.l1_log_path, full);
            if (!result) result = open_log_file(full, typed);
            if (!result) {
                r.l1_log_path = full;
                r.l1_log_disabled = false;
            }
        }
    }
    RefreshInterruptPlan();
    return result;
}

void ShowLogPointers() {
    const RunState& r = run();
    const bool l1 = log_active(r.l1_log_path, r.l1_log_disabled);
    const bool boot = log_active(r.boot_log_path, r.boot_log_disabled);
    if (l1 && boot)
        ShowOnScreen(47, {r.l1_log_path, r.boot_log_path});
    else if (l1)
        ShowOnScreen(46, {r.l1_log_path});
    else if (boot)
        ShowOnScreen(46, {r.boot_log_path});
}

// Until this call DispatchText leaves the boot log out, even if OpenLogs opened it. The interrupt
// plan follows the same flag and is rebuilt for that reason.
void EnableBootLog() {
    run().boot_log_enabled = true;
    RefreshInterruptPlan();
}

std::string FormatTimeStamp() {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const hrx::DateTime t = hrx::local_time();
    char buf[40];
    // Both indexes are wrapped into their tables: month 1 gives (1 + 11) % 12 = 0 for Jan, month
    // 12 gives 11 for Dec, and a negative weekday still lands in 0 to 6.
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d", days[(t.weekday % 7 + 7) % 7],
                  months[(t.month + 11) % 12], t.day, t.hours, t.minutes, t.seconds);
    return buf;
}

hrx::APIRET LogTimeStamp(unsigned number, unsigned dest) {
    RunState& r = run();
    std::string when;
    // Message 52 keeps the time of its first use, so writing it again, perhaps to another log,
    // shows the same start time.
    if (number == 52) {
        if (r.start_time.empty()) r.start_time = FormatTimeStamp();
        when = r.start_time;
    } else {
        when = FormatTimeStamp();
    }
    return MessageTo(number, dest, {when, ShownProgramName()});
}

void ShowBanner(bool quiet) {
    RunState& r = run();
    // A quiet call returns before the flag is set, so a later call that is not quiet can still
    // show the banner.
    if (r.banner_shown || quiet) return;
    r.banner_shown = true;
    ShowOnScreen(29, {r.title, "1.00"});
}

// Loads the texts that later code uses as parts of a line. It stops at the first failure, leaving
// the fields after that point untouched.
Irc LoadFixedTexts() {
    RunState& r = run();
    struct Fixed {
        unsigned number;
        std::string* into;
    } fixed[] = {{static_cast<unsigned>(r.title_message), &r.title},
                 {30, &r.title2},
                 {24, &r.prompt_numbered},
                 {25, &r.prompt_first}};
    for (const auto& f : fixed) {
        char buf[250];
        std::size_t len = 0;
        const hrx::APIRET rc =
            hrx::get_message(buf, sizeof buf, nullptr, 0, kMessageFile, f.number, len);
        std::string text(buf, len);
        if (!text.empty()) {
            // Keeps the first line only, without its line end; the failure branch adds a line end
            // again before showing the text.
            const auto crlf = text.find("\r\n");
            if (crlf != std::string::npos) text.resize(crlf);
        }
        if (rc != hrx::NO_ERROR) {
            DispatchText(text + "\r\n", 11);
            return MapReturnCode(rc);
        }
        if (text.size() > 100) text.resize(100);
        *f.into = text;
    }
    return IRC_OK;
}

// Prepares text, stream, logs and exit code in advance, so an interrupt does not depend on
// fetching a message at that moment. The log conditions repeat those of DispatchText and must
// change together with them.
void RefreshInterruptPlan() {
    const RunState& r = run();
    hrxinst::InterruptPlan plan;
    GetMessageText(14, plan.text, {ShownProgramName()});
    plan.to_stderr = is_error_text(plan.text);
    if (r.logs_allowed) {
        auto add = [&](const std::string& host) {
            std::filesystem::path p;
            // A path that cannot be resolved is left out of the plan without a message.
            if (hrx::resolve_path(host, p) == hrx::NO_ERROR) plan.logs.push_back(p);
        };
        if (r.boot_log_enabled && log_active(r.boot_log_path, r.boot_log_disabled))
            add(r.boot_log_path);
        if (log_active(r.l1_log_path, r.l1_log_disabled)) add(r.l1_log_path);
    }
    plan.code = IRC_UNEXPECTED;
    hrxinst::set_interrupt_plan(plan);
}

}  // namespace inst
