/*
 * Finds out what the installation medium holds, gets the right disk into the drive and checks that
 * the target has room. ReadDiskNumbers supplies the disk count and sizes, and on a removable drive
 * other than a CD it first calls WaitForDisk, which prompts until the label matches.
 * CheckDiskSpace weighs the installed size against QueryFreeSpace and SumListedFileSizes.
 * RunCommandProcessor passes a command to CMD.EXE and keeps its exit code apart from a failure to
 * run it.
 */
#include "install/media.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hrx/file.h"
#include "hrxinst/drives.h"
#include "hrxinst/program.h"
#include "install/fileinst.h"
#include "install/messages.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/run_state.h"

namespace inst {

namespace {

// A field of "QNDISK.NUM": blanks, an optional sign, digits up to the first other character; no
// digits give 0. False for a value that does not fit the field's type (a damaged medium).
bool read_field(const char* text, std::uint64_t limit, std::uint64_t& out) {
    out = 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::uint64_t v = 0;
    bool digits = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        digits = true;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Testing after each digit keeps v from overflowing: v is at most limit before the next
        // step, and 0xFFFFFFFF * 10 + 9 fits easily into 64 bits.
        if (v > limit) return false;
    }
    // "-0" passes as 0, while "-5" is refused.
    if (negative && digits && v != 0) return false;
    out = v;
    return true;
}

std::string drive_text(const std::string& path) {
    char d = path.empty() ? 0 : path[0];
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(d)))) + ":";
}

}  // namespace

// IRC_OK means that the file is there, so a caller whose open failed still has to return its own
// error, as ReadDiskNumbers does.
Irc ReportMissingFile(const std::string& path) {
    const hrx::APIRET rc = FileExists(path);
    if (rc == hrx::NO_ERROR) return IRC_OK;
    if (rc == hrx::ERROR_FILE_NOT_FOUND || rc == hrx::ERROR_NO_MORE_FILES) {
        ShowHostError(hrx::ERROR_FILE_NOT_FOUND);
        return IRC_FILE_MISSING;
    }
    ShowMessage(41, {path});
    MessageTo(9, TO_BOOT_LOG | TO_L1_LOG, {"find_first", path, FormatSysErrorId(rc)});
    ShowHostError(rc);
    return MapReturnCode(rc);
}

// A null pointer marks a number the caller doesn't want. The others are set to 0 first and get
// their values after the whole file has proved sound, so a failure leaves no half-filled result.
Irc ReadDiskNumbers(const std::string& source_dir, std::uint16_t* disk_count,
                    std::uint32_t* image_size, std::uint32_t* installed_size) {
    if (disk_count) *disk_count = 0;
    if (image_size) *image_size = 0;
    if (installed_size) *installed_size = 0;
    const std::string path = JoinPath(source_dir, "QNDISK.NUM");
    const char letter = HasDriveLetter(source_dir) ? source_dir[0] : 0;
    // The file is read from disk 0, which has to be in the drive before the open below.
    if (letter && IsRemovableDrive(letter) && !IsCdDrive(letter))
        if (Irc rc = WaitForDisk(drive_text(source_dir), 0)) return rc;
    hrx::HFILE h = hrx::INVALID_HFILE;
    hrx::APIRET rc = hrx::file_open(path, hrx::Access::read, hrx::OpenAction::open_existing, h,
                                    hrx::Share::deny_write);
    if (rc) {
        ShowMessage(11, {path});
        if (rc == hrx::ERROR_OPEN_FAILED || rc == hrx::ERROR_FILE_NOT_FOUND) {
            if (Irc r = ReportMissingFile(path)) return r;
            return MapReturnCode(rc);
        }
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    char buf[81];
    // With the buffer zeroed and at most 80 of its 81 bytes read, the text ends in a NUL even for
    // a short file, whose missing fields then read as 0.
    std::memset(buf, 0, sizeof buf);
    std::size_t got = 0;
    rc = hrx::file_read(h, buf, 80, got);
    hrx::file_close(h);
    if (rc) {
        ShowMessage(11, {path});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    // The columns are fixed: the count at 0 to 2, the image size at 4 to 11, the installed size at
    // 13 to 20. Cutting between them keeps one field from running into the next. The widths cap
    // the count at 999 and a size at 99,999,999.
    buf[3] = buf[12] = buf[21] = '\0';
    std::uint64_t count = 0, image = 0, installed = 0;
    const bool sound = read_field(buf, 0xFFFF, count) && read_field(buf + 4, 0xFFFFFFFF, image) &&
                       read_field(buf + 13, 0xFFFFFFFF, installed);
    // A set of no disks installs nothing: a damaged file, not a finished installation.
    if (!sound || (disk_count && count == 0)) {
        ShowMessage(11, {path});
        ShowMessage(77, {path});
        return IRC_UNEXPECTED;
    }
    if (disk_count) *disk_count = static_cast<std::uint16_t>(count);
    if (image_size) *image_size = static_cast<std::uint32_t>(image);
    if (installed_size) *installed_size = static_cast<std::uint32_t>(installed);
    return IRC_OK;
}

std::string ExpectedLabel(unsigned n) { return "QN DISK " + std::to_string(n).substr(0, 1); }

// Ends when the label matches or when prompting fails. A wrong label and an error from
// query_label, such as for an empty drive, both lead to another prompt.
Irc WaitForDisk(const std::string& drive, unsigned n) {
    const std::string expected = ExpectedLabel(n);
    const std::string digit = std::to_string(n).substr(0, 1);
    for (;;) {
        std::string label;
        hrx::APIRET rc = hrxinst::query_label(drive[0], label);
        // The first request after a change of disk can report the change instead of the label, so
        // it is repeated once before the user is asked.
        if (rc == hrxinst::ERROR_DISK_CHANGE) rc = hrxinst::query_label(drive[0], label);
        if (rc == hrx::NO_ERROR && label == expected) return IRC_OK;
        if (Irc p = PromptForDisk(run().title2, digit, n, drive)) return p;
    }
}

Irc PromptForDisk(const std::string& title, const std::string& digit, unsigned n,
                  const std::string& drive) {
    // A nonzero ui_value hands the prompt to the routine in TRQIROUT; the text prompt and the tone
    // below are then skipped.
    if (run().ui_value != 0) return CallInsertDiskRoutine(title, digit, n, drive);
    if (n == 0)
        ShowOnScreen(15, {title, drive});
    else
        ShowOnScreen(10, {title, digit, drive});
    hrxinst::tones.get().beep(384, 250);
    // Without a keyboard (the input has ended) nobody can change the disk: give up rather than
    // prompt for ever.
    int result = 0;
    if (Irc rc = RunCommandProcessor("pause", result)) return rc;
    return result == 0 ? IRC_OK : IRC_UNEXPECTED;
}

Irc CallInsertDiskRoutine(const std::string& title, const std::string& digit, unsigned n,
                          const std::string& drive) {
    hrxinst::HMODULE mod = nullptr;
    if (hrx::APIRET rc = hrxinst::load_module("TRQIROUT", mod)) {
        ShowMessage(16, {"load_module", "TRQIROUT", FormatSysErrorId(rc)});
        return MapReturnCode(rc);
    }
    void* entry = nullptr;
    if (hrx::APIRET rc = hrxinst::query_proc_addr(mod, "AppsInsertDisk", entry)) {
        ShowMessage(16, {"query_proc_addr", "AppsInsertDisk", FormatSysErrorId(rc)});
        hrxinst::free_module(mod);
        return MapReturnCode(rc);
    }
    using InsertDisk = std::int32_t (*)(const char*, const char*, std::int32_t);
    const RunState& r = run();
    // Disk 2 gives the title, prompt_numbered and "2"; disk 0 gives the title and prompt_first,
    // without a number. The string is a named variable so that c_str() stays valid during the
    // call.
    const std::string prompt =
        title + " " + (n != 0 ? r.prompt_numbered + " " + digit : r.prompt_first);
    // The cast is unchecked, so InsertDisk has to match the routine's real signature. The module
    // must stay loaded until the call returns, as entry points into it.
    const std::int32_t result = reinterpret_cast<InsertDisk>(entry)(
        prompt.c_str(), drive.c_str(), static_cast<std::int32_t>(r.ui_value));
    hrxinst::free_module(mod);
    return MapReturnCode(static_cast<hrx::APIRET>(result));
}

Irc QueryFreeSpace(const std::string& path, std::uint64_t& free, std::string& drive) {
    free = 0;
    char letter = 0;
    if (HasDriveLetter(path) && IsLetter(path[0]))
        letter = path[0];
    else if (Irc rc = QueryCurrentDrive(letter))
        return rc;
    // Set before the query, because the failure message names the drive.
    drive = drive_text(std::string(1, letter));
    if (hrx::APIRET rc = hrxinst::query_free_space(letter, free)) {
        ShowMessage(12, {drive});
        ShowMessage(9, {"query_free_space", FormatSysErrorId(rc)});
        ShowHostError(rc);
        return MapReturnCode(rc);
    }
    return IRC_OK;
}

// Adds to sum instead of setting it, so the caller has to start it at 0. With A.EXE of 500 bytes
// in the target and B.EXE listed but absent, sum grows by 500. A name listed twice counts twice.
Irc SumListedFileSizes(const std::string& target, std::uint64_t& sum, const std::string& source,
                       const std::string& list_name) {
    const std::string list = JoinPath(source, list_name);
    if (hrx::APIRET rc = FileExists(list)) return MapReturnCode(rc);
    std::string text;
    if (hrx::read_text_file(list, text) != hrx::NO_ERROR) return IRC_UNEXPECTED;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // StaysBelow also refuses the empty name, which drops blank lines. A line such as "..\X"
        // would otherwise add the size of a file outside the target.
        if (line.size() >= hrxinst::kMaxPathLength || !StaysBelow(line)) continue;
        hrx::FileInfo fi;
        if (hrx::file_info(JoinPath(target, line), fi) == hrx::NO_ERROR &&
            !(fi.attributes & hrx::ATTR_DIRECTORY))
            sum += fi.size;
    }
    return IRC_OK;
}

Irc CheckDiskSpace(std::uint16_t& disk_count) {
    RunState& r = run();
    std::uint32_t installed = 0;
    if (Irc rc = ReadDiskNumbers(r.source_path, &disk_count, nullptr, &installed)) return rc;
    std::uint64_t free = 0;
    std::string drive;
    if (Irc rc = QueryFreeSpace(r.target_text, free, drive)) return rc;
    std::uint64_t replaced = 0;
    SumListedFileSizes(r.target_text, replaced, r.source_path, "QNINS.LST");
    // A need of 5,000,000 bytes with 4,600,000 free and 300,000 replaced is 100,000 short.
    // /DISKSPACE turns that into a warning. Message 44 shows the free space alone, without the
    // replaced files.
    if (installed > free + replaced) {
        ShowMessage(42, {drive, r.title});
        ShowMessage(43, {std::to_string(installed)});
        ShowMessage(44, {std::to_string(free)});
        const OptionRecord* ds = FindOption(r.options, r.option_count, "/DISKSPACE");
        if (!ds || ds->state != 1) return IRC_NO_SPACE;
        r.warnings = true;
    }
    return IRC_OK;
}

// A command that ran and failed still returns IRC_OK, so callers must look at result as well. It
// is 0 when CMD.EXE could not be started. An abnormal end gives IRC_UNEXPECTED whatever the code.
Irc RunCommandProcessor(const std::string& command, int& result) {
    hrxinst::ProgramResult pr;
    result = 0;
    if (hrx::APIRET rc = hrxinst::run_outside_program("CMD.EXE", {"/C", command}, pr))
        return MapReturnCode(rc);
    result = pr.code;
    return pr.abnormal ? IRC_UNEXPECTED : IRC_OK;
}

}  // namespace inst
