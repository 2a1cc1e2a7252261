// The discovery console's heartbeat: the setting file "heart.dat", polls, their clock routines
// and the heartbeat thread.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "hrx/clock.h"
#include "hrx/file.h"
#include "lan/mailslot.h"
#include "console_internal.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/console.h"

namespace zrsrdisc {

using detail::kSource;
using detail::time_text;

namespace {

constexpr std::uint32_t kHeartStack = 8196;
constexpr std::uint32_t kClockStack = 8192;

// Guards g_heart_path, which one thread may replace while another reads it.
std::mutex g_heart_m;
std::string g_heart_path = kHeartFile;

}  // namespace

// ---- heart.dat ------------------------------------------------------------------------------

std::string heart_file() {
    std::lock_guard<std::mutex> g(g_heart_m);
    return g_heart_path;
}
void set_heart_file(std::string path) {
    std::lock_guard<std::mutex> g(g_heart_m);
    // An empty path brings back the default file name.
    g_heart_path = path.empty() ? std::string(kHeartFile) : std::move(path);
}

// Expects the interval, then the state. What is missing or unreadable keeps its default, and the
// interval is clamped: "45" gives 45 and default_state, "5000 0" gives 999 and 0, "abc" changes
// nothing.
HeartSetting read_heart_file(const std::string& path, std::uint8_t default_state) {
    HeartSetting s;
    s.state = default_state;
    std::string text;
    if (hrx::read_text_file(path, text) != hrx::NO_ERROR) return s;
    std::istringstream in(text);
    long long interval = 0;
    if (in >> interval) {
        s.interval =
            static_cast<std::int32_t>(std::clamp<long long>(interval, kMinInterval, kMaxInterval));
        unsigned long long state = 0;
        // The low byte is kept, so 257 becomes 1.
        if (in >> state) s.state = static_cast<std::uint8_t>(state & 0xFF);
    }
    return s;
}

hrx::APIRET write_heart_file(const std::string& path, const HeartSetting& s) {
    return hrx::replace_file(path, std::to_string(s.interval) + " " + std::to_string(s.state));
}

// ---- polls, the clock routine and the heartbeat ----------------------------------------------

void Discovery_Console::Poll(const std::vector<std::uint16_t>& ids, const char* who) {
    if (ids.empty()) return;
    if (!lock_rows("Discovery_Console::Poll")) return;
    poll_locked(ids, who);
    unlock_rows();
}

// The caller must hold the row lock. An id without a row is reported and gets no notice, but it
// stays in the list for the clock routine, which looks it up again.
void Discovery_Console::poll_locked(const std::vector<std::uint16_t>& ids, const char* who) {
    if (ids.empty()) return;
    std::vector<std::string> names;
    for (std::uint16_t id : ids) {
        if (Row* r = find_row(id))
            names.push_back(r->col[0]);
        else
            LogError(999, kSource, __LINE__,
                     "Discovery_Console::_MsgHandlerM : puserdata[i] not in Container List");
    }
    // The clock starts before the first notice goes out: a starting time taken after a quick
    // answer would make that machine look silent.
    start_clock(ids);
    for (const auto& n : names)
        if (Notify_A_Machine(kAgentSlot, n.c_str(), CONNECT, REQUEST, lan::kSecondClass, nullptr) !=
            0)
            LogError(999, kSource, __LINE__, (std::string(who) + " : Notify_A_Machine").c_str());
}

// poll_locked calls this under the row lock, which keeps two polls from sharing clock_event_. If
// the event cannot be created the routine still starts, but nothing waits for its signal.
std::uint16_t Discovery_Console::start_clock(std::vector<std::uint16_t> ids) {
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &clock_event_, false);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__, "Discovery_Console : create_event_sem");
        clock_event_ = 0;
    }
    hrx::TID tid = 0;
    // Held from before the thread exists until its id is in clocks_. A routine that ends at once
    // then waits in done; otherwise it could try to remove its id before it was listed, and the id
    // would stay behind.
    std::lock_guard<std::mutex> g(clocks_m_);
    rc = hrx::create_thread(
        &tid,
        [this, ids = std::move(ids)]() mutable { _Clock_Routine(kPollWaitMs, std::move(ids)); },
        kClockStack);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__, "Discovery_Console : create_thread");
    } else {
        clocks_.push_back(tid);
        if (clock_event_) {
            // The routine takes its starting time right after its start signal.
            clocks_m_.unlock();
            rc = hrx::wait_event_sem(clock_event_, kStartWaitMs);
            // Taken again because the guard unlocks it at the end of the scope.
            clocks_m_.lock();
            if (rc != hrx::NO_ERROR)
                LogError(rc, kSource, __LINE__, "Discovery_Console : wait_event_sem");
        }
    }
    if (clock_event_) hrx::close_event_sem(clock_event_);
    clock_event_ = 0;
    return static_cast<std::uint16_t>(rc);
}

// Sleeps through the time allowed for answers, then compares the status time of the polled rows
// with its own starting time. It does not change a silent machine's row itself: it sends a
// DISCONNECT reply naming that machine to the server's own slot, so the row changes the way it
// does for an incoming message.
void Discovery_Console::_Clock_Routine(std::int64_t ms, std::vector<std::uint16_t> ids) {
    // Called on each way out, so that clocks_ does not keep the ids of finished routines.
    auto done = [this] {
        std::lock_guard<std::mutex> g(clocks_m_);
        clocks_.erase(std::remove(clocks_.begin(), clocks_.end(), hrx::current_thread()),
                      clocks_.end());
    };
    if (clock_event_) {
        if (hrx::APIRET rc = hrx::post_event_sem(clock_event_); rc != hrx::NO_ERROR) {
            LogError(rc, kSource, __LINE__, "Discovery_Console::_Clock_Routine : post_event_sem");
            return done();
        }
    }
    hrx::DateTime start = hrx::local_time();
    if (hrx::APIRET rc = hrx::sleep_ms(ms); rc != hrx::NO_ERROR) {
        // A stop is the console's end, not a failure.
        if (rc != hrx::ERROR_THREAD_STOPPED)
            LogError(rc, kSource, __LINE__, "Discovery_Console::_Clock_Routine : sleep_ms");
        return done();
    }
    if (tracing(kTraceDetail)) {
        hrx::DateTime end = hrx::local_time();
        diag().trace("yqvorn: Discovery_Console::_Clock_Routine \nyqvorn: Poll started at " +
                     time_text(start) + "\nyqvorn: Poll checked at " + time_text(end) + "\n");
    }
    if (!lock_rows("Discovery_Console::_Clock_Routine")) return done();
    std::vector<std::string> silent;
    const int s[6] = {start.year,  start.month,   start.day,
                      start.hours, start.minutes, start.seconds};
    for (std::uint16_t id : ids) {
        Row* r = find_row(id);
        // The row may have been deleted during the sleep. Skipping it also means that no notice
        // goes out to bring it back.
        if (!r) {
            LogError(999, kSource, __LINE__,
                     "Discovery_Console::_Clock_Routine : puserdata[i] not in Container List");
            continue;
        }
        unsigned short t[6] = {};
        bool answered = false;
        // A time that does not parse, such as an empty one, leaves the machine counted as silent.
        if (std::sscanf(r->col[3].c_str(), "%4hu-%2hu-%2hu %2hu:%2hu:%2hu", &t[0], &t[1], &t[2],
                        &t[3], &t[4], &t[5]) == 6) {
            answered = true;  // equal down to the second counts as answered
            // Fields are compared from the year down and the first that differs decides. With a
            // start of 14:05:10 on the same day, 14:05:12 is an answer; 14:04:59 is not, because
            // minute 4 is below 5 and the seconds are not reached.
            for (int i = 0; i < 6; ++i) {
                if (t[i] > s[i]) break;
                if (t[i] < s[i]) {
                    answered = false;
                    break;
                }
            }
        }
        if (!answered) silent.push_back(r->col[0]);
    }
    unlock_rows();
    // Sent without the row lock, so that the listener can record each notice as it comes.
    for (const auto& name : silent)
        if (Notify_A_Machine(kServerSlot, computer_name(), DISCONNECT, REPLY, lan::kFirstClass,
                             name.c_str()) != 0)
            LogError(999, kSource, __LINE__,
                     "Discovery_Console::_Clock_Routine : Notify_A_Machine");
    done();
}

std::uint16_t Discovery_Console::start_heartbeat() {
    // A call while the thread runs starts no second one and counts as success.
    if (heartbeat_running()) return 0;
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &heart_event_, false);
    if (rc != hrx::NO_ERROR) heart_event_ = 0;
    hrx::TID tid = 0;
    rc = hrx::create_thread(
        &tid, [this] { _Heartbeat(); }, kHeartStack);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__, "Discovery_Console : create_thread");
        if (heart_event_) hrx::close_event_sem(heart_event_);
        heart_event_ = 0;
        return static_cast<std::uint16_t>(rc);
    }
    heartbeat_tid_ = tid;
    if (heart_event_) {
        rc = hrx::wait_event_sem(heart_event_, kStartWaitMs);
        hrx::close_event_sem(heart_event_);
        heart_event_ = 0;
        // The thread may still be running when this wait fails. Its id is already in
        // heartbeat_tid_, so stop_heartbeat can end it.
        if (rc != hrx::NO_ERROR) {
            LogError(rc, kSource, __LINE__, "Discovery_Console : wait_event_sem");
            return static_cast<std::uint16_t>(rc);
        }
    }
    return 0;
}

void Discovery_Console::stop_heartbeat() {
    // Swapping in 0 gives the id to one of two simultaneous callers, so the thread is stopped
    // once.
    hrx::TID t = heartbeat_tid_.exchange(0);
    if (t && !hrx::thread_ended(t)) {
        hrx::APIRET rc = hrx::kill_thread(t, -1);
        // The thread may end between the check and the kill, so an invalid id is not an error
        // here.
        if (rc != hrx::NO_ERROR && rc != hrx::ERROR_INVALID_THREADID)
            LogError(rc, kSource, __LINE__, "Discovery_Console : kill_thread");
    }
}

void Discovery_Console::_Heartbeat() {
    if (heart_event_) {
        if (hrx::APIRET rc = hrx::post_event_sem(heart_event_); rc != hrx::NO_ERROR) {
            LogError(rc, kSource, __LINE__, "Discovery_Console::_Heartbeat : post_event_sem");
            return;
        }
    }
    for (;;) {
        // Read again before each sleep, so a changed interval counts from the next sleep on.
        // Minutes become milliseconds: 20 gives 1200000. As the sleep comes first, the first poll
        // goes out one interval after the start.
        std::int64_t ms = static_cast<std::int64_t>(interval_.load()) * 60000;
        hrx::APIRET rc = hrx::sleep_ms(ms);
        if (rc == hrx::ERROR_THREAD_STOPPED) return;
        if (rc != hrx::NO_ERROR) {
            LogError(rc, kSource, __LINE__, "Discovery_Console::_Heartbeat : sleep_ms");
            continue;
        }
        // One hold of the row lock from the id list to the last notice: no row changes between.
        if (!lock_rows("Discovery_Console::_Heartbeat")) {
            // Without the lock this beat is skipped, and unless a stop was asked for the loop
            // sleeps another full interval.
            if (hrx::stop_requested()) return;
            continue;
        }
        std::vector<std::uint16_t> ids;
        for (const auto& r : rows_) ids.push_back(r.id);
        poll_locked(ids, "Discovery_Console::_Heartbeat");
        unlock_rows();
        // Checked after the unlock, so a stop that arrives during the poll does not leave the row
        // lock held.
        if (hrx::stop_requested()) return;
    }
}

}  // namespace zrsrdisc
