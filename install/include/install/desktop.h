// The product's desktop objects: a folder on the desktop holding the README shadow, the User's
// Guide and the program objects of the agent, the editor and the server. The set-up strings are
// built without a fixed buffer: a long target directory never cuts them.
#pragma once
#include <string>

#include "install/codes.h"

namespace inst {

// The set-up string of object `number` (1 to 6, in the order of creation) for target `t` (a
// full path without a trailing "\").
// Threads: any.
std::string DesktopSetup(int number, const std::string& t);

// Creates the six objects (the agent installer: the folder, the README shadow and the agent),
// each replacing an object of its id. A README shadow that cannot be made is logged (message 63)
// and the run goes on; any other failure is reported (71 or 63) with its mapped code.
// Threads: the main thread (all four).
Irc CreateDesktopObjects(const std::string& target);
Irc CreateAgentDesktopObjects(const std::string& target);
// Destroys the product's objects by id (the agent installer: the agent and the folder with what
// is left in it); missing ones are skipped. 0x1604 (message 64) when the desktop is unreachable.
Irc DestroyDesktopObjects();
Irc DestroyAgentDesktopObjects();

}  // namespace inst
