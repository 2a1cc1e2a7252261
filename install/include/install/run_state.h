// The state one installer run keeps from its start to its end.
#pragma once
#include <string>
#include <vector>

#include "install/codes.h"

namespace inst {

struct OptionRecord;

struct RunState {
    // The program.
    std::string own_dir;          // the running program's directory
    std::string program_name;     // its file name, upper case, cut at ".EXE"; may be empty
    std::string default_name;     // "QNINS", "QNAGINS" or "QNIMG"
    std::string title;            // message 30 (26 in the agent installer)
    std::string title2;           // message 30, used in disk prompts
    std::string prompt_numbered;  // message 24
    std::string prompt_first;     // message 25
    int title_message = 30;

    // The options and what they decided.
    OptionRecord* options = nullptr;
    int option_count = 0;
    char mode = 'I';
    std::string source_path;  // full, upper case, no trailing backslash but at a drive root
    char source_drive = 0;
    std::string target_text;  // /T: with "\VEKQN" unless /NOAPPEND
    std::string target_full;
    std::string startup_drive;  // "C:"
    long ui_value = 0;
    bool agent_rules = false;  // the agent installer's target check
    bool warnings = false;
    bool boot_actions_pending = false;  // a line went into the boot-time list in this run
    bool files_in_use_scheduled = false;
    bool staging_exists = false;     // the target's staging directory LFDD was made
    bool install_dir_ready = false;  // \HRX\INSTALL exists on the start-up drive
    // Names scheduled for erasing at the next start (the uninstall) and the stored names of
    // archive entries that were in use (the archive pass).
    std::vector<std::string> scheduled;
    std::vector<std::string> queued;  // the boot-time list's lines of this run

    // Messages and logs.
    bool logs_allowed = true;  // false in the image builder: the screen only
    std::string boot_log_path;
    bool boot_log_disabled = false;
    bool boot_log_enabled = false;
    std::string l1_log_path;
    bool l1_log_disabled = true;
    std::vector<std::string> deferred;  // at most kDeferredSlots
    std::string start_time;
    bool banner_shown = false;
    bool host_texts_missing = false;
};

constexpr std::size_t kDeferredSlots = 10;

// The run of this process.
// Threads: the main thread.
RunState& run();

// The name to show for the program: its own name, else the default name.
const std::string& ShownProgramName();

}  // namespace inst
