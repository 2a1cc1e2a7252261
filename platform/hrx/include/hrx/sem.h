// Semaphores of the host layer: event and mutex semaphores, unnamed or named.
//
// Names begin with "\SEM32\" and are compared without regard to case. A named semaphore lives
// either in this process's registry (SemScope::Process, e.g. "\SEM32\PIPE_SEM") or machine-wide
// (SemScope::Machine, e.g. "\SEM32\ZebTrace"): a lock file in the computer's home, held with
// open-file-description locks, so that a process that dies releases what it held. A named
// semaphore exists while any handle of it is open (in any process for machine-wide ones);
// closing the last handle removes it.
//
// Every wait takes a time-out in milliseconds of the layer's clock (kIndefinite, kImmediate or a
// count), returns ERROR_TIMEOUT when it passes, and wakes with ERROR_THREAD_STOPPED when the
// calling thread is asked to stop. Every call on a handle that is not open, or is of the other
// kind, gives ERROR_INVALID_HANDLE; a null out-pointer gives ERROR_INVALID_PARAMETER. A
// machine-wide semaphore also gives the host code of a failed lock-file operation.
//
// Threads: every function may be called from any thread; handles are shared by the whole
// process. Each call locks the semaphore registry and the semaphore briefly; waits release both
// (a machine-wide wait polls the lock file on the layer's clock).
#pragma once
#include <cstdint>

#include "hrx/codes.h"
#include "hrx/thread.h"
#include "hrx/wait.h"

namespace hrx {

using HEV = std::uint32_t;   // event semaphore handle, never 0
using HMTX = std::uint32_t;  // mutex semaphore handle, never 0

enum class SemScope { Process, Machine };

// ---- event semaphores ------------------------------------------------------------------------
// Creates an event semaphore, posted or reset. `name` null or empty makes an unnamed one (the
// scope is then ignored). A name already in use gives ERROR_DUPLICATE_NAME; a name that does not
// begin with "\SEM32\" gives ERROR_INVALID_NAME.
APIRET create_event_sem(const char* name, HEV* hev, bool posted,
                        SemScope scope = SemScope::Process);
// Opens an existing named event semaphore; ERROR_SEM_NOT_FOUND when none of that name exists.
APIRET open_event_sem(const char* name, HEV* hev, SemScope scope = SemScope::Process);
// Closes a handle; ERROR_SEM_BUSY while a thread of this process waits on it.
APIRET close_event_sem(HEV hev);
// Posts: wakes every waiter; the post count grows by one. ERROR_ALREADY_POSTED when it was
// posted already (the count still grows), ERROR_TOO_MANY_POSTS at 65535 posts.
APIRET post_event_sem(HEV hev);
// Resets and gives the post count before the reset; ERROR_ALREADY_RESET when it was reset.
APIRET reset_event_sem(HEV hev, std::uint32_t* post_count = nullptr);
// Waits until the semaphore is posted: NO_ERROR, ERROR_TIMEOUT or ERROR_THREAD_STOPPED.
APIRET wait_event_sem(HEV hev, Timeout ms);
// The post count (0 when reset).
APIRET query_event_sem(HEV hev, std::uint32_t* post_count);

// ---- mutex semaphores ------------------------------------------------------------------------
// Creates a mutex semaphore, owned by the calling thread when `owned`. Errors as for events.
APIRET create_mutex_sem(const char* name, HMTX* hmtx, bool owned,
                        SemScope scope = SemScope::Process);
// Opens an existing named mutex semaphore; ERROR_SEM_NOT_FOUND when none of that name exists.
APIRET open_mutex_sem(const char* name, HMTX* hmtx, SemScope scope = SemScope::Process);
// Closes a handle; ERROR_SEM_BUSY while the calling thread owns it or a thread waits on it.
APIRET close_mutex_sem(HMTX hmtx);
// Takes ownership. The owning thread may request again (nested; each request needs a release;
// ERROR_TOO_MANY_SEM_REQUESTS beyond 65535 levels).
// ERROR_TIMEOUT or ERROR_THREAD_STOPPED without ownership. ERROR_SEM_OWNER_DIED when the previous
// owner (a thread of this process, or another process) ended while owning it: the caller then
// owns it, and what it guards may be half-changed.
APIRET request_mutex_sem(HMTX hmtx, Timeout ms);
// Releases one level of ownership; ERROR_NOT_OWNER when the caller does not own it.
APIRET release_mutex_sem(HMTX hmtx);
// The owner (process id, thread id; both 0 when unowned) and the nesting count. For a
// machine-wide mutex owned by another process, `tid` is 0 and the count 1.
APIRET query_mutex_sem(HMTX hmtx, std::uint32_t* pid, TID* tid, std::uint32_t* count);

}  // namespace hrx
