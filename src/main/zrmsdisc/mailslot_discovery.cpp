// Mailslot discovery: the listen thread, the machine list and the discovery writes.
#include <cstring>
#include <sstream>

#include "hrx/clock.h"
#include "hrx/computer.h"
#include "hrx/wait.h"
#include "lan/mailslot.h"
#include "zrmsdisc/diag.h"
#include "zrmsdisc/mailslot_discovery.h"

namespace zrsrdisc {
namespace {

// Receives discovery messages on a listen thread, keeps the list of machines they name, and writes
// such messages to other computers. A message read from the transport is checked against its
// sender, entered in the list and then handed to the derived class through a gate. The gate ties
// the controller calls to the lifetime of the derived object: held during construction, open in
// between, closed at destruction. The listen thread alone appends to the list, and other threads
// walk it without a lock through release and acquire links. Construction therefore makes the slot
// and reads the computer name before it starts the thread, and destruction stops the thread before
// it frees the list.
constexpr const char* kSource = "zrmail";

// The transport on the LAN services. It owns one slot handle, and 0 means that there is no slot.
class LanTransport : public MailTransport {
public:
    ~LanTransport() override {
        // Deletes a slot that remove() has not already deleted.
        if (handle_) lan::delete_mailslot(handle_);
    }
    hrx::APIRET create(std::string_view name, std::uint32_t max_message,
                       std::uint32_t slot_size) override {
        return lan::make_mailslot(name, max_message, slot_size, &handle_);
    }
    hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got,
                     std::string* sender) override {
        if (!handle_) return hrx::ERROR_INVALID_HANDLE;
        return lan::read_mailslot(handle_, buf, len, got, sender);
    }
    hrx::APIRET write(std::string_view target, const void* buf, std::uint32_t len,
                      std::uint16_t priority, std::uint16_t cls) override {
        return lan::write_mailslot(target, buf, len, priority, cls);
    }
    hrx::APIRET remove() override {
        if (!handle_) return hrx::ERROR_INVALID_HANDLE;
        hrx::APIRET rc = lan::delete_mailslot(handle_);
        // Cleared even when the deletion failed, so the destructor does not try the same handle
        // again and a later read gets ERROR_INVALID_HANDLE.
        handle_ = 0;
        return rc;
    }
    std::uint32_t handle() const override { return handle_; }
    hrx::APIRET computer_name(std::string& out) override {
        hrx::Requester r;
        hrx::APIRET rc = hrx::requester(r);
        // out is left untouched on a failure.
        if (rc == hrx::NO_ERROR) out = r.computer;
        return rc;
    }

private:
    lan::HMAILSLOT handle_ = 0;
};

// Guards g_factory, which may be replaced while another thread is making a transport.
std::mutex g_factory_m;
MailTransportFactory g_factory;

// Compares the folded forms, as the sender check needs; the machine list compares exact bytes
// instead.
bool same_name(std::string_view a, std::string_view b) {
    return hrx::fold_name(a) == hrx::fold_name(b);
}

// The name field as text: up to its NUL, at most 39 characters.
std::string name_of(const char (&field)[kMailNameBytes]) {
    // Stopping one byte short of the field keeps the scan inside it even when the message carries
    // no NUL.
    std::size_t n = 0;
    while (n < kMailNameBytes - 1 && field[n]) ++n;
    return std::string(field, n);
}

// An unknown value still gives a line, so a malformed message can be traced before it is dropped.
std::string status_line(unsigned s) {
    switch (s) {
        case DISCONNECT:
            return "yqvorn: Status = DISCONNECT \n";
        case CONNECT:
            return "yqvorn: Status = CONNECT \n";
        case BROKEN:
            return "yqvorn: Status = BROKEN \n";
        default:
            return "yqvorn: Status = Invalid status! \n";
    }
}

std::string type_line(unsigned t) {
    switch (t) {
        case REQUEST:
            return "yqvorn: Type = REQUEST \n";
        case REPLY:
            return "yqvorn: Type = REPLY \n";
        default:
            return "yqvorn: Type = Invalid type! \n";
    }
}

// The class's name of method `fn`, as its blocks name it.
std::string method(const char* fn) { return std::string("Mailslot_Discovery::") + fn; }

// The line that opens every detail record of method `fn`.
std::string method_line(const char* fn) { return "yqvorn: " + method(fn) + " \n"; }

// One detail record of method `fn`: its opening line, then `lines`.
void detail(const char* fn, const std::string& lines) {
    if (tracing(kTraceDetail)) diag().trace(method_line(fn) + lines);
}

}  // namespace

// The trailing blanks belong to the words, and callers put the next text straight after them.
const char* status_word(unsigned status) {
    switch (status) {
        case DISCONNECT:
            return "DISCONNECT";
        case CONNECT:
            return "CONNECT ";
        case BROKEN:
            return "BROKEN ";
        default:
            return "Invalid status! ";
    }
}

void set_mail_transport_factory(MailTransportFactory factory) {
    std::lock_guard<std::mutex> g(g_factory_m);
    g_factory = std::move(factory);
}

std::unique_ptr<MailTransport> make_mail_transport() {
    {
        std::lock_guard<std::mutex> g(g_factory_m);
        // The factory runs with the lock held, so it must not call set_mail_transport_factory or
        // make_mail_transport itself: the mutex is not recursive.
        if (g_factory) return g_factory();
    }
    return std::make_unique<LanTransport>();
}

// The steps build on each other: the listen thread uses both the slot and computer_, so it is
// started last. An early return leaves a valid object whose rc() tells why it does not listen; the
// destructor still runs on it.
Mailslot_Discovery::Mailslot_Discovery(const char* slot_name, SelfNotices self_notices)
    : transport_(make_mail_transport()), self_notices_(self_notices) {
    const char* fn = "Mailslot_Discovery";
    trace_entering(method(fn));
    std::string slot = std::string("\\mailslot\\") + slot_name;
    hrx::APIRET rc = transport_->create(slot, kMailslotMessageBytes, kMailslotSize);
    detail(fn, host_call_line("make_mailslot", rc) +
                   (rc == hrx::NO_ERROR
                        ? "yqvorn: Mailslot handle = " + std::to_string(transport_->handle()) + "\n"
                        : std::string()));
    if (rc != hrx::NO_ERROR) {
        rc_ = rc;
        LogError(rc, kSource, __LINE__, "Mailslot_Discovery::Mailslot_Discovery : make_mailslot");
        return;
    }
    slot_made_ = true;
    std::string name;
    rc = transport_->computer_name(name);
    // The name must fit the message field with its NUL: 39 characters pass, 40 are refused.
    if (rc == hrx::NO_ERROR && name.size() >= kMailNameBytes) rc = hrx::ERROR_INVALID_NAME;
    detail(fn, host_call_line("requester", rc) +
                   (rc == hrx::NO_ERROR ? "yqvorn: Computer Name = " + name + "  string size = " +
                                              std::to_string(name.size()) + "\n"
                                        : std::string()));
    if (rc != hrx::NO_ERROR) {
        rc_ = rc;
        LogError(rc, kSource, __LINE__, "Mailslot_Discovery::Mailslot_Discovery : requester");
        return;
    }
    // No NUL is copied; computer_ starts zero-filled and the name is shorter than the array, so
    // the text is terminated.
    std::memcpy(computer_, name.data(), name.size());
    std::uint16_t drc = Dispatch_Listen_Thread();
    if (drc != 0) {
        rc_ = drc;
        LogError(drc, kSource, __LINE__,
                 "Mailslot_Discovery::Mailslot_Discovery : Dispatch_Listen_Thread");
        return;
    }
    trace_exiting(method(fn));
}

// The order matters: first no more controller calls, then no listen thread, then no slot, and the
// list last, because the listen thread reads and extends it.
Mailslot_Discovery::~Mailslot_Discovery() {
    const char* fn = "~Mailslot_Discovery";
    trace_entering(method(fn));
    // The most-derived destructor has normally closed the gate by now, and closing it again
    // changes nothing. By this point the derived part is gone, so no controller call may start.
    close_controller_gate();
    if (std::uint16_t rc = Kill_Listen_Thread())
        LogError(rc, kSource, __LINE__,
                 "Mailslot_Discovery::~Mailslot_Discovery : Kill_Listen_Thread");
    // When the constructor could not make the slot there is nothing to delete, and the resulting
    // ERROR_INVALID_HANDLE is reported like other failures.
    hrx::APIRET rc = transport_->remove();
    detail(fn, host_call_line("delete_mailslot", rc));
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__,
                 "Mailslot_Discovery::~Mailslot_Discovery : delete_mailslot");
    Node* n = first_.load();
    while (n) {
        // Read before the node is deleted, since the link lives inside it.
        Node* next = n->next.load();
        detail(fn, std::string("yqvorn: following node was deleted : machine = ") + n->rec.name +
                       "  status = " + status_word(n->rec.status) + "\n");
        delete n;
        n = next;
    }
    trace_exiting(method(fn));
}

// Starts the thread and waits for it to post start_event_, so that a return of 0 means that it has
// reached its loop or that no event could be made to tell. Failures of the event's creation and of
// the priority are reported, but do not stop the start.
std::uint16_t Mailslot_Discovery::Dispatch_Listen_Thread() {
    const char* fn = "Dispatch_Listen_Thread";
    trace_entering(method(fn));
    rc_ = 0;
    start_event_ = 0;
    // Made before the thread, which looks at start_event_ as its first step. A zero handle makes
    // both sides skip the handshake.
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &start_event_, false);
    detail(fn, host_call_line("create_event_sem", rc) +
                   "yqvorn: Sem handle = " + std::to_string(start_event_) + "\n");
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__,
                 "Mailslot_Discovery::Dispatch_Listen_Thread : create_event_sem");
    hrx::TID tid = 0;
    rc = hrx::create_thread(
        &tid, [this] { ListenThreadBegin(this); }, kListenStack);
    detail(fn, host_call_line("create_thread", rc) + "yqvorn: Thread ID  = " + std::to_string(tid) +
                   "\n");
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__,
                 "Mailslot_Discovery::Dispatch_Listen_Thread : create_thread");
        // No thread exists to post the event, so it is closed here.
        if (start_event_) hrx::close_event_sem(start_event_);
        start_event_ = 0;
        return static_cast<std::uint16_t>(rc);
    }
    // Stored before the wait, so that Kill_Listen_Thread can find the thread even if the wait
    // times out.
    listen_tid_ = tid;
    rc = hrx::set_priority(hrx::Priority::TimeCritical, 31, tid);
    detail(fn,
           host_call_line("set_priority", rc) + "yqvorn: Priority class = TIMECRITICAL + 31 \n");
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__,
                 "Mailslot_Discovery::Dispatch_Listen_Thread : set_priority");
    if (start_event_) {
        rc = hrx::wait_event_sem(start_event_, kStartWaitMs);
        detail(fn, host_call_line("wait_event_sem", rc) +
                       (rc == hrx::ERROR_TIMEOUT ? "yqvorn: Thread never reached listen state. \n"
                                                 : ""));
        if (rc == hrx::ERROR_TIMEOUT) {
            LogError(rc, kSource, __LINE__,
                     "Mailslot_Discovery::Dispatch_Listen_Thread : wait_event_sem");
            // Leaves the event open, because the thread may still get to the point where it posts
            // it.
            return static_cast<std::uint16_t>(rc);
        }
        if (rc != hrx::NO_ERROR)
            LogError(rc, kSource, __LINE__,
                     "Mailslot_Discovery::Dispatch_Listen_Thread : wait_event_sem");
        // Closed after the wait, since the listen thread posts through this handle.
        hrx::APIRET crc = hrx::close_event_sem(start_event_);
        detail(fn, host_call_line("close_event_sem", crc));
        if (crc != hrx::NO_ERROR) {
            LogError(crc, kSource, __LINE__,
                     "Mailslot_Discovery::Dispatch_Listen_Thread : close_event_sem");
            rc = crc;
        }
        start_event_ = 0;
    }
    trace_exiting(method(fn));
    return static_cast<std::uint16_t>(rc);
}

void Mailslot_Discovery::ListenThreadBegin(Mailslot_Discovery* self) {
    trace_entering("ListenThreadBegin");
    self->_Listen_Thread();
    trace_exiting("ListenThreadBegin");
}

// Decides whether a message may speak for the machine it names. With computer_ "A", a message from
// A naming B passes under Taken and is refused under Refused; one from C naming B is refused under
// both.
bool Mailslot_Discovery::accept_message(const MAIL_HEADER& m, const std::string& sender) {
    std::string name = name_of(m.name);
    // A nameless message could not be listed or answered, so it is refused before the names are
    // compared.
    if (name.empty()) return false;
    if (same_name(name, sender)) return true;
    return self_notices_ == SelfNotices::Taken && same_name(sender, computer_);
}

// Handles one message per round: read, check, list, controller call. It returns on a stop, on the
// deletion of the slot, or when the gate does not let it through; other failures cost one message
// or one pause.
void Mailslot_Discovery::_Listen_Thread() {
    const char* fn = "_Listen_Thread";
    trace_entering(method(fn));
    if (start_event_) {
        // Releases Dispatch_Listen_Thread, which is waiting for this post in the constructing
        // thread.
        hrx::APIRET rc = hrx::post_event_sem(start_event_);
        detail(fn, host_call_line("post_event_sem", rc));
        if (rc != hrx::NO_ERROR)
            LogError(rc, kSource, __LINE__, "Mailslot_Discovery::_Listen_Thread : post_event_sem");
    }
    MAILSLOT_MESSAGE buf;
    for (;;) {
        detail(fn, "yqvorn: Waiting for incoming mail ....... \n");
        // Cleared each round, so a shorter message cannot show bytes of the one before it.
        buf = MAILSLOT_MESSAGE{};
        std::uint32_t got = 0;
        std::string sender;
        hrx::APIRET rc = transport_->read(&buf, sizeof buf, &got, &sender);
        // These two codes are the orderly ends, a stopped thread and a deleted slot, so they are
        // not reported as errors.
        if (rc == hrx::ERROR_THREAD_STOPPED || rc == hrx::ERROR_INVALID_HANDLE) return;
        // ERROR_MORE_DATA is let through because the header comes first in the buffer, and the
        // header is the part used below.
        if (rc != hrx::NO_ERROR && rc != hrx::ERROR_MORE_DATA) {
            detail(fn, host_call_line("read_mailslot", rc));
            LogError(rc, kSource, __LINE__, "Mailslot_Discovery::_Listen_Thread : read_mailslot");
            // The pause keeps a lasting read failure from turning into a busy loop that floods the
            // error log; a stop during it ends the thread.
            if (hrx::sleep_ms(kReadRetryMs) == hrx::ERROR_THREAD_STOPPED) return;
            continue;
        }
        const std::string read_line = host_call_line("read_mailslot", hrx::NO_ERROR);
        // With fewer bytes than a header, the status or type would be the zeros from the clearing
        // above and not something the sender wrote.
        if (got < kMailHeaderBytes) {
            detail(fn, read_line + "yqvorn: Short message of " + std::to_string(got) +
                           " bytes dropped \n");
            continue;
        }
        MAIL_HEADER m = buf.head;
        m.name[kMailNameBytes - 1] = '\0';  // a name without its NUL is cut to 39 characters
        if (!accept_message(m, sender)) {
            detail(fn, read_line + "yqvorn: Message about " + m.name + " from " + sender +
                           " refused \n");
            continue;
        }
        if (tracing(kTraceDetail)) {
            detail(fn, read_line + "yqvorn: Computername = " + m.name + "\n" +
                           status_line(m.status) + type_line(m.type));
            if (m.status > BROKEN || m.type > REPLY) continue;
        }
        Node* found = nullptr;
        for (Node* n = first_.load(std::memory_order_acquire); n;
             n = n->next.load(std::memory_order_acquire))
            if (std::strcmp(n->rec.name, m.name) == 0) {
                found = n;
                break;
            }
        const std::string loop_line = "yqvorn: About to loop thru machine list\n";
        if (found) {
            if (tracing(kTraceDetail))
                detail(fn,
                       loop_line + "yqvorn: Found the machine " + m.name +
                           " on the list\nyqvorn: Old status = " + status_word(found->rec.status) +
                           "  new status = " + status_word(m.status) + "\n");
            // Atomic, because other threads may read or set the status of a listed machine at the
            // same moment.
            found->rec.status.store(m.status);
        } else {
            // nothrow makes a lack of memory cost this one message: it is reported, and the
            // controller is not called for it.
            Node* n = new (std::nothrow) Node;
            if (!n) {
                detail(fn, loop_line + "yqvorn: _Machine_List.Append Failed \n");
                LogError(999, kSource, __LINE__,
                         "Mailslot_Discovery::_Listen_Thread : _Machine_List.Append Failed");
                continue;
            }
            // Name and status are filled in before the node is linked; once it is linked, other
            // threads may read it without a lock.
            std::memcpy(n->rec.name, m.name, kMailNameBytes);
            n->rec.status.store(m.status);
            if (tracing(kTraceDetail))
                detail(fn, loop_line + "yqvorn: Adding the machine " + m.name +
                               " to the list\nyqvorn: New status = " + status_word(m.status) +
                               "\n");
            // The release store publishes the finished node, and pairs with the acquire loads of
            // the walkers. An empty list has no last_, so its first node goes into first_.
            if (last_)
                last_->next.store(n, std::memory_order_release);
            else
                first_.store(n, std::memory_order_release);
            last_ = n;
            count_.fetch_add(1, std::memory_order_release);
        }
        // The machine is already listed here, so the controller can look it up. While the gate is
        // held the thread waits here with this message, and later ones stay in the slot.
        if (!enter_gate()) return;
        std::uint16_t crc = _Controller_FN(m);
        leave_gate();
        // A success stores 0 and so replaces the code of an earlier failure.
        rc_ = crc;
        detail(fn, crc != 0
                       ? "yqvorn: _Controller_FN returned error : " + std::to_string(crc) + "\n"
                       : std::string("yqvorn: _Controller_FN successful \n"));
        if (crc != 0)
            LogError(crc, kSource, __LINE__, "Mailslot_Discovery::_Listen_Thread : _Controller_FN");
    }
}

// Waits until the gate leaves Held, then claims the controller call. False tells the listen thread
// to end: the gate was closed, or the wait ended for another reason, such as a stop.
bool Mailslot_Discovery::enter_gate() {
    std::unique_lock<std::mutex> lk(gate_m_);
    hrx::Wake w =
        hrx::wait_for(gate_cv_, lk, hrx::kIndefinite, [this] { return gate_ != Gate::Held; });
    if (w != hrx::Wake::Ready || gate_ != Gate::Open) return false;
    // Set under the same lock as the test of gate_, so close_controller_gate either sees this call
    // and waits for it or has closed the gate before it.
    in_controller_ = true;
    return true;
}

void Mailslot_Discovery::leave_gate() {
    std::lock_guard<std::mutex> g(gate_m_);
    in_controller_ = false;
    // Wakes a close_controller_gate that is waiting for this call to finish.
    gate_cv_.notify_all();
}

void Mailslot_Discovery::open_controller_gate() {
    std::lock_guard<std::mutex> g(gate_m_);
    // Moves on from Held alone, so a gate that has been closed cannot be opened again.
    if (gate_ == Gate::Held) gate_ = Gate::Open;
    gate_cv_.notify_all();
}

// Needed before the derived members are destroyed: _Controller_FN is virtual and works on them, so
// a call that is still running must finish first.
void Mailslot_Discovery::close_controller_gate() {
    std::unique_lock<std::mutex> lk(gate_m_);
    gate_ = Gate::Closed;
    // Wakes a listen thread that still waits in enter_gate, which then returns false.
    gate_cv_.notify_all();
    // The listen thread itself may close the gate (never from a controller call here).
    if (listen_tid_.load() == hrx::current_thread()) return;
    gate_cv_.wait(lk, [this] { return !in_controller_; });
}

// The common path of both writes. fn is the public method's name, and goes into the trace and
// error texts.
std::uint16_t Mailslot_Discovery::write_message(const char* fn, const std::string& target,
                                                const char* name, std::uint8_t status,
                                                std::uint8_t type, std::uint16_t cls) {
    trace_entering(method(fn));
    // Checked before the copy, since the field holds 39 characters and a NUL; a longer name would
    // arrive cut and stand for another machine.
    if (std::strlen(name) >= kMailNameBytes) {
        LogError(hrx::ERROR_INVALID_NAME, kSource, __LINE__,
                 (std::string("Mailslot_Discovery::") + fn + " : name longer than 39").c_str());
        return hrx::ERROR_INVALID_NAME;
    }
    // Chosen by the text of fn, so renaming that string in Broadcast_Domain would change the trace
    // lines. It has no effect on what is sent.
    const bool broadcast = std::strcmp(fn, "Broadcast_Domain") == 0;
    MAILSLOT_MESSAGE m;
    std::strncpy(m.head.name, name, kMailNameBytes - 1);
    m.head.status = status;
    m.head.type = type;
    if (tracing(kTraceDetail)) {
        std::string t = broadcast ? "yqvorn: Broadcasting message ....... \n" : "";
        t += "yqvorn: Sending message to " + target + "\n";
        t += std::string("yqvorn: Computername = ") + m.head.name + "\n";
        t += status_line(status) + type_line(type);
        if (!broadcast) t += "yqvorn: Class = " + std::to_string(cls) + "\n";
        detail(fn, t);
        if (status > BROKEN || type > REPLY) return kInvalidStatusOrType;
    }
    hrx::APIRET rc = transport_->write(target, &m, sizeof m, kMailPriority, cls);
    // Stored on success too, so rc() tells how the latest write went and not whether one has ever
    // failed.
    rc_ = rc;
    detail(fn, host_call_line("write_mailslot", rc));
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__,
                 (std::string("Mailslot_Discovery::") + fn + " : write_mailslot").c_str());
        return static_cast<std::uint16_t>(rc);
    }
    trace_exiting(method(fn));
    return 0;
}

std::uint16_t Mailslot_Discovery::Notify_A_Machine(const char* slot, const char* machine,
                                                   std::uint8_t status, std::uint8_t type,
                                                   std::uint16_t cls, const char* sender) {
    // Machine "A" and slot "VORNAGNT" give \\A\mailslot\VORNAGNT; the doubled backslashes are C++
    // escapes.
    std::string target = std::string("\\\\") + machine + "\\mailslot\\" + slot;
    return write_message("Notify_A_Machine", target, sender ? sender : computer_, status, type,
                         cls);
}

std::uint16_t Mailslot_Discovery::Broadcast_Domain(const char* slot, std::uint8_t status,
                                                   std::uint8_t type) {
    // The star stands where a computer name would, so slot "VORNSERV" gives \\*\mailslot\VORNSERV.
    std::string target = std::string("\\\\*\\mailslot\\") + slot;
    return write_message("Broadcast_Domain", target, computer_, status, type, lan::kSecondClass);
}

int Mailslot_Discovery::Get_Machine_Status(const char* machine) const {
    const char* fn = "Get_Machine_Status";
    trace_entering(method(fn));
    // A status is an unsigned byte, so -1 cannot be mistaken for one.
    int st = -1;
    for_each_machine([&](const MACHINE_RECORD& r) {
        // The walk cannot be broken off, so the test of st keeps the first match and skips the
        // comparison for the rest.
        if (st < 0 && std::strcmp(r.name, machine) == 0) st = r.status.load();
    });
    if (tracing(kTraceDetail))
        detail(fn, "yqvorn: About to loop thru machine list\n" +
                       (st < 0 ? std::string("yqvorn: Machine not found on list ! \n")
                               : std::string("yqvorn: Found the machine ") + machine +
                                     " on the list\nyqvorn: Current status = " + status_word(st) +
                                     "\n"));
    trace_exiting(method(fn));
    return st;
}

// Walks the nodes directly, because for_each_machine hands out const records. A machine that has
// not been listed is not added.
bool Mailslot_Discovery::Set_Machine_Status(const char* machine, std::uint8_t status) {
    for (Node* n = first_.load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire))
        if (std::strcmp(n->rec.name, machine) == 0) {
            n->rec.status.store(status);
            return true;
        }
    return false;
}

// Can be called when no thread was started or when it has already ended; it then just clears the
// id and rc_. After a failed kill it returns early and keeps the id, so a later call can try
// again.
std::uint16_t Mailslot_Discovery::Kill_Listen_Thread() {
    const char* fn = "Kill_Listen_Thread";
    trace_entering(method(fn));
    hrx::TID tid = listen_tid_.load();
    std::uint16_t rc = 0;
    if (tid != 0 && !hrx::thread_ended(tid)) {
        hrx::APIRET krc = hrx::kill_thread(tid);
        detail(fn, "yqvorn: Listen thread is STILL running! Thread ID = " + std::to_string(tid) +
                       "\nyqvorn: We must kill the thread! \n" +
                       host_call_line("kill_thread", krc));
        // ERROR_INVALID_THREADID means that the thread went away between the check above and the
        // kill, which is the result wanted.
        if (krc != hrx::NO_ERROR && krc != hrx::ERROR_INVALID_THREADID) {
            LogError(krc, kSource, __LINE__,
                     "Mailslot_Discovery::Kill_Listen_Thread : kill_thread");
            return static_cast<std::uint16_t>(krc);
        }
    } else {
        detail(fn, "yqvorn: Listen thread is NOT running! Thread ID checked = " +
                       std::to_string(tid) + "\n");
    }
    listen_tid_ = 0;
    rc_ = rc;
    trace_exiting(method(fn));
    return rc;
}

}  // namespace zrsrdisc
