// Messages and logs of the installers.
//
// Every text is a numbered message of "UOB.MSG" with up to nine inserts, or a host error text of
// "HRM001.MSG". A text goes to a destination set: 1 the boot-drive log, 2 the /L1: log, 4
// standard output, 8 standard error. Logs are opened once and then appended to, one open,
// append and close per text, so that a log is complete after every message.
#pragma once
#include <initializer_list>
#include <string>

#include "install/codes.h"

namespace inst {

enum Dest : unsigned { TO_BOOT_LOG = 1, TO_L1_LOG = 2, TO_STDOUT = 4, TO_STDERR = 8 };

using Inserts = std::initializer_list<std::string>;

// The text of message `number` with `inserts`; the host result (2: the message file is
// missing; the text is then the host's explanation).
// Threads: the main thread (all functions here).
hrx::APIRET GetMessageText(unsigned number, std::string& out, Inserts inserts = {});
// The host's text of `error`; empty (result 1) for good once HRM001.MSG was found missing.
hrx::APIRET GetHostErrorText(hrx::APIRET error, std::string& out);
std::string FormatSysErrorId(hrx::APIRET error);  // "SYS0002"
std::string FormatHex4(unsigned value);           // "1604"

// To destinations 11 when the text begins with "UOB0" or "SYS", else 7. A missing message
// file ends the process with 0x0800 (after writing the host's explanation).
hrx::APIRET ShowMessage(unsigned number, Inserts inserts = {});
hrx::APIRET ShowOnScreen(unsigned number, Inserts inserts = {});  // 8 or 4
hrx::APIRET MessageTo(unsigned number, unsigned dest, Inserts inserts = {});
hrx::APIRET LogMessage(unsigned number, Inserts inserts = {});  // 3
hrx::APIRET DeferMessage(unsigned number, Inserts inserts = {});
hrx::APIRET DeferHostError(hrx::APIRET error);
hrx::APIRET ShowHostError(hrx::APIRET error);  // 11
hrx::APIRET LogHostError(hrx::APIRET error);   // 3

// Writes `text` as it is to `dest` (the screen first); the image builder's only reaches the
// screen.
hrx::APIRET DispatchText(const std::string& text, unsigned dest);
// Appends to a log: over a final Ctrl+Z, else at the end; the host result, no message.
hrx::APIRET AppendToLog(const std::string& text, const std::string& path);

Irc OpenLogs(int argc, char** argv);
void ScanLogOption(int argc, char** argv);
Irc OpenLogFile(const std::string& path, char** argv);
void ShowLogPointers();
// Starts writing to the boot-drive log (the install or uninstall branch began).
void EnableBootLog();

hrx::APIRET LogTimeStamp(unsigned number, unsigned dest);
std::string FormatTimeStamp();  // "Wed Mar  4 13:05:09"
void ShowBanner(bool quiet);
Irc LoadFixedTexts();

// Prepares what the keyboard interrupt shows and where (message 14 to the screen and logs).
void RefreshInterruptPlan();

}  // namespace inst
