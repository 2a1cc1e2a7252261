// Links between the services of the host layer (not part of its interface).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "hrx/thread.h"
#include "hrx/unique_fd.h"

namespace hrx::detail {

// wait.cpp: the per-thread wait state: the stop source of the thread and a descriptor that
// becomes readable when a stop is requested (for waits on descriptors).
struct ThreadState {
    ThreadState();
    ~ThreadState();
    std::stop_source stop;
    UniqueFd stop_fd;  // eventfd, readable once a stop was requested
    std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop;
};
// wait.cpp: the calling thread's state (made on first use for threads the layer did not start).
std::shared_ptr<ThreadState> current_state();
// wait.cpp: makes `state` the calling thread's state (the layer's thread start does this).
void adopt_state(std::shared_ptr<ThreadState> state);

// computer.cpp: what names this process's computer home (the LAN root's settings and the
// requester's names), or "" when the requester configuration is refused. Two calls give the
// same key exactly when they name the same home.
std::string own_home_key();

// sem.cpp: a file name for a named object (the part of its folded name after the prefix):
// letters, digits, '_', '-' and '.' stay, other bytes become %XX; long names are cut and hashed.
std::string object_file_name(const std::string& name);

// sem.cpp: takes (F_RDLCK, F_WRLCK) or drops (F_UNLCK) an open-file-description lock on the one
// byte at `start` of `fd`; `wait` blocks until it is granted. Such locks go with the file
// description, so a process that dies releases them.
bool ofd_lock(int fd, short type, off_t start, bool wait);

// sem.cpp: a thread of the layer has ended; mutexes it still owns pass to their next
// requester with ERROR_SEM_OWNER_DIED.
void sem_thread_ended(TID tid);
// signal.cpp: wakes a thread blocked in wait_signal / wait_signal_or_thread so that it looks
// again (a thread ended). Safe to call at any time.
void notify_wake();
// signal.cpp: the calling thread ends; its open must-complete sections close.
void must_complete_thread_ended();
// signal.cpp: waits until no thread but the caller has a must-complete section open.
void wait_must_complete_closed();

}  // namespace hrx::detail
