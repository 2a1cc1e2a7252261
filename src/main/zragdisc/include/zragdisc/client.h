// The agent's service object: discovery of the servers on the agents' slot "VORNAGNT", the
// transmit thread that sends each captured failure record to every connected server's agent
// pipe, and the capture thread that fetches the records from the capture package.
//
// Server_Up is posted exactly while some server on the machine list is CONNECT; the capture
// thread fetches only while it is posted. At most kMaxPending records wait in "KVAN_QUEUE";
// a record beyond that is dropped, and so is one for which either thread could not have the
// pending lock within kLockWaitMs.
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

// "\\COMPUTER\PIPE\VORNPIPE".
std::string agent_pipe_name(const char* server);

class Vorn_Client final : public zrsrdisc::Mailslot_Discovery {
public:
    Vorn_Client();
    ~Vorn_Client();

    std::uint16_t Dispatch_Threads();
    std::uint16_t Kill_Threads();

    // 0 when running; else the code of the step that failed.
    std::uint32_t return_code() const { return rc_client_.load(); }
    hrx::TID capture_thread() const { return capture_tid_.load(); }
    hrx::TID transmit_thread() const { return transmit_tid_.load(); }
    hrx::HEV server_up() const { return server_up_; }
    hrx::HMTX pending_lock() const { return pending_lock_; }
    // Records now waiting in the queue, and records dropped so far (queue full, or the pending
    // lock not had in time).
    std::uint32_t pending() const { return pending_.load(); }
    std::uint32_t dropped() const { return dropped_.load(); }

protected:
    std::uint16_t _Controller_FN(zrsrdisc::MAIL_HEADER message) override;

private:
    static void TransmitThreadBegin(Vorn_Client* self);
    static void KVANThreadBegin(Vorn_Client* self);
    void _Transmit_Thread();
    void _KVAN_Thread();
    bool any_server_connected() const;
    bool server_up_posted(const char* method);
    // Sends one message to one server's agent pipe; false when it did not get there.
    bool send_to_server(const char* server, const void* data, std::uint32_t length);
    // Counts down the element just read; false when it is not to be sent (the lock was not had
    // in time, or the thread is stopping).
    bool count_down();

    std::atomic<std::uint32_t> rc_client_{0};
    hrx::HEV server_up_ = 0;
    std::atomic<hrx::TID> capture_tid_{0};
    std::atomic<hrx::TID> transmit_tid_{0};
    hrx::HEV start_event_ = 0;
    std::atomic<std::uint32_t> pending_{0};
    hrx::HMTX pending_lock_ = 0;
    std::atomic<std::uint32_t> dropped_{0};
};

}  // namespace zragdisc
