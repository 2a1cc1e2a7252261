// The one rule by which integers are read from text: an optional "-", then digits; "0x" or "0X"
// makes them hexadecimal, "0o" or "0O" octal, otherwise decimal ("010" is ten).
//
// Threads: any; the functions keep no state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qf {

// Reads the number that starts at `pos` (no blanks skipped). On success `pos` is just past the
// last digit and `value` holds the number, saturated far outside the 16-bit range so that a
// range check still sees it is out. Fails (pos unchanged) without at least one digit.
bool scan_integer(std::string_view text, std::size_t& pos, std::int64_t& value);

// True when v is within -32768..32767.
bool in_int16(std::int64_t v);

// A whole text that is one integer: blanks (0x20) before, the number, blanks after, nothing
// else, and within -32768..32767.
std::optional<std::int16_t> read_int_text(std::string_view text);

}  // namespace qf
