// The engine link: engine session, engine pipe, read thread, clock answers.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "hrx/clock.h"
#include "hrx/seam.h"
#include "hrx/wait.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/engine.h"
#include "zrsrdisc/englog.h"
#include "zrsrdisc/packet.h"

namespace zrsrdisc {
namespace {

const char kSrc[] = "ZRENGINE";

void detail(const char* fn, const std::string& what) {
    trace_if(kTraceDetail, std::string("zrengine: ") + fn + "\n" + what + "\n");
}

class NullConsole : public ResultConsole {
public:
    std::uint16_t AddResultRec(const VORN_PACKET&) override { return 999; }
    std::uint16_t DisplayPanel() override { return 0; }
    std::uint16_t DismissPanel() override { return 999; }
};

std::shared_ptr<ResultConsole> make_null_console() { return std::make_shared<NullConsole>(); }
std::shared_ptr<EngineLink> make_host_link() {
    return std::make_shared<EngineLink>(make_host_engine_host());
}
// Constant initialisation lets both seams be used from static initialisers in other files, before
// this file's own would have run.
constinit hrx::Seam<ResultConsole> g_console{make_null_console};
constinit hrx::Seam<EngineLink> g_link{make_host_link};

// Seconds of a clock request: leading blanks, an optional sign, decimal digits.
std::int64_t parse_seconds(std::string_view s) {
    // Parsing stops at the first character that does not fit and keeps what it has: " -1x" gives
    // -1, and an empty text or one without digits gives 0, which the clock code treats as due at
    // once.
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    // The index moves past either sign, but only a minus sets neg.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // The stop bounds v at 10,000,000,009, so it still fits 64 bits after StartClockRoutine
        // turns seconds into microseconds.
        if (v > 1'000'000'000) break;  // nine digits at most reach here
    }
    return neg ? -v : v;
}

}  // namespace

ResultConsole& result_console() { return g_console.get(); }

void set_result_console(std::shared_ptr<ResultConsole> console) {
    g_console.set(std::move(console));
}

EngineLink& engine_link() { return g_link.get(); }

void set_engine_link(std::shared_ptr<EngineLink> link) { g_link.set(std::move(link)); }

int Start_Engine() { return engine_link().Start_Engine(); }
int WriteToPipe(std::string_view text) { return engine_link().WriteToPipe(text); }
int WriteAndConfirm(std::string_view text) { return engine_link().WriteAndConfirm(text); }
void TerminateVORN() { engine_link().TerminateVORN(); }

EngineLink::EngineLink(std::shared_ptr<EngineHost> host) : host_(std::move(host)) {}

EngineLink::~EngineLink() {
    std::lock_guard<std::mutex> lk(clock_m_);
    closing_ = true;
    tick_pending_ = false;
    ++generation_;
    clock_cv_.notify_all();
}

void EngineLink::trace_enter(const char* fn) {
    trace_if(kTraceBlocks | kTraceDetail, std::string("***  ZRENGINE:  ") + fn + " invoked ***\n");
}

void EngineLink::trace_exit(const char* fn) {
    trace_if(kTraceBlocks | kTraceDetail, std::string("&&&  ZRENGINE:  ") + fn + " exiting &&&\n");
}

// The order matters: the session comes first because CreateConnectPipe compares the peer with
// pid_, and the read thread comes after the pipe it reads from. A failure after the session has
// started stops that session before the process exit. The returns behind exit_process serve a host
// whose exit_process comes back.
int EngineLink::Start_Engine() {
    trace_enter("Start_Engine");
    hrx::APIRET rc = host_->start_session(&sid_, &pid_);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSrc, __LINE__, "start_session");
        host_->exit_process(kExitEngineFailed);
        return int(rc);
    }
    int r = CreateConnectPipe();
    if (r != 0) {
        LogError(std::uint32_t(r), kSrc, __LINE__, "CreateConnectPipe");
        host_->stop_session(sid_);
        host_->exit_process(kExitEngineFailed);
        return r;
    }
    r = StartReadRoutine();
    if (r != 0) {
        LogError(std::uint32_t(r), kSrc, __LINE__, "StartReadRoutine");
        host_->stop_session(sid_);
        host_->exit_process(kExitEngineFailed);
        return r;
    }
    result_console().DisplayPanel();
    trace_exit("Start_Engine");
    return 0;
}

// Returns 0 only once the process on the other end has proved to be pid_, 1 when the pipe could
// not be made, and 2 when connecting failed or this thread was stopped while waiting.
int EngineLink::CreateConnectPipe() {
    trace_enter("CreateConnectPipe");
    pipe_ = host_->make_pipe();
    // A host that gives no pipe is mapped to an error code, so both kinds of failure share the
    // branch below. That branch empties pipe_, which is what the read and write methods test
    // before using it.
    hrx::APIRET rc = pipe_ ? pipe_->create() : hrx::ERROR_INVALID_FUNCTION;
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSrc, __LINE__, "create_pipe");
        pipe_.reset();
        return 1;
    }
    // Only the engine session this process started may hold the other end.
    for (;;) {
        rc = pipe_->connect();
        // No engine has connected yet, so the loop looks again every 100 ms. There is no limit on
        // the tries: only a stop request, another error or the right peer ends it.
        if (rc == hrx::ERROR_PIPE_NOT_CONNECTED) {
            if (hrx::sleep_ms(100) == hrx::ERROR_THREAD_STOPPED) {
                pipe_->disconnect();
                return 2;
            }
            continue;
        }
        if (rc != hrx::NO_ERROR) {
            LogError(rc, kSrc, __LINE__, "connect_pipe");
            pipe_->disconnect();
            return 2;
        }
        int peer = 0;
        rc = pipe_->peer_pid(&peer);
        // A failed pid query counts like a wrong pid. The client is disconnected and the loop goes
        // back to waiting, so a stranger does not end the start-up.
        if (rc == hrx::NO_ERROR && peer == pid_) break;
        LogError(rc != hrx::NO_ERROR ? rc : hrx::ERROR_ACCESS_DENIED, kSrc, __LINE__, "pipe_peer",
                 "a process other than the engine session connected");
        pipe_->disconnect();
    }
    trace_exit("CreateConnectPipe");
    return 0;
}

int EngineLink::StartReadRoutine() {
    trace_enter("StartReadRoutine");
    // The thread's last act is to end the process with ReadRoutine's result, so the program does
    // not outlive its engine connection.
    const hrx::APIRET rc =
        host_->start_thread([this] { host_->exit_process(ReadRoutine()); }, kReadThreadStack);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSrc, __LINE__, "create_thread");
        return int(rc);
    }
    trace_exit("StartReadRoutine");
    return 0;
}

int EngineLink::ReadRoutine() {
    trace_enter("ReadRoutine");
    std::string text;
    VORN_PACKET p;
    clear(p);
    p.type = '7';
    int failed = 0;
    bool closed = false;
    do {
        const int r = ReadFromPipe(text);
        if (r == 0) {
            detail("ReadRoutine", "New data:" + text);
            clear(p);
            // A delivered message resets the count even when it does not decode. Result 2 leaves
            // the count alone, so failure, idle read, failure counts as two failures in a row.
            failed = 0;
            const int rc = DecodeEvent(p, text);
            if (rc == 0) {
                WritePacket(p);
                result_console().AddResultRec(p);
                // Only a decoded packet of type '0' ends the loop normally, and it has been
                // written and handed to the console by then.
                closed = p.type == '0';
            } else {
                detail("ReadRoutine", "DecodeEvent failed: " + std::to_string(rc));
                LogError(std::uint32_t(rc), kSrc, __LINE__, "DecodeEvent");
            }
        } else if (r == 1) {
            ++failed;
            detail("ReadRoutine", "ReadFromPipe faile: " + std::to_string(r));
            LogError(68, kSrc, __LINE__, "ReadFromPipe");
        }
        text.clear();
    } while (!closed && failed < kMaxFailedReads);
    // Only a lost engine dismisses the panel. After a closed packet, failed has just been set to
    // 0, so this branch is passed over.
    if (failed >= kMaxFailedReads) {
        result_console().DismissPanel();
        detail("ReadRoutine:", "ProblemGUI dismissed. ");
    }
    // The session is stopped on both ways out. A failure here is logged but does not change the
    // exit code.
    const hrx::APIRET rc = host_->stop_session(sid_);
    if (rc != hrx::NO_ERROR) {
        detail("ReadRoutine", "stop_session failed: " + std::to_string(rc));
        LogError(rc, kSrc, __LINE__, "stop_session");
    }
    trace_exit("ReadRoutine");
    return closed ? kExitEngineClosed : kExitEngineFailed;
}

// Returns 0 with a message for the caller, 1 when there is no pipe or the engine is lost, and 2
// when there is nothing to decode: no data, an empty message, or a clock request already handled
// here.
int EngineLink::ReadFromPipe(std::string& text) {
    trace_enter("ReadFromPipe");
    if (!pipe_) return 1;
    bool connected = false, waiting = false;
    hrx::APIRET rc = pipe_->peek(&connected, &waiting);
    // A message still waiting after the engine closed its end is read (its closed packet).
    if (rc != hrx::NO_ERROR || !(connected || waiting)) {
        {
            std::lock_guard<std::mutex> lk(flow_m_);
            // Wakes WriteAndConfirm, which gives up on its confirmation as soon as it sees this
            // flag.
            engine_lost_ = true;
            flow_cv_.notify_all();
        }
        LogError(rc != hrx::NO_ERROR ? rc : hrx::ERROR_PIPE_NOT_CONNECTED, kSrc, __LINE__,
                 "peek_pipe");
        return 1;
    }
    text.clear();
    {
        std::lock_guard<std::mutex> lk(flow_m_);
        // The read gets its number before it starts, so WriteAndConfirm can name the read under
        // way in its probe.
        ++reads_;
        reading_ = true;
    }
    rc = pipe_->read(text);
    {
        std::lock_guard<std::mutex> lk(flow_m_);
        // Bytes are counted before clock requests are filtered out below, so those requests also
        // count as output of the engine.
        if (rc == hrx::NO_ERROR) received_ += text.size();
        reading_ = false;
        // This was the read under way when WriteAndConfirm looked. The total after it becomes the
        // probe's base, and a failed read settles the probe too, with the total unchanged.
        if (!probe_.seen && probe_.read == reads_) {
            probe_.end = received_;
            probe_.seen = true;
        }
        // A failed read loses the engine until a read succeeds again.
        engine_lost_ = rc != hrx::NO_ERROR && rc != hrx::ERROR_NO_DATA;
        flow_cv_.notify_all();
    }
    if (rc == hrx::ERROR_NO_DATA) return 2;
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSrc, __LINE__, "read_pipe");
        return 1;
    }
    if (text.size() >= 2 && text[0] == '1' && text[1] == '0') {
        // The character after "10" is skipped unchecked and at most nine are taken: "10 60" gives
        // "60". A text of three characters or fewer gives an empty string, hence 0 seconds.
        const std::string secs = text.size() > 3 ? text.substr(3, 9) : std::string();
        detail("ReadFromPipe", "Wake_up_request received:" + secs);
        StartClockRoutine(secs);
        return 2;
    }
    if (text.empty()) return 2;
    detail("ReadFromPipe", "VORN packet received:" + text);
    trace_exit("ReadFromPipe");
    return 0;
}

// Clearing the flag is enough to call off the waiting clock thread, since its predicate tests it;
// the generation stays as it is. Callers do this before they touch the pipe.
void EngineLink::cancel_tick() {
    std::lock_guard<std::mutex> lk(clock_m_);
    tick_pending_ = false;
    clock_cv_.notify_all();
}

int EngineLink::StartClockRoutine(std::string_view seconds) {
    trace_enter("StartClockRoutine");
    const std::int64_t secs = parse_seconds(seconds);
    // -1 stands for 30 seconds, any other negative number for no wait, and 60 becomes 60000 ms.
    const std::int64_t wait_ms = secs == -1 ? 30000 : secs < 0 ? 0 : secs * 1000;
    // The answer is due that long after the request, however late the clock thread starts.
    const std::int64_t due_us = hrx::clock().mono_us() + wait_ms * 1000;
    std::uint64_t gen;
    {
        // A newer request replaces the pending one: the older thread sees another generation.
        std::lock_guard<std::mutex> lk(clock_m_);
        gen = ++generation_;
        tick_pending_ = true;
        // The entry is made before the thread starts, with a time below any real reading, so
        // wait_clock_settled cannot overlook a thread that has not yet read the clock.
        clock_seen_[gen] = std::numeric_limits<std::int64_t>::min();
        clock_cv_.notify_all();
    }
    const hrx::APIRET rc =
        host_->start_thread([this, gen, due_us] { ClockRoutine(gen, due_us); }, kClockThreadStack);
    if (rc != hrx::NO_ERROR) {
        {
            std::lock_guard<std::mutex> lk(clock_m_);
            // No thread exists to remove this entry, and leaving it would hold up
            // wait_clock_settled until its limit.
            clock_seen_.erase(gen);
            settled_cv_.notify_all();
        }
        LogError(rc, kSrc, __LINE__, "create_thread");
        return int(rc);
    }
    trace_exit("StartClockRoutine");
    return 0;
}

void EngineLink::ClockRoutine(std::uint64_t generation, std::int64_t due_us) {
    trace_enter("ClockRoutine");
    // Last of all, whichever way the thread ends: it leaves the running clock threads.
    struct Leave {
        EngineLink* link;
        std::uint64_t generation;
        ~Leave() {
            // The guard is declared before the locks further down and so is destroyed after them.
            // On every return clock_m_ is free again when it is taken here.
            std::lock_guard<std::mutex> lk(link->clock_m_);
            link->clock_seen_.erase(generation);
            link->settled_cv_.notify_all();
        }
    } leave{this, generation};
    {
        hrx::ClockSource& c = hrx::clock();
        // Reads shared state, so clock_m_ must be held when it is called.
        auto cancelled = [&] { return closing_ || generation_ != generation || !tick_pending_; };
        auto due = [&] {
            if (cancelled()) return true;
            const std::int64_t now = c.mono_us();
            if (now >= due_us) return true;
            // Records that the thread looked at this time and found the tick not yet due, which is
            // what wait_clock_settled waits for.
            clock_seen_[generation] = now;
            settled_cv_.notify_all();
            return false;
        };
        const std::int64_t left_us = due_us - c.mono_us();
        // Rounded up so the wait cannot end before the due time: 1500 us left gives 2 ms, not 1.
        const std::int64_t wait_ms = left_us <= 0 ? 0 : (left_us + 999) / 1000;
        std::unique_lock<std::mutex> lk(clock_m_);
        // The due time is absolute: the wait ends there however late this thread began.
        const hrx::Wake w = hrx::wait_for(clock_cv_, lk, wait_ms, due);
        // The predicate is also true for a cancelled tick, so the reason for waking has to be
        // checked again.
        if (w == hrx::Wake::Stopped || cancelled()) return;
    }
    // The pipe lock first, then the decision: a writer that cancelled before this point wins,
    // and a tick sent here goes out before that writer's packet.
    std::lock_guard<std::mutex> pl(pipe_lock_);
    {
        // No lock was held between the wait and this point, so the state is tested afresh. Taking
        // clock_m_ inside pipe_lock_ cannot deadlock with WriteToPipe, because cancel_tick lets go
        // of clock_m_ before pipe_lock_ is taken there.
        std::lock_guard<std::mutex> lk(clock_m_);
        if (closing_ || generation_ != generation || !tick_pending_) return;
        tick_pending_ = false;
    }
    const hrx::APIRET rc = pipe_ ? pipe_->write("10") : hrx::ERROR_INVALID_HANDLE;
    if (rc != hrx::NO_ERROR) LogError(rc, kSrc, __LINE__, "write_pipe");
    trace_exit("ClockRoutine");
}

// True once each clock thread still registered has read the clock at or after mono_us; threads
// that ended have no entry, so an empty map is settled at once. False when the limit passes first.
bool EngineLink::wait_clock_settled(std::int64_t mono_us, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(clock_m_);
    return settled_cv_.wait_for(lk, limit, [&] {
        for (const auto& [gen, seen] : clock_seen_)
            if (seen < mono_us) return false;
        return true;
    });
}

int EngineLink::WriteToPipe(std::string_view text) {
    trace_enter("WriteToPipe");
    // Must come before the pipe lock: a pending tick is then either called off or already holds
    // the lock and goes out first.
    cancel_tick();
    int result = 0;
    {
        std::lock_guard<std::mutex> pl(pipe_lock_);
        const hrx::APIRET rc = pipe_ ? pipe_->write(text) : hrx::ERROR_INVALID_HANDLE;
        if (rc != hrx::NO_ERROR) {
            result = 1;
            LogError(rc, kSrc, __LINE__, "write_pipe");
        }
    }
    if (result == 0) detail("WriteToPipe", "Data written:" + std::string(text));
    trace_exit("WriteToPipe");
    return result;
}

// Returns 0 when the engine is seen to have taken the text, 1 when the write failed, and 2 when
// the text was written but not confirmed. Confirmation is indirect: the engine has read everything
// and afterwards sent something new.
int EngineLink::WriteAndConfirm(std::string_view text) {
    trace_enter("WriteAndConfirm");
    if (WriteToPipe(text) != 0) return 1;
    // A caller stopped meanwhile (the orderly close stops the event loop) still waits a while
    // for the engine, so that a record taken is not handed over again at the next start.
    std::int64_t grace_ms = kConfirmGraceMs;
    // True means look again, false means the grace is used up. Before a stop there is no time
    // limit; after one, each round costs kTakenPollMs of grace, even if it wakes early.
    auto wait = [&](std::unique_lock<std::mutex>& lk, auto pred) {
        if (!hrx::stop_requested()) {
            hrx::wait_for(flow_cv_, lk, kTakenPollMs, pred);
            return true;
        }
        if (grace_ms <= 0) return false;
        grace_ms -= kTakenPollMs;
        flow_cv_.wait_for(lk, std::chrono::milliseconds(kTakenPollMs), pred);
        return true;
    };
    // First the engine takes every message written to it. What it wrote up to the moment that
    // was seen may have come before its read; a message past that came after.
    bool all_read = false;
    std::uint32_t waiting = 0;
    for (;;) {
        if (pipe_->flow(&all_read, &waiting) != hrx::NO_ERROR) return 2;
        if (all_read) break;
        std::unique_lock<std::mutex> lk(flow_m_);
        // Nothing signals that the engine has read, so only a loss ends this wait early; otherwise
        // flow is asked again after each poll.
        if (engine_lost_ || !wait(lk, [&] { return engine_lost_; })) return 2;
    }
    std::unique_lock<std::mutex> lk(flow_m_);
    // A read under way may hold a message sent before the look: its bytes count as before too.
    probe_ = reading_ ? Probe{reads_, 0, false} : Probe{0, received_, true};
    const std::uint64_t before = waiting;
    // With 100 bytes received, 20 waiting in the pipe and no read under way, received_ must pass
    // 120. If a read was under way and brings 30 bytes, the base becomes 130 and the total must
    // pass 150.
    auto taken = [&] { return probe_.seen && received_ > probe_.end + before; };
    while (!taken() && !engine_lost_ && wait(lk, [&] { return engine_lost_ || taken(); })) {
    }
    // Tested again after the loop, so an answer that arrived just before the engine was lost still
    // counts.
    const bool ok = taken();
    probe_ = Probe{};
    trace_exit("WriteAndConfirm");
    return ok ? 0 : 2;
}

void EngineLink::TerminateVORN() {
    trace_enter("TerminateVORN");
    SFM_PACKET p;
    clear(p);
    p.type = kSfmControl;
    p.control = kControlStop;
    char buf[kPacketMax];
    // WriteToPipe takes the buffer as text up to its first NUL, and the zero fill supplies one
    // behind a shorter packet.
    std::memset(buf, 0, sizeof buf);
    if (EncodeSFM(p, buf) != 0) {
        detail("TerminateVORN", "EncodeSFM failed");
    } else if (WriteSPacket(p) == 0) {
        WriteToPipe(buf);
    }
    // The pause follows even when encoding or writing failed.
    hrx::sleep_ms(1000);
    trace_exit("TerminateVORN");
}

int EngineLink::DisconnectPipe() {
    trace_enter("DisconnectPipe");
    // Stops a waiting clock thread from writing its tick to the pipe being disconnected. The pipe
    // object itself is kept.
    cancel_tick();
    if (!pipe_) return 1;
    const hrx::APIRET rc = pipe_->disconnect();
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSrc, __LINE__, "disconnect_pipe");
        return 1;
    }
    trace_exit("DisconnectPipe");
    return 0;
}

}  // namespace zrsrdisc
