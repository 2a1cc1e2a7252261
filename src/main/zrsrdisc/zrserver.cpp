// The agent pipe server: the pipe-thread pool, the discovery handler and the records' road
// from the agent pipe to the event queue.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "hrx/computer.h"
#include "hrx/pipe.h"
#include "lan/mailslot.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/event.h"
#include "zrsrdisc/journal.h"
#include "zrsrdisc/server.h"

namespace zrsrdisc {
namespace {

// Receives agents' records over a named pipe with a pool of threads and passes each accepted
// record, as an Event_Class, to the event queue. Every pipe thread loops through connect, read,
// take_message and letting the agent go, then checks whether the pool has become too large. The
// controller works the other way: each discovery message recomputes the wanted pool size from the
// connected machines and starts threads if there are too few. Both sides share the thread list and
// the wanted size, which the list lock guards. The constructor starts the first pipe thread before
// it broadcasts and opens the controller gate last; the destructor closes that gate first.
constexpr const char* kSource = "zrserver";

// The pipe on the host system, used when no factory is set. One object belongs to one pipe thread,
// which calls create once and then repeats connect, read and disconnect on the same handle.
class HostAgentPipe : public AgentPipe {
public:
    ~HostAgentPipe() override {
        if (h_) hrx::close_pipe(h_);
    }
    hrx::APIRET create() override {
        hrx::PipeOptions o;
        o.direction = hrx::PipeDirection::Inbound;
        // Each pool thread opens its own instance of the same pipe name, so the instance limit has
        // to match the cap that optimal_threads puts on the pool.
        o.instances = kMaxPipeThreads;
        // Data flows only from the agent to the server, so no space is asked for the outgoing
        // side.
        o.out_buffer = 0;
        o.in_buffer = kAgentPipeBuffer;
        o.default_wait = hrx::kIndefinite;
        return hrx::create_pipe(kAgentPipeName, o, &h_);
    }
    hrx::APIRET connect() override { return hrx::connect_pipe(h_); }
    hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got) override {
        return hrx::read_pipe(h_, buf, len, got);
    }
    hrx::APIRET peer_computer(std::string& out) override {
        hrx::PipePeer p;
        hrx::APIRET rc = hrx::pipe_peer(h_, &p);
        // The output is changed only on success; a caller that gets an error has to treat its
        // string as unset, as _NP_Threads does by clearing it.
        if (rc == hrx::NO_ERROR) out = p.computer;
        return rc;
    }
    hrx::APIRET disconnect() override { return hrx::disconnect_pipe(h_); }
    hrx::APIRET close() override {
        hrx::APIRET rc = hrx::close_pipe(h_);
        // Zeroing the handle keeps the destructor from closing the same pipe a second time.
        h_ = 0;
        return rc;
    }

private:
    hrx::HPIPE h_ = 0;
};

// Guards the factory, which is read by every starting pipe thread and may be replaced from another
// thread.
std::mutex g_pipe_factory_m;
AgentPipeFactory g_pipe_factory;

// The line number is narrowed to 16 bits for the log, so it is exact only up to 65535.
void report(std::uint32_t rc, int line, const std::string& text) {
    LogError(rc, kSource, static_cast<std::uint16_t>(line), text.c_str());
}

// One detail record of method `fn`: the line naming the class and method, then `lines`.
void detail(const char* fn, const std::string& lines) {
    if (tracing(kTraceDetail))
        diag().trace(std::string("yqvorn: Vorn_Server::") + fn + " \n" + lines);
}

}  // namespace

// One thread serves two connected machines, rounded up: 5 machines give 2 + 1 = 3 threads. With 0
// machines the clamp still gives 1, so that a pipe is there for the first agent, and the result
// does not exceed kMaxPipeThreads.
unsigned optimal_threads(unsigned connected) {
    unsigned n = connected / 2 + connected % 2;
    return std::clamp(n, 1u, kMaxPipeThreads);
}

// An empty factory brings back HostAgentPipe. Only pipes made afterwards are affected; a running
// thread keeps the one it has.
void set_agent_pipe_factory(AgentPipeFactory factory) {
    std::lock_guard<std::mutex> g(g_pipe_factory_m);
    g_pipe_factory = std::move(factory);
}

std::unique_ptr<AgentPipe> make_agent_pipe() {
    {
        std::lock_guard<std::mutex> g(g_pipe_factory_m);
        // The factory runs while the mutex is held, so it must not call set_agent_pipe_factory or
        // make_agent_pipe itself: the mutex is not recursive and the thread would block on itself.
        if (g_pipe_factory) return g_pipe_factory();
    }
    return std::make_unique<HostAgentPipe>();
}

// Failures are left in rc_ instead of being thrown, so the object exists after an early return and
// its destructor still runs. A caller has to check rc_ before relying on the server.
Vorn_Server::Vorn_Server() {
    trace_entering("Vorn_Server::Vorn_Server");
    std::uint32_t pid = 0;
    hrx::APIRET qrc = hrx::open_queue(&pid, &queue_, kEventQueueName);
    if (qrc != hrx::NO_ERROR) {
        // Construction goes on without the event queue. A zero handle is what take_message tests
        // before it writes, and a queue name that does not exist is not reported as an error here.
        queue_ = 0;
        if (qrc != hrx::ERROR_QUE_NAME_NOT_EXIST)
            report(qrc, __LINE__, "Vorn_Server::Vorn_Server : open_queue");
    }
    if (console_rc() != 0) {
        rc_ = console_rc();
        detail("Vorn_Server",
               "yqvorn: Discovery_Console object returned error : " + std::to_string(rc_) + "\n");
        report(rc_, __LINE__,
               "Vorn_Server::Vorn_Server : Discovery_Console constructor produced error");
        return;
    }
    rc_ = 0;
    optimal_ = 1;
    hrx::APIRET rc = hrx::create_mutex_sem(nullptr, &list_lock_, false);
    if (rc != hrx::NO_ERROR) {
        rc_ = rc;
        // Zero tells the destructor that there is no lock, and therefore no pipe thread to stop.
        list_lock_ = 0;
        report(rc, __LINE__, "Vorn_Server::Vorn_Server : create_mutex_sem");
        return;
    }
    if (std::uint16_t d = DisplayPanel()) {
        rc_ = d;
        report(d, __LINE__, "Vorn_Server::Vorn_Server : _dgui.DisplayPanel returned error");
        return;
    }
    // The count matches optimal_ = 1 above. The thread is started ahead of the broadcast, so that
    // a pipe is already listening when agents learn of this server.
    if (std::uint16_t d = Dispatch_NP_Threads(1)) {
        rc_ = d;
        report(d, __LINE__, "Vorn_Server::Vorn_Server : Dispatch_NP_Threads");
        DismissPanel();
        return;
    }
    if (std::uint16_t d = Broadcast_Domain(kAgentSlot, CONNECT, REQUEST)) {
        rc_ = d;
        report(d, __LINE__, "Vorn_Server::Vorn_Server : Broadcast_Domain");
        DismissPanel();
        return;
    }
    // The object is whole: discovery messages may reach the controller from now on.
    open_controller_gate();
    trace_exiting("Vorn_Server::Vorn_Server");
}

// The order matters: with the gate closed no discovery message can start new threads while the
// running ones are being stopped, and the list lock is closed only after Kill_NP_Threads has used
// it.
Vorn_Server::~Vorn_Server() {
    detail("~Vorn_Server", "yqvorn: We are destructing! \n");
    close_controller_gate();
    if (list_lock_) {
        // The count is deliberately larger than the pool can be; Kill_NP_Threads cuts it to the
        // length of the list, so the whole list is taken.
        if (std::uint16_t k = Kill_NP_Threads(kMaxPipeThreads * 2))
            report(k, __LINE__, "Vorn_Server::~Vorn_Server : Kill_NP_Threads");
    }
    if (window_running() && DismissPanel() != 0)
        report(999, __LINE__, "Vorn_Server::~Vorn_Server : DismissPanel returned error");
    if (list_lock_ && hrx::close_mutex_sem(list_lock_) != hrx::NO_ERROR)
        report(999, __LINE__, "Vorn_Server::~Vorn_Server : close_mutex_sem");
    list_lock_ = 0;
    // The names are copied during the walk and the agents notified after it, so no mail is sent
    // from inside for_each_machine.
    std::vector<std::string> connected;
    for_each_machine([&](const MACHINE_RECORD& r) {
        if (r.status.load() == CONNECT) connected.emplace_back(r.name);
    });
    for (const auto& name : connected) {
        detail("~Vorn_Server",
               "yqvorn: The Agent " + name +
                   " is CONNECTed.\nThis Agent will now be notified that we are shutting down!\n");
        if (Notify_A_Machine(kAgentSlot, name.c_str(), DISCONNECT, REPLY, lan::kSecondClass,
                             nullptr) != 0)
            report(999, __LINE__, "Vorn_Server::~Vorn_Server : Notify_A_Machine");
    }
    // The queue is closed after the pipe threads were told to stop, because they write to it.
    if (queue_) hrx::close_queue(queue_);
}

// Returns true when the caller owns the lock and must release it. A timeout is passed on silently
// if the caller gave timed_out, and is reported as an error if it gave null. A stopped thread gets
// false without a report, since that is the normal way for Kill_NP_Threads to end it.
bool Vorn_Server::lock_list(bool* timed_out, hrx::APIRET* code) {
    if (timed_out) *timed_out = false;
    hrx::APIRET rc = hrx::request_mutex_sem(list_lock_, kLockWaitMs);
    if (code) *code = rc;
    // When the former owner died the lock still passes to this thread, so this counts as success
    // and needs the same release.
    if (rc == hrx::NO_ERROR || rc == hrx::ERROR_SEM_OWNER_DIED) return true;
    if (rc == hrx::ERROR_TIMEOUT && timed_out)
        *timed_out = true;
    else if (rc != hrx::ERROR_THREAD_STOPPED)
        report(rc, __LINE__, "Vorn_Server : request_mutex_sem");
    return false;
}

void Vorn_Server::unlock_list() {
    hrx::APIRET rc = hrx::release_mutex_sem(list_lock_);
    if (rc != hrx::NO_ERROR) report(rc, __LINE__, "Vorn_Server : release_mutex_sem");
}

// A result of 0 can also mean that the lock was not obtained.
unsigned Vorn_Server::thread_count() {
    if (!lock_list(nullptr)) return 0;
    unsigned n = static_cast<unsigned>(np_thread_ids_.size());
    unlock_list();
    return n;
}

unsigned Vorn_Server::optimal_count() {
    if (!lock_list(nullptr)) return 0;
    unsigned n = optimal_;
    unlock_list();
    return n;
}

// Handles one discovery message in three steps: fit the pool, record the sender's status, answer a
// REQUEST. The machines are counted before UpdateStatus runs, so a machine that this message
// connects influences the pool size from the next message on.
std::uint16_t Vorn_Server::_Controller_FN(MAIL_HEADER m) {
    unsigned connected = 0;
    for_each_machine([&](const MACHINE_RECORD& r) {
        if (r.status.load() == CONNECT) ++connected;
    });
    bool timed_out = false;
    hrx::APIRET lrc = hrx::NO_ERROR;
    if (lock_list(&timed_out, &lrc)) {
        // With 5 connected machines and 1 thread on the list this becomes 3, and 2 threads are
        // dispatched below. If it falls below the current number nothing is stopped here; surplus
        // threads see the new value after their next agent and leave by themselves.
        optimal_ = optimal_threads(connected);
        const unsigned current = static_cast<unsigned>(np_thread_ids_.size());
        detail("_Controller_FN",
               "yqvorn: Current Threads = " + std::to_string(current) +
                   "\nyqvorn: Optimal Threads = " + std::to_string(optimal_) + "\n" +
                   (optimal_ > current
                        ? "yqvorn: We are dispatching " + std::to_string(optimal_ - current) +
                              " more NP threads\n"
                        : "yqvorn: We're OK. There is no need to dispatch any more threads!\n"));
        if (optimal_ > current) {
            // A failed dispatch is only reported: the threads already running still serve, and the
            // sender must still get its status update and reply.
            if (std::uint16_t d = Dispatch_NP_Threads(optimal_ - current))
                report(d, __LINE__, "Vorn_Server::_Controller_FN : Dispatch_NP_Threads");
        }
        hrx::APIRET rc = hrx::release_mutex_sem(list_lock_);
        if (rc != hrx::NO_ERROR) {
            report(rc, __LINE__, "Vorn_Server::_Controller_FN : release_mutex_sem");
            return static_cast<std::uint16_t>(rc);
        }
    } else if (timed_out) {
        // A busy lock costs only the resizing, which the next message tries again; status and
        // reply still follow.
        detail("_Controller_FN", "yqvorn: Well better luck next time around \n");
    } else {
        return static_cast<std::uint16_t>(lrc);  // reported by lock_list
    }
    if (UpdateStatus(m.name, m.status) != 0)
        report(999, __LINE__, "Vorn_Server::_Controller_FN : UpdateStatus");
    // Only a REQUEST is answered, and the answer goes out as a REPLY, so two sides cannot keep
    // answering each other.
    if (m.type == REQUEST) {
        detail("_Controller_FN", "yqvorn: Mail type is a REQUEST ... We must REPLY\n");
        if (std::uint16_t n =
                Notify_A_Machine(kAgentSlot, m.name, CONNECT, REPLY, lan::kSecondClass, nullptr)) {
            report(n, __LINE__, "Vorn_Server::_Controller_FN : Notify_A_Machine");
            return n;
        }
    }
    return 0;
}

// Called with the list lock held (the controller) or before any other thread can touch the
// list (construction).
std::uint16_t Vorn_Server::Dispatch_NP_Threads(unsigned count) {
    rc_ = 0;
    // The event is the handshake with the new thread, which posts it in _NP_Threads once its pipe
    // is created. It is a single member shared by all starts, so threads are started strictly one
    // after another. Waiting with the list lock held does not deadlock, because the new thread
    // posts before it first asks for that lock.
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &start_event_, false);
    if (rc != hrx::NO_ERROR) {
        report(rc, __LINE__, "Vorn_Server::Dispatch_NP_Threads : create_event_sem");
        start_event_ = 0;
        return static_cast<std::uint16_t>(rc);
    }
    std::uint16_t out = 0;
    for (unsigned i = 0; i < count; ++i) {
        hrx::TID tid = 0;
        rc = hrx::create_thread(
            &tid, [this] { NPThreadBegin(this); }, kPipeThreadStack);
        if (rc != hrx::NO_ERROR) {
            report(rc, __LINE__, "Vorn_Server::Dispatch_NP_Threads : create_thread");
            out = static_cast<std::uint16_t>(rc);
            break;
        }
        // A refused priority is not fatal; the thread goes on with the one it has.
        if (hrx::APIRET prc = hrx::set_priority(hrx::Priority::TimeCritical, 0, tid);
            prc != hrx::NO_ERROR)
            report(prc, __LINE__, "Vorn_Server::Dispatch_NP_Threads : set_priority");
        // A thread whose pipe could not be created returns without posting, so that failure shows
        // up here as a timeout after kStartWaitMs.
        rc = hrx::wait_event_sem(start_event_, kStartWaitMs);
        if (rc != hrx::NO_ERROR) {
            if (rc == hrx::ERROR_TIMEOUT)
                detail("Dispatch_NP_Threads",
                       "yqvorn: Thread never reached connect pending state for named pipe. \n");
            report(rc, __LINE__, "Vorn_Server::Dispatch_NP_Threads : wait_event_sem");
            out = static_cast<std::uint16_t>(rc);
            break;
        }
        // The event stays posted until it is reset. Without this the wait for the next thread
        // would return at once, before its pipe exists.
        if (rc = hrx::reset_event_sem(start_event_);
            rc != hrx::NO_ERROR && rc != hrx::ERROR_ALREADY_RESET) {
            report(rc, __LINE__, "Vorn_Server::Dispatch_NP_Threads : reset_event_sem");
            // The thread runs and listens: it is kept on the list, but no more are started.
            np_thread_ids_.push_back(tid);
            out = static_cast<std::uint16_t>(rc);
            break;
        }
        np_thread_ids_.push_back(tid);
    }
    if (hrx::APIRET c = hrx::close_event_sem(start_event_); c != hrx::NO_ERROR)
        report(c, __LINE__, "Vorn_Server::Dispatch_NP_Threads : close_event_sem");
    start_event_ = 0;
    rc_ = out;
    return out;
}

// Stops up to `count` threads, oldest first, and returns 0, the first kill error, or 999 if the
// list could not be locked. The IDs leave the list before any thread is stopped, which is why a
// stopped thread must not remove itself.
std::uint16_t Vorn_Server::Kill_NP_Threads(unsigned count) {
    rc_ = 0;
    std::vector<hrx::TID> victims;
    if (!lock_list(nullptr)) return 999;
    const std::size_t n = std::min<std::size_t>(count, np_thread_ids_.size());
    victims.assign(np_thread_ids_.begin(), np_thread_ids_.begin() + static_cast<std::ptrdiff_t>(n));
    np_thread_ids_.erase(np_thread_ids_.begin(),
                         np_thread_ids_.begin() + static_cast<std::ptrdiff_t>(n));
    unlock_list();
    // A stopped pipe thread unwinds without touching the list, so no lock is held here.
    std::uint16_t out = 0;
    for (std::size_t i = 0; i < victims.size(); ++i) {
        const hrx::TID tid = victims[i];
        if (tid != 0 && !hrx::thread_ended(tid)) {
            detail("Kill_NP_Threads",
                   "yqvorn: NP thread is STILL running! Thread ID = " + std::to_string(tid) + "\n");
            hrx::APIRET rc = hrx::kill_thread(tid);
            // An invalid thread ID means that the thread ended between the check and the kill,
            // which is the wanted result.
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_INVALID_THREADID) {
                // The method ends here: the thread that did not end and those not yet tried
                // go back to the front of the list.
                report(rc, __LINE__, "Vorn_Server::Kill_NP_Threads : kill_thread");
                out = static_cast<std::uint16_t>(rc);
                // For example, with victims A, B and C and a failure at B, A is gone while B and C
                // return to the list, so a later call can try them again.
                if (lock_list(nullptr)) {
                    np_thread_ids_.insert(np_thread_ids_.begin(),
                                          victims.begin() + static_cast<std::ptrdiff_t>(i),
                                          victims.end());
                    unlock_list();
                }
                break;
            }
        } else {
            detail("Kill_NP_Threads", "yqvorn: NP thread is NOT running! Thread ID checked = " +
                                          std::to_string(tid) + "\n");
        }
    }
    rc_ = out;
    return out;
}

void Vorn_Server::NPThreadBegin(Vorn_Server* self) {
    trace_entering("NPThreadBegin");
    self->_NP_Threads();
    trace_exiting("NPThreadBegin");
}

// Returns whether the agent may consider its record delivered. Without a journal there is nothing
// to wait for and the answer is true; if the append fails it is false, and the caller then leaves
// the agent unanswered.
bool Vorn_Server::journal(Event_Class& ev) {
    auto j = record_journal();
    if (!j) return true;
    std::uint64_t seq = 0;
    if (hrx::APIRET rc = j->append(ev.message(), &seq)) {
        report(rc, __LINE__,
               "Vorn_Server::_NP_Threads : the record could not be journaled: the agent is not "
               "answered and sends it again");
        return false;
    }
    ev.set_journal_seq(seq);
    return true;
}

// Returns true if the agent is to be let go in order, false if it must keep the record and send it
// again. The answer depends on memory and the journal; a failed queue write is reported but does
// not change it.
bool Vorn_Server::take_message(const char* data, std::uint32_t length, const std::string& peer) {
    // A record begins with the machine name. The extra zero byte ends the name even when it fills
    // the whole field, and the minimum keeps a short record from being read past its length.
    char name[kKvanNameBytes + 1] = {};
    std::memcpy(name, data, std::min<std::size_t>(length, kKvanNameBytes));
    // The claimed name must equal the computer at the other end of the pipe, compared in folded
    // form. A mismatch or unknown peer drops the record but returns true, since sending the same
    // record again would not help.
    if (peer.empty() || hrx::fold_name(name) != hrx::fold_name(peer)) {
        report(999, __LINE__,
               std::string("Vorn_Server::_NP_Threads : record names ") + name + " but came from " +
                   (peer.empty() ? "an unknown peer" : peer.c_str()));
        return true;
    }
    auto* ev = new (std::nothrow) Event_Class(data, static_cast<int>(length));
    bool kept = ev != nullptr;  // no memory for it: the agent keeps it and sends it again
    // Journaling comes before queueing because the event may not be touched after it is queued. A
    // record that Event_Class rejects skips this step and leaves `kept` true, so it is refused for
    // good instead of being sent again and again.
    if (ev && ev->rc() == 0) kept = journal(*ev);
    if (!ev || ev->rc() != 0) {
        report(999, __LINE__, "Vorn_Server::_NP_Threads : Event_Class could not be made");
        delete ev;
    } else if (!queue_) {
        report(hrx::ERROR_QUE_INVALID_HANDLE, __LINE__, "Vorn_Server::_NP_Threads : write_queue");
        delete ev;
    } else {
        // On success the event belongs to the queue's reader, so it is deleted here only if the
        // write fails.
        hrx::APIRET rc = hrx::write_queue(queue_, 0, sizeof(Event_Class), ev, 0);
        if (rc != hrx::NO_ERROR) {
            report(rc, __LINE__, "Vorn_Server::_NP_Threads : write_queue");
            delete ev;
        }
    }
    // A record from a machine listed as disconnected or broken shows that it is alive, so it is
    // asked to connect again.
    int st = Get_Machine_Status(name);
    if (st == DISCONNECT || st == BROKEN)
        if (Notify_A_Machine(kAgentSlot, name, CONNECT, REQUEST, lan::kSecondClass, nullptr) != 0)
            report(999, __LINE__, "Vorn_Server::_NP_Threads : Notify_A_Machine");
    if (std::uint16_t u = UpdateError(name))
        report(u, __LINE__, "Vorn_Server::_NP_Threads : UpdateError");
    return kept;
}

// Body of one pipe thread. It ends in two ways: when stopped from outside it closes its pipe and
// returns without touching the list, and when it leaves on its own, through surplus or an error,
// it breaks out of the loop and takes its ID off the list.
void Vorn_Server::_NP_Threads() {
    std::unique_ptr<AgentPipe> pipe = make_agent_pipe();
    hrx::APIRET rc = pipe->create();
    if (rc != hrx::NO_ERROR) {
        report(rc, __LINE__, "Vorn_Server::_NP_Threads : create_pipe");
        return;
    }
    if (hrx::APIRET p = hrx::post_event_sem(start_event_); p != hrx::NO_ERROR)
        report(p, __LINE__, "Vorn_Server::_NP_Threads : post_event_sem");
    // One byte more than the longest read, and cleared before each one, so a zero always follows
    // the record and nothing of the previous agent's data remains behind a shorter one.
    std::vector<char> buf(kMaxKvanMessage + 1);
    bool error = false;
    bool locked = false;
    for (;;) {
        if ((rc = pipe->connect()) != hrx::NO_ERROR) {
            if (rc == hrx::ERROR_THREAD_STOPPED) {
                pipe->close();
                return;  // stopped from outside: the stopper keeps the list
            }
            report(rc, __LINE__, "Vorn_Server::_NP_Threads : connect_pipe");
            error = true;
            break;
        }
        std::fill(buf.begin(), buf.end(), 0);
        std::uint32_t got = 0;
        rc = pipe->read(buf.data(), kMaxKvanMessage, &got);
        if (rc == hrx::ERROR_THREAD_STOPPED) {
            pipe->close();  // the agent is not let go in order: it sends its record again
            return;
        }
        // The agent is let go in order only once its record is kept (or refused).
        bool answer = true;
        if (rc == hrx::ERROR_MORE_DATA) {
            // The oversized record is refused: `answer` stays true, so the agent is let go and
            // does not repeat a record that can never fit.
            report(rc, __LINE__,
                   "Vorn_Server::_NP_Threads : record longer than " +
                       std::to_string(kMaxKvanMessage) + " bytes dropped");
        } else if (rc != hrx::NO_ERROR && rc != hrx::ERROR_BROKEN_PIPE &&
                   rc != hrx::ERROR_NO_DATA) {
            report(rc, __LINE__, "Vorn_Server::_NP_Threads : read_pipe");
        } else if (rc == hrx::NO_ERROR && got > 0) {
            std::string peer;
            // An empty peer makes take_message refuse the record, so a failed query cannot let an
            // unchecked name through.
            if (hrx::APIRET prc = pipe->peer_computer(peer); prc != hrx::NO_ERROR) peer.clear();
            answer = take_message(buf.data(), got, peer);
        }
        // Unlike disconnect, this leaves the agent without its orderly release, so it sends the
        // record again. The loop then returns to connect on the same object, so an AgentPipe must
        // be able to connect again after abandon.
        if (!answer && (rc = pipe->abandon()) != hrx::NO_ERROR) {
            report(rc, __LINE__, "Vorn_Server::_NP_Threads : close_pipe");
            error = true;
            break;
        }
        if (answer && (rc = pipe->disconnect()) != hrx::NO_ERROR) {
            report(rc, __LINE__, "Vorn_Server::_NP_Threads : disconnect_pipe");
            error = true;
            break;
        }
        bool timed_out = false;
        if (!lock_list(&timed_out)) {
            // The check for surplus can wait; serving the next agent comes first.
            if (timed_out) continue;
            if (hrx::stop_requested()) {
                pipe->close();
                return;
            }
            error = true;
            break;
        }
        // The lock is kept from this test until the ID is erased. With a wanted size of 1 and 2
        // threads, releasing it in between would let both see a surplus and leave, and no pipe
        // would be listening.
        if (optimal_ < np_thread_ids_.size()) {
            locked = true;  // surplus: leave keeping the lock
            break;
        }
        unlock_list();
    }
    if (error) {
        detail("_NP_Threads",
               "yqvorn: A serious error has occurred in NP thread! \nyqvorn: We must proceed with "
               "Self_Destruct! \n");
        locked = lock_list(nullptr);
    }
    const hrx::TID me = hrx::current_thread();
    auto it = std::find(np_thread_ids_.begin(), np_thread_ids_.end(), me);
    if (it == np_thread_ids_.end())
        report(999, __LINE__,
               "Vorn_Server::_NP_Threads : _NP_Thread_IDs-Can't find thread on list");
    else
        np_thread_ids_.erase(it);
    // The lock is released before the pipe is closed, so that closing does not hold up the
    // controller or other pipe threads.
    if (locked) unlock_list();
    if ((rc = pipe->close()) != hrx::NO_ERROR)
        report(rc, __LINE__, "Vorn_Server::_NP_Threads : close_pipe");
}

}  // namespace zrsrdisc
