/*
 * Runs the two installer programs from their arguments to the exit code. Both main functions set
 * up the run state and the option table, let start_up open the logs and check the options, and
 * then take the install or the uninstall branch by r.mode. Irc codes carry the control: the first
 * failure makes the following guarded steps fall through to finish, which reports the outcome,
 * releases what the run holds and ends the process. The option checks leave their results in the
 * shared run state, where the later steps find source, target and startup drive.
 */
#include "install/startup.h"

#include <cctype>
#include <climits>
#include <string>

#include "hrxinst/drives.h"
#include "hrxinst/exit.h"
#include "hrxinst/interrupt.h"
#include "install/agent.h"
#include "install/config.h"
#include "install/desktop.h"
#include "install/fileinst.h"
#include "install/instance.h"
#include "install/media.h"
#include "install/messages.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/pool.h"
#include "install/run_state.h"
#include "install/uninstall.h"
#include "zrdbcs.h"

namespace inst {

namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 0x7F can have.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string upper_text(std::string s) { return UpperPath(std::move(s)); }

OptionRecord* option(const char* typed) {
    return FindOption(run().options, run().option_count, typed);
}

// State 1 marks an option from the command line; ApplyDefaults marks its own values with 2, so a
// default does not count as given.
bool given(const char* typed) {
    const OptionRecord* r = option(typed);
    return r && r->state == 1;
}

// A failed host call while checking an argument: messages 36 and 9 and the host's text.
Irc argument_failed(const std::string& typed, const std::string& call, hrx::APIRET rc) {
    ShowMessage(36, {typed});
    MessageTo(9, TO_BOOT_LOG | TO_L1_LOG, {call, FormatSysErrorId(rc)});
    ShowHostError(rc);
    return MapReturnCode(rc);
}

// Reads like atoi but saturates: leading blanks and one sign are accepted, reading stops at the
// first other character, and no digits give 0. So " -12x" gives -12.
long read_signed_decimal(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long v = 0;
    // The limit is tested before multiplying, so v cannot overflow; once at LONG_MAX it stays
    // there for any further digits.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        v = v > (LONG_MAX - 9) / 10 ? LONG_MAX : v * 10 + (*p - '0');
    return negative ? -v : v;
}

// Checks the /S: value and stores its drive and its full path. The path is kept in upper case
// without a trailing backslash, except at a drive root, because check_target_outside_source
// compares it as plain text.
Irc validate_source(const std::string& typed, std::string value) {
    RunState& r = run();
    if (HasDriveLetter(value))
        if (hrx::APIRET rc = ProbeDrive(value)) return argument_failed(typed, "query_fs_name", rc);
    if (value.find(':') != std::string::npos) {
        r.source_drive = upper(value[0]);
    } else if (Irc rc = QueryCurrentDrive(r.source_drive)) {
        return rc;
    }
    // A bare drive such as D: becomes D:. and so names the current directory of that drive.
    if (value.size() == 2 && value[1] == ':') value += '.';
    // The directory is tried out only on fixed and CD drives; for a diskette drive the probe above
    // has to do.
    if (!IsRemovableDrive(r.source_drive) || IsCdDrive(r.source_drive)) {
        std::string saved, other, call;
        // Entering the directory is the test that it exists. The directories handed back are then
        // entered again, saved last so that it ends up current, and the first result is judged
        // only after that.
        const hrx::APIRET rc = EnterDirectory(value, &saved, &other, &call);
        if (!other.empty()) EnterDirectory(other, nullptr, nullptr, nullptr);
        if (!saved.empty()) EnterDirectory(saved, nullptr, nullptr, nullptr);
        if (rc) return argument_failed(typed, call, rc);
    }
    std::string full;
    if (Irc rc = MakeFullPath(value, full)) return rc;
    full = upper_text(full);
    StripTrailingBackslash(full);
    r.source_path = full;
    return IRC_OK;
}

Irc validate_target(const std::string& typed, std::string value) {
    RunState& r = run();
    if (HasDriveLetter(value))
        if (hrx::APIRET rc = ProbeDrive(value)) return argument_failed(typed, "query_fs_name", rc);
    DropTrailingBackslash(value);
    r.target_text = value + "\\VEKQN";
    if (Irc rc = MakeFullPath(r.target_text, r.target_full)) return rc;
    // The full path is searched, not the typed value, so a semicolon that comes in from the
    // current directory is refused too.
    if (r.target_full.find(';') != std::string::npos) {
        ShowMessage(36, {typed});
        ShowMessage(149, {r.target_full});
        return IRC_COMMAND_LINE;
    }
    return IRC_OK;
}

Irc validate_startup_drive(const std::string& typed, const std::string& v) {
    const bool ok = !v.empty() && v.size() <= 3 && IsLetter(v[0]) &&
                    (v.size() < 2 || v[1] == ':') && (v.size() < 3 || v[2] == '\\');
    if (!ok) {
        ShowMessage(36, {typed});
        ShowMessage(40, {"/TU:"});
        return IRC_COMMAND_LINE;
    }
    run().startup_drive = std::string(1, v[0]) + ":";
    return IRC_OK;
}

// The target may not be the source directory or lie inside it (the agent installer refuses
// only the source itself): installing would copy the media into themselves.
Irc check_target_outside_source(char** argv) {
    RunState& r = run();
    // Nothing to compare when uninstalling or when the source is a diskette drive.
    if (r.mode != 'I' || (IsRemovableDrive(r.source_drive) && !IsCdDrive(r.source_drive)))
        return IRC_OK;
    std::string target = upper_text(r.target_full);
    StripTrailingBackslash(target);
    std::string source = r.source_path;
    DropTrailingBackslash(source);  // a drive root: every path of the drive lies inside it
    const OptionRecord* t = option("/T:");
    // Messages quote the argument as typed; without a /T: argument the text stays empty.
    const std::string typed = t && t->arg_index > 0 ? argv[t->arg_index] : "";
    if (r.agent_rules) {
        if (upper_text(r.target_full) == r.source_path || target == r.source_path) {
            ShowMessage(36, {typed});
            ShowMessage(142, {r.target_full, r.source_path});
            return IRC_COMMAND_LINE;
        }
        return IRC_OK;
    }
    // The character after the common part must be a backslash or the end. With source C:\IMG the
    // target C:\IMG\VEKQN is refused, but C:\IMG2\VEKQN passes because a 2 follows.
    if (target.compare(0, source.size(), source) == 0 &&
        (target.size() == source.size() || target[source.size()] == '\\')) {
        ShowMessage(36, {typed});
        ShowMessage(141, {r.target_full, r.source_path});
        return IRC_COMMAND_LINE;
    }
    return IRC_OK;
}

// The run state keeps only a pointer to the table's rows, so the caller's vector must live as long
// as the options are used. Both main functions hold it as a local and end in finish, which does
// not return.
void start_run(const char* default_name, int title_message, std::vector<OptionRecord>& table) {
    RunState& r = run();
    r.default_name = default_name;
    r.title_message = title_message;
    r.options = table.data();
    r.option_count = static_cast<int>(table.size());
    InstallInterruptHandler();
}

}  // namespace

void InstallInterruptHandler() {
    hrxinst::install_interrupt_handler();
    RefreshInterruptPlan();
}

// Returns only if there is a first argument that does not start with a question mark; otherwise it
// shows the usage and ends the process.
void ShowUsageIfAsked(int argc, char** argv, unsigned usage_message,
                      const std::string& default_name) {
    if (argc >= 2 && argv[1][0] != '?') return;
    const RunState& r = run();
    ShowMessage(usage_message, {r.program_name.empty() ? default_name : r.program_name, r.title});
    // Comes after the message, which still needs the program name and title that this empties.
    PoolRelease();
    hrxinst::exit_installer(IRC_COMMAND_LINE);
}

Irc CheckHostVersion() {
    int major = 0, minor = 0;
    if (hrx::APIRET rc = hrxinst::query_host_version(major, minor)) {
        ShowMessage(9, {"query_host_version", FormatSysErrorId(rc)});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    if (major < 20) {
        ShowMessage(37);
        return IRC_UNEXPECTED;
    }
    return IRC_OK;
}

// Has to run between ParseOptions and ValidateOptions: it fills only options without a value, and
// state 2 makes the validation loop pass over them.
void ApplyDefaults() {
    RunState& r = run();
    if (!given("/INSTALL") && !given("/UNINSTALL")) r.mode = 'I';
    if (OptionRecord* s = option("/S:"); s && !s->value) {
        // Points into own_dir's own storage, so that string must not change while the option is in
        // use.
        s->value = r.own_dir.c_str();
        s->state = 2;
        std::string full;
        if (MakeFullPath(r.own_dir, full) == IRC_OK) {
            full = upper_text(full);
            StripTrailingBackslash(full);
            r.source_path = full;
        }
        // If no full path could be made and none was there before, the drive is 0.
        r.source_drive = r.source_path.empty() ? 0 : upper(r.source_path[0]);
    }
    if (OptionRecord* tu = option("/TU:"); tu && !tu->value) {
        // Borrowed from startup_drive. validate_startup_drive rewrites that string only when /TU:
        // was typed, and then this default was not set.
        tu->value = r.startup_drive.c_str();
        tu->state = 2;
    }
}

// Checks the typed options in table order and stores their values in the run state. The mode is
// settled before the loop because /S: is checked only for an install. The first failure ends the
// check with its message already shown.
Irc ValidateOptions(char** argv) {
    RunState& r = run();
    if (given("/INSTALL") && given("/UNINSTALL")) {
        ShowMessage(39, {ShownProgramName(), "/INSTALL", "/UNINSTALL"});
        return IRC_COMMAND_LINE;
    }
    if (given("/INSTALL")) r.mode = 'I';
    if (given("/UNINSTALL")) r.mode = 'U';
    for (int i = 0; i < r.option_count; ++i) {
        const OptionRecord& row = r.options[i];
        if (row.state != 1) continue;
        const std::string typed = argv[row.arg_index];
        const std::string name = row.typed_name;
        if (row.takes_value && (!row.value || !*row.value)) {
            ShowMessage(36, {typed});
            ShowMessage(78, {typed});
            return IRC_COMMAND_LINE;
        }
        Irc rc = IRC_OK;
        if (name == "/S:" && r.mode == 'I')
            rc = validate_source(typed, row.value);
        else if (name == "/T:")
            rc = validate_target(typed, row.value);
        else if (name == "/TU:")
            rc = validate_startup_drive(typed, row.value);
        else if (name == "/UI:")
            r.ui_value = read_signed_decimal(row.value);
        if (rc) return rc;
    }
    // Waits until after the loop, since /TU: may have changed the startup drive.
    if (Irc rc = CheckSourceFile("CONFIG.SYS", r.startup_drive)) return rc;
    // Replaces the target that validate_target built: the typed directory itself is used, without
    // \VEKQN. For /T:C:\APP the target is C:\APP instead of C:\APP\VEKQN.
    if (const OptionRecord* na = option("/NOAPPEND"); na && na->state == 1) {
        const OptionRecord* t = option("/T:");
        r.target_text = t && t->value ? t->value : "";
        StripTrailingBackslash(r.target_text);
        if (Irc rc = MakeFullPath(r.target_text, r.target_full)) return rc;
    }
    // Comes last because source and target must both be final.
    return check_target_outside_source(argv);
}

Irc ExtensionHook() { return IRC_OK; }

// Reports the outcome and returns the exit code. A failure code passes through unchanged; success
// turns into IRC_RESTART after an install or when boot actions are pending, and stays IRC_OK only
// for an uninstall with nothing left over.
Irc EndOfRun(Irc code) {
    RunState& r = run();
    const std::string& name = ShownProgramName();
    DispatchText("\r\n" + std::string(52, '-') + "\r\n", TO_BOOT_LOG | TO_L1_LOG);
    Irc exit_code = code;
    if (code != IRC_OK) {
        DispatchText("\r\n", TO_STDOUT);
        ShowMessage(33, {name, FormatHex4(code)});
        if (r.boot_log_enabled) ShowLogPointers();
    } else {
        // Messages put off during the run appear here, ahead of the closing ones; after a failure
        // they are not shown.
        for (const auto& text : r.deferred) {
            DispatchText("\r\n", 11);
            DispatchText(text, 11);
        }
        r.deferred.clear();
        if (r.mode == 'I') {
            DispatchText("\r\n", 7);
            if (r.boot_actions_pending) {
                ShowMessage(147, {name});
                DispatchText("\r\n", 7);
            }
            ShowOnScreen(79, {name, r.startup_drive + "\\CONFIG.QVD"});
        }
        // Warnings change only the closing messages, not the exit code.
        if (r.warnings) {
            DispatchText("\r\n", TO_STDOUT);
            ShowMessage(62, {name});
            ShowLogPointers();
        } else {
            ShowMessage(r.mode == 'I' ? 34 : 59, {r.title});
            ShowMessage(31, {name});
        }
        exit_code = r.mode == 'I' || r.boot_actions_pending ? IRC_RESTART : IRC_OK;
    }
    LogTimeStamp(53, TO_BOOT_LOG | TO_L1_LOG);
    return exit_code;
}

// The start of both installers' sequences: up to and with the options.
static Irc start_up(int argc, char** argv, unsigned usage, const char* default_name,
                    int required_row) {
    RunState& r = run();
    // From here code holds the first failure and every later step is skipped. The defaults and
    // checks at the end need the parsed options.
    initdbcs();
    Irc code = PoolInit();
    if (!code) {
        FindOwnModule();
        RefreshInterruptPlan();
        code = LoadFixedTexts();
    }
    if (!code) ShowUsageIfAsked(argc, argv, usage, default_name);
    if (!code) code = OpenLogs(argc, argv);
    if (!code) LogTimeStamp(52, TO_L1_LOG);
    if (!code) code = CheckHostVersion();
    if (!code) code = ParseOptions(argc, argv, r.options, r.option_count, &required_row, 1);
    if (!code) {
        ApplyDefaults();
        code = ValidateOptions(argv);
    }
    return code;
}

[[noreturn]] static void finish(Irc code) {
    // EndOfRun reads the program name, title and deferred texts, so it must come before
    // PoolRelease empties them.
    const Irc exit_code = EndOfRun(code);
    PoolRelease();
    ReleaseInstallSemaphores();
    hrxinst::exit_installer(exit_code);
}

// The install or uninstall branch begins: the boot-drive log from here on, with its start stamp.
static void begin_branch() {
    EnableBootLog();
    LogTimeStamp(52, TO_BOOT_LOG);
}

void InstallMain(int argc, char** argv) {
    auto table = ServerOptionTable();
    start_run("QNINS", 30, table);
    RunState& r = run();
    Irc code = start_up(argc, argv, 38, "QNINS", ROW_T);
    if (!code) code = ProbeBootDrive(r.startup_drive);
    if (!code && r.mode == 'I') {
        std::uint16_t disks = 0;
        code = CheckInstalledVersion('I');
        if (!code) code = AcquireInstallSemaphores();
        if (!code) code = CheckDiskSpace(disks);
        if (!code) code = ExtensionHook();
        // Its outcome is not looked at, so it cannot stop the install.
        if (!code) CheckVersionFileOnDataPath();
        if (!code) code = ExtensionHook();
        if (!code) code = CreateDirectoryTree(r.target_full);
        // The boot log starts only once the checks have passed and the target directory exists; an
        // earlier failure ends the run without it.
        if (!code) begin_branch();
        if (!code) code = InstallFromDisks(r.source_path, disks);
        if (!code) code = ExtensionHook();
        if (!code) code = CreateDesktopObjects(r.target_full);
        if (!code) code = UpdateConfigSys();
    } else if (!code) {
        code = CheckInstalledVersion('U');
        if (!code) code = AcquireInstallSemaphores();
        if (!code) {
            begin_branch();
            ExtensionHook();
            // The result is ignored on purpose of order: UpdateConfigSys runs even if the file
            // list is missing, which remove_listed has then noted as a warning.
            RemoveInstalledFiles(r.target_full);
            code = UpdateConfigSys();
        }
        if (!code) code = DestroyDesktopObjects();
        if (!code) ExtensionHook();
    }
    finish(code);
}

void AgentInstallMain(int argc, char** argv) {
    auto table = AgentOptionTable();
    start_run("QNAGINS", 26, table);
    RunState& r = run();
    // Must be set before start_up, because the target check in ValidateOptions reads it.
    r.agent_rules = true;
    Irc code = start_up(argc, argv, 80, "QNAGINS", AROW_T);
    if (!code) code = ProbeBootDrive(r.startup_drive);
    if (!code && r.mode == 'I') {
        code = CheckInstalledVersion('I');
        if (!code) code = AcquireInstallSemaphores();
        if (!code) CheckVersionFileOnDataPath();
        if (!code) code = CreateDirectoryTree(r.target_full);
        if (!code) begin_branch();
        if (!code) code = AgentInstallFiles(r.source_path, r.target_full);
        if (!code) code = CreateAgentDesktopObjects(r.target_full);
        if (!code) code = UpdateConfigSys();
    } else if (!code) {
        code = CheckInstalledVersion('U');
        if (!code) code = AcquireInstallSemaphores();
        if (!code) {
            begin_branch();
            AgentRemoveInstalledFiles(r.target_full);
            code = UpdateConfigSys();
        }
        if (!code) code = DestroyAgentDesktopObjects();
    }
    finish(code);
}

}  // namespace inst
