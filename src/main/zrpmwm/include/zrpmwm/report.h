// Test seam of the result console: every failure it reports with LogError is also handed to
// the hook, if one is set.
#pragma once
#include <cstdint>

namespace zrpmwm {

using ReportHook = void (*)(std::uint32_t rc, const char* text, const char* extra);
// Sets the hook (null removes it); returns the previous one. The hook runs on the thread that
// reports. Threads: any; atomic.
ReportHook set_report_hook(ReportHook hook);

}  // namespace zrpmwm
