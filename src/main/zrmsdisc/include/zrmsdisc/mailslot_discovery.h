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
//
// Codes: functions returning std::uint16_t give 0 on success, else the host layer's code of the
// call that failed (hrx/codes.h, cut to 16 bits), ERROR_INVALID_NAME for a name longer than 39
// characters, kInvalidStatusOrType, or 999 where noted. Every failure is also reported through
// diag() (zrmsdisc/diag.h).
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
#include "zrsrdisc/discovery.h"

namespace zrsrdisc {

// Returned by a write whose status or type is out of range (only checked while detail
// tracing, bit kTraceDetail, is on; else such a message is sent as it is).
inline constexpr std::uint16_t kInvalidStatusOrType = 64537;
inline constexpr std::uint32_t kListenStack = 65536;
// How long the start of the listen thread is waited for.
inline constexpr std::int64_t kStartWaitMs = 60000;
// A failed mailslot read waits this long before the next one.
inline constexpr std::int64_t kReadRetryMs = 1000;

// One machine the object heard of. Never removed while the object lives; `name` never changes
// once listed, `status` is the last status announced (or set by Set_Machine_Status).
struct MACHINE_RECORD {
    char name[kMailNameBytes] = {};
    std::atomic<std::uint8_t> status{0};
};

// The status word of traces ("DISCONNECT", "CONNECT " ...); "Invalid status! " for any other
// value. Threads: any; no lock.
const char* status_word(unsigned status);

// What discovery needs of the LAN services. One transport serves one discovery object: its
// constructor calls create and computer_name, its listen thread read, any thread write, and its
// destructor remove.
class MailTransport {
public:
    virtual ~MailTransport() = default;
    // Makes this computer's slot `name` ("\mailslot\NAME"). NO_ERROR, or the LAN's code
    // (ERROR_ALREADY_EXISTS when the slot has a reader).
    virtual hrx::APIRET create(std::string_view name, std::uint32_t max_message,
                               std::uint32_t slot_size) = 0;
    // Reads the next message of the slot, waiting without limit; `sender` gets the computer
    // it came from. NO_ERROR or ERROR_MORE_DATA (cut to `len`) with `*got` bytes;
    // ERROR_THREAD_STOPPED on a stop, ERROR_INVALID_HANDLE once deleted; else the LAN's code.
    virtual hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got,
                             std::string* sender) = 0;
    // Writes one message to "\\COMPUTER\mailslot\NAME" or "\\*\mailslot\NAME". NO_ERROR, or the
    // LAN's code (ERROR_PATH_NOT_FOUND when no such slot).
    virtual hrx::APIRET write(std::string_view target, const void* buf, std::uint32_t len,
                              std::uint16_t priority, std::uint16_t cls) = 0;
    // Deletes the slot; a blocked read returns ERROR_INVALID_HANDLE. ERROR_INVALID_HANDLE when
    // there is none.
    virtual hrx::APIRET remove() = 0;
    // This computer's name from the requester configuration. NO_ERROR, or the host's code.
    virtual hrx::APIRET computer_name(std::string& out) = 0;
    // The slot's handle, for traces (0 when the transport has none).
    virtual std::uint32_t handle() const { return 0; }
};

using MailTransportFactory = std::function<std::unique_ptr<MailTransport>()>;
// The transport the next discovery objects get; null goes back to the LAN services.
// Threads: any; locks the factory mutex (also while the factory runs in make_mail_transport).
void set_mail_transport_factory(MailTransportFactory factory);
// A transport from the factory set, else one on the LAN services. Threads: any; locks the
// factory mutex.
std::unique_ptr<MailTransport> make_mail_transport();

// Whether this object takes a message naming another machine from its own computer.
enum class SelfNotices { Taken, Refused };

class Mailslot_Discovery {
public:
    // Makes the slot "\mailslot\<slot_name>", reads this computer's name and starts the listen
    // thread. On a failure the object stays without a listen thread and rc() holds the code:
    // the slot's creation, the requester (ERROR_INVALID_NAME for a computer name of 40
    // characters or more), or Dispatch_Listen_Thread's.
    // Threads: one thread; the most-derived constructor must call open_controller_gate() last.
    explicit Mailslot_Discovery(const char* slot_name,
                                SelfNotices self_notices = SelfNotices::Taken);
    // Stops the listen thread (Kill_Listen_Thread), deletes the slot and frees the machine list;
    // failures are reported. Threads: the owning thread, after the most-derived destructor
    // called close_controller_gate().
    ~Mailslot_Discovery();
    Mailslot_Discovery(const Mailslot_Discovery&) = delete;
    Mailslot_Discovery& operator=(const Mailslot_Discovery&) = delete;

    // Writes a message naming `sender` (null: this computer) with `status` and `type` to the
    // slot `slot` of computer `machine`, in class `cls` (lan::kFirstClass waits for room in a
    // full slot, lan::kSecondClass may be lost). 0; ERROR_INVALID_NAME when the name is longer
    // than 39 characters (nothing sent); kInvalidStatusOrType (see there); else the write's
    // code, also kept in rc(). Threads: any; no lock of the object (the transport's own).
    std::uint16_t Notify_A_Machine(const char* slot, const char* machine, std::uint8_t status,
                                   std::uint8_t type, std::uint16_t cls, const char* sender);
    // Writes a second-class message naming this computer to the slot `slot` of every computer
    // of the domain. Codes and threads as Notify_A_Machine.
    std::uint16_t Broadcast_Domain(const char* slot, std::uint8_t status, std::uint8_t type);
    // The status of the machine named exactly so (case counts), or -1 when not listed.
    // Threads: any; no lock (the list is read lock-free).
    int Get_Machine_Status(const char* machine) const;
    // Sets a listed machine's status (the agent marks a server BROKEN); false when not listed.
    // Threads: any; no lock. A message from the machine may set it again at any time.
    bool Set_Machine_Status(const char* machine, std::uint8_t status);
    // Starts the listen thread (time-critical priority) and waits up to kStartWaitMs for it to
    // reach its read loop. 0; the code of create_thread, or ERROR_TIMEOUT (the thread may still
    // start), or of close_event_sem. Threads: the constructor's; not while a listen thread runs.
    std::uint16_t Dispatch_Listen_Thread();
    // Stops the listen thread if it still runs (a cooperative stop: its read wakes), waiting up
    // to 5 s of clock time for it to end, and forgets it. 0, or the code of kill_thread
    // (ERROR_TIMEOUT when it did not end in time). Threads: any but the listen thread.
    std::uint16_t Kill_Listen_Thread();

    // 0 while all is well; else the code of the constructor's failure, or the last write's or
    // controller call's code. Threads: any; atomic.
    std::uint32_t rc() const { return rc_.load(); }
    // This computer's name (empty when the constructor failed before it read it).
    // Threads: any; set by the constructor only.
    const char* computer_name() const { return computer_; }
    // Calls `fn(const MACHINE_RECORD&)` for each listed machine, first arrival first. Machines
    // listed during the walk may or may not be seen. Threads: any; no lock.
    template <class Fn>
    void for_each_machine(Fn&& fn) const {
        for (Node* n = first_.load(std::memory_order_acquire); n;
             n = n->next.load(std::memory_order_acquire))
            fn(n->rec);
    }

    // For tests only.
    // The number of listed machines, and the listen thread's id (0 when none).
    // Threads: any; atomic.
    std::uint32_t machine_count() const { return count_.load(std::memory_order_acquire); }
    hrx::TID listen_thread() const { return listen_tid_.load(); }

protected:
    // Called on the listen thread for each message taken, after the machine list has it, while
    // the gate is open. 0, or a code that is reported and kept in rc(). Never called twice at
    // once.
    virtual std::uint16_t _Controller_FN(MAIL_HEADER message) = 0;
    // Called last by the most-derived constructor: controller calls may run from now on.
    // Threads: the constructing thread; locks gate_m_.
    void open_controller_gate();
    // Called first by the most-derived destructor: waits for a running controller call (unless
    // called on the listen thread itself) and holds every later one.
    // Threads: the destroying thread or the listen thread; locks gate_m_.
    void close_controller_gate();

    std::atomic<std::uint32_t> rc_{0};

private:
    struct Node {
        MACHINE_RECORD rec;
        std::atomic<Node*> next{nullptr};  // published once, with release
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
    // The machine list: appended by the listen thread only, read lock-free by any thread.
    std::atomic<Node*> first_{nullptr};
    Node* last_ = nullptr;  // listen thread only
    std::atomic<std::uint32_t> count_{0};
    char computer_[256] = {};  // written by the constructor only
    std::atomic<hrx::TID> listen_tid_{0};
    bool slot_made_ = false;    // constructor only
    hrx::HEV start_event_ = 0;  // the start handshake of Dispatch_Listen_Thread

    enum class Gate { Held, Open, Closed };
    std::mutex gate_m_;
    std::condition_variable_any gate_cv_;
    Gate gate_ = Gate::Held;      // guarded by gate_m_
    bool in_controller_ = false;  // guarded by gate_m_
};

}  // namespace zrsrdisc
