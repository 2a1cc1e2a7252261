/*
 * Decides whether a run may go ahead on its target directory, from the version file found there
 * and from named machine-wide semaphores. ReadSyslevel decodes the file and CheckInstalledVersion
 * judges the result for the mode of the run. AcquireInstallSemaphores gets its names from
 * TargetSemaphores and keeps the handles in one static Handles object, which
 * ReleaseInstallSemaphores empties. target_full in RunState must be set first, as the checks read
 * the target from it.
 */
#include "install/instance.h"

#include <cstdint>
#include <cstdlib>

#include "hrx/file.h"
#include "hrx/sem.h"
#include "hrxinst/drives.h"
#include "install/messages.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/run_state.h"
#include "install/fileinst.h"
#include "zrdbcs.h"

namespace inst {

namespace {

constexpr const char* kInstallSem = "\\SEM32\\VEK_KESH\\INSTALL";
constexpr const char* kAppSem = "\\SEM32\\VEK_KESH\\APP";
constexpr const char* kTargetPrefix = "\\SEM32\\VEK_KESH\\INST_SEM\\";
constexpr std::size_t kMaxSemName = 255;
constexpr const char* kOwnVersion = "1.00";

// The handles of this run, closed at its very end.
struct Handles {
    hrx::HEV install = 0, app = 0, drive = 0, path1 = 0, path2 = 0;
};
Handles& handles() {
    static Handles h;
    return h;
}

// Needs four bytes from at onwards, which the caller has to check. The casts through unsigned char
// keep bytes of 0x80 and above from being sign-extended. The bytes 40 00 00 00 give 64.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Stops at the first character that is no letter or digit, which cuts off padding. The caller
// checks the bounds.
std::string alnum_field(const std::string& b, std::size_t at, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[at + i]);
        if (!std::isalnum(c)) break;
        out += static_cast<char>(c);
    }
    return out;
}

std::string target_dir() {
    std::string t = run().target_full;
    StripTrailingBackslash(t);
    return t;
}

Irc semaphore_failed(const std::string& name, hrx::APIRET rc) {
    ShowMessage(66, {run().title});
    LogMessage(16, {"create_event_sem", name, std::to_string(rc)});
    ShowHostError(rc);
    return MapReturnCode(rc);
}

}  // namespace

// Gives "1.00" for 1, 0, 0 without a refresh and "1.00.3" with refresh 3.
std::string VersionText(const SyslevelRecord& r) {
    std::string v;
    v += static_cast<char>('0' + (r.major & 0xF));
    v += '.';
    v += static_cast<char>('0' + (r.minor1 & 0xF));
    v += static_cast<char>('0' + (r.minor2 & 0xF));
    if (r.refresh != 0) {
        v += '.';
        v += std::to_string(r.refresh);
    }
    return v;
}

int CompareWithOwnVersion(const SyslevelRecord& r) {
    // By the numbers of the record, not its text: a major version of 10 or more has no digit.
    const int installed =
        static_cast<int>((r.major & 0xF) * 100 + (r.minor1 & 0xF) * 10 + (r.minor2 & 0xF));
    // The 100 is kOwnVersion, "1.00", as a number, so the two have to change together. An
    // installed 1.01 gives 1 and 0.90 gives -10.
    return installed - 100;
}

// A missing file, a directory, a file over 32,000 bytes or one without the FF FF signature gives
// IRC_OK with found false. Errors are kept for a file that can't be queried or read, or that has
// the signature but is too short for its record.
Irc ReadSyslevel(const std::string& path, SyslevelRecord& record, std::string& version,
                 bool& found) {
    found = false;
    record = SyslevelRecord{};
    version.clear();
    hrx::FileInfo fi;
    hrx::APIRET rc = hrx::file_info(path, fi);
    if (rc == hrx::ERROR_FILE_NOT_FOUND || rc == hrx::ERROR_PATH_NOT_FOUND ||
        rc == hrx::ERROR_NO_MORE_FILES)
        return IRC_OK;
    if (rc) {
        ShowMessage(41, {path});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    if (fi.attributes & hrx::ATTR_DIRECTORY) return IRC_OK;
    if (fi.size > 32000) return IRC_OK;
    std::string b;
    if ((rc = hrx::read_text_file(path, b))) {
        ShowMessage(11, {path});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    if (b.size() < 2 || static_cast<unsigned char>(b[0]) != 0xFF ||
        static_cast<unsigned char>(b[1]) != 0xFF)
        return IRC_OK;
    // The record's offset takes bytes 33 to 36, hence the 37. As d has 64 bits, d + 132 can't wrap
    // even for an offset of 0xFFFFFFFF. The test covers all the reads below, of which the furthest
    // is at + 112.
    const std::uint64_t d = b.size() >= 37 ? le32(b, 33) : UINT64_MAX;
    if (d == UINT64_MAX || d + 132 > b.size()) {
        ShowMessage(11, {path});
        ShowMessage(77, {path});
        return IRC_UNEXPECTED;
    }
    const std::size_t at = static_cast<std::size_t>(d);
    // One byte holds two numbers: 0x10 means major 1 and first minor digit 0.
    const unsigned char ver = static_cast<unsigned char>(b[at + 3]);
    record.major = ver >> 4;
    record.minor1 = ver & 0xF;
    record.minor2 = static_cast<unsigned char>(b[at + 4]) & 0xF;
    record.service_level = alnum_field(b, at + 7, 8);
    record.previous_level = alnum_field(b, at + 15, 8);
    const std::string name = b.substr(at + 23, 80);
    record.name = name.substr(0, name.find('\0'));
    record.component_id = b.substr(at + 103, 9);
    record.refresh = static_cast<unsigned char>(b[at + 112]);
    version = VersionText(record);
    found = true;
    return IRC_OK;
}

// Mode 'I' objects just to a newer installed version, and /VERSION turns that refusal into a
// warning. Other modes need an installed version equal to this one, refresh aside. So an installed
// 0.90 lets mode 'I' pass but stops the others.
Irc CheckInstalledVersion(char mode) {
    RunState& r = run();
    SyslevelRecord rec;
    std::string version;
    bool found = false;
    const std::string target = target_dir();
    if (Irc rc = ReadSyslevel(JoinPath(target, "SYSLEVEL.QVD"), rec, version, found)) return rc;
    if (mode == 'I') {
        if (found && CompareWithOwnVersion(rec) > 0) {
            ShowMessage(73, {r.title, target, kOwnVersion, version});
            const OptionRecord* v = FindOption(r.options, r.option_count, "/VERSION");
            if (!v || v->state != 1) {
                ShowMessage(74, {ShownProgramName(), r.title, "/VERSION"});
                return IRC_UNEXPECTED;
            }
            r.warnings = true;
        }
        return IRC_OK;
    }
    if (!found) {
        ShowMessage(76, {r.title, target});
        return IRC_NOT_INSTALLED;
    }
    if (CompareWithOwnVersion(rec) != 0) {
        ShowMessage(75, {r.title, target, ShownProgramName(), kOwnVersion, version, "UNINSTALL"});
        return IRC_UNEXPECTED;
    }
    return IRC_OK;
}

void CheckVersionFileOnDataPath() {
    RunState& r = run();
    const char* dpath = std::getenv("DPATH");
    if (!dpath) return;
    const std::string list = dpath;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(';', pos);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty()) continue;
        if (!hrx::file_exists(JoinPath(dir, "SYSLEVEL.QVD"))) continue;
        std::string full;
        if (MakeFullPath(dir, full) != IRC_OK) continue;
        full = upper(full);
        DropTrailingBackslash(full);
        // Both sides are in upper case, since the same directory may be spelled differently in
        // DPATH. A match with the target or the source needs no warning.
        if (full != upper(target_dir()) && full != upper(r.source_path)) {
            DeferMessage(138, {r.title, "SYSLEVEL.QVD", full});
            r.warnings = true;
        }
        return;  // the first one found is the one the host would take
    }
}

// Expects a full path, because the drive name is simply its first character. "c:/prod//vekqn"
// gives names ending in DRIVE\C and PATH1\PROD\VEKQN.
TargetSemaphoreNames TargetSemaphores(const std::string& target) {
    std::string t = upper(target);
    for (char& c : t)
        if (c == '/') c = '\\';
    const std::string drive = t.empty() ? "" : t.substr(0, 1);
    std::string rest = HasDriveLetter(t) ? t.substr(2) : t;
    // Components, "." dropped and ".." taken back, so that every spelling of one directory gives
    // one name.
    std::vector<std::string> comps;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t end = rest.find('\\', pos);
        if (end == std::string::npos) end = rest.size();
        const std::string c = rest.substr(pos, end - pos);
        pos = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // At the root there is nothing to take back, so "C:\..\A" becomes "\A".
            if (!comps.empty()) comps.pop_back();
            continue;
        }
        comps.push_back(c);
    }
    std::string path;
    for (const auto& c : comps) path += "\\" + c;
    if (path.empty()) path = "\\";
    TargetSemaphoreNames n;
    n.drive = std::string(kTargetPrefix) + "DRIVE\\" + drive;
    const std::string p1 = std::string(kTargetPrefix) + "PATH1";
    if (p1.size() + path.size() > kMaxSemName) {
        // The prefix with PATH1 has 30 characters. A path of 225 still fits into 255, while one of
        // 226 is cut after 224 and leaves 2 characters for path2.
        const std::size_t take = kMaxSemName - 1 - p1.size();
        n.path1 = p1 + path.substr(0, take);
        n.path2 = std::string(kTargetPrefix) + "PATH2" + path.substr(take);
    } else {
        n.path1 = p1 + path;
    }
    return n;
}

// Handles already obtained stay open on failure too, so ReleaseInstallSemaphores is needed
// whatever this returns.
Irc AcquireInstallSemaphores() {
    RunState& r = run();
    Handles& h = handles();
    hrx::APIRET rc = hrx::create_event_sem(kInstallSem, &h.install, false, hrx::SemScope::Machine);
    // An existing name is no obstacle here: runs into different targets may share it.
    if (rc == hrx::ERROR_DUPLICATE_NAME)
        rc = hrx::open_event_sem(kInstallSem, &h.install, hrx::SemScope::Machine);
    if (rc) {
        h.install = 0;
        return semaphore_failed(kInstallSem, rc);
    }
    rc = hrx::open_event_sem(kAppSem, &h.app, hrx::SemScope::Machine);
    // Being able to open this name is the bad case, as it means that somebody holds it.
    // ERROR_SEM_NOT_FOUND is the answer that lets the run go on.
    if (rc == hrx::NO_ERROR) {
        ShowMessage(65, {r.title});
        return IRC_RUNNING;
    }
    h.app = 0;
    if (rc != hrx::ERROR_SEM_NOT_FOUND) return semaphore_failed(kAppSem, rc);

    const TargetSemaphoreNames n = TargetSemaphores(target_dir());
    hrx::APIRET rc2 = hrx::NO_ERROR, rc1, rcd;
    if (!n.path2.empty()) {
        rc2 = hrx::create_event_sem(n.path2.c_str(), &h.path2, false, hrx::SemScope::Machine);
        if (rc2) h.path2 = 0;
    }
    rc1 = hrx::create_event_sem(n.path1.c_str(), &h.path1, false, hrx::SemScope::Machine);
    if (rc1) h.path1 = 0;
    rcd = hrx::create_event_sem(n.drive.c_str(), &h.drive, false, hrx::SemScope::Machine);
    if (rcd) h.drive = 0;
    // One newly created name is enough. A second run on the same drive but with a new path fails
    // on the drive name and succeeds on PATH1. For the same directory all the names are
    // duplicates, and the run is refused.
    const bool all_failed = rc1 && rcd && (n.path2.empty() || rc2);
    if (!all_failed) return IRC_OK;
    const bool all_exist = rc1 == hrx::ERROR_DUPLICATE_NAME && rcd == hrx::ERROR_DUPLICATE_NAME &&
                           (n.path2.empty() || rc2 == hrx::ERROR_DUPLICATE_NAME);
    if (all_exist) {
        ShowMessage(67, {ShownProgramName()});
        return IRC_RUNNING;
    }
    // A duplicate name doesn't explain this failure, so the first other error is reported. rc2 is
    // reached when the other two are duplicates, and then it can't be one as well, or all_exist
    // would be true.
    hrx::APIRET first = rcd != hrx::ERROR_DUPLICATE_NAME   ? rcd
                        : rc1 != hrx::ERROR_DUPLICATE_NAME ? rc1
                                                           : rc2;
    ShowMessage(68, {ShownProgramName()});
    LogMessage(9, {"create_event_sem", FormatSysErrorId(first)});
    ShowHostError(first);
    return MapReturnCode(first);
}

void ReleaseInstallSemaphores() {
    Handles& h = handles();
    // Skipping zeros lets this run after a partial acquire, and a second call closes nothing.
    for (hrx::HEV* s : {&h.path2, &h.path1, &h.drive, &h.app, &h.install})
        if (*s) {
            hrx::close_event_sem(*s);
            *s = 0;
        }
}

Irc ProbeBootDrive(const std::string& drive) {
    unsigned char params[8] = {};
    if (drive.empty()) return IRC_OK;
    if (hrxinst::fs_control(drive[0], 0x900A, params, sizeof params) != hrx::NO_ERROR)
        return IRC_OK;
    if (!(params[4] & 1)) return IRC_OK;
    // The drive answered the request with the bit set: only a LAN requester's file system does,
    // and the machine has none whose query entry could be loaded.
    return IRC_OK;
}

}  // namespace inst
