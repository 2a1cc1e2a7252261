// The server's service object: the discovery console plus the agent pipe "\PIPE\VORNPIPE",
// served by a pool of 1 to 10 pipe threads that turn each received KVAN_MESSAGE into an
// Event_Class on the queue "VORN".
//
// A message is checked against its pipe peer: the computer name in its first 30 bytes must be
// the computer that opened the pipe, else the record is reported and dropped.
#pragma once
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

namespace zrsrdisc {

inline constexpr const char* kAgentPipeName = "\\PIPE\\VORNPIPE";
inline constexpr const char* kEventQueueName = "\\QUEUES\\VORN";
inline constexpr unsigned kMaxPipeThreads = 10;
inline constexpr std::uint32_t kPipeThreadStack = 65536;
inline constexpr std::uint32_t kAgentPipeBuffer = 4096;
// The longest KVAN_MESSAGE an agent sends: its name and the largest captured record.
inline constexpr std::uint32_t kMaxKvanMessage = 12318;

// Half the connected agents, a remainder counting as one more thread, from 1 to 10.
unsigned optimal_threads(unsigned connected);

// One instance of the agent pipe, as a pipe thread uses it.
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
    virtual hrx::APIRET disconnect() = 0;
    virtual hrx::APIRET close() = 0;
};
using AgentPipeFactory = std::function<std::unique_ptr<AgentPipe>()>;
// The instances the next pipe threads get; null goes back to the host's pipes.
void set_agent_pipe_factory(AgentPipeFactory factory);
std::unique_ptr<AgentPipe> make_agent_pipe();

class Vorn_Server : public Discovery_Console {
public:
    Vorn_Server();
    ~Vorn_Server();

    std::uint32_t rc() const { return rc_; }
    std::uint16_t Dispatch_NP_Threads(unsigned count);
    std::uint16_t Kill_NP_Threads(unsigned count);
    unsigned thread_count();
    unsigned optimal_count();

protected:
    std::uint16_t _Controller_FN(MAIL_HEADER message) override;

private:
    static void NPThreadBegin(Vorn_Server* self);
    void _NP_Threads();
    // One received message: checked, queued as an event, noted on the console.
    void take_message(const char* data, std::uint32_t length, const std::string& peer);
    bool lock_list(bool* timed_out);
    void unlock_list();

    std::uint32_t rc_ = 0;
    hrx::HEV start_event_ = 0;
    std::vector<hrx::TID> np_thread_ids_;
    unsigned optimal_ = 1;
    hrx::HMTX list_lock_ = 0;
    hrx::HQUEUE queue_ = 0;
};

}  // namespace zrsrdisc
