// The keyboard interrupt (SIGINT) of the installers.
//
// The handler does only async-signal-safe work, all of it prepared beforehand in the plan: it
// writes the plan's text to the screen and appends it to each of the plan's log files (over a
// final Ctrl+Z), ends a running outside program (run_outside_program), writes the full code to
// $QUILLON_EXITCODE_FILE (the name is taken when the handler is installed) and ends the process
// with the code's exit status (exit.h). The handler stays installed after each signal. A
// must-complete section (hrx/signal.h) holds the signal off until it closes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hrx/codes.h"

namespace hrxinst {

struct InterruptPlan {
    std::string text;                         // written as it is (the caller adds line ends)
    bool to_stderr = true;                    // else standard output
    std::vector<std::filesystem::path> logs;  // Linux paths; at most two are kept
    std::uint16_t code = 0x1604;              // the installer code the process ends with
};

// Installs the handler; until a plan is set it ends the process with code 0x1604 silently.
// Returns the host code of a failed installation.
// Threads: the main thread.
hrx::APIRET install_interrupt_handler();

// Replaces the plan that the handler carries out (texts and paths cut to fixed buffers).
// Threads: the main thread; lock-free (the handler sees the old or the new plan whole).
void set_interrupt_plan(const InterruptPlan& plan);

}  // namespace hrxinst
