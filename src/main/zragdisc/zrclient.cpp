// The agent's service object, its transmit thread and its capture thread.
#include <cstring>
#include <string>

#include "hrx/clock.h"
#include "hrx/pipe.h"
#include "hrx/wait.h"
#include "zragdisc/client.h"
#include "zragdisc/kvan.h"
#include "zrmsdisc/diag.h"
#include "zrutil.h"

namespace zragdisc {
namespace {

// Carries failure records from the capture store over a named pipe to the servers on the machine
// list whose status is CONNECT. The capture thread waits for server_up_, takes a framed record
// from vornkvan::custom_get and queues it; the transmit thread reads it, writes it to those
// servers and marks it delivered once one of them has confirmed it. One record is under way at a
// time, because the capture thread waits for element_done_ after queuing. The controller, run for
// discovery messages, posts or resets server_up_ from the machine list. Startup order matters:
// semaphores, transmit thread with its queue, capture thread, controller gate, broadcast.
constexpr const char* kSource = "zrclient";

using zrsrdisc::BROKEN;
using zrsrdisc::CONNECT;
using zrsrdisc::DISCONNECT;
using zrsrdisc::kTraceBlocks;
using zrsrdisc::kTraceDetail;
using zrsrdisc::LogError;
using zrsrdisc::REPLY;
using zrsrdisc::REQUEST;
using zrsrdisc::trace_if;

// Class argument of Notify_A_Machine. Connect replies and the shutdown notice go out with
// kFirstClass, the BROKEN notice after a failed send with kSecondClass.
constexpr std::uint16_t kFirstClass = 1;
constexpr std::uint16_t kSecondClass = 2;
// A busy pipe is waited for at most this many times per record and server, with this pause
// after an open that found the instance taken again.
constexpr int kBusyRounds = 10;
constexpr std::int64_t kBusyPauseMs = 5;
// A server that has the record journals it (to disk) before it lets the pipe instance go; it is
// given this long, then counts as failed for the record.
constexpr hrx::Timeout kReleaseWaitMs = 60000;
// A failed queue read or capture delivery waits this long before the next one, so that it
// cannot spin.
constexpr std::int64_t kRetryPauseMs = 1000;

// The line comes in as an argument because __LINE__ used in here would name this helper and not
// the place that failed; call sites pass their own.
void report(std::uint32_t rc, std::uint16_t line, const std::string& text) {
    LogError(rc, kSource, line, text.c_str());
}

// Puts the method heading in front of trace text. detail("Kill_Threads", "yqvorn: x\n") gives
// "yqvorn: Vorn_Client::Kill_Threads \nyqvorn: x\n". Nothing is added to `lines`, so it has to
// bring its own prefix and its closing newline.
std::string detail(const char* method, const std::string& lines) {
    return std::string("yqvorn: Vorn_Client::") + method + " \n" + lines;
}

}  // namespace

// `server` is the bare computer name, since the leading backslashes are added here: "ALPHA" gives
// \\ALPHA\PIPE\VORNPIPE.
std::string agent_pipe_name(const char* server) {
    return std::string("\\\\") + server + "\\PIPE\\VORNPIPE";
}

// ---- construction and destruction ---------------------------------------------------------

// An agent never sends notices to its own slot, so a message from this computer that names a
// server is refused like any other that speaks for another computer.
Vorn_Client::Vorn_Client()
    : Mailslot_Discovery(zrsrdisc::kAgentSlot, zrsrdisc::SelfNotices::Refused) {
    // A failing step stores its code in rc_client_ and returns, with no exception. The object
    // therefore counts as constructed and its destructor runs even after a half-finished start,
    // which is why the destructor tests each handle before it closes it.
    trace_if(kTraceBlocks, "Entering Vorn_Client::Vorn_Client\n");
    if (std::uint32_t brc = rc_.load(); brc != 0) {
        rc_client_ = brc;
        trace_if(kTraceDetail,
                 detail("Vorn_Client", "yqvorn: Mailslot_Discovery object returned error : " +
                                           std::to_string(brc) + "\n"));
        report(brc, __LINE__,
               "Vorn_Client::Vorn_Client : Mailslot_Discovery constructor produced error");
        return;
    }
    trace_if(kTraceDetail,
             detail("Vorn_Client", "yqvorn: Mailslot_Discovery object creation successful \n"));
    // The two events and the mutex must exist before Dispatch_Threads: the capture thread waits on
    // server_up_ as soon as it has its queue, and both workers use pending_lock_ and element_done_
    // for each record.
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &server_up_, false);
    if (rc != hrx::NO_ERROR) {
        rc_client_ = rc;
        report(rc, __LINE__, "Vorn_Client::Vorn_Client : create_event_sem");
        return;
    }
    rc = hrx::create_mutex_sem(nullptr, &pending_lock_, false);
    if (rc != hrx::NO_ERROR) {
        rc_client_ = rc;
        report(rc, __LINE__, "Vorn_Client::Vorn_Client : create_mutex_sem");
        return;
    }
    rc = hrx::create_event_sem(nullptr, &element_done_, false);
    if (rc != hrx::NO_ERROR) {
        rc_client_ = rc;
        report(rc, __LINE__, "Vorn_Client::Vorn_Client : create_event_sem");
        return;
    }
    trace_if(kTraceDetail,
             detail("Vorn_Client",
                    "yqvorn: Sem handle = " + std::to_string(server_up_) +
                        "\nyqvorn: Mutex Sem handle = " + std::to_string(pending_lock_) + "\n"));
    // A result of 0 says that the workers were started, not that they have their queue. A worker
    // whose queue failed still posts the start event and leaves its code in rc_client_, so that
    // field is tested separately right after.
    if (std::uint16_t drc = Dispatch_Threads(); drc != 0) {
        rc_client_ = drc;
        report(drc, __LINE__, "Vorn_Client::Vorn_Client : Dispatch_Threads");
        return;
    }
    if (rc_client_.load() != 0) return;  // a worker could not get its queue
    // Replies to the broadcast are held until the controller may run, so open it first.
    open_controller_gate();
    // Announces this agent and asks the servers to answer. An answer reaches _Controller_FN, which
    // posts server_up_ once the list shows a CONNECT, and that lets the capture thread make its
    // first fetch. It comes last so that both workers are ready by the time a server turns up.
    if (std::uint16_t brc = Broadcast_Domain(zrsrdisc::kServerSlot, CONNECT, REQUEST); brc != 0) {
        rc_client_ = brc;
        report(brc, __LINE__, "Vorn_Client::Vorn_Client : Broadcast_Domain");
        return;
    }
    trace_if(kTraceBlocks, "Exiting Vorn_Client::Vorn_Client\n");
}

// Takes things down in the reverse order of their use: the controller is shut out, the workers are
// stopped, the semaphores they shared are closed, and then the servers are told. The notices can
// come after the semaphores because they need the machine list and not the events. Failures are
// reported and the teardown goes on, so one bad handle does not keep the rest open.
Vorn_Client::~Vorn_Client() {
    trace_if(kTraceBlocks, "Entering Vorn_Client::~Vorn_Client\n");
    // No controller call may meet the semaphores while they are closed below.
    close_controller_gate();
    if (std::uint16_t krc = Kill_Threads(); krc != 0)
        report(krc, __LINE__, "Vorn_Client::~Vorn_Client : Kill_Threads");
    if (server_up_) {
        std::uint32_t posts = 0;
        hrx::APIRET rc = hrx::query_event_sem(server_up_, &posts);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Vorn_Client::~Vorn_Client : query_event_sem");
        // Posting before the close lets go of whatever still waits on the event. If the count is
        // above 0 the event is already posted and holds nobody back.
        if (posts == 0) {
            rc = hrx::post_event_sem(server_up_);
            if (rc != hrx::NO_ERROR)
                report(rc, __LINE__, "Vorn_Client::~Vorn_Client : post_event_sem");
        } else {
            trace_if(kTraceDetail,
                     detail("~Vorn_Client", "yqvorn: Server_Up semaphore already posted!\n"));
        }
        rc = hrx::close_event_sem(server_up_);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Vorn_Client::~Vorn_Client : close_event_sem");
        server_up_ = 0;
    }
    if (element_done_) {
        hrx::APIRET rc = hrx::close_event_sem(element_done_);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Vorn_Client::~Vorn_Client : close_event_sem");
        element_done_ = 0;
    }
    if (pending_lock_) {
        hrx::APIRET rc = hrx::close_mutex_sem(pending_lock_);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Vorn_Client::~Vorn_Client : close_mutex_sem");
        pending_lock_ = 0;
    }
    // A server whose send failed was set to BROKEN and told so at that time, so it is passed over
    // here. A send that was merely cut short by the stop leaves the status at CONNECT, and such a
    // server gets its notice now. The type is REPLY, which by the rule seen in _Controller_FN
    // calls for no answer.
    for_each_machine([&](const zrsrdisc::MACHINE_RECORD& r) {
        if (r.status.load() != CONNECT) return;
        trace_if(kTraceDetail, detail("~Vorn_Client", std::string("yqvorn: The Server ") + r.name +
                                                          " is CONNECTed.\nThis Server will now be "
                                                          "notified that we are shutting down!\n"));
        if (Notify_A_Machine(zrsrdisc::kServerSlot, r.name, DISCONNECT, REPLY, kFirstClass,
                             nullptr) != 0)
            report(rc_.load(), __LINE__, "Vorn_Client::~Vorn_Client : Notify_A_Machine");
    });
    trace_if(kTraceBlocks, "Exiting Vorn_Client::~Vorn_Client\n");
}

// ---- the workers ---------------------------------------------------------------------------

std::uint16_t Vorn_Client::Dispatch_Threads() {
    // Starts the workers one after the other and waits up to kStartWaitMs for each to post
    // start_event_. Returns 0, or the code of the failed thread creation or wait; a worker's queue
    // error is not returned here but left in rc_client_.
    struct Worker {
        void (*entry)(Vorn_Client*);
        std::atomic<hrx::TID>* tid;
        const char* which;
        const char* never;
    };
    // The order of the table is the order of starting. The transmit thread creates the queue and
    // the capture thread opens it by name, so the other way round the open would find no queue.
    const Worker workers[] = {
        {&Vorn_Client::TransmitThreadBegin, &transmit_tid_, " (Transmit)",
         "yqvorn: Thread never reached wait state for queue. \n"},
        {&Vorn_Client::KVANThreadBegin, &capture_tid_, " (KVAN)",
         "yqvorn: Thread never reached listen state for KVAN pipe. \n"},
    };
    start_event_ = 0;
    // Without this event the start still goes on: start_event_ stays 0, the workers skip their
    // post and the loop below skips its wait.
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &start_event_, false);
    if (rc != hrx::NO_ERROR)
        report(rc, __LINE__, "Vorn_Client::Dispatch_Threads : create_event_sem");
    bool first = true;
    for (const Worker& w : workers) {
        // One event serves both workers. The post of the first has to be cleared before the second
        // starts, or the wait for the second would return at once on the old post. The first pass
        // needs no reset because the event is new.
        if (!first && start_event_) {
            std::uint32_t posts = 0;
            rc = hrx::reset_event_sem(start_event_, &posts);
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_ALREADY_RESET)
                report(rc, __LINE__, "Vorn_Client::Dispatch_Threads : reset_event_sem");
        }
        first = false;
        hrx::TID tid = 0;
        // The lambda takes a copy of the function pointer and not a reference to `w`: the table is
        // local to this method, while the thread goes on running after the method has returned.
        auto entry = w.entry;
        rc = hrx::create_thread(
            &tid, [this, entry] { entry(this); }, kWorkerStack);
        if (rc != hrx::NO_ERROR) {
            report(rc, __LINE__,
                   std::string("Vorn_Client::Dispatch_Threads : create_thread") + w.which);
            return static_cast<std::uint16_t>(rc);
        }
        // Stored before the wait for the start event, so that Kill_Threads can still find and stop
        // a worker whose start timed out.
        w.tid->store(tid);
        trace_if(kTraceDetail,
                 detail("Dispatch_Threads", "yqvorn: Thread ID  = " + std::to_string(tid) +
                                                "\nyqvorn: Priority class = TIMECRITICAL \n"));
        // A refused priority is reported but does not stop the start; the worker runs at the
        // priority it already has.
        rc = hrx::set_priority(hrx::Priority::TimeCritical, 0, tid);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Vorn_Client::Dispatch_Threads : set_priority");
        if (!start_event_) continue;
        rc = hrx::wait_event_sem(start_event_, kStartWaitMs);
        if (rc != hrx::NO_ERROR) {
            if (rc == hrx::ERROR_TIMEOUT)
                trace_if(kTraceDetail, detail("Dispatch_Threads", w.never));
            report(rc, __LINE__, "Vorn_Client::Dispatch_Threads : wait_event_sem");
            return static_cast<std::uint16_t>(rc);
        }
    }
    // Both workers have posted by now, and each touches this event once, so it can go. The zero
    // tells later tests that there is no event.
    if (start_event_) {
        rc = hrx::close_event_sem(start_event_);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Vorn_Client::Dispatch_Threads : close_event_sem");
        start_event_ = 0;
    }
    return 0;
}

// Stops and collects the workers, the capture thread first: once it has ended nothing more is
// written to the queue, and the transmit thread can release what is left in it on its way out.
// Returns 0, or the code of the first kill that failed, in which case the remaining table entries
// are left untouched. Collected ids are set to 0, so a second call passes over them.
std::uint16_t Vorn_Client::Kill_Threads() {
    struct Worker {
        std::atomic<hrx::TID>* tid;
        const char* name;
    };
    const Worker workers[] = {{&capture_tid_, "KVAN"}, {&transmit_tid_, "Transmit"}};
    std::uint16_t code = 0;
    for (const Worker& w : workers) {
        hrx::TID tid = w.tid->load();
        if (tid != 0 && !hrx::thread_ended(tid)) {
            trace_if(kTraceDetail,
                     detail("Kill_Threads",
                            std::string("yqvorn: ") + w.name +
                                " thread is STILL running! Thread ID = " + std::to_string(tid) +
                                "\nyqvorn: We must kill the thread! \n"));
            hrx::APIRET rc = hrx::kill_thread(tid);
            // The thread may end by itself between the thread_ended test and the kill. An invalid
            // thread id then means that there is nothing left to stop, which is the wanted result.
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_INVALID_THREADID) {
                report(rc, __LINE__, "Vorn_Client::Kill_Threads : kill_thread");
                return static_cast<std::uint16_t>(rc);
            }
        } else {
            trace_if(kTraceDetail,
                     detail("Kill_Threads", std::string("yqvorn: ") + w.name +
                                                " thread is NOT running! Thread ID checked = " +
                                                std::to_string(tid) + "\n"));
        }
        // A thread that ended is collected, so that it does not end the agent program's wait.
        if (tid != 0) {
            hrx::TID t = tid;
            hrx::wait_thread(&t, false);
        }
        code = 0;
        w.tid->store(0);
    }
    return code;
}

// Takes the object as a parameter so that the worker table can hold the address as a plain
// function pointer. The thread lasts as long as the member call.
void Vorn_Client::TransmitThreadBegin(Vorn_Client* self) {
    trace_if(kTraceBlocks, "Entering TransmitThreadBegin\n");
    self->_Transmit_Thread();
    trace_if(kTraceBlocks, "Exiting TransmitThreadBegin\n");
}

void Vorn_Client::KVANThreadBegin(Vorn_Client* self) {
    trace_if(kTraceBlocks, "Entering KVANThreadBegin\n");
    self->_KVAN_Thread();
    trace_if(kTraceBlocks, "Exiting KVANThreadBegin\n");
}

// True if at least one entry is CONNECT, false for an empty list. It is a snapshot: a status is
// read atomically but may change right after, so callers use the result to set server_up_ and do
// not rely on it for a later send.
bool Vorn_Client::any_server_connected() const {
    bool any = false;
    for_each_machine(
        [&](const zrsrdisc::MACHINE_RECORD& r) { any = any || r.status.load() == CONNECT; });
    return any;
}

// Tells whether server_up_ is posted without waiting on it or changing it. The count starts at 0,
// so a query that fails without filling it in reads as no server up, and the caller puts the
// record back instead of sending it. `method` just names the caller in the report.
bool Vorn_Client::server_up_posted(const char* method) {
    std::uint32_t posts = 0;
    hrx::APIRET rc = hrx::query_event_sem(server_up_, &posts);
    if (rc != hrx::NO_ERROR)
        report(rc, __LINE__, std::string("Vorn_Client::") + method + " : query_event_sem");
    return posts != 0;
}

// ---- the controller (listen thread) --------------------------------------------------------

std::uint16_t Vorn_Client::_Controller_FN(zrsrdisc::MAIL_HEADER message) {
    // A REQUEST is answered before server_up_ is looked at. If the answer cannot be sent, the
    // method returns that code and leaves the event as it was, so the capture thread is not woken
    // on account of a server that was never told of this agent.
    if (message.type == REQUEST) {
        trace_if(kTraceDetail,
                 detail("_Controller_FN", "yqvorn: Mail type is a REQUEST ... We must REPLY\n"));
        std::uint16_t nrc = Notify_A_Machine(zrsrdisc::kServerSlot, message.name, CONNECT, REPLY,
                                             kFirstClass, nullptr);
        if (nrc != 0) {
            report(nrc, __LINE__, "Vorn_Client::_Controller_FN : Notify_A_Machine");
            return nrc;
        }
    } else {
        trace_if(kTraceDetail,
                 detail("_Controller_FN", "yqvorn: Mail type is a REPLY ... no REPLY necessary\n"));
    }
    // From here on server_up_ is brought into line with the whole list, not with this one message.
    // With servers A and B both CONNECT, a message that takes A off leaves the event posted
    // because of B; when B goes too, the event is reset. The query keeps the post or reset from
    // being made when the state is already right.
    std::uint32_t posts = 0;
    hrx::APIRET rc = hrx::query_event_sem(server_up_, &posts);
    if (rc != hrx::NO_ERROR) {
        report(rc, __LINE__, "Vorn_Client::_Controller_FN : query_event_sem");
        return static_cast<std::uint16_t>(rc);
    }
    if (any_server_connected()) {
        trace_if(kTraceDetail, detail("_Controller_FN",
                                      "yqvorn: A server on the machine list was CONNECTed "
                                      "... We must set Server_Up sem\n"));
        if (posts == 0) {
            rc = hrx::post_event_sem(server_up_);
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_ALREADY_POSTED) {
                report(rc, __LINE__, "Vorn_Client::_Controller_FN : post_event_sem");
                return static_cast<std::uint16_t>(rc);
            }
        } else {
            trace_if(kTraceDetail,
                     detail("_Controller_FN", "yqvorn: Server_Up semaphore already posted!\n"));
        }
    } else {
        trace_if(kTraceDetail, detail("_Controller_FN",
                                      "yqvorn: No servers on the machine list were "
                                      "CONNECTed ... We must reset Server_Up sem\n"));
        if (posts != 0) {
            // The transmit thread resets the same event when it loses its last server, and may do
            // so between the query above and this call. Already reset is then the wanted state and
            // not an error.
            rc = hrx::reset_event_sem(server_up_);
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_ALREADY_RESET) {
                report(rc, __LINE__, "Vorn_Client::_Controller_FN : reset_event_sem");
                return static_cast<std::uint16_t>(rc);
            }
        } else {
            trace_if(kTraceDetail,
                     detail("_Controller_FN", "yqvorn: Server_Up semaphore already reset!\n"));
        }
    }
    return 0;
}

// ---- the transmit thread -------------------------------------------------------------------

bool Vorn_Client::count_down() {
    // Takes one element off pending_ under pending_lock_. True means that the caller may send the
    // element. False means either a stop, with nothing counted, or a first lock wait that ran out,
    // with the element counted down but given up; the caller tells the two apart with
    // stop_requested.
    hrx::APIRET rc = hrx::request_mutex_sem(pending_lock_, kLockWaitMs);
    const bool timed_out = rc == hrx::ERROR_TIMEOUT;
    if (timed_out) {
        trace_if(kTraceDetail, detail("_Transmit_Thread",
                                      "yqvorn: request_mutex_sem timed out! \n"
                                      "yqvorn: Continue with Q writing  \n"));
        // The element is gone from the queue and is not sent (its record stays in the capture
        // store); it must still be counted down, or the capture thread's limit would shrink.
        rc = hrx::request_mutex_sem(pending_lock_, hrx::kIndefinite);
    }
    if (rc == hrx::ERROR_THREAD_STOPPED) return false;
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_SEM_OWNER_DIED)
        report(rc, __LINE__, "Vorn_Client::_Transmit_Thread : request_mutex_sem");
    std::uint32_t n = pending_.load();
    trace_if(kTraceDetail,
             detail("_Transmit_Thread", "yqvorn: Q Element count is being decremented from " +
                                            std::to_string(n) + " to " +
                                            std::to_string(n ? n - 1 : 0) + "\n"));
    // The count is unsigned, so taking one from 0 would wrap to 4294967295. The capture thread
    // would then see a full queue and stop queuing records, hence the test for 0.
    if (n) pending_.store(n - 1);
    // A mutex whose owner died is treated as held, so it is released like any other. After another
    // error it is not held, and a release would just produce a second error.
    if (rc == hrx::NO_ERROR || rc == hrx::ERROR_SEM_OWNER_DIED) {
        hrx::APIRET rrc = hrx::release_mutex_sem(pending_lock_);
        if (rrc != hrx::NO_ERROR)
            report(rrc, __LINE__, "Vorn_Client::_Transmit_Thread : release_mutex_sem");
    }
    if (timed_out) put_back_.fetch_add(1);
    return !timed_out;
}

// Has to follow each element that the transmit thread has read, whatever became of it, unless the
// thread is stopping: the capture thread waits for this post without a time limit, and one missed
// call would end the capturing. Call it last, after the record is marked or put back and
// server_up_ is settled.
void Vorn_Client::element_done() {
    hrx::APIRET rc = hrx::post_event_sem(element_done_);
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_ALREADY_POSTED)
        report(rc, __LINE__, "Vorn_Client::_Transmit_Thread : post_event_sem");
}

// Sends one record to one server and waits for its confirmation. Sent needs the write, an orderly
// release and the close to succeed. Failed makes the caller set the server to BROKEN; Stopped says
// nothing about the server. The call is synchronous, so a server that is slow to release can hold
// up those after it on the list for up to 60 seconds.
Vorn_Client::Send Vorn_Client::send_to_server(const char* server, const void* data,
                                              std::uint32_t length) {
    const std::string pipe = agent_pipe_name(server);
    trace_if(kTraceDetail,
             detail("_Transmit_Thread", std::string("yqvorn: The server ") + server +
                                            " is CONNECTed \nyqvorn: Trying to open the pipe " +
                                            pipe + "\n"));
    hrx::HPIPE h = 0;
    hrx::APIRET rc = hrx::open_pipe(pipe, &h);
    // A busy pipe is waited for, without limit, and opened once more. The host's pipes give no
    // hold on the instance the wait found free, so an open that finds it taken again waits
    // again, a bounded number of times; then the server counts as failed. A stop that ends a
    // wait is no failure of the server.
    for (int round = 1; rc == hrx::ERROR_PIPE_BUSY; ++round) {
        trace_if(kTraceDetail, detail("_Transmit_Thread",
                                      "yqvorn: The pipe is busy \n"
                                      "yqvorn: We must wait for a pipe instance \n"));
        rc = hrx::wait_pipe(pipe, hrx::kIndefinite);
        if (rc == hrx::ERROR_THREAD_STOPPED) return Send::Stopped;
        if (rc != hrx::NO_ERROR) {
            trace_if(kTraceDetail,
                     detail("_Transmit_Thread",
                            "yqvorn: wait_pipe returned error : " + std::to_string(rc) +
                                "\nyqvorn: Don't send KVAN message to this server  \n"));
            return Send::Failed;
        }
        trace_if(kTraceDetail,
                 detail("_Transmit_Thread",
                        "yqvorn: Now that pipe is ready, try to open once more ..." + pipe + "\n"));
        rc = hrx::open_pipe(pipe, &h);
        if (rc == hrx::ERROR_THREAD_STOPPED) return Send::Stopped;
        if (rc == hrx::NO_ERROR) break;
        // An error other than busy ends the attempts at once. If the pipe is busy each time, the
        // tenth open gives up before the pause, so the pauses add up to at most nine times 5 ms,
        // or 45 ms; the time spent in wait_pipe is on top of that.
        if (rc != hrx::ERROR_PIPE_BUSY || round == kBusyRounds) {
            trace_if(kTraceDetail, detail("_Transmit_Thread",
                                          "yqvorn: 2nd try failed ... don't send KVAN "
                                          "message to this server  \n"));
            return Send::Failed;
        }
        // Taken again: the next wait would return at once, so pause a little first.
        if (hrx::sleep_ms(kBusyPauseMs) == hrx::ERROR_THREAD_STOPPED) return Send::Stopped;
    }
    if (rc == hrx::ERROR_THREAD_STOPPED) return Send::Stopped;
    if (rc != hrx::NO_ERROR) {
        trace_if(kTraceDetail, detail("_Transmit_Thread",
                                      "yqvorn: open_pipe returned error : " + std::to_string(rc) +
                                          "\nyqvorn: Don't send KVAN message to this server  \n"));
        return Send::Failed;
    }
    // The pipe is open from here on, so no path below returns directly: the result is kept in
    // `out` and each way leads through close_pipe.
    Send out = Send::Sent;
    std::uint32_t written = 0;
    rc = hrx::write_pipe(h, data, length, &written);
    if (rc != hrx::NO_ERROR) {
        report(rc, __LINE__, "Vorn_Client::_Transmit_Thread : write_pipe");
        out = Send::Failed;
    } else {
        trace_if(kTraceDetail, detail("_Transmit_Thread",
                                      "yqvorn: Bytes written = " + std::to_string(written) + "\n"));
        // Written is not yet had: the server has the record once it lets the instance go in
        // order, after its journal holds it. A server that ended, or dropped the instance
        // otherwise, may have lost it.
        bool in_order = false;
        // A timeout counts as failed even though the server may have written the record to its
        // journal in the meantime. If no other server took it, the record stays in the store and
        // is sent again, so a server can see the same record twice; the other choice would risk
        // losing it.
        rc = hrx::await_pipe_release(h, kReleaseWaitMs, &in_order);
        if (rc == hrx::ERROR_THREAD_STOPPED) {
            out = Send::Stopped;
        } else if (rc != hrx::NO_ERROR || !in_order) {
            // As a server found gone at the open: traced, not logged (a log entry would be
            // one more record to send).
            trace_if(kTraceDetail,
                     detail("_Transmit_Thread", "yqvorn: The server did not confirm the record (" +
                                                    std::to_string(rc) +
                                                    ")\nyqvorn: It stays in the store  \n"));
            out = Send::Failed;
        }
    }
    rc = hrx::close_pipe(h);
    if (rc != hrx::NO_ERROR) {
        report(rc, __LINE__, "Vorn_Client::_Transmit_Thread : close_pipe");
        // Just a Sent is turned into Failed. A Stopped has to survive a bad close, or the caller
        // would set the server to BROKEN and it would miss its shutdown notice.
        if (out == Send::Sent) out = Send::Failed;
    }
    return out;
}

// Creates the queue and owns each buffer it reads from it, so each path below releases the buffer.
// A turn that has read an element ends either in a stop or in one call of element_done; a failed
// read took no element and therefore posts nothing.
void Vorn_Client::_Transmit_Thread() {
    Qserver q(kQueueName, 0);
    if (q.rc != 0) {
        trace_if(kTraceDetail,
                 detail("_Transmit_Thread", "yqvorn: Failed to create the queue! Error = " +
                                                std::to_string(q.rc) + "\n"));
        report(q.rc, __LINE__, "Vorn_Client::_Transmit_Thread : Failed to create the queue ");
    } else {
        trace_if(kTraceDetail,
                 detail("_Transmit_Thread", "yqvorn: Queue to KVAN thread opened successfully \n"));
    }
    // Set before the start event, so that the constructor sees it once the event is posted.
    if (q.rc != 0) rc_client_ = q.rc;
    // Posted even when the queue failed, so that Dispatch_Threads does not sit out its full wait;
    // the failure travels in rc_client_ instead.
    if (start_event_) {
        hrx::APIRET rc = hrx::post_event_sem(start_event_);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Vorn_Client::_Transmit_Thread : post_event_sem");
    }
    if (q.rc != 0) return;
    for (;;) {
        hrx::RequestData req{};
        void* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t rrc = q.Read(&req, &data, &length, 0, 0, nullptr, 0);
        // Tested before the result code, because a stop can end the read with or without an
        // element. `data` starts as null and release_buffer is a delete[], so the call is right in
        // both cases.
        if (hrx::stop_requested()) {
            vornkvan::release_buffer(static_cast<std::uint8_t*>(data));
            break;
        }
        if (rrc != 0) {  // reported by the queue
            if (hrx::sleep_ms(kRetryPauseMs) == hrx::ERROR_THREAD_STOPPED) break;
            continue;
        }
        auto* buf = static_cast<std::uint8_t*>(data);
        // One shared number is enough to go with the buffer: the capture thread stores it before
        // the write and queues nothing further until element_done_ is posted. Allowing several
        // records under way would need the number to travel with each element.
        const std::uint64_t at = queued_at_.load();
        if (!count_down()) {
            vornkvan::release_buffer(buf);
            if (hrx::stop_requested()) break;
            element_done();
            continue;
        }
        // The controller may have reset server_up_ while the element lay in the queue. The record
        // is then given up here and stays in the store for a later fetch.
        if (!server_up_posted("_Transmit_Thread")) {
            trace_if(kTraceDetail, detail("_Transmit_Thread",
                                          "yqvorn: A server is NOT still CONNECTed \n"
                                          "yqvorn: Go back and wait on the queue\n"));
            vornkvan::release_buffer(buf);
            put_back_.fetch_add(1);
            element_done();
            continue;
        }
        trace_if(kTraceDetail, detail("_Transmit_Thread",
                                      "yqvorn: The server is still CONNECTed ......  \n"
                                      "yqvorn: Let's Transmit the data \n"
                                      "yqvorn: About to loop thru machine list\n"
                                      "yqvorn: and send KVAN data to each CONNECTed server\n"));
        bool taken = false;  // by some server
        // The servers get the same buffer in turn, and a failure does not keep the next one from
        // being tried. With A, B and C connected and B failing, B becomes BROKEN, C is still
        // served and `taken` is true. The record is then marked delivered once, and B is not sent
        // it again later.
        for_each_machine([&](const zrsrdisc::MACHINE_RECORD& r) {
            if (r.status.load() != CONNECT || hrx::stop_requested()) return;
            const Send sent = send_to_server(r.name, buf, length);
            taken = taken || sent == Send::Sent;
            // A stop leaves the server as it is: it still gets its shutdown notice.
            if (sent != Send::Failed) return;
            // The status changes before the list is looked through again below, so a server that
            // has just failed no longer counts as connected when server_up_ is settled.
            Set_Machine_Status(r.name, BROKEN);
            if (Notify_A_Machine(zrsrdisc::kServerSlot, r.name, BROKEN, REQUEST, kSecondClass,
                                 nullptr) != 0)
                report(rc_.load(), __LINE__, "Vorn_Client::_Transmit_Thread : Notify_A_Machine");
        });
        vornkvan::release_buffer(buf);
        // Only a record that a server has leaves the store; one that reached none is fetched
        // again once a server is connected.
        if (taken)
            vornkvan::mark_delivered(at);
        else
            put_back_.fetch_add(1);
        // Comes after the marking on purpose: if one server took the record and the stop arrived
        // during the next send, the record is still marked and is not fetched again.
        if (hrx::stop_requested()) break;
        trace_if(kTraceDetail, detail("_Transmit_Thread",
                                      "yqvorn: About to loop thru machine list to see if "
                                      "any servers still CONNECTed\n"));
        // Server_Up is settled before the capture thread may fetch again.
        if (any_server_connected()) {
            element_done();
            continue;
        }
        trace_if(kTraceDetail, detail("_Transmit_Thread",
                                      "yqvorn: No servers on the machine list were "
                                      "CONNECTed ... We must reset Server_Up sem\n"));
        // With its last server gone the event must be reset before element_done. Otherwise the
        // capture thread would wake, pass its wait on server_up_ and fetch a record that nobody
        // can take.
        if (server_up_posted("_Transmit_Thread")) {
            hrx::APIRET rc = hrx::reset_event_sem(server_up_);
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_ALREADY_RESET)
                report(rc, __LINE__, "Vorn_Client::_Transmit_Thread : reset_event_sem");
        } else {
            trace_if(kTraceDetail,
                     detail("_Transmit_Thread", "yqvorn: Server_Up semaphore already reset! \n"));
        }
        element_done();
    }
    // Records still queued go with the thread; they stay in the capture store.
    for (;;) {
        hrx::RequestData req{};
        void* data = nullptr;
        std::uint32_t length = 0;
        // The queue holds pointers to buffers that nobody else will release now, so they are read
        // out and freed. A nonzero result from either call ends the loop, which covers an empty
        // queue as well as a failing one.
        if (q.Peak() != 0) break;
        if (q.Read(&req, &data, &length, 1, 0, nullptr, 0) != 0) break;
        vornkvan::release_buffer(static_cast<std::uint8_t*>(data));
    }
}

// ---- the capture thread --------------------------------------------------------------------

void Vorn_Client::_KVAN_Thread() {
    // The capture object is local because it serves this one thread. A buffer it hands out belongs
    // to this thread until q.Write succeeds and to the transmit thread from then on, so each
    // earlier way out has to release it.
    vornkvan kvan;
    Qclient q(kQueueName);
    if (q.rc != 0) {
        trace_if(kTraceDetail,
                 detail("_KVAN_Thread",
                        "yqvorn: The Transmit thread has not yet opened the queue! Error = " +
                            std::to_string(q.rc) + "\n"));
        report(q.rc, __LINE__,
               "Vorn_Client::_KVAN_Thread : Transmit thread has not opened the queue");
    } else {
        trace_if(kTraceDetail,
                 detail("_KVAN_Thread", "yqvorn: Queue to transmit thread opened successfully \n"));
    }
    if (q.rc != 0) rc_client_ = q.rc;  // before the start event, as in the transmit thread
    if (start_event_) {
        hrx::APIRET rc = hrx::post_event_sem(start_event_);
        if (rc != hrx::NO_ERROR) report(rc, __LINE__, "Vorn_Client::_KVAN_Thread : post_event_sem");
    }
    if (q.rc != 0) return;
    for (;;) {
        // The wait does not use up the post: while a server is connected, it returns at once on
        // each turn. If it fails, the loop still goes on to fetch, and the server_up_posted test
        // after the fetch keeps the record from being queued with no server up.
        hrx::APIRET rc = hrx::wait_event_sem(server_up_, hrx::kIndefinite);
        if (rc == hrx::ERROR_THREAD_STOPPED) return;
        if (rc != hrx::NO_ERROR) report(rc, __LINE__, "Vorn_Client::_KVAN_Thread : wait_event_sem");
        trace_if(kTraceDetail,
                 detail("_KVAN_Thread", "yqvorn: Now waiting for an KVAN error ......  \n"));
        std::uint32_t length = 0;
        std::uint64_t at = 0;
        std::uint8_t* buf = kvan.custom_get(&length, &at);
        // Tested before the null check, because a fetch ended by a stop also returns null and
        // would otherwise be reported as a failure of the package.
        if (hrx::stop_requested()) {
            vornkvan::release_buffer(buf);
            return;
        }
        if (buf == nullptr) {
            report(999, __LINE__, "Vorn_Client::_KVAN_Thread : kvanobj.CUSTOM_GET failed ");
            // A package that fails at once would otherwise be asked again and again.
            if (hrx::sleep_ms(kRetryPauseMs) == hrx::ERROR_THREAD_STOPPED) return;
            continue;
        }
        trace_if(kTraceDetail, detail("_KVAN_Thread",
                                      "yqvorn: kvanobj.CUSTOM_GET successful \n"
                                      "yqvorn: KVAN data size = " +
                                          std::to_string(length) + "\n"));
        // The fetch can last as long as no failure is recorded, so the state seen before it may be
        // out of date. Giving up costs nothing but the buffer, as custom_get merely looked at the
        // record.
        if (!server_up_posted("_KVAN_Thread")) {
            trace_if(kTraceDetail, detail("_KVAN_Thread",
                                          "yqvorn: All server have been DISCONNECTed while we were "
                                          "waiting on KVAN!\nyqvorn: Let's go back and wait on "
                                          "Server-Up semaphore and discard KVAN data!\n"));
            vornkvan::release_buffer(buf);  // the record stays in the store
            put_back_.fetch_add(1);
            continue;
        }
        trace_if(kTraceDetail, detail("_KVAN_Thread",
                                      "yqvorn: A server is still CONNECTed \n"
                                      "yqvorn: Now dump the data to the queue\n"));
        // Nothing has been counted or queued yet, so on a timeout it is enough to drop the buffer
        // and fetch the same record again. count_down cannot do this and has to wait on, because
        // its element has already left the queue.
        rc = hrx::request_mutex_sem(pending_lock_, kLockWaitMs);
        if (rc == hrx::ERROR_THREAD_STOPPED) {
            vornkvan::release_buffer(buf);
            return;
        }
        if (rc == hrx::ERROR_TIMEOUT) {
            trace_if(kTraceDetail, detail("_KVAN_Thread",
                                          "yqvorn: request_mutex_sem timed out! \n"
                                          "yqvorn: Continue with Q writing  \n"));
            put_back_.fetch_add(1);
            vornkvan::release_buffer(buf);  // the record stays in the store
            continue;
        }
        // After any other error the work goes on without the mutex; the flag keeps the end of the
        // turn from releasing a lock that was not obtained.
        const bool locked = rc == hrx::NO_ERROR || rc == hrx::ERROR_SEM_OWNER_DIED;
        if (!locked) report(rc, __LINE__, "Vorn_Client::_KVAN_Thread : request_mutex_sem");
        std::uint32_t n = pending_.load();
        trace_if(kTraceDetail,
                 detail("_KVAN_Thread",
                        "yqvorn: Current Q elements =  " + std::to_string(n) +
                            "\nyqvorn: Max Q elements =  " + std::to_string(kMaxPending) + "\n"));
        // Whether the transmit thread has an element to finish: only then is there an end to
        // wait for before the next fetch.
        bool queued = false;
        std::uint32_t posts = 0;
        // Has to come before the write. The transmit thread may finish the element and post before
        // this thread reaches its wait; a reset after the write could wipe out that post, and the
        // wait would never end.
        hrx::APIRET erc = hrx::reset_event_sem(element_done_, &posts);
        if (erc != hrx::NO_ERROR && erc != hrx::ERROR_ALREADY_RESET)
            report(erc, __LINE__, "Vorn_Client::_KVAN_Thread : reset_event_sem");
        if (n >= kMaxPending) {
            // fetch_add returns the old value, so one is added to include this record: with 4 put
            // back before, the trace shows 5.
            std::uint32_t d = put_back_.fetch_add(1) + 1;
            trace_if(kTraceDetail, detail("_KVAN_Thread",
                                          "yqvorn: The Queue is FULL. The KVAN data stays in the "
                                          "store! \nyqvorn: Records put back so far = " +
                                              std::to_string(d) + "\n"));
            vornkvan::release_buffer(buf);
            queued = true;  // wait for the transmit thread to finish one
        } else {
            trace_if(kTraceDetail,
                     detail("_KVAN_Thread", "yqvorn: OK to put the KVAN data in the Queue \n"));
            // Stored before the write, because the transmit thread may read the element, and this
            // number with it, as soon as the write is done.
            queued_at_.store(at);
            std::uint32_t wrc = q.Write(0, buf, length, 0);
            // After a failed write the buffer still belongs to this thread. `queued` stays false,
            // since no element went out and nobody would post element_done_ for it.
            if (wrc != 0) {
                report(wrc, __LINE__, "Vorn_Client::_KVAN_Thread : q.Write");
                vornkvan::release_buffer(buf);
                put_back_.fetch_add(1);
            } else {
                // Setting the count after the write is correct because the mutex is held:
                // count_down has to wait for it. Usually n is 0, this stores 1 and count_down
                // brings it back to 0. Without the lock the countdown could come first, and the 1
                // stored here would stay behind for an empty queue.
                pending_.store(n + 1);
                queued = true;
                trace_if(kTraceDetail, detail("_KVAN_Thread", "yqvorn: # of Q elements = " +
                                                                  std::to_string(n + 1) + "\n"));
            }
        }
        // The mutex must be free before the wait below. count_down needs it to finish the element,
        // so holding it here would leave each thread waiting for the other.
        if (locked) {
            rc = hrx::release_mutex_sem(pending_lock_);
            if (rc != hrx::NO_ERROR)
                report(rc, __LINE__, "Vorn_Client::_KVAN_Thread : release_mutex_sem");
        }
        // The record just queued is still the store's next one until the transmit thread has
        // passed it on, so the next fetch waits for that.
        if (queued) {
            // On a stop the buffer is not released here: it went into the queue, and the transmit
            // thread frees it, either after reading it or while emptying the queue at its end.
            rc = hrx::wait_event_sem(element_done_, hrx::kIndefinite);
            if (rc == hrx::ERROR_THREAD_STOPPED) return;
            if (rc != hrx::NO_ERROR)
                report(rc, __LINE__, "Vorn_Client::_KVAN_Thread : wait_event_sem");
        }
    }
}

}  // namespace zragdisc
