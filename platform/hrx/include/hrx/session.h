// Related child sessions of the host layer.
//
// A session runs a program found beside the running executable ("qnengine.exe" means the file
// `qnengine` in that directory, any case; a bare name without ".exe" too), in the background,
// with this process's environment and current directory, in a process group of its own. It ends
// when its parent ends. Its standard output and standard error go to "<program>.log" in the
// computer's home (program name without extension, lower case), appended to; standard input
// reads nothing. The program runs from argv, never through a shell.
//
// Threads: every function may be called from any thread; the session registry's mutex is held
// for book-keeping only. Children are forked by one long-lived thread of the layer, so that a
// session does not end with the thread that started it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"
#include "hrx/wait.h"

namespace hrx {

using SessionId = std::uint32_t;  // never 0

struct SessionStart {
    std::string program;            // "qnengine.exe"
    std::vector<std::string> args;  // arguments after the program name
    std::string title;              // recorded only (traces)
};

// Starts a related child session. On success `*sid` and `*pid` are set. ERROR_FILE_NOT_FOUND
// when no such program is beside the executable (its name goes to `*failing_object` when
// non-null), ERROR_INVALID_NAME for a name with a path separator, other host codes when the
// start fails.
APIRET start_session(const SessionStart& what, SessionId* sid, int* pid,
                     std::string* failing_object = nullptr);
// Ends a session: SIGTERM to its process group, then waits up to `grace_ms` of clock time, then
// SIGKILL. ERROR_INVALID_PARAMETER (the host's "no such session") for an unknown or ended one;
// ERROR_THREAD_STOPPED when the caller is asked to stop while it waits (the session is then
// killed at once).
APIRET stop_session(SessionId sid, std::int64_t grace_ms = 5000);
// True when the session's program has ended (its exit status in `*status` when non-null: the
// exit code, or 128 + signal). Unknown ids count as ended.
bool session_ended(SessionId sid, int* status = nullptr);
// The log file a session of `program` writes to (in this process's computer home).
APIRET session_log_path(std::string_view program, std::string* path);

}  // namespace hrx
