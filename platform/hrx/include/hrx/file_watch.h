// file_info for names that are looked at again and again (a program's own settings and log
// files, looked at on every pass of its main loop): the answer is kept and given again while
// the kernel's change notices (inotify) report nothing that could change it.
//
// What an answer depends on is watched: every directory from "/" down to the entry's directory,
// each for changes of the next component's entry (created, removed, renamed, written, its
// attributes or times changed; names compared ignoring case, as lookups find them) and for
// changes of the directory itself; for a relative name also the machine directory's
// machine.cfg in the same way (the drive table, whose errors fail every lookup); and the
// working directory, compared by its path, and the TZ setting (the stamp is local time). A
// kept answer is therefore the one file_info would
// give at the call, with one limit the kernel sets: a change made through a shared memory
// mapping of the file reports no notice until the file is written otherwise.
//
// Answers are kept only where that holds: a relative host name (no drive, no leading separator,
// no "." or ".." component) or an absolute Linux name in normal form, whose directory exists,
// is in canonical form (no symbolic link on the way), and lies on a local file system; an entry
// that is not a symbolic link; the machine directory likewise. Anything else, and any failure of
// the notices, is answered by file_info itself.
//
// Cost of a kept answer: one non-blocking read of the notices and, for a relative name, one
// look at the working directory (shared by the names of one watched_file_infos call); after a change of the entry's own contents, times or
// attributes (a log file written) one stat more; a new answer costs file_info and a few more
// system calls.
//
// Threads: any thread may call it; the kept answers are behind one mutex. A child process
// after fork starts with none kept (it never reads its parent's notices).
#pragma once
#include <span>
#include <string_view>

#include "hrx/codes.h"
#include "hrx/file.h"

namespace hrx {

// As file_info (hrx/file.h): NO_ERROR with `out` set, or file_info's failure code.
APIRET watched_file_info(std::string_view name, FileInfo& out);

// watched_file_info for each of `names`, into out[i] and rc[i] (as many as names), as if all
// were looked up at one instant: the notices, the working directory and the settings are read
// once for them all. A change made after that read may be missed by the answers of this call,
// never by a later call.
void watched_file_infos(std::span<const std::string_view> names, FileInfo* out, APIRET* rc);

}  // namespace hrx
