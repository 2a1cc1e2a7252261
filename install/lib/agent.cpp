/*
 * Copies the agent's version file and archive to the target, unpacks the archive there and deletes
 * the copied archive. A failed copy ends the sequence at once with the mapped host error. For a
 * long target the unpack runs with the target as current directory, and the directories that were
 * current before are restored afterwards, also when the unpack fails.
 */
#include "install/agent.h"

#include <cctype>

#include "hrx/file.h"
#include "install/fileinst.h"
#include "install/media.h"
#include "install/messages.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/run_state.h"

namespace inst {

Irc AgentInstallFiles(const std::string& source, const std::string& target) {
    RunState& r = run();
    char letter = 0;
    if (Irc rc = DriveLetterOf(source, letter)) return rc;
    if (IsRemovableDrive(letter) && !IsCdDrive(letter)) {
        const std::string drive = std::string(1, static_cast<char>(std::toupper(letter))) + ":";
        if (Irc rc = WaitForDisk(drive, 0)) return rc;
    }
    const OptionRecord* q = FindOption(r.options, r.option_count, "/QUIET");
    ShowBanner(q && q->state == 1);
    ShowOnScreen(51, {target});
    for (const char* f : {"SYSLEVEL.QVD", "QNAGT.ZIP"}) {
        const std::string from = JoinPath(source, f);
        if (hrx::APIRET rc = hrx::file_copy(from, JoinPath(target, f))) {
            DispatchText("\r\n", TO_STDOUT | TO_BOOT_LOG | TO_L1_LOG);
            ShowMessage(50, {from, target});
            ShowHostError(rc);
            return MapReturnCode(rc);
        }
    }
    std::string saved, other, call;
    // A target of 46 characters or more is made current and passed to the unpack as ".", so the
    // archive becomes ".\QNAGT.ZIP"; one of 45 is passed whole.
    const bool moved = target.size() > 45;
    const std::string dir = moved ? std::string(1, '.') : target;
    if (moved) {
        if (hrx::APIRET rc = EnterDirectory(target, &saved, &other, &call)) {
            ShowMessage(69, {"PKUNZIP2.EXE"});
            ShowMessage(9, {call, FormatSysErrorId(rc)});
            ShowHostError(rc);
            if (!other.empty()) EnterDirectory(other, nullptr, nullptr, nullptr);
            if (!saved.empty()) EnterDirectory(saved, nullptr, nullptr, nullptr);
            return MapReturnCode(rc);
        }
    }
    Irc result = UnzipArchive(JoinPath(dir, "QNAGT.ZIP"), dir, target);
    hrx::file_delete(JoinPath(target, "QNAGT.ZIP"));
    if (moved) {
        // The other drive goes first, because entering `saved` last makes the original drive
        // current again. The first restore error is the one kept.
        hrx::APIRET rc = other.empty() ? 0 : EnterDirectory(other, nullptr, nullptr, nullptr);
        if (const hrx::APIRET back = EnterDirectory(saved, nullptr, nullptr, nullptr); !rc)
            rc = back;
        // The unpack's own failure is the one the user must see.
        if (result == IRC_OK) result = MapReturnCode(rc);
    }
    return result;
}

}  // namespace inst
