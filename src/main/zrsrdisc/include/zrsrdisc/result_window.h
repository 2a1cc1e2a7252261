// The process's result console as a window: the result console library's console, whose
// close asks the engine to terminate.
#pragma once

namespace zrsrdisc {

// Makes the window console the one the engine link and the events use (set_result_console).
// Its close runs `close_action` (on a thread of its own), or asks the engine to terminate
// (TerminateVORN) when that is null.
// Threads: any; the seam's lock. Call it once, before the engine starts.
void use_window_result_console(void (*close_action)() = nullptr);

}  // namespace zrsrdisc
