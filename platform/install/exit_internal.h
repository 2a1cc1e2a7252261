// Shared by the exit and interrupt services.
#pragma once
#include <cstdint>

namespace hrxinst::detail {

// Four upper-case hexadecimal digits of `code`, a line feed and a terminator. Async-signal-safe.
void format_code(std::uint16_t code, char out[6]);

// The process id of the outside program now running, or 0 (ended by the interrupt handler).
void set_running_child(int pid);

}  // namespace hrxinst::detail
