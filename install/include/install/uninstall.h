// Removal of an installation: every file and directory its install list names, and the target
// directory. Only what lies inside the target's tree is touched: list lines with "..", ":" or a
// leading "\" are skipped. Files and directories in use are scheduled through the boot-time
// list (the server side; the agent side logs them). No failure stops the removal: each one is
// logged and the end of the run reports the warnings.
#pragma once
#include <string>

#include "install/codes.h"

namespace inst {

// The server side: QNINS.LST of `target`. 0 or a code (the caller does not look at it).
// Threads: the main thread (both).
Irc RemoveInstalledFiles(const std::string& target);
// The agent side: QNAGINS.LST of `target`.
Irc AgentRemoveInstalledFiles(const std::string& target);

}  // namespace inst
