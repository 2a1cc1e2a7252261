// The machine's drives as the installers ask about them, on top of the drive table of hrx/path.h.
//
// A drive is one of five kinds: fixed, removable (a diskette drive), cd, remote (a network drive:
// a table line with fs=LAN) or absent (a letter the table does not hold). A removable or cd drive
// whose root is missing holds no medium ("not ready"); pointing its root (a symbolic link)
// somewhere else is a change of media, which the next label query of this process reports once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "hrx/codes.h"
#include "hrxinst/codes.h"

namespace hrxinst {

using hrx::APIRET;

enum class DriveKind { fixed, removable, cd, remote, absent };

// The kind of drive `letter` (either case); absent also when the drive table cannot be read.
// Threads: any.
DriveKind drive_kind(char letter);

// The name of the file system that serves the drive ("HPFS", "FAT", "CDFS", "LAN"...), whether
// or not a medium is in it. ERROR_INVALID_DRIVE for an absent drive.
// Threads: any.
APIRET query_fs_name(char letter, std::string& out);

// Asks the drive as a block device whether its medium is removable. Removable and cd drives
// answer true; ERROR_NOT_READY when no medium is in them. Fixed drives answer false; a remote
// drive is no block device: ERROR_INVALID_FUNCTION. ERROR_INVALID_DRIVE for an absent drive.
// Threads: any.
APIRET query_removable(char letter, bool& removable);

// The volume label. ERROR_NOT_READY without a medium; ERROR_DISK_CHANGE (and no label) at the
// first query after the medium was changed since this process last asked this drive (the next
// query answers); ERROR_INVALID_DRIVE for an absent drive.
// Threads: any; takes the layer's medium lock.
APIRET query_label(char letter, std::string& out);

// The bytes free on the drive: free= of its table line, else what the file system under its
// root reports to this user. ERROR_NOT_READY without a medium; ERROR_INVALID_DRIVE.
// Threads: any.
APIRET query_free_space(char letter, std::uint64_t& bytes);

// The drive the machine started from (upper case).
// Threads: any.
APIRET query_boot_drive(char& letter);

// The host's version from host_version= ("20.45": major 20, minor 45); 20.45 when the machine
// does not say. ERROR_INVALID_PARAMETER when the value is not two numbers joined by a dot.
// Threads: any.
APIRET query_host_version(int& major, int& minor);

// The file-system control request `function` to the file system of drive `letter`, with a
// parameter area it may fill. None of the machine's file systems knows a control request:
// ERROR_INVALID_FUNCTION; ERROR_INVALID_DRIVE for an absent drive.
// Threads: any.
APIRET fs_control(char letter, std::uint32_t function, void* params, std::size_t params_size);

// The longest path the host accepts, terminator included.
constexpr std::size_t kMaxPathLength = 260;

// The host name ("C:\DIR\FILE") of a Linux path inside one of the drives; ERROR_PATH_NOT_FOUND
// when no drive holds it.
// Threads: any.
APIRET to_host_path(const std::filesystem::path& linux_path, std::string& out);

// The full file name of the running program: its host name when a drive holds it, else its
// Linux path.
// Threads: any.
APIRET query_own_executable(std::string& out);

}  // namespace hrxinst
