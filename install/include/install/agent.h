// The agent installer's own file installation: SYSLEVEL.QVD and the archive QNAGT.ZIP copied
// from the source and the archive unpacked into the target.
#pragma once
#include <string>

#include "install/codes.h"

namespace inst {

// 0 or the code of the first failure; an unpack failure is never hidden by the return to the
// previous current directory.
// Threads: the main thread.
Irc AgentInstallFiles(const std::string& source, const std::string& target);

}  // namespace inst
