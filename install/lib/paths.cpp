/*
 * Handles path texts, directory changes and drive checks for both drive-letter paths and paths
 * that start with a slash. Most of the larger functions rest on MakeFullPath, which completes a
 * relative path from the current drive and directory. Functions returning Irc generally show their
 * own messages, while those returning a host code or a plain answer leave reporting to the caller.
 * FindOwnModule stores the program's name and directory in the run state.
 */
#include "install/paths.h"

#include <cctype>

#include "hrx/file.h"
#include "hrx/path.h"
#include "hrxinst/drives.h"
#include "install/messages.h"
#include "install/pool.h"
#include "install/run_state.h"
#include "zrdbcs.h"

namespace inst {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_linux_path(const std::string& p) { return !p.empty() && p[0] == '/'; }

// "X:\" and the drive's current directory.
hrx::APIRET drive_dir_text(char letter, std::string& out) {
    std::string cur;
    if (hrx::APIRET rc = hrx::current_dir(letter, cur)) return rc;
    // The host's directory text comes without a leading backslash, so it is added here; at the
    // root the result is just X:\.
    out = std::string(1, upper(letter)) + ":\\" + cur;
    return hrx::NO_ERROR;
}

}  // namespace

// The directory decides the separator. An empty directory gives the name alone, with no separator
// that would turn it into a root path.
std::string JoinPath(const std::string& dir, const std::string& name) {
    const char sep = is_linux_path(dir) ? '/' : '\\';
    if (dir.empty() || is_sep(dir.back())) return dir + name;
    return dir + sep + name;
}

// Slash paths keep their case, since names there can differ by case alone.
std::string UpperPath(std::string path) {
    if (!is_linux_path(path)) mc_strupr(path.data());
    return path;
}

bool HasDriveLetter(const std::string& t) { return t.size() >= 2 && t[1] == ':'; }
bool IsDriveRoot(const std::string& t) { return t.size() == 3 && t[1] == ':' && t[2] == '\\'; }
bool IsAbsolutePath(const std::string& t) { return t.size() > 2 && t[1] == ':' && t[2] == '\\'; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Spares a drive root, because C: without its backslash means the current directory of C, not the
// root.
void StripTrailingBackslash(std::string& p) {
    if (!p.empty() && p.back() == '\\' && !IsDriveRoot(p)) p.pop_back();
}
void DropTrailingBackslash(std::string& p) {
    if (!p.empty() && p.back() == '\\') p.pop_back();
}
void AddTrailingBackslash(std::string& p) {
    if (p.empty() || p.back() != '\\') p += '\\';
}

std::string QuotePath(const std::string& path) {
    if (!path.empty() && path.back() == '\\')
        return "\"" + path.substr(0, path.size() - 1) + "\"\\";
    return "\"" + path + "\"";
}

// Returns 1 only when quotes were added here; a path that already starts with a quote is passed on
// as it is.
int QuoteIfNeeded(const std::string& path, std::string& out) {
    if (!path.empty() && path[0] == '"') {
        out = path;
        return 0;
    }
    if (path.find_first_of(" ;,=&") != std::string::npos) {
        out = QuotePath(path);
        return 1;
    }
    out = path;
    return 0;
}

Irc QueryCurrentDrive(char& letter) {
    if (hrx::APIRET rc = hrx::current_drive(letter)) {
        ShowMessage(9, {"current_drive", FormatSysErrorId(rc)});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    return IRC_OK;
}

Irc DriveLetterOf(const std::string& path, char& letter) {
    if (path.find(':') != std::string::npos) {
        letter = path[0];
        return IRC_OK;
    }
    return QueryCurrentDrive(letter);
}

// The output is assigned only on success. Paths that are already full are returned unchanged,
// including a trailing backslash, whereas completed ones lose it unless they are a root.
Irc MakeFullPath(const std::string& path, std::string& full) {
    if (is_linux_path(path) ||
        (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && path[2] == '\\')) {
        full = path;
        return IRC_OK;
    }
    std::string out;
    if (Irc rc = PoolAlloc(out, hrxinst::kMaxPathLength)) return rc;
    out.clear();
    const bool has_drive = path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
    char drive = 0;
    if (has_drive) {
        drive = upper(path[0]);
    } else if (hrx::APIRET rc = hrx::current_drive(drive)) {
        ShowMessage(9, {"current_drive", FormatSysErrorId(rc)});
        return MapReturnCode(rc);
    }
    out = std::string(1, drive) + ":";
    // A path from the root needs only the drive in front; the current directory plays no part.
    if (!path.empty() && path[0] == '\\') {
        out += path;
    } else {
        std::string cur;
        if (hrx::APIRET rc = hrx::current_dir(drive, cur)) {
            ShowMessage(9, {"current_dir", FormatSysErrorId(rc)});
            return MapReturnCode(rc);
        }
        out += "\\" + cur;
        AddTrailingBackslash(out);
        // With C:\W current, A.TXT gives C:\W\A.TXT and a single dot gives C:\W. With a drive in
        // front, C:.\X.TXT drops four characters and C:X.TXT drops two, and both end as
        // C:\W\X.TXT.
        if (!has_drive) {
            if (path.size() > 1 || (path.size() == 1 && path != ".")) out += path;
        } else if (path.size() > 4 && path.compare(2, 2, ".\\") == 0) {
            out += path.substr(4);
        } else if (path.size() == 2 || (path.size() == 3 && path[2] == '.')) {
            // the drive's current directory itself
        } else {
            out += path.substr(2);
        }
    }
    StripTrailingBackslash(out);
    full = out;
    return IRC_OK;
}

// Saves the old position before changing anything, so the caller can go back. The three pointers
// may be null. If the last step fails, the drive may already have changed, and the caller has to
// restore it from the saved texts.
hrx::APIRET EnterDirectory(const std::string& directory, std::string* saved,
                           std::string* saved_other, std::string* failing_call) {
    auto fail = [&](const char* call, hrx::APIRET rc) {
        if (failing_call) *failing_call = call;
        return rc;
    };
    char cur = 0;
    if (hrx::APIRET rc = hrx::current_drive(cur)) return fail("current_drive", rc);
    if (saved)
        if (hrx::APIRET rc = drive_dir_text(cur, *saved)) return fail("current_dir", rc);
    if (directory.find(':') != std::string::npos) {
        const char d = upper(directory[0]);
        if (d != cur) {
            // Each drive has its own current directory, so the target drive's one is saved too
            // before it is replaced.
            if (saved_other)
                if (hrx::APIRET rc = drive_dir_text(d, *saved_other))
                    return fail("current_dir", rc);
            if (hrx::APIRET rc = hrx::set_current_drive(d)) return fail("set_current_drive", rc);
        }
    }
    if (hrx::APIRET rc = hrx::set_current_dir(directory)) return fail("set_current_dir", rc);
    return hrx::NO_ERROR;
}

bool IsRemovableDrive(char letter) {
    bool removable = false;
    const hrx::APIRET rc = hrxinst::query_removable(letter, removable);
    // A drive that reports no disk or a changed disk must take exchangeable media, so these two
    // errors mean yes. Other errors mean no.
    if (rc == hrx::ERROR_NOT_READY || rc == hrxinst::ERROR_DISK_CHANGE) return true;
    return rc == hrx::NO_ERROR && removable;
}

bool IsCdDrive(char letter) {
    std::string answer;
    if (PoolAlloc(answer, 162) != IRC_OK) return false;
    return hrxinst::query_fs_name(letter, answer) == hrx::NO_ERROR && answer == "CDFS";
}

hrx::APIRET ProbeDrive(const std::string& path) {
    char letter = 0;
    if (path.find(':') != std::string::npos) {
        letter = path[0];
    } else if (hrx::APIRET rc = hrx::current_drive(letter)) {
        return rc;
    }
    std::string fs;
    const hrx::APIRET rc = hrxinst::query_fs_name(letter, fs);
    // An empty drive or a changed disk is not a failure here, since the drive itself exists; the
    // file search that follows reports its own error.
    if (rc == hrx::ERROR_NOT_READY || rc == hrxinst::ERROR_DISK_CHANGE) return hrx::NO_ERROR;
    return rc;
}

// An empty path is answered as not found without asking the host. The search handle exists only
// after a successful find, so it is closed only then.
hrx::APIRET FileExists(const std::string& path) {
    if (path.empty()) return hrx::ERROR_FILE_NOT_FOUND;
    hrx::HDIR h = 0;
    hrx::FileInfo fi;
    const hrx::APIRET rc = hrx::find_first(path, hrx::ATTR_NORMAL, h, fi);
    if (rc == hrx::NO_ERROR) hrx::find_close(h);
    return rc;
}

// Probing the drive first keeps a drive that cannot be used (message 41) apart from a file that is
// simply absent (message 13 and IRC_FILE_MISSING).
Irc CheckSourceFile(const std::string& name, const std::string& directory) {
    std::string full;
    if (Irc rc = MakeFullPath(directory.empty() ? name : JoinPath(directory, name), full))
        return rc;
    if (hrx::APIRET rc = ProbeDrive(full)) {
        ShowMessage(41, {full});
        MessageTo(9, TO_BOOT_LOG | TO_L1_LOG, {"query_fs_name", FormatSysErrorId(rc)});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    const hrx::APIRET rc = FileExists(full);
    if (rc == hrx::NO_ERROR) return IRC_OK;
    if (rc == hrx::ERROR_FILE_NOT_FOUND || rc == hrx::ERROR_NO_MORE_FILES) {
        ShowMessage(13, {full});
        return IRC_FILE_MISSING;
    }
    ShowMessage(41, {full});
    MessageTo(9, TO_BOOT_LOG | TO_L1_LOG, {"find_first", full, FormatSysErrorId(rc)});
    ShowHostError(rc);
    return MapReturnCode(rc);
}

// Returns 0 if the directory exists and -1 if not. Mode 2 tests the path itself, other modes the
// directory that holds it: C:\A\B.TXT searches C:\A\*.*, and C:\B.TXT, cut at the root, searches
// C:\*.*.
int DirectoryExists(const std::string& path, int mode) {
    std::string text = path;
    if (mode != 2) {
        const std::size_t root = HasDriveLetter(path) ? 3 : 1;
        const std::size_t cut = path.find_last_of('\\');
        text = cut != std::string::npos && cut >= root
                   ? path.substr(0, cut)
                   : path.substr(0, std::min(root, path.size()));
    }
    DropTrailingBackslash(text);
    text += "\\*.*";
    hrx::HDIR h = 0;
    hrx::FileInfo fi;
    const hrx::APIRET rc = hrx::find_first(text, hrx::ATTR_DIRECTORY, h, fi);
    if (rc == hrx::NO_ERROR) hrx::find_close(h);
    // Finding no entry still proves that the directory could be searched, so an empty one counts
    // as existing.
    return rc == hrx::NO_ERROR || rc == hrx::ERROR_FILE_NOT_FOUND || rc == hrx::ERROR_NO_MORE_FILES
               ? 0
               : -1;
}

// Access denied can also mean that the directory is already there, so that answer is checked
// before it is passed on as an error.
hrx::APIRET CreateOneDirectory(const std::string& path) {
    const hrx::APIRET rc = hrx::dir_create(path);
    if (rc != hrx::ERROR_ACCESS_DENIED) return rc;
    return DirectoryExists(path, 2) == 0 ? hrx::NO_ERROR : rc;
}

Irc CreateDirectoryTree(const std::string& path) {
    if (path.empty()) return IRC_COMMAND_LINE;
    std::string full;
    if (Irc rc = MakeFullPath(path, full)) {
        ShowMessage(8, {path});
        return rc;
    }
    if (IsDriveRoot(full) || full == "/") return IRC_OK;
    const std::size_t root = is_linux_path(full) ? 1 : 3;
    std::string walk = full;
    // The added separator lets the loop treat the last level like the others.
    if (!is_sep(walk.back())) walk += is_linux_path(full) ? '/' : '\\';
    // Starts after the root and creates from the top down, since a parent must exist before its
    // child: C:\A\B makes C:\A, then C:\A\B.
    for (std::size_t i = root; i < walk.size(); ++i) {
        if (!is_sep(walk[i])) continue;
        const std::string level = walk.substr(0, i);
        if (hrx::APIRET rc = CreateOneDirectory(level)) {
            // Message 8 names the path that was asked for, and for access denied message 7 adds
            // the level that failed.
            ShowMessage(8, {path});
            if (rc == hrx::ERROR_ACCESS_DENIED)
                ShowMessage(7, {level});
            else
                ShowHostError(rc);
            return MapReturnCode(rc);
        }
    }
    return IRC_OK;
}

// Splits the executable's path at its last separator: C:\BIN\QNINS.EXE gives the name QNINS and
// the directory C:\BIN. Names are put in upper case and limited to 100 characters.
void FindOwnModule() {
    RunState& r = run();
    std::string full;
    hrxinst::query_own_executable(full);
    const std::size_t cut = full.find_last_of("\\/");
    if (cut != std::string::npos) {
        std::string name = full.substr(cut + 1);
        for (char& c : name) c = upper(c);
        const std::size_t exe = name.find(".EXE");
        if (exe != std::string::npos) name.resize(exe);
        if (name.size() > 100) name.resize(100);
        r.program_name = name;
        r.own_dir = full.substr(0, cut);
        // A program directly under the slash root leaves nothing before the separator, so the root
        // is put back.
        if (r.own_dir.empty()) r.own_dir = "/";
        return;
    }
    // A name without a directory: the drive of the name, or the current drive, and ".".
    std::string name = full;
    for (char& c : name) c = upper(c);
    if (const std::size_t exe = name.find(".EXE"); exe != std::string::npos) name.resize(exe);
    r.program_name = name.size() > 100 ? name.substr(0, 100) : name;
    char drive = 0;
    if (HasDriveLetter(full) && IsLetter(full[0]))
        drive = full[0];
    else if (hrx::current_drive(drive) != hrx::NO_ERROR)
        drive = 0;
    // If the current drive cannot be found out either, the directory stays empty and no error is
    // reported.
    r.own_dir = drive ? std::string(1, drive) + ":." : std::string();
}

}  // namespace inst
