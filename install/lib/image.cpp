/*
 * Copies an installation set into a directory by running XCOPY once for each disk. ImageMain
 * drives the run: it checks the options, creates the target tree, reads the disk count and image
 * size, compares them with the free space and then copies. Later steps are skipped once code holds
 * an error, so ImageEndOfRun reports the first failure. ValidateImageOptions must come before the
 * steps that use the paths, because it fills source_path and target_text in the shared RunState.
 */
#include "install/image.h"

#include <cctype>

#include "hrxinst/exit.h"
#include "hrxinst/program.h"
#include "install/media.h"
#include "install/messages.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/pool.h"
#include "install/run_state.h"
#include "install/startup.h"
#include "zrdbcs.h"

namespace inst {

namespace {

std::string drive_of(const std::string& path) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) +
           ":";
}

}  // namespace

Irc ValidateImageOptions(char** argv) {
    RunState& r = run();
    for (int i = 0; i < 2; ++i) {
        const OptionRecord& row = r.options[i];
        if (row.state != 1) continue;
        const std::string typed = argv[row.arg_index];
        std::string v = row.value ? row.value : "";
        if (i == IROW_S) {
            // Accepts the forms "A", "A:" and "A:\" and nothing longer. The size tests guard the
            // reads of v[1] and v[2].
            const bool ok = !v.empty() && v.size() <= 3 && (v.size() < 3 || v[2] == '\\') &&
                            (v.size() < 2 || v[1] == ':') && IsLetter(v[0]);
            if (!ok) {
                ShowMessage(36, {typed});
                ShowMessage(40, {"/S:"});
                return IRC_COMMAND_LINE;
            }
            if (hrx::APIRET rc = ProbeDrive(v)) {
                ShowMessage(36, {typed});
                ShowHostError(rc);
                return MapReturnCode(rc);
            }
            if (!IsRemovableDrive(v[0])) {
                ShowMessage(36, {typed});
                ShowMessage(82, {"/S:"});
                return IRC_COMMAND_LINE;
            }
            if (v.size() == 1) v += ':';
            std::string full;
            if (Irc rc = MakeFullPath(v, full)) return rc;
            mc_strupr(full.data());
            StripTrailingBackslash(full);
            r.source_path = full;
            r.source_drive = full[0];
        } else {
            // Without a drive letter there is nothing to probe; QueryFreeSpace later falls back to
            // the current drive.
            if (HasDriveLetter(v) && IsLetter(v[0]))
                if (hrx::APIRET rc = ProbeDrive(v)) {
                    ShowMessage(36, {typed});
                    ShowHostError(rc);
                    return MapReturnCode(rc);
                }
            r.target_text = v;
        }
    }
    return IRC_OK;
}

std::string BuildCopyCommand(const std::string& source, const std::string& target) {
    std::string cmd = "XCOPY " + source;
    AddTrailingBackslash(cmd);
    cmd += "*.* ";
    std::string quoted;
    QuoteIfNeeded(target, quoted);
    cmd += quoted;
    AddTrailingBackslash(cmd);
    return cmd + " /S /E /V";
}

Irc CopyDiskToImage(const std::string& source, const std::string& target, unsigned n) {
    std::string a, b;
    if (Irc rc = AllocPathBuffers({&a, &b})) return rc;
    // A CD holds the whole set: there is no disk to wait for.
    if (!IsCdDrive(source[0]))
        if (Irc rc = WaitForDisk(drive_of(source), n)) return rc;
    const std::string command = BuildCopyCommand(source, target);
    int result = 0;
    // RunCommandProcessor leaves result at 0 when the command could not be started, and then its
    // own code is returned. A nonzero result goes on to the messages that show the command.
    if (Irc rc = RunCommandProcessor(command, result); rc && result == 0) return rc;
    if (result != 0) {
        ShowMessage(83, {std::to_string(n)});
        ShowMessage(9, {command, std::to_string(result)});
        return MapReturnCode(static_cast<hrx::APIRET>(result));
    }
    return IRC_OK;
}

// Hands code back unchanged, so that it can serve as the exit code.
Irc ImageEndOfRun(Irc code) {
    const RunState& r = run();
    const std::string name = r.program_name.empty() ? "QNIMG" : r.program_name;
    if (code != IRC_OK) {
        DispatchText("\n", TO_STDOUT);
        ShowMessage(33, {name, FormatHex4(code)});
    } else {
        ShowMessage(84, {r.title});
        ShowMessage(31, {name});
    }
    hrxinst::tones.get().beep(584, 150);
    hrxinst::tones.get().beep(584, 150);
    return code;
}

void ImageMain(int argc, char** argv) {
    auto table = ImageOptionTable();
    RunState& r = run();
    r.default_name = "QNIMG";
    r.logs_allowed = false;
    r.options = table.data();
    r.option_count = static_cast<int>(table.size());
    InstallInterruptHandler();
    Irc code = PoolInit();
    if (!code) {
        FindOwnModule();
        RefreshInterruptPlan();
        code = LoadFixedTexts();
    }
    if (!code) ShowUsageIfAsked(argc, argv, 81, "QNIMG");
    const int required[] = {IROW_S, IROW_T};
    if (!code) code = ParseOptions(argc, argv, table.data(), IMAGE_ROWS, required, 2);
    if (!code) code = ValidateImageOptions(argv);
    if (!code) code = CreateDirectoryTree(r.target_text);
    std::uint16_t disks = 0;
    std::uint32_t image_size = 0;
    if (!code) code = ReadDiskNumbers(r.source_path, &disks, &image_size, nullptr);
    std::uint64_t free = 0;
    std::string drive;
    if (!code) code = QueryFreeSpace(r.target_text, free, drive);
    if (!code) {
        std::uint64_t replaced = 0;
        // Files that the copy will replace count as room: an image of 3,000,000 bytes fits into
        // 2,500,000 free plus 600,000 replaced. If the list can't be read, replaced stays 0 and
        // the check is merely stricter.
        SumListedFileSizes(r.target_text, replaced, r.source_path, "QNDISK.LST");
        if (image_size > free + replaced) {
            ShowMessage(85, {drive, r.title});
            ShowMessage(43, {std::to_string(image_size)});
            ShowMessage(44, {std::to_string(free)});
            // With this option given, the shortage is still shown but the copy goes ahead.
            if (table[IROW_DISKSPACE].state != 1) code = IRC_NO_SPACE;
        }
    }
    // Disks count from 0, so a set of 3 is copied as 0, 1 and 2.
    for (unsigned n = 0; !code && n < disks; ++n)
        code = CopyDiskToImage(r.source_path, r.target_text, n);
    const Irc exit_code = ImageEndOfRun(code);
    PoolRelease();
    hrxinst::exit_installer(exit_code);
}

}  // namespace inst
