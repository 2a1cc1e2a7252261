// Start-up, options and end of the installers' runs.
#pragma once
#include <string>

#include "install/codes.h"

namespace inst {

// Installs the keyboard interrupt handler: message 14 and the end with 0x1604.
void InstallInterruptHandler();
// Returns when there is an argument and the first does not begin with '?'; else shows the
// usage message and ends the process with 0x1600.
void ShowUsageIfAsked(int argc, char** argv, unsigned usage_message,
                      const std::string& default_name);
// Host major version below 20: message 37, 0x1604.
Irc CheckHostVersion();
void ApplyDefaults();
Irc ValidateOptions(char** argv);
// The end-of-run report; returns the exit code.
Irc EndOfRun(Irc code);
// A fixed point of the sequence that does nothing.
Irc ExtensionHook();

// The sequences of the server and agent installers.
[[noreturn]] void InstallMain(int argc, char** argv);
[[noreturn]] void AgentInstallMain(int argc, char** argv);

}  // namespace inst
