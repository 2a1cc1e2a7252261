// The discovery console: its rows and their updates from other threads. The heartbeat and the
// window are console_heartbeat.cpp and console_window.cpp.
#include <cstdio>
#include <cstring>

#include "hrx/clock.h"
#include "console_internal.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/console.h"

namespace zrsrdisc {

using detail::kSource;
using detail::time_text;

// ---- helpers --------------------------------------------------------------------------------

const char* status_text(unsigned status) {
    switch (status) {
        case DISCONNECT:
            return "Disconnected";
        case CONNECT:
            return "Connected";
        case BROKEN:
            return "Connection Broken";
        default:
            return "Invalid Status!";
    }
}

std::uint16_t status_icon(unsigned status) {
    switch (status) {
        case CONNECT:
            return kIconConnected;
        case BROKEN:
            return kIconBroken;
        default:
            return kIconDisconnected;
    }
}

// A four-digit year gives 19 characters, as in 1993-09-01 14:05:09. The zero padding lets
// compare_column order times as plain text, and _Clock_Routine reads the same layout back with
// sscanf, so a change of format affects both.
std::string detail::time_text(const hrx::DateTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.year, t.month, t.day, t.hours,
                  t.minutes, t.seconds);
    return buf;
}

std::string report_time() { return time_text(hrx::local_time()); }

// Column 1 is the icon and has no text, so it compares equal. The others are collated by the
// current locale; an empty time sorts before a filled one.
int compare_column(const std::string& a, const std::string& b, int column) {
    if (column == 1) return 0;
    return std::strcoll(a.c_str(), b.c_str());
}

// ---- the object -----------------------------------------------------------------------------

Discovery_Console::Discovery_Console() : Mailslot_Discovery(kServerSlot) {
    // After a failed base constructor neither lock is created, which is why the destructor tests
    // the handles before closing them.
    if (Mailslot_Discovery::rc_.load() != 0) {
        rc_ = Mailslot_Discovery::rc_.load();
        LogError(
            rc_, kSource, __LINE__,
            "Discovery_Console::Discovery_Console : Mailslot_Discovery constructor produced error");
        return;
    }
    hrx::APIRET rc;
    if ((rc = hrx::create_mutex_sem(nullptr, &rows_lock_, false)) != hrx::NO_ERROR) {
        rc_ = rc;
        LogError(rc, kSource, __LINE__, "Discovery_Console::Discovery_Console : create_mutex_sem");
    }
    if ((rc = hrx::create_mutex_sem(nullptr, &update_lock_, false)) != hrx::NO_ERROR) {
        rc_ = rc;
        LogError(rc, kSource, __LINE__, "Discovery_Console::Discovery_Console : create_mutex_sem");
    }
    HeartSetting s = read_heart_file(heart_file(), 0);
    interval_ = s.interval;
    state_ = s.state;
}

// The order matters: the window goes first, then the heartbeat, which can start new clock
// routines, then those routines, and last the locks that these threads use.
Discovery_Console::~Discovery_Console() {
    close_controller_gate();
    if (window_running()) {
        std::uint16_t rc = DismissPanel();
        trace_if(kTraceDetail,
                 "yqvorn: Discovery_Console::~Discovery_Console \nyqvorn: DismissPanel returned " +
                     std::to_string(rc) + "\n");
    }
    stop_heartbeat();
    // Clock routines still sleeping would outlive the rows they read.
    std::vector<hrx::TID> clocks;
    {
        std::lock_guard<std::mutex> g(clocks_m_);
        // A routine takes clocks_m_ to remove its own id on the way out, so the ids are copied and
        // the kill calls run without that lock.
        clocks = clocks_;
    }
    for (hrx::TID t : clocks) hrx::kill_thread(t, -1);
    detail::remove_windows(this, 0);
    if (rows_lock_ && hrx::close_mutex_sem(rows_lock_) != hrx::NO_ERROR)
        LogError(999, kSource, __LINE__, "Discovery_Console::~Discovery_Console : close_mutex_sem");
    if (update_lock_ && hrx::close_mutex_sem(update_lock_) != hrx::NO_ERROR)
        LogError(999, kSource, __LINE__, "Discovery_Console::~Discovery_Console : close_mutex_sem");
}

bool Discovery_Console::window_running() const {
    hrx::TID t = window_tid_.load();
    return t != 0 && !hrx::thread_ended(t);
}

bool Discovery_Console::heartbeat_running() const {
    hrx::TID t = heartbeat_tid_.load();
    return t != 0 && !hrx::thread_ended(t);
}

// True means the caller holds the row lock and must call unlock_rows. A lock whose owner died
// counts as taken. A stop request gives false without a report, since it is not a failure.
bool Discovery_Console::lock_rows(const char* where) {
    hrx::APIRET rc = hrx::request_mutex_sem(rows_lock_, kLockWaitMs);
    if (rc == hrx::NO_ERROR || rc == hrx::ERROR_SEM_OWNER_DIED) return true;
    if (rc != hrx::ERROR_THREAD_STOPPED)
        LogError(rc, kSource, __LINE__, (std::string(where) + " : request_mutex_sem").c_str());
    return false;
}

void Discovery_Console::unlock_rows() {
    hrx::APIRET rc = hrx::release_mutex_sem(rows_lock_);
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__, "Discovery_Console : release_mutex_sem");
}

// Hands out a copy that can be read without the lock. An empty result can also mean that the lock
// was not obtained.
std::vector<Discovery_Console::Row> Discovery_Console::rows() {
    std::vector<Row> out;
    if (!lock_rows("Discovery_Console::rows")) return out;
    out = rows_;
    unlock_rows();
    return out;
}

std::vector<std::uint16_t> Discovery_Console::all_ids() {
    std::vector<std::uint16_t> ids;
    if (!lock_rows("Discovery_Console::all_ids")) return ids;
    for (const auto& r : rows_) ids.push_back(r.id);
    unlock_rows();
    return ids;
}

// The caller must hold the row lock. The pointer goes into rows_ and may be void once a row is
// added or removed.
Discovery_Console::Row* Discovery_Console::find_row(std::uint16_t id) {
    for (auto& r : rows_)
        if (r.id == id) return &r;
    return nullptr;
}

// A counter below 2000 is lifted to 2000 and then stepped past it, so 0 gives 2001 and the next
// call 2002. update calls this under the row lock, which guards the counter.
std::uint16_t Discovery_Console::new_id() {
    ++next_id_;
    if (next_id_ < 2000) next_id_ = 2000;
    if (next_id_ == 2000) ++next_id_;
    return next_id_;
}

// ---- updates from other threads --------------------------------------------------------------

std::uint16_t Discovery_Console::UpdateStatus(const char* machine, std::uint8_t status) {
    rc_ = 0;
    if (tracing(kTraceDetail)) {
        diag().trace(std::string("yqvorn: Discovery_Console::UpdateStatus \nyqvorn: Machine = ") +
                     machine + "\nyqvorn: Status = " + status_word(status) + "\n" +
                     (status > BROKEN ? "Invalid status! \n" : ""));
        if (status > BROKEN) {
            LogError(999, kSource, __LINE__, "Discovery_Console::UpdateStatus Invalid Status! ");
            return 999;
        }
    }
    // update needs the window thread to take the row, so without that thread the call ends here,
    // before a row is touched.
    if (!window_running()) {
        LogError(999, kSource, __LINE__, "Discovery_Console::UpdateStatus Thread ID not running ");
        return 999;
    }
    return update(machine, status, false);
}

std::uint16_t Discovery_Console::UpdateError(const char* machine) {
    rc_ = 0;
    if (!window_running()) {
        LogError(999, kSource, __LINE__, "Discovery_Console::UpdateError Thread ID not running ");
        return 999;
    }
    return update(machine, 0, true);
}

// Finds the row by machine name, changes it under the row lock, then sends a copy to the window
// thread and waits for its signal. Column 0 is the name, 2 the status text, 3 the time of the last
// status and 4 that of the last error. The lock order is update_lock_, then rows_lock_.
std::uint16_t Discovery_Console::update(const char* machine, std::uint8_t status, bool error) {
    const char* fn = error ? "Discovery_Console::UpdateError" : "Discovery_Console::UpdateStatus";
    // Held to the end of the call so that updates run one at a time: the event handles are
    // members, and a second update could overwrite one still waited on.
    hrx::APIRET rc = hrx::request_mutex_sem(update_lock_, kLockWaitMs);
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_SEM_OWNER_DIED) {
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : request_mutex_sem").c_str());
        return static_cast<std::uint16_t>(rc);
    }
    if (!lock_rows(fn)) {
        hrx::release_mutex_sem(update_lock_);
        return 999;
    }
    Row* row = nullptr;
    for (auto& r : rows_)
        if (r.col[0] == machine) {
            row = &r;
            break;
        }
    std::string now = report_time();
    if (error) {
        // An error for a machine without a row adds none; both locks are given back before the
        // 999.
        if (!row) {
            unlock_rows();
            hrx::release_mutex_sem(update_lock_);
            return 999;
        }
        row->col[4] = now;
    } else {
        pnx::HICON icon = 0;
        pnx::PnxLoadResource(client_, status_icon(status), &icon);
        if (!row) {
            Row r;
            r.id = new_id();
            r.col[0] = std::string(machine).substr(0, 255);
            // New rows go on top. The insertion can move the rows in memory, so row is set
            // afterwards.
            rows_.insert(rows_.begin(), r);
            row = &rows_.front();
        }
        row->col[2] = status_text(status);
        row->icon = icon;
        row->col[3] = now;
    }
    // Copied under the row lock, as row may be void after it. The share count starts at 2: the
    // window thread drops one and this call the other, and the drop to 0 deletes the copy. After a
    // failed send this call drops both.
    Copy* copy = new Copy(*row);
    // Released before the send, because the window thread may want the row lock for work such as a
    // sort, and each thread would then wait for the other.
    unlock_rows();

    hrx::HEV& ev = error ? error_event_ : status_event_;
    // The event is created before the send, as the window thread can be done with the copy before
    // the wait below begins.
    rc = hrx::create_event_sem(nullptr, &ev, false);
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : create_event_sem").c_str());
    pnx::HWND hwnd = 0;
    bool frozen = false;
    if (pnx::PnxQueryHWND(client_, kMainPanel, kContainer, &hwnd) == pnx::PNX_OK)
        frozen = pnx::PnxEnableWindowUpdate(hwnd, false) == pnx::PNX_OK;
    pnx::MRESULT r = pnx::PnxSendMessage(client_, kMainPanel, 0,
                                         error ? USER_UPDATELIST_ERROR : USER_UPDATELIST_STATUS, 0,
                                         pnx::mp_ptr(&copy->first), 0);
    std::uint16_t out = 0;
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        LogError(pnx::mp_lo(r), kSource, __LINE__, (std::string(fn) + " : PnxSendMessage").c_str());
        out = pnx::mp_lo(r);
        // The send runs the window procedure before it returns, and that procedure always
        // answers 0: a failed send never reached it (not queued, withdrawn on a stop, or the
        // panel gone), so the window's share of the copy is dropped here.
        Copy::release(copy);
    } else if (ev) {
        rc = hrx::wait_event_sem(ev, kLockWaitMs);
        // A wait that runs out is reported but does not fail the update: out stays 0 and the row
        // keeps its change.
        if (rc != hrx::NO_ERROR)
            LogError(rc, kSource, __LINE__, (std::string(fn) + " : wait_event_sem").c_str());
    }
    if (ev) {
        hrx::close_event_sem(ev);
        ev = 0;
    }
    if (frozen) pnx::PnxEnableWindowUpdate(hwnd, true);
    // The window thread drops its share once it has shown the copy.
    Copy::release(copy);
    hrx::release_mutex_sem(update_lock_);
    rc_ = out;
    return out;
}

}  // namespace zrsrdisc
