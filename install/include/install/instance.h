// Instance and version control: the version file "SYSLEVEL.QVD" of the target, the machine-wide
// named event semaphores that keep installer runs apart, the other version files on the data
// path and the start-up drive probe.
#pragma once
#include <string>
#include <vector>

#include "install/codes.h"
#include "install/syslevel.h"

namespace inst {

// Reads a version file. `found` is false (and the result 0) when there is none: no file, one
// larger than 32,000 bytes or one whose first word is not 0xFFFF. A file too short for its data
// record is damaged: messages 11 and 77, 0x1604.
// Threads: the main thread (every function here).
Irc ReadSyslevel(const std::string& path, SyslevelRecord& record, std::string& version,
                 bool& found);
// The record's version text: major, ".", the two minor digits, and "." with the refresh level
// when it is not 0 ("1.00", "1.00.3").
std::string VersionText(const SyslevelRecord& record);
// The record's version compared with 1.00 by its numbers (the refresh level does not count):
// negative, 0 or positive.
// Threads: any.
int CompareWithOwnVersion(const SyslevelRecord& record);

// mode 'I': a newer installed version stops the run (0x1604, messages 73 and 74) unless
// /VERSION; mode 'U': no version file gives 0x0816 (message 76), another version 0x1604
// (message 75).
Irc CheckInstalledVersion(char mode);
// A version file on the directories of DPATH that is neither the target's nor the source's:
// deferred message 138 and the warnings flag.
void CheckVersionFileOnDataPath();

// The semaphore names of a target directory, normalised: upper case, "/" as "\", repeated and
// trailing "\" dropped, "." and ".." components resolved. The drive name, PATH1 and PATH2
// (empty when PATH1 holds the whole path).
// Threads: any.
struct TargetSemaphoreNames {
    std::string drive, path1, path2;
};
TargetSemaphoreNames TargetSemaphores(const std::string& target);

// The installation semaphore, the application test (0x0804 with message 65 while the
// application runs) and the target's semaphores (0x0804 with message 67 while another run works
// on the same target).
Irc AcquireInstallSemaphores();
void ReleaseInstallSemaphores();

// The start-up drive's probe: 0 to go on.
Irc ProbeBootDrive(const std::string& drive);

}  // namespace inst
