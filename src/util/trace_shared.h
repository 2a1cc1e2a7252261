// The trace state shared by every process of the computer (internal to zrtrace).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zrtrace {

inline constexpr std::size_t kTraceFileSize = 512;  // the path with its NUL

struct Shared {
    std::atomic<std::int32_t> active_trace_items;
    std::atomic<std::int32_t> trace_mode;  // 0 until a configuration was parsed: append
    char trace_file[kTraceFileSize];       // changed and read only under the trace mutex
};

// The computer's shared segment, mapped on first use; a process-local copy when the segment
// cannot be mapped, so that the process still traces.
Shared& shared();

// The directory of the running program with its trailing "/" (a test may set another).
std::string program_dir();
void set_program_dir(const char* dir);

}  // namespace zrtrace
