// Named pipes of the host layer.
//
// A pipe "\PIPE\NAME" of a computer is an AF_UNIX SOCK_SEQPACKET socket at
// <computer home>/pipe/<NAME upper-cased>; "\\OTHER\PIPE\NAME" names the same path under the
// computer OTHER of this process's domain. Pipes are message pipes: one write is one message,
// one read takes one whole message. Prefixes fold case and take either separator ("\pipe\sfmvn",
// "/PIPE/SFMVN"); NAME is 1 to 64 characters of A-Z, a-z, 0-9, '_', '-', '.' and '$', not
// starting with '.'; anything else gives ERROR_INVALID_NAME before it becomes a path. A path
// too long for a socket address (about 107 bytes) gives ERROR_FILENAME_EXCED_RANGE.
//
// Server end: `create_pipe` makes one instance (up to the count given by the first creation;
// one more gives ERROR_PIPE_BUSY, as does a creation while another process serves that pipe).
// A new or disconnected instance takes no client; `connect_pipe` puts it in the listening
// state and takes the next client (blocking, or ERROR_PIPE_NOT_CONNECTED at once in no-wait
// mode, where the instance stays listening for the next call). A client opening the pipe while
// no instance listens gets ERROR_PIPE_BUSY and can `wait_pipe` for a listening one.
//
// Every blocking call waits through hrx/wait.h: it honours the clock source for time-outs and
// returns ERROR_THREAD_STOPPED when its thread is asked to stop. Writes never raise SIGPIPE; a
// peer that went away gives ERROR_BROKEN_PIPE. A zero-length write sends nothing: the one
// empty message is the server's release of an instance (see `await_pipe_release`).
//
// Every call on a handle that is not open gives ERROR_INVALID_HANDLE, and a null out-pointer (or
// a null buffer with a length) ERROR_INVALID_PARAMETER; a failed socket call gives its host code.
//
// Threads: every function may be called from any thread, and one end may be used by several
// threads at once (say, one reading while another writes or closes it). One mutex guards the
// pipes and ends of the process; it is held only for book-keeping, never while a call waits.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "hrx/codes.h"
#include "hrx/wait.h"

namespace hrx {

// A pipe handle of this process (never 0). Either end; valid until `close_pipe`.
using HPIPE = std::uint32_t;

// The host's pipe states, as `peek_pipe` reports them.
enum PipeState : std::uint16_t {
    NP_STATE_DISCONNECTED = 1,  // server end: created or disconnected, takes no client
    NP_STATE_LISTENING = 2,     // server end: waiting for a client
    NP_STATE_CONNECTED = 3,     // both ends: a peer is there
    NP_STATE_CLOSING = 4,       // the peer has closed its end; the rest can still be read
};

enum class PipeDirection { Inbound, Outbound, Duplex };  // as seen by the server end

// The host's "unlimited instances" count.
constexpr unsigned kUnlimitedInstances = 255;

struct PipeOptions {
    PipeDirection direction = PipeDirection::Duplex;  // Inbound: the server end only reads
    bool wait = true;                 // blocking connect and reads; false: no-wait mode
    unsigned instances = 1;           // 1..254, or kUnlimitedInstances
    std::uint32_t out_buffer = 4096;  // accepted; the transport sizes its own buffers
    std::uint32_t in_buffer = 4096;
    Timeout default_wait = 50;  // accepted; `wait_pipe` always takes the caller's time-out
};

// Server end ------------------------------------------------------------------------------

// Creates one instance of the pipe `name` ("\PIPE\NAME" on this computer) in the
// disconnected state. ERROR_INVALID_PARAMETER for an instance count out of range,
// ERROR_INVALID_NAME for a name with a computer part, ERROR_PIPE_BUSY (see above).
APIRET create_pipe(std::string_view name, const PipeOptions& options, HPIPE* out);

// Waits for a client (blocking mode) or takes one that is already there (no-wait mode:
// ERROR_PIPE_NOT_CONNECTED when none is). NO_ERROR when the instance is already connected;
// ERROR_BROKEN_PIPE when its client has already gone (disconnect first), ERROR_BAD_PIPE for a
// client end, ERROR_PIPE_NOT_CONNECTED when another thread disconnects it during the wait,
// ERROR_THREAD_STOPPED.
APIRET connect_pipe(HPIPE h);

// Drops the client of an instance (its further calls get ERROR_BROKEN_PIPE) or stops it
// listening; the instance is disconnected and can be connected again. ERROR_BAD_PIPE for a
// client end. A connected client is told that the server let it go in order (the release that
// `await_pipe_release` waits for), behind every message written to it; a close of the instance
// or the end of the server's process tells it nothing of the kind. Never waits: a client
// that left the pipe full, so that not even the release fits, is not told.
APIRET disconnect_pipe(HPIPE h);

// Switches an end between blocking (true) and no-wait mode. In no-wait mode a read with
// nothing waiting gives ERROR_NO_DATA.
APIRET set_pipe_wait(HPIPE h, bool wait);

// Both ends ------------------------------------------------------------------------------

struct PipePeek {
    std::uint32_t bytes_read = 0;     // copied into the caller's buffer (never removed)
    std::uint32_t bytes_waiting = 0;  // bytes waiting in the pipe, over all messages
    std::uint32_t message_bytes = 0;  // length of the next message, 0 when none
    PipeState state = NP_STATE_DISCONNECTED;
};

// Looks at the next message without taking it; never blocks. An end without a peer reports
// its state and no bytes.
APIRET peek_pipe(HPIPE h, void* buf, std::uint32_t len, PipePeek* out);

// peek_pipe for a caller that only asks whether anything waits: bytes_waiting is the next
// message's length (all bytes queued when that message is empty), so it is 0 exactly when
// peek_pipe's would be. It costs the same however many messages are queued, where counting
// them all walks the whole queue.
APIRET peek_pipe_next(HPIPE h, void* buf, std::uint32_t len, PipePeek* out);

// Reads one message. A message longer than `len` gives its first `len` bytes and
// ERROR_MORE_DATA; the rest of it is dropped, never taken as the next message. Blocks until a
// message comes (no-wait mode: ERROR_NO_DATA). ERROR_ACCESS_DENIED on an end that only writes,
// ERROR_PIPE_NOT_CONNECTED without a peer, ERROR_BROKEN_PIPE once the peer has gone,
// ERROR_THREAD_STOPPED.
APIRET read_pipe(HPIPE h, void* buf, std::uint32_t len, std::uint32_t* got);

// Writes `len` bytes as one message, waiting while the pipe is full (no-wait mode: NO_ERROR with
// `*written` 0). ERROR_ACCESS_DENIED on an end that only reads, ERROR_PIPE_NOT_CONNECTED,
// ERROR_BROKEN_PIPE, ERROR_INVALID_PARAMETER for a message longer than the transport takes,
// ERROR_THREAD_STOPPED.
APIRET write_pipe(HPIPE h, const void* buf, std::uint32_t len, std::uint32_t* written);

// Whether the peer has read every message this end wrote: `*all_read` false while any of them
// still waits in the pipe, true once the peer has taken the last one (not whether it acted on
// it). ERROR_PIPE_NOT_CONNECTED without a peer; ERROR_INVALID_FUNCTION for a pipe of another
// computer (the transport cannot tell).
APIRET pipe_written_all_read(HPIPE h, bool* all_read);

// Writes one message and reads the answer (codes as write_pipe, then read_pipe); ERROR_NO_DATA
// when a no-wait end could not write the whole message.
APIRET transact_pipe(HPIPE h, const void* in, std::uint32_t in_len, void* out,
                     std::uint32_t out_len, std::uint32_t* got);

// The process and computer at the other end of a connected pipe. `computer` is the peer's
// computer name as its home directory spells it, or empty when the peer is not a computer of
// this domain (a client that did not open through this layer).
struct PipePeer {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string computer;
};
// ERROR_PIPE_NOT_CONNECTED without a peer.
APIRET pipe_peer(HPIPE h, PipePeer* out);

// Closes either end (a blocked call on it wakes with ERROR_INVALID_HANDLE or
// ERROR_BROKEN_PIPE). The last instance's close removes the pipe.
APIRET close_pipe(HPIPE h);

// Client end ------------------------------------------------------------------------------

enum class PipeAccess { Read, Write, ReadWrite };

// Opens the pipe `name` ("\PIPE\NAME" or "\\COMPUTER\PIPE\NAME"); a read on a write-only end,
// or a write on a read-only one, gives ERROR_ACCESS_DENIED. Never waits: ERROR_PATH_NOT_FOUND
// when no such pipe exists, ERROR_BAD_NETPATH when the computer has no home in this domain,
// ERROR_PIPE_BUSY when no instance takes a client.
APIRET open_pipe(std::string_view name, HPIPE* out, PipeAccess access = PipeAccess::ReadWrite);

// Waits until the server lets this client's instance go, up to `ms` of clock time
// (kIndefinite: no limit), and says how: `*in_order` true when the server released it with
// `disconnect_pipe`, false when the server's end went away otherwise (its process ended or
// was killed, it closed the instance without a disconnect, the link between computers broke).
// Messages the server wrote that this end has not read are read and dropped. Afterwards the
// end is closing (reads give ERROR_BROKEN_PIPE); close it. A client that never calls this
// sees the release as it sees the server's end going: read_pipe never returns it as data.
// NO_ERROR (asked again, the same answer); ERROR_SEM_TIMEOUT while the server still holds
// the instance; ERROR_BAD_PIPE for a server end; ERROR_PIPE_NOT_CONNECTED;
// ERROR_THREAD_STOPPED.
APIRET await_pipe_release(HPIPE h, Timeout ms, bool* in_order);

// Waits until an instance of the pipe listens, up to `ms` of clock time (kIndefinite: no
// limit). NO_ERROR (then open again; another client may still be first), ERROR_SEM_TIMEOUT,
// ERROR_PATH_NOT_FOUND when the pipe is absent or goes away, ERROR_THREAD_STOPPED.
APIRET wait_pipe(std::string_view name, Timeout ms);

}  // namespace hrx
