// The process's result console as a window: the result console library's console, whose
// close asks the engine to terminate.
#pragma once

namespace zrsrdisc {

// Makes the window console the one the engine link and the events use (set_result_console).
// Threads: any; the seam's lock. Call it before the engine starts.
void use_window_result_console();

}  // namespace zrsrdisc
