// The network backend of the host layer: mailslots and pipes between computers on several
// machines, behind the same calls as the local backend (lan/mailslot.h, hrx/pipe.h).
//
// Each machine runs its own computer. Mailslot messages to another computer, and the domain
// broadcast, are UDP datagrams; pipes of another computer are TCP connections. Every datagram
// and connection is sealed with the domain's key (see net/frame.h) and names its sender inside
// what is sealed. A process serves the machine's computer while it has a mailslot or pipe: the
// first such process on the machine takes the ports, and another takes them over when it ends.
// Datagrams arriving for a mailslot are handed to the local slot from an address inside a home
// named after the authenticated sender (<LAN root>/<DOMAIN>/<SENDER>/peer/), and pipe
// connections from another computer reach the local pipe the same way, so the readers' sender
// checks work unchanged. Refused frames are noted (without their content) in
// <own home>/net.log, at most a few lines a second.
//
// Codes: ERROR_ACCESS_DENIED when the backend cannot start (no key, a key file others can read,
// settings not sound: the reason is written once to the standard error and to net.log),
// ERROR_BAD_NETPATH for a computer that cannot be resolved or reached, and otherwise the codes
// of the local pipes and mailslots.
#pragma once
#include <cstdint>
#include <string>

#include "hrx/codes.h"
#include "hrx/wait.h"
#include "net/settings.h"

namespace net {

using hrx::APIRET;

// True when the settings choose the network backend (whether or not it could start).
// Threads: any.
bool enabled();

// Starts the backend once per process: reads the key and the identity. NO_ERROR, or
// ERROR_ACCESS_DENIED (the reason in `why` when not null) on every later call too.
// Threads: any; the first call starts under a lock.
APIRET start(std::string* why = nullptr);

// This process has a mailslot: serve the machine's mailslot port (now, or as soon as the process
// that serves it ends).
// Threads: any.
APIRET serve_mailslots();

// Sends one message for the slot `slot` (NAME, upper-cased) to `target`: "*" for the domain
// broadcast, else a computer other than this one (folded). NO_ERROR once sent (a datagram is
// never acknowledged), ERROR_BAD_NETPATH when the computer cannot be resolved,
// ERROR_INVALID_PARAMETER for a message longer than kMaxDatagramPayload.
// Threads: any.
APIRET send_mailslot(const std::string& target, const std::string& slot, const void* buf,
                     std::uint32_t len, std::uint16_t cls);

// This process serves pipes: serve the machine's pipe port (now, or once its server ends).
// Threads: any.
APIRET serve_pipes();

// Opens the pipe `pipe` (NAME, upper-cased) of the other computer `computer` (folded). On
// NO_ERROR `*fd` is this process's end of a SOCK_SEQPACKET socket pair whose messages are the
// pipe's: the caller owns it. Otherwise the code the server's machine gave (ERROR_PATH_NOT_FOUND,
// ERROR_PIPE_BUSY), ERROR_BAD_NETPATH (cannot be resolved or reached in the connect time), or
// ERROR_THREAD_STOPPED.
// Threads: any; blocks for at most the connect time.
APIRET open_pipe(const std::string& computer, const std::string& pipe, int* fd);

// Waits, on the server's machine, until an instance of the pipe listens (`ms` of its clock).
// NO_ERROR, ERROR_SEM_TIMEOUT, ERROR_PATH_NOT_FOUND (also when the machine goes away meanwhile),
// ERROR_BAD_NETPATH, ERROR_THREAD_STOPPED.
// Threads: any.
APIRET wait_pipe(const std::string& computer, const std::string& pipe, hrx::Timeout ms);

// What this process refused and took, for tests and the benchmark.
struct Counters {
    std::uint64_t datagrams_taken = 0;
    std::uint64_t datagrams_refused = 0;
    std::uint64_t replays_refused = 0;
    std::uint64_t connections_taken = 0;
    std::uint64_t connections_refused = 0;
};
// Zero while the backend has not started.
// Threads: any; locks nothing.
Counters counters();

}  // namespace net
