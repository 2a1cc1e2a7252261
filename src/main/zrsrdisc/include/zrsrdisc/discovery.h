// Mailslot discovery: the base class of the server's discovery console and of the agent.
//
// Each object owns one mailslot of its own ("VORNSERV" on a server, "VORNAGNT" on an agent),
// keeps a list of every machine that wrote to it with the status it last announced, and hands
// each message to the derived class's _Controller_FN on its listen thread.
//
// Messages are checked against their sender computer: a message that names a machine other
// than the computer it came from is refused, except from this object's own computer when the
// object takes such notices (a server's notices to itself; an agent takes none). Controller calls
// are held until the most-derived constructor opens the gate, and stopped for good once its
// destructor closes it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hrx/codes.h"
#include "hrx/sem.h"
#include "hrx/thread.h"

namespace zrsrdisc {

enum MAILSLOT_STATUS : std::uint8_t { DISCONNECT = 0, CONNECT = 1, BROKEN = 2 };
enum COM_TYPE : std::uint8_t { REQUEST = 0, REPLY = 1 };

inline constexpr std::size_t kMailslotMessageBytes = 400;
inline constexpr std::size_t kMailNameBytes = 40;
inline constexpr std::size_t kMailHeaderBytes = 42;
inline constexpr std::uint32_t kMailslotSize = 4000;
inline constexpr std::uint16_t kMailPriority = 9;
inline constexpr std::uint16_t kInvalidStatusOrType = 64537;
inline constexpr std::uint32_t kListenStack = 65536;
inline constexpr std::int64_t kStartWaitMs = 60000;
// A failed mailslot read waits this long before the next one.
inline constexpr std::int64_t kReadRetryMs = 1000;

inline constexpr const char* kServerSlot = "VORNSERV";
inline constexpr const char* kAgentSlot = "VORNAGNT";

// The first 42 bytes of a discovery message: what the controller gets.
struct MAIL_HEADER {
    char name[kMailNameBytes] = {};
    std::uint8_t status = 0;
    std::uint8_t type = 0;
};

struct MAILSLOT_MESSAGE {
    MAIL_HEADER head;
    char reserved[kMailslotMessageBytes - kMailHeaderBytes] = {};
};
static_assert(sizeof(MAIL_HEADER) == kMailHeaderBytes);
static_assert(sizeof(MAILSLOT_MESSAGE) == kMailslotMessageBytes);

// One machine the object heard of. Never removed while the object lives.
struct MACHINE_RECORD {
    char name[kMailNameBytes] = {};
    std::atomic<std::uint8_t> status{0};
};

// The status word of traces ("DISCONNECT", "CONNECT " ...).
const char* status_word(unsigned status);

// What discovery needs of the LAN services. One transport serves one discovery object.
class MailTransport {
public:
    virtual ~MailTransport() = default;
    // Makes this computer's slot `name` ("\mailslot\NAME").
    virtual hrx::APIRET create(std::string_view name, std::uint32_t max_message,
                               std::uint32_t slot_size) = 0;
    // Reads the next message of the slot, waiting without limit; `sender` gets the computer
    // it came from. ERROR_THREAD_STOPPED on a stop, ERROR_INVALID_HANDLE once deleted.
    virtual hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got,
                             std::string* sender) = 0;
    // Writes one message to "\\COMPUTER\mailslot\NAME" or "\\*\mailslot\NAME".
    virtual hrx::APIRET write(std::string_view target, const void* buf, std::uint32_t len,
                              std::uint16_t priority, std::uint16_t cls) = 0;
    virtual hrx::APIRET remove() = 0;
    // This computer's name from the requester configuration.
    virtual hrx::APIRET computer_name(std::string& out) = 0;
    // The slot's handle, for traces (0 when the transport has none).
    virtual std::uint32_t handle() const { return 0; }
};

using MailTransportFactory = std::function<std::unique_ptr<MailTransport>()>;
// The transport the next discovery objects get; null goes back to the LAN services.
void set_mail_transport_factory(MailTransportFactory factory);
std::unique_ptr<MailTransport> make_mail_transport();

// Whether this object takes a message naming another machine from its own computer.
enum class SelfNotices { Taken, Refused };

class Mailslot_Discovery {
public:
    explicit Mailslot_Discovery(const char* slot_name,
                                SelfNotices self_notices = SelfNotices::Taken);
    ~Mailslot_Discovery();
    Mailslot_Discovery(const Mailslot_Discovery&) = delete;
    Mailslot_Discovery& operator=(const Mailslot_Discovery&) = delete;

    std::uint16_t Notify_A_Machine(const char* slot, const char* machine, std::uint8_t status,
                                   std::uint8_t type, std::uint16_t cls, const char* sender);
    std::uint16_t Broadcast_Domain(const char* slot, std::uint8_t status, std::uint8_t type);
    // The status of the machine named exactly so, or -1.
    int Get_Machine_Status(const char* machine) const;
    // Sets a listed machine's status (the agent marks a server BROKEN); false when not listed.
    bool Set_Machine_Status(const char* machine, std::uint8_t status);
    std::uint16_t Dispatch_Listen_Thread();
    std::uint16_t Kill_Listen_Thread();

    std::uint32_t rc() const { return rc_.load(); }
    const char* computer_name() const { return computer_; }
    // The machine list, first arrival first; safe from any thread.
    template <class Fn>
    void for_each_machine(Fn&& fn) const {
        for (Node* n = first_.load(std::memory_order_acquire); n;
             n = n->next.load(std::memory_order_acquire))
            fn(n->rec);
    }
    std::uint32_t machine_count() const { return count_.load(std::memory_order_acquire); }
    hrx::TID listen_thread() const { return listen_tid_.load(); }

protected:
    virtual std::uint16_t _Controller_FN(MAIL_HEADER message) = 0;
    // Called last by the most-derived constructor: controller calls may run from now on.
    void open_controller_gate();
    // Called first by the most-derived destructor: waits for a running controller call and
    // holds every later one.
    void close_controller_gate();

    std::atomic<std::uint32_t> rc_{0};

private:
    struct Node {
        MACHINE_RECORD rec;
        std::atomic<Node*> next{nullptr};
    };
    static void ListenThreadBegin(Mailslot_Discovery* self);
    void _Listen_Thread();
    bool accept_message(const MAIL_HEADER& m, const std::string& sender);
    bool enter_gate();
    void leave_gate();
    std::uint16_t write_message(const char* fn, const std::string& target, const char* name,
                                std::uint8_t status, std::uint8_t type, std::uint16_t cls);

    std::unique_ptr<MailTransport> transport_;
    const SelfNotices self_notices_;
    std::atomic<Node*> first_{nullptr};
    Node* last_ = nullptr;  // listen thread only
    std::atomic<std::uint32_t> count_{0};
    char computer_[256] = {};
    std::atomic<hrx::TID> listen_tid_{0};
    bool slot_made_ = false;
    hrx::HEV start_event_ = 0;

    enum class Gate { Held, Open, Closed };
    std::mutex gate_m_;
    std::condition_variable_any gate_cv_;
    Gate gate_ = Gate::Held;
    bool in_controller_ = false;
};

}  // namespace zrsrdisc
