// Process exit codes of the installers.
//
// Installer return codes are 16-bit; a Linux exit status keeps 8 bits. One table maps each code
// to its own status, so that no failure exits 0 and success with a needed restart is told apart
// from plain success (the table is in platform/README.md). The full code is also written, as
// four upper-case hexadecimal digits and a line feed, to the file $QUILLON_EXITCODE_FILE when
// that variable is set.
#pragma once
#include <cstdint>

namespace hrxinst {

// The 8-bit exit status of an installer return code: 0 only for 0.
// Threads: any; async-signal-safe.
std::uint8_t exit_status(std::uint16_t code);

// Writes `code` to $QUILLON_EXITCODE_FILE (when set) and ends the process with its status,
// after open must-complete sections have closed and standard output is flushed.
// Threads: the main thread.
[[noreturn]] void exit_installer(std::uint16_t code);

}  // namespace hrxinst
