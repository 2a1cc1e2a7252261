// The server's service object: the discovery console plus the agent pipe "\PIPE\VORNPIPE",
// served by a pool of 1 to 10 pipe threads that turn each received KVAN_MESSAGE into an
// Event_Class on the queue "VORN".
//
// A message is checked against its pipe peer: the computer name in its first 30 bytes must be
// the computer that opened the pipe, else the record is reported and dropped.
//
// Codes: functions returning std::uint16_t give 0 on success, else the host layer's code of the
// call that failed (hrx/codes.h, cut to 16 bits), or 999 when the pipe-thread list could not be
// locked; every failure is also reported through diag().
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hrx/codes.h"
#include "hrx/queue.h"
#include "hrx/sem.h"
#include "hrx/thread.h"
#include "zrsrdisc/console.h"
#include "zrsrdisc/event.h"

namespace zrsrdisc {

inline constexpr const char* kAgentPipeName = "\\PIPE\\VORNPIPE";
inline constexpr const char* kEventQueueName = "\\QUEUES\\VORN";
inline constexpr unsigned kMaxPipeThreads = 10;
inline constexpr std::uint32_t kPipeThreadStack = 65536;
inline constexpr std::uint32_t kAgentPipeBuffer = 4096;
// The longest KVAN_MESSAGE an agent sends: its name and the largest captured record.
inline constexpr std::uint32_t kMaxKvanMessage = 12318;

// Half the connected agents, a remainder counting as one more thread, from 1 to 10.
// Threads: any; no lock.
unsigned optimal_threads(unsigned connected);

// One instance of the agent pipe, as a pipe thread uses it (one thread an instance). Each call
// gives NO_ERROR or the host's pipe code; a blocking call gives ERROR_THREAD_STOPPED on a stop.
class AgentPipe {
public:
    virtual ~AgentPipe() = default;
    virtual hrx::APIRET create() = 0;
    // Waits for an agent to open the instance.
    virtual hrx::APIRET connect() = 0;
    // Reads one message; ERROR_MORE_DATA when it was longer than `len` (the rest is dropped).
    virtual hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got) = 0;
    // The computer at the other end.
    virtual hrx::APIRET peer_computer(std::string& out) = 0;
    // Lets the agent go in order: it counts its record as had by this server.
    virtual hrx::APIRET disconnect() = 0;
    virtual hrx::APIRET close() = 0;
    // Drops the agent without letting it go in order (it keeps its record and sends it again)
    // and leaves a fresh instance to connect: by default the instance is closed and made again.
    virtual hrx::APIRET abandon() {
        hrx::APIRET rc = close();
        return rc != hrx::NO_ERROR ? rc : create();
    }
};
using AgentPipeFactory = std::function<std::unique_ptr<AgentPipe>()>;
// The instances the next pipe threads get; null goes back to the host's pipes.
// Threads: any; locks the factory mutex.
void set_agent_pipe_factory(AgentPipeFactory factory);
// An instance from the factory set, else one on the host's pipes. Threads: any; locks the
// factory mutex (also while the factory runs).
std::unique_ptr<AgentPipe> make_agent_pipe();

class Vorn_Server final : public Discovery_Console {
public:
    // Opens the event queue "VORN" (none yet is no failure), shows the discovery console,
    // starts one pipe thread, broadcasts CONNECT/REQUEST to the agents' slot and opens the
    // controller gate. On a failure rc() holds the code of the step that failed and the gate
    // stays held. Threads: one thread.
    Vorn_Server();
    // Closes the gate, stops the pipe threads, dismisses the console, sends DISCONNECT/REPLY to
    // every agent marked CONNECT and closes the queue; failures are reported.
    // Threads: the owning thread.
    ~Vorn_Server();

    // 0, or the code of the constructor's failure, or of the last Dispatch_NP_Threads or
    // Kill_NP_Threads. Threads: any (an atomic).
    std::uint32_t rc() const { return rc_; }
    // Starts `count` more pipe threads, each waited for up to kStartWaitMs until it listens.
    // 0, or the code of create_event_sem, create_thread, wait_event_sem (ERROR_TIMEOUT) or
    // reset_event_sem; the threads started before a failure keep running. Threads: the
    // constructor's, or any thread holding the pipe-thread list's lock (the controller).
    std::uint16_t Dispatch_NP_Threads(unsigned count);
    // Stops the first `count` pipe threads of the list, in order (cooperative stops, each
    // waited for as kill_thread waits). 0; 999 when the list could not be locked within
    // kLockWaitMs; else the code of the first kill_thread that failed: the method ends there,
    // and that thread and the ones not yet tried stay on the list. Threads: any but a pipe
    // thread; locks the list while it takes the ids (and puts them back), not while it stops
    // them.
    std::uint16_t Kill_NP_Threads(unsigned count);

    // For tests only.
    // The pipe threads in the list, and the number the last controller call aimed at; 0 when
    // the list could not be locked. Threads: any; lock the list.
    unsigned thread_count();
    unsigned optimal_count();

protected:
    // A message from an agent (listen thread): recomputes the optimal number of pipe threads
    // and starts the missing ones, shows the agent's status on the console and answers a
    // REQUEST with CONNECT/REPLY. 0; the code of the list lock's request when it failed (not
    // on a timeout: then the threads are left as they are); else the code of the release or
    // the notice.
    std::uint16_t _Controller_FN(MAIL_HEADER message) override;

private:
    static void NPThreadBegin(Vorn_Server* self);
    void _NP_Threads();
    // One received message: checked, journaled, queued as an event, noted on the console.
    // True when the agent may be let go in order: the record is in the journal (on disk), or
    // the process keeps none, or the record was refused (it would never be taken). False when
    // the journal failed to keep it, or no memory was had for its event: the agent must send
    // it again.
    bool take_message(const char* data, std::uint32_t length, const std::string& peer);
    // Puts the event's message in the process's journal, if there is one; a failure is
    // reported and the event goes on without it. False on that failure.
    bool journal(Event_Class& ev);
    // Takes the pipe-thread list's lock (kLockWaitMs); reports a failure other than a stop or
    // (when `timed_out` is given) a time-out. `code` receives the request's code.
    bool lock_list(bool* timed_out, hrx::APIRET* code = nullptr);
    void unlock_list();

    std::atomic<std::uint32_t> rc_{0};  // written by the listen and pipe threads too
    hrx::HEV start_event_ = 0;          // the start handshake of Dispatch_NP_Threads
    // The pipe-thread list: guarded by list_lock_ (a pipe thread that leaves as surplus takes
    // itself out under it).
    std::vector<hrx::TID> np_thread_ids_;
    unsigned optimal_ = 1;  // guarded by list_lock_
    hrx::HMTX list_lock_ = 0;
    hrx::HQUEUE queue_ = 0;  // set by the constructor only
};

}  // namespace zrsrdisc
