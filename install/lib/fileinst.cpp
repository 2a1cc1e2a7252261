/*
 * Puts the product's files into the target directory: archives are unpacked first, then the other
 * files are copied, and a file in use is staged and queued for a move at the next start.
 * InstallFromDisks runs UnpackPass and CopyTree for each medium; both turn to MakeStagingDirectory
 * and QueueBootAction, which writes the boot-time list. The archiver runs through the command
 * processor, and its captured output tells which files it could not create. The shared run state
 * must hold the target and the start-up drive beforehand; it also remembers which directories
 * exist and which lines are queued.
 */
#include "install/fileinst.h"

#include <cctype>
#include <cerrno>

#include "hrx/file.h"
#include "hrxinst/program.h"
#include "install/media.h"
#include "install/messages.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/run_state.h"
#include "zrdbcs.h"

namespace inst {

namespace {

const std::string kSeparatorLine = "\r\n" + std::string(52, '-') + "\r\n";
constexpr const char* kArchiver = "PKUNZIP2.EXE";
constexpr const char* kCantCreate = "Warning! can't create:";

std::string startup_dir() { return run().startup_drive.substr(0, 1) + ":\\HRX\\INSTALL"; }

std::string quoted(const std::string& path) {
    std::string out;
    QuoteIfNeeded(path, out);
    return out;
}

// Both logs get the text; the screen gets nothing.
void to_logs(const std::string& text) { DispatchText(text, TO_BOOT_LOG | TO_L1_LOG); }
void line_feed_everywhere() { DispatchText("\r\n", TO_STDOUT | TO_BOOT_LOG | TO_L1_LOG); }

// A host call on a named object failed: message 16 reported (or logged) with the host's text.
void report_16(const char* call, const std::string& object, hrx::APIRET rc, bool quiet) {
    if (quiet) {
        LogMessage(16, {call, object, std::to_string(rc)});
        LogHostError(rc);
    } else {
        MessageTo(16, TO_BOOT_LOG | TO_L1_LOG, {call, object, std::to_string(rc)});
        ShowHostError(rc);
    }
}

// The directory `full_dir` relative to the installation's target ("" for the target itself).
std::string below_target(const std::string& full_dir) {
    // The backslash test keeps a sibling out: with the target C:\VEKQN, C:\VEKQN\DLL gives DLL,
    // while C:\VEKQN2 gives "". A directory outside the target thus looks the same as the target
    // itself, so callers must pass the target or a directory below it.
    const std::string& t = run().target_full;
    if (full_dir.size() > t.size() && upper(full_dir.substr(0, t.size())) == upper(t) &&
        full_dir[t.size()] == '\\')
        return full_dir.substr(t.size() + 1);
    return "";
}

std::string parent_of(const std::string& rel) {
    const std::size_t cut = rel.find_last_of('\\');
    return cut == std::string::npos ? "" : rel.substr(0, cut);
}

// The entries of a directory, "." and ".." left out. A directory without entries is empty.
hrx::APIRET list_dir(const std::string& dir, std::vector<hrx::FileInfo>& out) {
    out.clear();
    hrx::HDIR h = 0;
    hrx::FileInfo fi;
    hrx::APIRET rc = hrx::find_first(JoinPath(dir, "*.*"), hrx::ATTR_DIRECTORY, h, fi);
    // No match means an empty directory, not a failure; `out` then stays empty.
    if (rc == hrx::ERROR_FILE_NOT_FOUND || rc == hrx::ERROR_NO_MORE_FILES) return hrx::NO_ERROR;
    if (rc) return rc;
    do {
        if (fi.name != "." && fi.name != "..") out.push_back(fi);
    } while ((rc = hrx::find_next(h, fi)) == hrx::NO_ERROR);
    hrx::find_close(h);
    return rc == hrx::ERROR_NO_MORE_FILES ? hrx::NO_ERROR : rc;
}

Irc list_failed(const std::string& dir, hrx::APIRET rc) {
    line_feed_everywhere();
    ShowMessage(16, {"find_first", JoinPath(dir, "*.*"), std::to_string(rc)});
    ShowHostError(rc);
    return MapReturnCode(rc);
}

Irc copy_failed(const std::string& file, const std::string& target, hrx::APIRET rc) {
    line_feed_everywhere();
    ShowMessage(50, {file, target});
    ShowHostError(rc);
    return MapReturnCode(rc);
}

// unpack_archives and CopyTree share this test, so a file is either unpacked or copied, not both.
// The text may stand anywhere in the name: A.ZIP.OLD counts as an archive too.
bool is_archive(const std::string& name) { return upper(name).find(".ZIP") != std::string::npos; }

// A drive root's ".label" is the medium's volume label, not a file of the set.
bool is_volume_label(const std::string& dir, const std::string& name) {
    std::string full;
    if (MakeFullPath(dir, full) != IRC_OK) return false;
    return name == ".label" && IsDriveRoot(full);
}

Irc unpack_archives(const std::string& source_dir, const std::string& target_dir,
                    const std::string& full_dir);

// The archiver's run and what its output says; `retry` marks the second run into the staging
// directory (no third one follows).
Irc run_archiver(const std::string& archive, const std::string& target_dir,
                 const std::string& full_dir, const std::vector<std::string>& args, bool retry,
                 int& exit_code) {
    // The output of a failed first run is searched for files that could not be created. Those are
    // queued for a move at the next start and unpacked again, by name, into the staging directory
    // through one recursive call.
    RunState& r = run();
    std::string command;
    Irc result = RunCommand(kArchiver, exit_code, true, args, command);
    const std::string captured = CapturedOutputPath();
    std::string output;
    // Read before a retry, because the recursive call captures to the same file and deletes it.
    const hrx::APIRET read_rc = hrx::read_text_file(captured, output);
    to_logs(kSeparatorLine);
    to_logs(command);
    to_logs(output);
    bool handled = false;
    std::size_t refused = 0;
    // The agent's installer stages nothing from archives: there a failing archiver goes straight
    // to message 45.
    if (exit_code != 0 && !retry && !r.agent_rules) {
        to_logs("\r\n");
        if (read_rc) {
            ShowMessage(11, {captured});
            LogMessage(16, {"fopen", captured, std::to_string(read_rc)});
        }
        std::vector<std::string> names;
        const std::string rel_dir = below_target(full_dir);
        const std::string staged_dir =
            rel_dir.empty() ? StagingDirectory() : StagingDirectory() + "\\" + rel_dir;
        std::size_t pos = 0;
        while (pos < output.size()) {
            std::size_t end = output.find('\n', pos);
            if (end == std::string::npos) end = output.size();
            std::string line = output.substr(pos, end - pos);
            pos = end + 1;
            if (line.find(kCantCreate) == std::string::npos) continue;
            // The archiver prints paths the way the target was given to it, so the name is cut off
            // behind `target_dir`, which may be ".", and not behind `full_dir`.
            const std::string stored = CantCreateName(line, target_dir);
            if (stored.empty()) {
                // Not a file below the target: it never enters the boot-time list.
                ++refused;
                continue;
            }
            std::string rel = stored;
            for (char& c : rel)
                if (c == '/') c = '\\';
            const std::string sub = parent_of(rel);
            if (Irc rc = MakeStagingDirectory(rel_dir.empty() ? sub
                                              : sub.empty()   ? rel_dir
                                                              : rel_dir + "\\" + sub))
                return rc;
            // The second operand is the directory the file belongs in, as a full path, since "."
            // would mean nothing at the next start. With full_dir C:\VEKQN and the name DLL/A.DLL,
            // C:\VEKQN\LFDD\DLL\A.DLL is moved to C:\VEKQN\DLL.
            if (Irc rc = QueueBootAction("MOVE", staged_dir + "\\" + rel,
                                         sub.empty() ? full_dir : full_dir + "\\" + sub))
                return rc;
            r.scheduled.push_back(stored);
            names.push_back(stored);
        }
        if (!names.empty()) {
            // The retry reports its own failure, so `handled` keeps message 45 from appearing a
            // second time for the same archive, unless names were refused.
            handled = true;
            std::vector<std::string> again{quoted(archive), quoted(staged_dir)};
            // Entry names reach the command line only in double quotes.
            for (const auto& n : names) again.push_back(QuotePath(n));
            again.push_back("-o");
            again.push_back("-d");
            int retry_code = 0;
            result = run_archiver(archive, staged_dir, staged_dir, again, true, retry_code);
            // The retry's exit code is the archive's: the first run's warnings are dealt with.
            exit_code = retry_code;
        }
    }
    hrx::file_delete(captured);
    // A refused name is a file that was neither installed nor queued, so a successful retry of the
    // others must not pass for success.
    if (refused > 0 && result == IRC_OK) result = IRC_UNEXPECTED;
    if (result != IRC_OK && (!handled || refused > 0)) {
        std::string text = command;
        while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.erase(0, 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        to_logs(kSeparatorLine);
        DispatchText("\r\n", TO_STDOUT);
        ShowMessage(45, {text});
        DispatchText("\r\n", TO_STDOUT);
        ShowLogPointers();
    }
    return result;
}

// `target_dir` and `full_dir` are the same place, first as the archiver is told it and then as a
// full path; the recursion extends both together. The installer's own file calls use the full
// path.
Irc unpack_archives(const std::string& source_dir, const std::string& target_dir,
                    const std::string& full_dir) {
    std::vector<hrx::FileInfo> entries;
    if (hrx::APIRET rc = list_dir(source_dir, entries)) return list_failed(source_dir, rc);
    DispatchText(". ", TO_STDOUT);
    for (const auto& e : entries) {
        const std::string name = upper(e.name);
        if (e.attributes & hrx::ATTR_DIRECTORY) {
            const std::string full_sub = JoinPath(full_dir, e.name);
            if (Irc rc = CreateDirectoryTree(full_sub)) return rc;
            if (Irc rc = unpack_archives(JoinPath(source_dir, e.name), JoinPath(target_dir, e.name),
                                         full_sub))
                return rc;
            continue;
        }
        if (!is_archive(name)) continue;
        const std::string from = JoinPath(source_dir, e.name);
        const std::string copy = JoinPath(full_dir, e.name);
        if (hrx::APIRET rc = hrx::file_copy(from, copy)) return copy_failed(from, full_dir, rc);
        DispatchText(". ", TO_STDOUT);
        const Irc rc = UnzipArchive(JoinPath(target_dir, e.name), target_dir, full_dir);
        // Deleted before the result is looked at, so that a failed archive leaves no copy in the
        // target.
        hrx::file_delete(copy);
        if (rc) return rc;
    }
    return IRC_OK;
}

}  // namespace

// Refuses a drive, a leading separator, an empty name and .. as a component of its own:
// DLL\..\A.DLL is refused, while A..DLL passes, because the comparison covers whole components.
bool StaysBelow(const std::string& name) {
    if (name.empty() || name.find(':') != std::string::npos || name[0] == '\\' || name[0] == '/')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("\\/", start);
        const std::size_t len = (end == std::string::npos ? name.size() : end) - start;
        if (len == 2 && name.compare(start, 2, "..") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// The name is returned as the archive spells it: with the target C:\VEKQN, a line naming
// C:\VEKQN/DLL/A.DLL gives DLL/A.DLL, and with the target "." the path ./A.DLL gives A.DLL. An
// empty result stands for a line without the warning and for a name that is refused.
std::string CantCreateName(const std::string& line, const std::string& target) {
    const std::size_t at = line.find(kCantCreate);
    if (at == std::string::npos) return "";
    std::string text = line.substr(at + std::string(kCantCreate).size());
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
    text.erase(0, lead);
    // The size test has to come first: it keeps text[target.size()] in range and leaves at least
    // one character in `stored`, which the back() calls below rely on.
    if (text.size() <= target.size() + 1 || upper(text.substr(0, target.size())) != upper(target) ||
        (text[target.size()] != '/' && text[target.size()] != '\\'))
        return "";
    std::string stored = text.substr(target.size() + 1);
    // A name that could not be put in double quotes for the command processor is no name of ours.
    for (unsigned char c : stored)
        if (c < 0x20 || c == '"' || c == '%') return "";
    // Starting with the target is not enough, as C:\VEKQN\..\X does so too; a trailing separator
    // means a directory, not a file to be moved.
    if (!StaysBelow(stored) || stored.back() == '/' || stored.back() == '\\') return "";
    return stored;
}

std::string CapturedOutputPath() { return startup_dir() + "\\YQOUTFIL.E__"; }

std::string StagingDirectory() { return run().target_full + "\\LFDD"; }

Irc MakeStagingDirectory(const std::string& below) {
    RunState& r = run();
    // The flag is set after success, so a failed attempt is repeated by the next call; the
    // directories in `below` are asked for on each call.
    if (!r.staging_exists) {
        if (Irc rc = CreateDirectoryTree(StagingDirectory())) return rc;
        r.staging_exists = true;
    }
    if (below.empty()) return IRC_OK;
    return CreateDirectoryTree(StagingDirectory() + "\\" + below);
}

Irc MakeInstallDirectory() {
    RunState& r = run();
    if (r.install_dir_ready) return IRC_OK;
    if (Irc rc = CreateDirectoryTree(startup_dir())) return rc;
    r.install_dir_ready = true;
    return IRC_OK;
}

Irc RunCommand(const std::string& program, int& exit_code, bool capture,
               const std::vector<std::string>& args, std::string& command_text) {
    // `exit_code` stays 0 when the command could not be started or the capture directory could not
    // be made, so a caller has to look at the return value as well.
    exit_code = 0;
    std::string prog;
    const bool program_quoted = QuoteIfNeeded(program, prog) == 1;
    std::string text = prog;
    for (const auto& a : args) text += " " + a;
    command_text = "\n" + text + "\n";
    // The output is always captured, log or not: the installer reads it back.
    if (capture) {
        if (Irc rc = MakeInstallDirectory()) return rc;
        text += " >" + QuotePath(CapturedOutputPath()) + " 2>>&1";
    }
    // CMD.EXE /C takes off the first and last quote of a line that begins with one; the extra
    // outer pair is there to be lost in place of the program's own.
    if (program_quoted) text = "\"" + text + "\"";
    hrxinst::ProgramResult pr;
    if (hrx::APIRET rc = hrxinst::run_outside_program("CMD.EXE", {"/C", text}, pr))
        return MapReturnCode(rc);
    exit_code = pr.code;
    return pr.abnormal || pr.code != 0 ? IRC_UNEXPECTED : IRC_OK;
}

Irc UnzipArchive(const std::string& archive, const std::string& target_dir,
                 const std::string& full_dir) {
    int exit_code = 0;
    const Irc rc =
        run_archiver(archive, target_dir, full_dir,
                     {quoted(archive), quoted(target_dir), "-o", "-d"}, false, exit_code);
    if (rc == IRC_OK && exit_code != 0) return IRC_UNEXPECTED;
    return rc;
}

Irc UnpackPass(const std::string& source, const std::string& target) {
    // Up to 45 characters the target goes on the command line as it is; from 46 on, its directory
    // is entered and named ".", which keeps the archiver's paths short.
    if (target.size() <= 45) return unpack_archives(source, target, target);
    std::string saved, other, call;
    if (hrx::APIRET rc = EnterDirectory(target, &saved, &other, &call)) {
        ShowMessage(69, {kArchiver});
        ShowMessage(9, {call, FormatSysErrorId(rc)});
        ShowHostError(rc);
        if (!other.empty()) EnterDirectory(other, nullptr, nullptr, nullptr);
        if (!saved.empty()) EnterDirectory(saved, nullptr, nullptr, nullptr);
        return MapReturnCode(rc);
    }
    LogMessage(70, {"45", target});
    const Irc rc = unpack_archives(source, ".", target);
    // `rc` is held until the directories are restored, with `saved` last so that it is the one
    // left current; a failed unpacking must not leave the process in the target.
    if (!other.empty()) EnterDirectory(other, nullptr, nullptr, nullptr);
    EnterDirectory(saved, nullptr, nullptr, nullptr);
    return rc;
}

Irc CopyTree(const std::string& source_dir, const std::string& target_dir) {
    std::vector<hrx::FileInfo> entries;
    if (hrx::APIRET rc = list_dir(source_dir, entries)) return list_failed(source_dir, rc);
    LogMessage(49, {JoinPath(source_dir, "*.*"), target_dir});
    DispatchText(". ", TO_STDOUT);
    for (const auto& e : entries) {
        const std::string from = JoinPath(source_dir, e.name);
        const std::string to = JoinPath(target_dir, e.name);
        if (e.attributes & hrx::ATTR_DIRECTORY) {
            if (Irc rc = CreateDirectoryTree(to)) return rc;
            if (Irc rc = CopyTree(from, to)) return rc;
            continue;
        }
        if (is_archive(e.name) || is_volume_label(source_dir, e.name)) continue;
        DispatchText(". ", TO_STDOUT);
        hrx::APIRET rc = hrx::file_copy(from, to);
        if (in_use_code(rc)) {
            // In use: replaced at the next start from a staged copy that keeps its place below
            // the target.
            const std::string rel_dir = below_target(target_dir);
            const std::string staged_dir =
                rel_dir.empty() ? StagingDirectory() : StagingDirectory() + "\\" + rel_dir;
            if (Irc q = QueueBootAction("MOVE", staged_dir + "\\" + e.name, target_dir)) return q;
            if (Irc m = MakeStagingDirectory(rel_dir)) return m;
            // `rc` now holds the staged copy's result: success clears the in-use code, and a
            // failure is reported below like a failed copy.
            rc = hrx::file_copy(from, staged_dir + "\\" + e.name);
            if (!rc) run().files_in_use_scheduled = true;
        }
        if (rc) return copy_failed(from, target_dir, rc);
    }
    return IRC_OK;
}

Irc InstallFromDisks(const std::string& source, unsigned disk_count) {
    RunState& r = run();
    const OptionRecord* quiet = FindOption(r.options, r.option_count, "/QUIET");
    const bool q = quiet && quiet->state == 1;
    char letter = 0;
    if (Irc rc = DriveLetterOf(source, letter)) return rc;
    const std::string drive = std::string(1, static_cast<char>(std::toupper(letter))) + ":";
    // Archives come first, because CopyTree skips them and fills in the other files; it does not
    // run when unpacking has failed.
    auto one_pass = [&]() -> Irc {
        ShowBanner(q);
        ShowOnScreen(51, {r.target_full});
        Irc rc = UnpackPass(source, r.target_full);
        to_logs(kSeparatorLine);
        if (!rc) {
            LogMessage(54);
            rc = CopyTree(source, r.target_full);
        }
        DispatchText("\r\n", TO_STDOUT);
        return rc;
    };
    // A CD is removable but gets a single pass without a wait, like a fixed disk, so `disk_count`
    // matters just for the other removable drives.
    if (IsRemovableDrive(letter) && !IsCdDrive(letter)) {
        if (Irc rc = WaitForDisk(drive, 0)) return rc;
        for (unsigned n = 0; n < disk_count; ++n) {
            if (Irc rc = WaitForDisk(drive, n)) return rc;
            if (Irc rc = one_pass()) return rc;
        }
        return IRC_OK;
    }
    return one_pass();
}

Irc CopyMatchingFiles(const std::string& source_dir, const std::string& dest,
                      const std::string& pattern, hrx::APIRET& error, bool quiet) {
    error = 0;
    const std::string search = JoinPath(source_dir, pattern);
    auto msg50 = [&](const std::string& file) {
        if (quiet)
            LogMessage(50, {file, dest});
        else
            ShowMessage(50, {file, dest});
    };
    hrx::HDIR h = 0;
    hrx::FileInfo fi;
    hrx::APIRET rc = hrx::find_first(search, hrx::ATTR_NORMAL, h, fi);
    if (rc == hrx::ERROR_NO_MORE_FILES || rc == hrx::ERROR_FILE_NOT_FOUND ||
        rc == hrx::ERROR_PATH_NOT_FOUND) {
        error = hrx::ERROR_FILE_NOT_FOUND;
        msg50(search);
        if (quiet)
            LogHostError(error);
        else
            ShowHostError(error);
        return MapReturnCode(error);
    }
    if (rc) {
        error = rc;
        msg50(search);
        report_16("find_first", search, rc, quiet);
        return MapReturnCode(rc);
    }
    hrx::FileInfo dest_info;
    // When `dest` is not a directory it is taken as the file name of the copy, so a pattern
    // matching several files needs a directory, or each copy would replace the last.
    const bool to_dir = hrx::file_info(dest, dest_info) == hrx::NO_ERROR &&
                        (dest_info.attributes & hrx::ATTR_DIRECTORY);
    do {
        const std::string from = JoinPath(source_dir, fi.name);
        const std::string to = to_dir ? JoinPath(dest, fi.name) : dest;
        const hrx::APIRET c = hrx::file_copy(from, to);
        if (c) {
            error = c;
            msg50(from);
            report_16("file_copy", from, c, quiet);
            hrx::find_close(h);
            return MapReturnCode(c);
        }
    } while (hrx::find_next(h, fi) == hrx::NO_ERROR);
    hrx::find_close(h);
    return IRC_OK;
}

const std::vector<std::string>& ComponentFiles() {
    static const std::vector<std::string> files = {"VEKTRQLK.SYS", "VEKTRQLK.EXE", "RBK.MSG",
                                                   "RBKH.MSG", "RBKLOG.MSG"};
    return files;
}

Irc CopyComponentFiles() {
    if (Irc rc = MakeInstallDirectory()) return rc;
    for (const auto& f : ComponentFiles()) {
        hrx::APIRET error = 0;
        const Irc rc = CopyMatchingFiles(StagingDirectory(), startup_dir(), f, error, true);
        // A component in use is left as it is and the others are still copied; a missing one ends
        // the loop with its code.
        if (rc && !in_use_code(error)) return rc;
    }
    return IRC_OK;
}

Irc QueueBootAction(const std::string& verb, const std::string& first, const std::string& second) {
    RunState& r = run();
    if (Irc rc = MakeInstallDirectory()) return rc;
    const std::string list = startup_dir() + "\\VEKTRQLK.LST";
    std::string line = verb + " " + quoted(first);
    if (!second.empty()) line += " " + quoted(second);
    // One file met in use by several passes (a file on a disk and in an archive) is staged
    // once: a second equal line would fail at the next start, the staged file gone.
    for (const auto& q : r.queued)
        if (q == line) return IRC_OK;
    // The flag is set further down, after the line is written, so a call that fails to write
    // leaves the next one to count as the first.
    const bool first_action = !r.boot_actions_pending;
    if (first_action) to_logs(kSeparatorLine);
    LogMessage(145, {first});
    hrx::HFILE h = hrx::INVALID_HFILE;
    hrx::APIRET rc =
        hrx::file_open(list, hrx::Access::read_write, hrx::OpenAction::open_or_create, h);
    auto fail = [&](const char* call, hrx::APIRET code) {
        if (h != hrx::INVALID_HFILE) hrx::file_close(h);
        line_feed_everywhere();
        ShowMessage(16, {call, list, std::to_string(code)});
        ShowHostError(code);
        return MapReturnCode(code);
    };
    if (rc) return fail("file_open", rc);
    std::uint64_t size = 0;
    if ((rc = hrx::file_size(h, size))) return fail("file_size", rc);
    std::int64_t at = 0;
    if (size > 0) {
        char last = 0;
        std::size_t got = 0;
        if ((rc = hrx::file_seek(h, -1, hrx::Seek::end, at))) return fail("file_seek", rc);
        if ((rc = hrx::file_read(h, &last, 1, got))) return fail("file_read", rc);
        // The new line goes over the old end mark, so that the list keeps a single one at its end:
        // a list of 40 bytes ending in the mark is continued at offset 39, one without it at 40.
        if ((rc = hrx::file_seek(h, last == '\x1A' ? -1 : 0, hrx::Seek::end, at)))
            return fail("file_seek", rc);
    }
    const std::string text = line + "\r\n\x1A";
    std::size_t written = 0;
    if ((rc = hrx::file_write(h, text.data(), text.size(), written))) return fail("file_write", rc);
    hrx::file_close(h);
    // Noted after the write, so a line that failed can be queued again.
    r.queued.push_back(line);
    if (first_action) {
        r.boot_actions_pending = true;
        r.files_in_use_scheduled = true;
        // A removal copies the boot-time component with its first action; the files must already
        // be in the staging directory, from where CopyComponentFiles takes them.
        if (r.mode == 'U') return CopyComponentFiles();
    }
    return IRC_OK;
}

// Converts its own copy in place, so the length stays the same; the comparisons of prefixes above
// depend on that.
std::string upper(std::string s) {
    mc_strupr(s.data());
    return s;
}

bool in_use_code(hrx::APIRET rc) {
    // Access denied counts as in use, so CopyTree stages a file refused with that code for
    // whatever reason.
    return rc == hrx::ERROR_ACCESS_DENIED || rc == hrx::ERROR_SHARING_VIOLATION ||
           rc == hrx::ERROR_LOCK_VIOLATION;
}

}  // namespace inst
