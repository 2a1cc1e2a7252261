/*
 * Removes an installed product by the list file in its target directory. remove_listed deletes the
 * listed files, sets directories and component files aside, and deals with those once the other
 * files are done. What is in use is queued as a boot action for the server and logged as a failure
 * for the agent. Single failures do not stop the run; they set r.warnings, which changes the
 * closing messages.
 */
#include "install/uninstall.h"

#include <vector>

#include "hrx/file.h"
#include "install/fileinst.h"
#include "install/messages.h"
#include "install/options.h"
#include "install/paths.h"
#include "install/run_state.h"
#include "zrdbcs.h"

namespace inst {

namespace {

// A file or directory that is already gone counts as removed.
bool missing(hrx::APIRET rc) {
    return rc == hrx::ERROR_FILE_NOT_FOUND || rc == hrx::ERROR_PATH_NOT_FOUND;
}

void log_failure(unsigned message, const char* call, const std::string& name, hrx::APIRET rc) {
    RunState& r = run();
    DispatchText("\r\n", TO_BOOT_LOG | TO_L1_LOG);
    LogMessage(message, {name});
    LogMessage(16, {call, name, std::to_string(rc)});
    LogHostError(rc);
    r.warnings = true;
}

bool quiet() {
    const RunState& r = run();
    const OptionRecord* q = FindOption(r.options, r.option_count, "/QUIET");
    return q && q->state == 1;
}

// Removes the listed directories from the last to the first, then the target itself.
void remove_directories(const std::vector<std::string>& dirs, const std::string& target,
                        bool schedule, bool& not_removable) {
    RunState& r = run();
    std::string current;  // a directory that is some process's current directory
    // Tries one directory and sorts the outcome: gone, queued for boot, somebody's current
    // directory, or a logged failure. The shown name is used only in messages.
    auto remove = [&](const std::string& dir, const std::string& shown) {
        const hrx::APIRET rc = hrx::dir_remove(dir);
        if (!rc || missing(rc)) return;
        if (in_use_code(rc)) {
            if (schedule) {
                // Scheduled files inside the directory: it can go once they have gone.
                const std::string prefix = upper(dir) + "\\";
                // The backslash at the end of prefix keeps C:\A from matching a scheduled file in
                // C:\AB.
                for (const auto& s : r.scheduled)
                    if (upper(s).compare(0, prefix.size(), prefix) == 0) {
                        QueueBootAction("RD", dir);
                        return;
                    }
            } else {
                log_failure(57, "dir_remove", shown, rc);
            }
            not_removable = true;
            return;
        }
        if (rc == hrx::ERROR_CURRENT_DIRECTORY) {
            current = dir;
            return;
        }
        log_failure(57, "dir_remove", shown, rc);
    };
    // Going backwards removes a subdirectory listed after its parent first, as a directory must be
    // empty to go. The decrement inside the test also copes with an empty list.
    for (std::size_t i = dirs.size(); i-- > 0;) remove(dirs[i], dirs[i]);
    remove(target, r.target_text);
    if (!current.empty() && !not_removable) {
        DeferMessage(136, {ShownProgramName(), target, current});
        r.warnings = true;
    }
}

Irc remove_listed(const std::string& target, const char* list_name, bool server) {
    RunState& r = run();
    const std::string base = target + "\\";
    std::string list = base + list_name;
    std::string text;
    hrx::FileInfo fi;
    // Without the list nothing is deleted, and the caller gets the mapped code.
    if (hrx::APIRET rc = hrx::file_info(list, fi)) {
        ShowMessage(61, {list, r.title});
        LogMessage(16, {"file_info", list, std::to_string(rc)});
        r.warnings = true;
        return MapReturnCode(rc);
    }
    if (hrx::APIRET rc = hrx::read_text_file(list, text)) {
        ShowMessage(11, {list});
        LogMessage(16, {"fopen", list, std::to_string(rc)});
        return IRC_UNEXPECTED;
    }
    ShowBanner(quiet());
    ShowMessage(60);
    // In upper case so that the list's own entry is recognised below, whatever its case.
    list = upper(list);
    std::vector<std::string> components, dirs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\x1A')) line.pop_back();
        // Only what lies inside the installed tree.
        if (!StaysBelow(line)) continue;
        const std::string name = base + line;
        const std::string uname = upper(name);
        if (server) {
            bool component = false;
            for (const auto& c : ComponentFiles()) component |= uname.find(c) != std::string::npos;
            // Component files wait until the other files are done, because their handling depends
            // on whether boot actions are pending by then.
            if (component) {
                components.push_back(name);
                continue;
            }
        }
        const hrx::APIRET rc = hrx::file_delete(name);
        // A failure on the list file itself is passed over here, as it is deleted again after the
        // loop.
        if (!rc || uname == list) continue;
        if (in_use_code(rc)) {
            // A listed directory also ends up here, since file_delete refuses it; it is kept for
            // remove_directories.
            if (DirectoryExists(name, 2) == 0) {
                dirs.push_back(name);
            } else if (server) {
                QueueBootAction("ERASE", name);
                // Remembered so that remove_directories can tell which directories must wait for
                // the boot, after these files are erased.
                r.scheduled.push_back(name);
            } else {
                log_failure(56, "file_delete", name, rc);
            }
            continue;
        }
        if (!missing(rc)) log_failure(56, "file_delete", name, rc);
    }
    hrx::file_delete(list);
    for (const auto& c : components) {
        const hrx::APIRET rc = hrx::file_delete(c);
        if (!rc || missing(rc)) continue;
        // A component in use joins boot actions that are already pending, but does not start them
        // on its own; otherwise it is logged as a failure.
        if (in_use_code(rc) && r.boot_actions_pending) {
            QueueBootAction("ERASE", c);
            r.scheduled.push_back(c);
        } else {
            log_failure(56, "file_delete", c, rc);
        }
    }
    bool not_removable = false;
    remove_directories(dirs, target, server, not_removable);
    // Pending boot actions take precedence, so at most one of these two messages is deferred.
    if (server && r.boot_actions_pending) {
        DeferMessage(144, {ShownProgramName()});
        r.warnings = true;
    } else if (not_removable) {
        DeferMessage(146, {ShownProgramName(), target, r.title});
        r.warnings = true;
    }
    r.scheduled.clear();
    return IRC_OK;
}

}  // namespace

Irc RemoveInstalledFiles(const std::string& target) {
    return remove_listed(target, "QNINS.LST", true);
}

Irc AgentRemoveInstalledFiles(const std::string& target) {
    return remove_listed(target, "QNAGINS.LST", false);
}

}  // namespace inst
