// Signals and must-complete sections of the host layer.
//
// The host's break, interrupt, abort and terminate signals are SIGQUIT, SIGINT, SIGABRT and
// SIGTERM. The layer's handler never jumps and runs no user code: it hands the signal to the
// thread that waits in wait_signal (normally main), which then acts in ordinary thread context.
//
// A must-complete section holds the host signals off in the calling thread, and exit_process
// waits until every other thread's open sections have closed.
//
// Threads: a signal handler never calls into the process: it records the signal, and the one
// thread that waits (wait_signal) takes it from there. The other functions may be called from
// any thread; must-complete sections belong to the thread that opened them.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "hrx/codes.h"
#include "hrx/thread.h"
#include "hrx/wait.h"

namespace hrx {

enum HostSignal : int {
    SIG_BREAK = 1,      // SIGQUIT
    SIG_INTERRUPT = 2,  // SIGINT
    SIG_ABORT = 3,      // SIGABRT
    SIG_TERMINATE = 4,  // SIGTERM
};

// The Linux signal number of a host signal, or 0.
int linux_signal(HostSignal s);

// Installs the layer's handler for the given host signals; each caught signal is queued for
// wait_signal. ERROR_INVALID_PARAMETER for an unknown signal.
APIRET install_signal(HostSignal s);
// Gives back the default action for `s` and drops its queued deliveries.
APIRET uninstall_signal(HostSignal s);

// Waits for the next caught signal: NO_ERROR with `*sig` set, ERROR_TIMEOUT, or
// ERROR_THREAD_STOPPED.
APIRET wait_signal(HostSignal* sig, Timeout ms = kIndefinite);
// Waits for a caught signal or the end of any thread the layer started, whichever comes first.
// On a signal `*sig` is set and `*tid` 0; on a thread end `*tid` holds the collected thread (as
// wait_thread with id 0 gives it) and `*sig` is 0.
APIRET wait_signal_or_thread(HostSignal* sig, TID* tid, Timeout ms = kIndefinite);

// Makes the host signals `sigs` stop the calling thread: the layer's handler is installed for
// each, and a watcher thread of the layer asks the calling thread to stop at the first delivery
// (as kill_thread does), so that its blocking calls of the layer return ERROR_THREAD_STOPPED from
// then on; a wait whose condition already holds (data waiting, an element queued) still
// succeeds, so what has arrived is taken first. Meant for a program's main thread, once: a second
// call moves the stop to the new caller. NO_ERROR; ERROR_INVALID_PARAMETER for an unknown
// signal; the host code when a handler or the watcher cannot be installed.
// Threads: any; the watcher takes each delivery through wait_signal, so the program must not
// wait for the same signals itself.
APIRET stop_on_signals(std::initializer_list<HostSignal> sigs);
// The host signal that stopped the thread of stop_on_signals, or 0 while none has arrived.
// Threads: any; lock-free.
HostSignal stop_signal();

// Opens a must-complete section in the calling thread (sections nest). `*nesting` (optional)
// receives the calling thread's nesting after the call.
APIRET enter_must_complete(std::uint32_t* nesting = nullptr);
// Closes one level; ERROR_ALREADY_RESET when none is open.
APIRET exit_must_complete(std::uint32_t* nesting = nullptr);
// The number of sections open in the process (all threads).
std::uint32_t open_must_complete();

}  // namespace hrx
