// Threads of the host layer.
//
// A thread gets a 32-bit id (never 0), a stack of at least the size asked (raised to a safe
// floor), and a recorded priority. The host's forced end of a thread is a cooperative stop here:
// `kill_thread` asks the thread to stop, which wakes every blocking call of the layer in that
// thread with ERROR_THREAD_STOPPED, and then waits a bounded time for it to end.
//
// Threads: every function may be called from any thread, including threads the layer did not
// start (they get an id at their first call). Each locks the process's thread registry for a
// short look-up; the waits below wait on it with the lock released.
#pragma once
#include <cstdint>
#include <functional>

#include "hrx/codes.h"

namespace hrx {

using TID = std::uint32_t;

enum class Priority { NoChange = 0, Idle = 1, Regular = 2, TimeCritical = 3, ForegroundServer = 4 };

// Starts `body` on a new thread. `*tid` receives its id before the thread runs.
// NO_ERROR; ERROR_INVALID_PARAMETER for a null `tid` or an empty `body`;
// ERROR_NOT_ENOUGH_MEMORY when the system has no room for a thread (else its host code), with
// `*tid` 0.
APIRET create_thread(TID* tid, std::function<void()> body, std::uint32_t stack_bytes);

// Records the priority class and delta (-31..31) of a thread (0 = the caller); best effort:
// the scheduling priority itself is not changed. ERROR_INVALID_PARAMETER for a delta or class
// out of range, ERROR_INVALID_THREADID for a thread that is not running.
APIRET set_priority(Priority cls, int delta, TID tid = 0);
// The recorded priority (for traces and tests); ERROR_INVALID_THREADID for an unknown thread.
APIRET query_priority(TID tid, Priority* cls, int* delta);

// The id of the calling thread (threads the layer did not start get an id on first use).
// Never fails.
TID current_thread();

// Waits for a thread to end and collects it (each ended thread is collected once). `*tid` 0
// means any thread the layer started other than the caller; on return it holds the id that
// ended, and ERROR_INVALID_THREADID says no such thread is left. With `wait` false the call
// returns ERROR_THREAD_NOT_TERMINATED at once when the thread still runs; an unknown,
// already-collected or own id gives ERROR_INVALID_THREADID. Wakes with ERROR_THREAD_STOPPED
// when the caller is asked to stop. Other threads may wait at the same time; each ended thread
// goes to one of them.
APIRET wait_thread(TID* tid, bool wait);

// True when `tid` is not a running thread of this process (ended or unknown).
bool thread_ended(TID tid);

// Asks `tid` to stop and waits up to `grace_ms` of clock time for it to end. Returns
// ERROR_INVALID_THREADID when no such thread runs, ERROR_TIMEOUT when it did not end in time
// (it still has its stop request), NO_ERROR when it ended, ERROR_THREAD_STOPPED when the
// caller is asked to stop while it waits. A negative grace waits without limit. A thread that
// kills itself gets NO_ERROR at once and unwinds at its next blocking call.
APIRET kill_thread(TID tid, std::int64_t grace_ms = 5000);

// Ends the process with `code` after open must-complete sections have closed, without running
// static destructors (so that no destructor races a running thread). Standard streams are
// flushed first.
// Threads: any; waits for the must-complete sections of the other threads.
[[noreturn]] void exit_process(int code);

// Registers `fn` to run when the process ends through exit_process (after the must-complete
// sections have closed, before the streams are flushed) or through std::exit or a return from
// main; each registered function runs once, the last registered first. For what must be given
// back to the user whichever way the process ends (the terminal's modes). `fn` must not call
// exit_process. ERROR_NOT_ENOUGH_MEMORY when more than 8 are registered.
// Threads: any; `fn` runs on the thread that ends the process.
APIRET at_exit_process(void (*fn)());

}  // namespace hrx
