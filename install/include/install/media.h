// Installation media: the disk-set file "QNDISK.NUM", the disk labels "QN DISK n", the wait for
// a disk with its prompts, and the free-space check.
#pragma once
#include <cstdint>
#include <string>

#include "install/codes.h"

namespace inst {

// Reads "QNDISK.NUM" of `source_dir`; any output may be null. A disk count of 0, or a negative
// or unreadable field, is a damaged medium: messages 11 and 77, 0x1604.
// Threads: the main thread (all functions here).
Irc ReadDiskNumbers(const std::string& source_dir, std::uint16_t* disk_count,
                    std::uint32_t* image_size, std::uint32_t* installed_size);
Irc ReportMissingFile(const std::string& path);

// The label disk `n` carries: "QN DISK " and the first digit of n.
std::string ExpectedLabel(unsigned n);
// Waits until drive "X:" holds disk `n`, prompting while it does not.
Irc WaitForDisk(const std::string& drive, unsigned n);
Irc PromptForDisk(const std::string& title, const std::string& digit, unsigned n,
                  const std::string& drive);
Irc CallInsertDiskRoutine(const std::string& title, const std::string& digit, unsigned n,
                          const std::string& drive);

// The server installer's space check; sets `disk_count`.
Irc CheckDiskSpace(std::uint16_t& disk_count);
Irc QueryFreeSpace(const std::string& path, std::uint64_t& free, std::string& drive);
Irc SumListedFileSizes(const std::string& target, std::uint64_t& sum, const std::string& source,
                       const std::string& list_name);

// Runs `command` through the command processor and waits; `result` is its exit code. 0x1604
// when it ended abnormally, the mapped code when it could not start.
Irc RunCommandProcessor(const std::string& command, int& result);

}  // namespace inst
