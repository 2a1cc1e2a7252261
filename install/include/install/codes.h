// Installer return codes: the unsigned 16-bit result of every installer step and the installers'
// exit code.
#pragma once
#include <cstdint>

#include "hrx/codes.h"

namespace inst {

using Irc = std::uint16_t;  // an installer return code

enum : Irc {
    IRC_OK = 0x0000,
    IRC_RESTART = 0xFE00,        // success; the machine must be restarted
    IRC_FILE_MISSING = 0x0800,   // a required file or the message file is missing
    IRC_RUNNING = 0x0804,        // another installation or the application is running
    IRC_SHARING = 0x0808,        // sharing or lock violation
    IRC_PATH = 0x0812,           // path not found, access denied, invalid drive, open failed
    IRC_NOT_INSTALLED = 0x0816,  // no installed version file to uninstall
    IRC_IO = 0x1200,             // write fault, read fault, general failure
    IRC_NOT_READY = 0x1204,      // drive not ready
    IRC_NO_SPACE = 0x1208,       // not enough free space, disk full
    IRC_COMMAND_LINE = 0x1600,   // the command line is wrong
    IRC_UNEXPECTED = 0x1604,     // interrupted, host too old, any other host error
};

// The installer code of a host error number (0 gives 0).
// Threads: any.
Irc MapReturnCode(hrx::APIRET host_error);

}  // namespace inst
