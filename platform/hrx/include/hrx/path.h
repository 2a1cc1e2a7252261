// Host-style file names and the machine's drives.
//
// A name beginning with "/" is a Linux path and passes through unchanged. Any other name is a
// host name: "\" and "/" both separate components, "X:" names a drive of the machine's drive
// table, a leading "\" is the root of the current drive (or of the named drive), and a name
// without a leading separator is relative: to the real working directory, or to the named
// drive's own current directory for "X:name". Existing entries are found case-insensitively,
// component by component; a component that does not exist keeps the spelling asked for. ".."
// never climbs above a drive's root.
//
// The machine is the directory $QUILLON_MACHINE (default
// ${XDG_DATA_HOME:-~/.local/share}/quillon/machine) with machine.cfg, one line per drive:
//     drive C type=fixed fs=HPFS root=C label=SYSTEM free=1048576
//     drive A type=removable fs=FAT root=A
//     drive N type=remote fs=LAN root=/srv/share
//     drive Q type=absent
//     boot=C
//     host_version=20.45
// Roots are relative to the machine directory or absolute. Without machine.cfg the machine has
// one fixed drive C: at C/ in the machine directory. The environment is read at every call.
//
// Threads: every function may be called from any thread. The drive table and the current
// directories of the drives are kept per machine directory under one mutex; listings kept for
// case-insensitive lookups under another; the canonical forms of drive roots (kept while the
// root and its form lead to the same directory) under a third.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"

namespace hrx {

// remote: a network drive (always there, like a fixed one). absent: a machine.cfg line that says
// the letter has no drive; such a letter is never in the table.
enum class DriveType { fixed, removable, cd, remote, absent };

struct Drive {
    char letter = 'C';  // upper case
    DriveType type = DriveType::fixed;
    std::string fs = "HPFS";            // file system name as configured
    std::filesystem::path root;         // absolute Linux path of the drive's root
    std::string label;                  // from label= (empty when not configured)
    std::optional<std::uint64_t> free;  // bytes free as configured (free=), else none
};

struct Machine {
    std::filesystem::path dir;  // the machine directory
    std::vector<Drive> drives;  // in the order of machine.cfg
    char boot = 'C';            // start-up drive
    std::string host_version;   // host_version= (empty when absent)
};

// The machine directory and its drive table. A malformed machine.cfg line gives
// ERROR_INVALID_PARAMETER; the directory itself is not created.
APIRET machine(Machine& out);

// The drive with `letter` (either case); ERROR_INVALID_DRIVE when the table has none.
APIRET drive(char letter, Drive& out);

// NO_ERROR when the drive's medium is there; ERROR_NOT_READY for a removable or cd drive whose
// root is missing; ERROR_INVALID_DRIVE for an unknown letter.
APIRET drive_ready(char letter);

// The volume label: label= of the drive line, else the first line of ".label" in its root, else
// empty.
APIRET drive_label(char letter, std::string& out);

// The current drive of this process (upper case). Initially the drive whose root holds the real
// working directory, else the boot drive.
APIRET current_drive(char& out);
// Makes `letter` the current drive and changes the real working directory to that drive's
// current directory. ERROR_INVALID_DRIVE / ERROR_NOT_READY.
APIRET set_current_drive(char letter);

// The current directory of a drive ('\0' = current drive) in host form without the drive:
// "" for the root, "DIR\SUB" below it (the spelling found on disk).
APIRET current_dir(char letter, std::string& out);
// Changes the current directory of the named (or current) drive; changes the real working
// directory when that drive is the current one. ERROR_PATH_NOT_FOUND when it does not exist.
APIRET set_current_dir(std::string_view host_name);

// Resolves a host-style name to a Linux path (see above). Errors: ERROR_INVALID_NAME (empty name,
// NUL byte, bad drive syntax), ERROR_INVALID_DRIVE, ERROR_NOT_READY. A missing file or directory
// is not an error here: the caller's operation reports it.
APIRET resolve_path(std::string_view host_name, std::filesystem::path& out);

// True when `name` matches the wildcard `pattern` ("*" any run, "?" one character), ignoring
// ASCII case. A pattern "*.*" also matches names without a dot.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace hrx
