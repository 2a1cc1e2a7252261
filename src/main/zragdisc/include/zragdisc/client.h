// The agent's service object: discovery of the servers on the agents' slot "VORNAGNT", the
// transmit thread that sends each captured failure record to every connected server's agent
// pipe, and the capture thread that fetches the records from the capture package.
//
// Server_Up is posted exactly while some server on the machine list is CONNECT; the capture
// thread fetches only while it is posted. A record leaves the capture store (is marked
// delivered) only once some server's agent pipe has taken it, and the capture thread fetches
// the next one only when the transmit thread is done with the last, so at most one record is
// out of the store at a time. A record that is not passed on (the queue holds kMaxPending,
// either thread could not have the pending lock within kLockWaitMs, no server is connected,
// no server could be reached) stays the next one of the store and is fetched again.
//
// Codes: functions returning std::uint16_t give 0 on success, else the host layer's code of the
// call that failed (hrx/codes.h, cut to 16 bits); every failure is also reported through
// zrsrdisc::diag().
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "hrx/sem.h"
#include "hrx/thread.h"
#include "zrmsdisc/mailslot_discovery.h"

namespace zragdisc {

inline constexpr const char* kQueueName = "KVAN_QUEUE";
inline constexpr std::uint32_t kMaxPending = 4;
inline constexpr std::uint32_t kWorkerStack = 65536;
inline constexpr std::int64_t kLockWaitMs = 60000;
inline constexpr std::int64_t kStartWaitMs = 60000;
// The computer-name field that opens every agent pipe message.
inline constexpr std::uint32_t kNameField = 30;
// The record area after it, and the whole message buffer.
inline constexpr std::uint32_t kRecordArea = 12288;
inline constexpr std::uint32_t kMessageBuffer = kNameField + kRecordArea;
// Where the originator code of the record sits in the message buffer.
inline constexpr std::uint32_t kOriginatorOffset = kNameField + 38;

// "\\COMPUTER\PIPE\VORNPIPE": the agent pipe of server `server`. Threads: any; no lock.
std::string agent_pipe_name(const char* server);

class Vorn_Client final : public zrsrdisc::Mailslot_Discovery {
public:
    // Starts discovery on "VORNAGNT" (taking no self-notices), makes Server_Up and the pending
    // lock, starts the transmit and capture threads, opens the controller gate and broadcasts
    // CONNECT/REQUEST to the servers' slot. On a failure return_code() holds the code of the
    // step that failed and nothing is sent to the servers. Threads: one thread.
    Vorn_Client();
    // Closes the controller gate, stops both workers, sends DISCONNECT/REPLY to every server
    // marked CONNECT and frees the semaphores; failures are reported. Threads: the owning
    // thread.
    ~Vorn_Client();

    // Starts the transmit thread, then the capture thread, each waited for up to kStartWaitMs.
    // 0, or the code of create_event_sem, create_thread or wait_event_sem (ERROR_TIMEOUT).
    // Threads: the constructor's.
    std::uint16_t Dispatch_Threads();
    // Stops the workers still running (cooperative stops, waited for as kill_thread waits).
    // 0, or the code of kill_thread. Threads: any but a worker.
    std::uint16_t Kill_Threads();

    // 0 when running; else the code of the step that failed (construction, or a worker that
    // could not get its queue). Threads: any; atomic.
    std::uint32_t return_code() const { return rc_client_.load(); }
    // Records now waiting in the queue, and records fetched so far that were left in the
    // capture store to be fetched again (see above). Threads: any; atomic.
    std::uint32_t pending() const { return pending_.load(); }
    std::uint32_t put_back() const { return put_back_.load(); }

    // For tests only.
    // The worker threads' ids (0 when none), and the Server_Up event and the pending lock.
    // Threads: any; the ids are atomic, the handles set by the constructor only.
    hrx::TID capture_thread() const { return capture_tid_.load(); }
    hrx::TID transmit_thread() const { return transmit_tid_.load(); }
    hrx::HEV server_up() const { return server_up_; }
    hrx::HMTX pending_lock() const { return pending_lock_; }

protected:
    // A server's message (listen thread): answers a REQUEST with CONNECT/REPLY, and posts or
    // resets Server_Up to follow whether some server is CONNECT. 0, or the code of the notice
    // or of the event call that failed.
    std::uint16_t _Controller_FN(zrsrdisc::MAIL_HEADER message) override;

private:
    static void TransmitThreadBegin(Vorn_Client* self);
    static void KVANThreadBegin(Vorn_Client* self);
    void _Transmit_Thread();
    void _KVAN_Thread();
    bool any_server_connected() const;
    bool server_up_posted(const char* method);
    // Sends one message to one server's agent pipe: Sent once the server let the instance go
    // in order (it has the record); Failed when it may not have it (the pipe is absent, still
    // busy after one wait, the write failed, or the server's end went away or held the
    // instance beyond the wait without a release); Stopped when the thread was asked to stop
    // first.
    enum class Send { Sent, Failed, Stopped };
    Send send_to_server(const char* server, const void* data, std::uint32_t length);
    // Counts down the element just read; false when it is not to be sent (the lock was not had
    // in time, or the thread is stopping).
    bool count_down();
    // The transmit thread is done with the element it read: the capture thread may fetch again.
    void element_done();

    std::atomic<std::uint32_t> rc_client_{0};
    hrx::HEV server_up_ = 0;  // posted exactly while some server is CONNECT
    std::atomic<hrx::TID> capture_tid_{0};
    std::atomic<hrx::TID> transmit_tid_{0};
    hrx::HEV start_event_ = 0;  // the start handshake of Dispatch_Threads
    // Records in "KVAN_QUEUE": counted up by the capture thread and down by the transmit thread,
    // each holding pending_lock_.
    std::atomic<std::uint32_t> pending_{0};
    hrx::HMTX pending_lock_ = 0;
    std::atomic<std::uint32_t> put_back_{0};
    // Posted by the transmit thread when it is done with an element; the capture thread resets
    // it before it queues one and waits for it after.
    hrx::HEV element_done_ = 0;
    // Where the queued record sits in the capture store, for marking it delivered.
    std::atomic<std::uint64_t> queued_at_{0};
};

}  // namespace zragdisc
