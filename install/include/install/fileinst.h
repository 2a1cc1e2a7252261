// File installation: the archive and copy passes over the installation disks, the program
// runner that starts outside programs through the command processor, and the boot-time list
// through which files in use are replaced, erased or removed at the next start.
//
// Outside programs are found only in the installer's own directory and started with argument
// vectors (hrxinst/program.h); the archiver's output always goes to the captured-output file
// "YQOUTFIL.E__" in \HRX\INSTALL of the start-up drive and from there into the logs. Archive
// entry names come back from the archiver's output: only names below the target (no drive, no
// root, no "..") are staged, and each reaches the archiver's command line in double quotes.
// Files in use are staged below the target's staging directory "LFDD" with their relative
// paths, so that two files of one name never collide.
#pragma once
#include <string>
#include <vector>

#include "hrx/codes.h"
#include "install/codes.h"

namespace inst {

// Installs the server side from `source` over `disk_count` disks (diskettes one by one with
// their prompts; any other source in one pass). 0 or the first failing step's code.
// Threads: the main thread (every function here).
Irc InstallFromDisks(const std::string& source, unsigned disk_count);
// The archive pass of one disk or image: every archive below `source` unpacked into `target`
// (from within the target when its path is longer than 45 characters).
Irc UnpackPass(const std::string& source, const std::string& target);
// The copy pass: every file but the archives copied from `source_dir` into `target_dir`,
// subdirectories too; files in use are staged for the next start.
Irc CopyTree(const std::string& source_dir, const std::string& target_dir);
// Unpacks `archive` into `target_dir` (`full_dir`: the same directory as a full path) with the
// archiver. 0, 0x1604 when the archiver failed, or the runner's code.
Irc UnzipArchive(const std::string& archive, const std::string& target_dir,
                 const std::string& full_dir);

// Runs `program` through the command processor and waits: its exit code in `exit_code`, the
// command (without the redirection) between line feeds in `command_text`. The output goes to
// the captured-output file when `capture`. 0; 0x1604 for a non-zero exit code or an abnormal
// end; the mapped code when the command processor cannot start.
Irc RunCommand(const std::string& program, int& exit_code, bool capture,
               const std::vector<std::string>& args, std::string& command_text);
// The captured-output file's path.
std::string CapturedOutputPath();

// Copies every plain file of `source_dir` matching `pattern` to `dest` (a directory or a file
// name), replacing what is there. Not quiet: failures reported (message 50, 16 to the logs, the
// host's text); quiet: the same to the logs only, and a copy that meets a file in use (5, 32, 33)
// ends at once. `error` gets the last host code; the result is its mapped code.
Irc CopyMatchingFiles(const std::string& source_dir, const std::string& dest,
                      const std::string& pattern, hrx::APIRET& error, bool quiet);

// Appends one line to the boot-time list VEKTRQLK.LST in \HRX\INSTALL of the start-up drive
// (over its final ^Z; a path holding a blank in double quotes) and sets the run's boot-action
// flags; in the uninstall the first line also copies the move-at-boot component in place.
Irc QueueBootAction(const std::string& verb, const std::string& first,
                    const std::string& second = "");
// Copies the component's five files from the staging directory to \HRX\INSTALL of the start-up
// drive; a file in use there counts as copied (the component runs from an earlier installation).
Irc CopyComponentFiles();
// The five file names of the move-at-boot component.
const std::vector<std::string>& ComponentFiles();

// The staging directory of the target, and its making (once a run).
std::string StagingDirectory();
Irc MakeStagingDirectory(const std::string& below = "");
// \HRX\INSTALL on the start-up drive, made when missing (once a run).
Irc MakeInstallDirectory();

// Whether `name` (a list line or an archive entry name) stays below the directory it is
// relative to: not empty, no drive (":"), no leading "\" or "/", no ".." component.
// Threads: any.
bool StaysBelow(const std::string& name);

// The archiver's "Warning! can't create:" line, taken apart: the stored name of the entry
// when the line names a file below `target` (the directory the archiver was given), else "".
// Threads: any.
std::string CantCreateName(const std::string& line, const std::string& target);

// `s` in capitals, double-byte characters kept whole. Threads: any.
std::string upper(std::string s);

// Whether `rc` says a file is held by a running program (access denied, sharing or lock
// violation). Threads: any.
bool in_use_code(hrx::APIRET rc);

}  // namespace inst
