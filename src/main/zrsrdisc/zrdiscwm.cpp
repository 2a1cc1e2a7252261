// The discovery console: rows, updates from other threads, the window thread and its actions,
// the heartbeat, polls and their clock routines, and the heartbeat setting.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "hrx/clock.h"
#include "hrx/file.h"
#include "lan/mailslot.h"
#include "zrsrdisc/console.h"
#include "zrmsdisc/diag.h"

namespace zrsrdisc {
namespace {

constexpr const char* kSource = "ZRDISCWM";
constexpr std::uint32_t kWindowStack = 1048576;
constexpr std::uint32_t kHeartStack = 8196;
constexpr std::uint32_t kClockStack = 8192;
constexpr std::uint16_t kIntervalBox = 1010;

// The static window list: which console owns which panel window.
struct WindowEntry {
    pnx::HWND hwnd;
    Discovery_Console* console;
    std::uint8_t kind;  // 1 main panel, 2 heartbeat setting panel
};
// The window procedure is a static function that gets just a window handle, so this table is its
// way back to the owning object. Window threads and the threads that destroy consoles both use it,
// hence the mutex.
std::mutex g_windows_m;
std::vector<WindowEntry> g_windows;

// Kind 0 stands for both kinds and drops everything the console owns; another kind drops that one
// entry and leaves the rest.
void remove_windows(Discovery_Console* c, int kind) {
    std::lock_guard<std::mutex> g(g_windows_m);
    g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(),
                                   [&](const WindowEntry& e) {
                                       return e.console == c && (kind == 0 || e.kind == kind);
                                   }),
                    g_windows.end());
}

void add_window(pnx::HWND h, Discovery_Console* c, std::uint8_t kind) {
    // A console has at most one entry per kind, so opening the setting panel again replaces the
    // handle of the previous one. This runs before the lock below is taken, because
    // remove_windows() locks the same mutex and it is not recursive.
    remove_windows(c, kind);
    std::lock_guard<std::mutex> g(g_windows_m);
    g_windows.push_back({h, c, kind});
}

bool find_window(pnx::HWND h, WindowEntry& out) {
    std::lock_guard<std::mutex> g(g_windows_m);
    for (const auto& e : g_windows)
        if (e.hwnd == h) {
            // The entry is copied out because a pointer into the vector could go stale as soon as
            // the mutex is released.
            out = e;
            return true;
        }
    return false;
}

std::mutex g_heart_m;
std::string g_heart_path = kHeartFile;

pnx::CLIENT_FILES system_files() {
    pnx::CLIENT_FILES f;
    f.base = "ZRPNXSYS";
    f.number = 200;
    return f;
}
pnx::CLIENT_FILES console_files() {
    pnx::CLIENT_FILES f;
    f.base = "ZRPMPNX";
    f.number = 1000;
    return f;
}

// A row's texts handed to the window thread: kept alive until both sides are done with it.
}  // namespace

// Passes one row from update() to the window thread without either side holding the row lock. It
// starts with two references, one for update() and one for the window procedure, and each side
// calls release() once. `first` has to stay the first member: the message carries its address, and
// the window procedure casts that address back to the Copy. The record points into the object's
// own arrays, so a Copy must not be copied or moved.
struct Discovery_Console::Copy {
    pnx::CONTAINER_RECORD* first = nullptr;  // the variable the message points at
    std::atomic<int> refs{2};
    pnx::CONTAINER_RECORD rec;
    pnx::CONTAINER_COLUMN cols[5];
    char text[5][256] = {};

    explicit Copy(const Row& r) {
        rec.id = r.id;
        rec.attribute = r.attribute;
        rec.columns = 5;
        rec.column = cols;
        for (int i = 0; i < 5; ++i) {
            // Column 1 holds the status icon and has no text; the other four columns are text.
            if (i == 1) {
                cols[i].icon = r.icon;
                continue;
            }
            pnx::copy_text(text[i], sizeof text[i], r.col[i]);
            cols[i].text = text[i];
        }
        first = &rec;
    }
    static void release(Copy* c) {
        // fetch_sub gives the count before the subtraction, so the side that sees 1 is the last
        // one and deletes the object, whichever side that is.
        if (c && c->refs.fetch_sub(1) == 1) delete c;
    }
};

// ---- heart.dat ------------------------------------------------------------------------------

std::string heart_file() {
    std::lock_guard<std::mutex> g(g_heart_m);
    return g_heart_path;
}
void set_heart_file(std::string path) {
    std::lock_guard<std::mutex> g(g_heart_m);
    // An empty path goes back to the default file instead of leaving no file at all.
    g_heart_path = path.empty() ? std::string(kHeartFile) : std::move(path);
}

// Reads "interval state", two numbers parted by white space. A file that cannot be read, or that
// does not start with a number, gives the default interval and `default_state`. A number outside
// the limits is pulled to the nearer limit, not refused. When the second number is missing, the
// interval is still used with `default_state`.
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
        // Just the low byte counts, so 257 in the file is read as state 1.
        if (in >> state) s.state = static_cast<std::uint8_t>(state & 0xFF);
    }
    return s;
}

hrx::APIRET write_heart_file(const std::string& path, const HeartSetting& s) {
    // Writes the same two numbers that read_heart_file() takes back. to_string() turns the
    // one-byte state into digits; streamed as it is, it would come out as a character.
    return hrx::replace_file(path, std::to_string(s.interval) + " " + std::to_string(s.state));
}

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

// A status outside the known ones gets the disconnected icon, while status_text() labels it as
// invalid.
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

// A date and time as the status columns show it.
std::string time_text(const hrx::DateTime& t) {
    // The fixed widths with leading zeros matter twice: sorting a time column as text then gives
    // the order in time, and _Clock_Routine() reads the fields back with matching widths.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.year, t.month, t.day, t.hours,
                  t.minutes, t.seconds);
    return buf;
}

std::string report_time() { return time_text(hrx::local_time()); }

// Column 1 has an icon and no text, so all its rows count as equal. The others compare by the
// collation of the current locale, not by byte value.
int compare_column(const std::string& a, const std::string& b, int column) {
    if (column == 1) return 0;
    return std::strcoll(a.c_str(), b.c_str());
}

// ---- the object -----------------------------------------------------------------------------

Discovery_Console::Discovery_Console() : Mailslot_Discovery(kServerSlot) {
    // Without a working mailslot there is nothing to build on, so the semaphores are not created.
    // The destructor tests both handles before it closes them.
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

// Everything that can still touch the rows is stopped before the locks are closed: first the
// window thread through DismissPanel(), then the heartbeat, which could start new clock routines,
// and last the clock routines themselves.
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
        // The list is copied because a routine that ends takes this mutex to strike itself off.
        // Holding it while the routines are stopped would block them in that step.
        std::lock_guard<std::mutex> g(clocks_m_);
        clocks = clocks_;
    }
    for (hrx::TID t : clocks) hrx::kill_thread(t, -1);
    remove_windows(this, 0);
    if (rows_lock_ && hrx::close_mutex_sem(rows_lock_) != hrx::NO_ERROR)
        LogError(999, kSource, __LINE__, "Discovery_Console::~Discovery_Console : close_mutex_sem");
    if (update_lock_ && hrx::close_mutex_sem(update_lock_) != hrx::NO_ERROR)
        LogError(999, kSource, __LINE__, "Discovery_Console::~Discovery_Console : close_mutex_sem");
}

// A thread id stays stored after its thread has ended, so a nonzero id alone does not prove that
// the window is there.
bool Discovery_Console::window_running() const {
    hrx::TID t = window_tid_.load();
    return t != 0 && !hrx::thread_ended(t);
}

bool Discovery_Console::heartbeat_running() const {
    hrx::TID t = heartbeat_tid_.load();
    return t != 0 && !hrx::thread_ended(t);
}

// Callers may touch rows_ and must call unlock_rows() only after true. A lock whose previous owner
// died counts as taken. A thread that is being stopped gets false without a log entry, since that
// is the normal way out for it; other failures, a timeout among them, are logged.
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

// Gives a copy, so the caller can read it without the lock. An empty result can also mean that the
// lock was not obtained.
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

// The caller must hold the row lock, and the pointer is good just until rows_ is changed or the
// lock is released, because rows live directly in the vector.
Discovery_Console::Row* Discovery_Console::find_row(std::uint16_t id) {
    for (auto& r : rows_)
        if (r.id == id) return &r;
    return nullptr;
}

// Ids start above 2000 and are never 0, which selected_ids() relies on, as 0 ends its list. A
// counter that has wrapped to 0 is raised to 2000 and then stepped once more, so the next id is
// 2001.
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
    // The change is shown by the window thread, so without one there would be nobody to take the
    // message. The row list is left untouched in that case.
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

// Changes one row under the row lock, then has the window thread show a private copy of it.
// update_lock_ is held throughout, so one update is under way at a time and the shared event
// members belong to it alone. It is taken before the row lock; taking them the other way round
// elsewhere could deadlock. The row lock is given up before the message is sent, because the
// window thread needs it for its own actions and the send waits for that thread.
std::uint16_t Discovery_Console::update(const char* machine, std::uint8_t status, bool error) {
    const char* fn = error ? "Discovery_Console::UpdateError" : "Discovery_Console::UpdateStatus";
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
        // An error report never creates a row: a machine that is not listed gets 999, whereas a
        // status report adds it.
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
            // 255 characters plus the closing zero fill the 256 bytes that Copy has for a column.
            r.col[0] = std::string(machine).substr(0, 255);
            rows_.insert(rows_.begin(), r);
            // The insertion may have moved the vector's storage, so the pointer is taken afresh
            // from the front, where the new row now stands.
            row = &rows_.front();
        }
        row->col[2] = status_text(status);
        row->icon = icon;
        row->col[3] = now;
    }
    // Made while the lock is still held; once it is released, another thread may move or erase the
    // row and `row` would dangle.
    Copy* copy = new Copy(*row);
    unlock_rows();

    // A reference to the member, because the window procedure finds the event there and posts it
    // after it has shown the copy.
    hrx::HEV& ev = error ? error_event_ : status_event_;
    rc = hrx::create_event_sem(nullptr, &ev, false);
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : create_event_sem").c_str());
    pnx::HWND hwnd = 0;
    // Drawing is held back during the change, and is switched on again below only if switching it
    // off worked here.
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
        // A failed wait is logged only. The value returned is still that of the send.
        if (rc != hrx::NO_ERROR)
            LogError(rc, kSource, __LINE__, (std::string(fn) + " : wait_event_sem").c_str());
    }
    if (ev) {
        // Reset to 0 after closing, so that the window procedure does not post a handle that is
        // gone.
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

// ---- showing and dismissing -------------------------------------------------------------------

std::uint16_t Discovery_Console::DisplayPanel() {
    rc_ = 0;
    // The event has to exist before the thread does, since _MsgLoop() posts it once the panel is
    // up. If it cannot be created, the start goes on without waiting.
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &window_started_, false);
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__, "Discovery_Console::DisplayPanel : create_event_sem");
    hrx::TID tid = 0;
    rc = hrx::create_thread(
        &tid, [this] { _MsgLoop(this); }, kWindowStack);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__, "Discovery_Console::DisplayPanel : create_thread");
        if (window_started_) hrx::close_event_sem(window_started_);
        window_started_ = 0;
        return static_cast<std::uint16_t>(rc);
    }
    window_tid_ = tid;
    hrx::set_priority(hrx::Priority::ForegroundServer, 0, tid);
    if (window_started_) {
        rc = hrx::wait_event_sem(window_started_, kStartWaitMs);
        hrx::close_event_sem(window_started_);
        window_started_ = 0;
        // Only a timeout ends the call here. Another wait error is logged, and the check of the
        // thread below decides whether the panel is there.
        if (rc == hrx::ERROR_TIMEOUT) {
            LogError(rc, kSource, __LINE__, "Discovery_Console::DisplayPanel : wait_event_sem");
            return static_cast<std::uint16_t>(rc);
        }
        if (rc != hrx::NO_ERROR)
            LogError(rc, kSource, __LINE__, "Discovery_Console::DisplayPanel : wait_event_sem");
    }
    if (!window_running()) {
        // The window thread gave up before it showed the panel.
        LogError(999, kSource, __LINE__, "Discovery_Console::DisplayPanel : window thread ended");
        return 999;
    }
    // The default state is 1 here but 0 in the constructor: with no heartbeat file, showing the
    // panel turns the heartbeat on, while an object that is never shown keeps it off.
    HeartSetting s = read_heart_file(heart_file(), 1);
    interval_ = s.interval;
    state_ = s.state;
    if (s.state == 1) {
        std::uint16_t hrc = start_heartbeat();
        if (hrc) return hrc;
    }
    return static_cast<std::uint16_t>(rc_.load());
}

std::uint16_t Discovery_Console::DismissPanel() {
    rc_ = 0;
    if (!window_running()) {
        LogError(999, kSource, __LINE__, "Discovery_Console::DismissPanel Thread ID not running ");
        return 999;
    }
    pnx::MRESULT r = pnx::PnxSendMessage(client_, kMainPanel, 0, pnx::PNX_DESTROY, 0, 1, 0);
    // A task that has already ended counts as success, because the window is then gone or going,
    // which is what the caller asked for. In both cases the thread is waited for, so the object's
    // window members are no longer in use when this returns 0.
    if (pnx::mp_lo(r) != pnx::PNX_OK && pnx::mp_lo(r) != pnx::PNXERR_TASK_ENDED) {
        LogError(pnx::mp_lo(r), kSource, __LINE__,
                 "Discovery_Console::DismissPanel : PnxSendMessage");
        return pnx::mp_lo(r);
    }
    hrx::TID tid = window_tid_.load();
    hrx::wait_thread(&tid, true);
    return 0;
}

// ---- the window thread ----------------------------------------------------------------------

void Discovery_Console::_MsgLoop(Discovery_Console* self) {
    // This is the body of the window thread, from setting up the panel task to its message loop
    // and its end. The handles are cleared first, so that a second DisplayPanel() does not work
    // with those of an earlier run.
    self->hab_ = self->hmq_ = self->client_ = 0;
    pnx::CLIENT_FILES sys = system_files();
    pnx::CLIENT_FILES files = console_files();
    pnx::DISPLAY_DATA display{"QUILLON", 0};
    pnx::APIRET16 rc;
    if ((rc = pnx::PnxInitializeTask(&self->hab_, &self->hmq_, &sys)) != pnx::PNX_OK) {
        LogError(rc, kSource, __LINE__, "Discovery_Console::_MsgLoop : PnxInitializeTask");
        return;
    }
    // Used for the steps after the task was initialized, each of which has to end it again. It
    // reads `rc` by reference and so logs the code of the call that has just failed.
    auto fail = [&](const char* call) {
        LogError(rc, kSource, __LINE__,
                 (std::string("Discovery_Console::_MsgLoop : ") + call).c_str());
        pnx::PnxTerminateTask(self->hab_, self->hmq_);
    };
    if ((rc = pnx::PnxInstallClient(&self->client_, &display, &files)) != pnx::PNX_OK)
        return fail("PnxInstallClient");
    pnx::PANEL_BLOCK block;
    block.words[0] = kMainPanel;
    if ((rc = pnx::PnxGetPanel(self->client_, kMainPanel, &block, 1, pnx::PNX_DESKTOP)) !=
        pnx::PNX_OK)
        return fail("PnxGetPanel");
    pnx::HWND hwnd = 0;
    if ((rc = pnx::PnxQueryHWND(self->client_, kMainPanel, 0, &hwnd)) != pnx::PNX_OK)
        return fail("PnxQueryHWND");
    // The table entry must be there before the procedure is replaced. MsgHandler() answers 0 for a
    // handle it cannot find, and messages arriving in between would be lost instead of reaching
    // the default procedure.
    add_window(hwnd, self, 1);
    if ((rc = pnx::PnxSubclassObject(self->client_, kMainPanel, 0, &Discovery_Console::MsgHandler,
                                     &self->main_default_)) != pnx::PNX_OK)
        return fail("PnxSubclassObject");
    pnx::PnxSendMessage(self->client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, 0, 0, 1);
    pnx::PnxSendMessage(self->client_, kMainPanel, kContainer, pnx::PNX_SETOBJECTATTR, 0, 72, 1);
    if ((rc = pnx::PnxProcessPanel(self->client_, kMainPanel)) != pnx::PNX_OK)
        return fail("PnxProcessPanel");
    // DisplayPanel() is released only now, when the list is set up and the panel is processed, so
    // updates can be sent as soon as it returns.
    if (self->window_started_) hrx::post_event_sem(self->window_started_);
    if ((rc = pnx::PnxProcessMessages(self->hab_)) != pnx::PNX_OK)
        LogError(rc, kSource, __LINE__, "Discovery_Console::_MsgLoop : PnxProcessMessages");
    remove_windows(self, 0);
    if ((rc = pnx::PnxTerminateTask(self->hab_, self->hmq_)) != pnx::PNX_OK)
        LogError(rc, kSource, __LINE__, "Discovery_Console::_MsgLoop : PnxTerminateTask");
}

// Static entry point for both panels: it looks up the console that owns the window and passes the
// message to that object's procedure for the kind of panel.
pnx::MRESULT Discovery_Console::MsgHandler(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                           pnx::MPARAM mp2) {
    WindowEntry e{};
    if (!find_window(hwnd, e)) {
        LogError(999, kSource, __LINE__, "MsgHandler", "Window handle NOT FOUND");
        return 0;
    }
    if (e.kind == 1) return e.console->_MsgHandlerM(hwnd, msg, mp1, mp2);
    if (e.kind == 2) return e.console->_MsgHandlerD(hwnd, msg, mp1, mp2);
    LogError(999, kSource, __LINE__, "MsgHandler", "Unrecognizable panel type");
    return 0;
}

// The buffer has one slot more than there are rows and starts as zeros, so a 0 follows the last id
// even when every row is selected: 3 selected rows fill 3 of 4 slots. The caller holds the row
// lock, which keeps the row count from changing while the buffer is sized.
std::vector<std::uint16_t> Discovery_Console::selected_ids() {
    std::vector<std::uint16_t> ids(rows_.size() + 1, 0);
    pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_QUERYUSERDATA, ids.size(),
                        pnx::mp_ptr(ids.data()), 1);
    std::vector<std::uint16_t> out;
    for (std::uint16_t id : ids) {
        if (id == 0) break;
        out.push_back(id);
    }
    return out;
}

// Sends the whole list as one chain of records. Both vectors get their full size beforehand
// because the records point at each other and at the column arrays, and growth would break those
// pointers. The texts are those of rows_ itself, not copies, so the caller must hold the row lock
// until the send is over. With no rows nothing is sent, and emptying the list on screen is a
// separate message.
void Discovery_Console::show_all_rows() {
    if (rows_.empty()) return;
    std::vector<pnx::CONTAINER_RECORD> recs(rows_.size());
    std::vector<std::array<pnx::CONTAINER_COLUMN, 5>> cols(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& r = rows_[i];
        for (int c = 0; c < 5; ++c) {
            if (c == 1)
                cols[i][c].icon = r.icon;
            else
                cols[i][c].text = r.col[c].data();
        }
        recs[i].id = r.id;
        recs[i].attribute = r.attribute;
        recs[i].columns = 5;
        recs[i].column = cols[i].data();
        recs[i].next = i + 1 < rows_.size() ? &recs[i + 1] : nullptr;
    }
    // The message takes the address of a pointer to the first record, not the record itself, hence
    // this variable.
    pnx::CONTAINER_RECORD* first = recs.data();
    pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, 0,
                        pnx::mp_ptr(&first), 1);
}

// Runs on the window thread. Updates from update() are answered here and go no further; selections
// and menu choices are handled and then also handed to the procedure that was there before. When
// the row lock cannot be had, the action is dropped and 0 is returned.
pnx::MRESULT Discovery_Console::_MsgHandlerM(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                             pnx::MPARAM mp2) {
    auto def = [&] {
        return main_default_ ? main_default_(hwnd, msg, mp1, mp2)
                             : pnx::PnxDefaultProc(hwnd, msg, mp1, mp2);
    };
    const char* fn = "Discovery_Console::_MsgHandlerM";
    if (msg == USER_UPDATELIST_STATUS || msg == USER_UPDATELIST_ERROR) {
        auto* copy = reinterpret_cast<Copy*>(mp2);  // mp2 is the address of the copy's first member
        // Works from the copy alone and takes no row lock.
        pnx::MRESULT r =
            pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, mp1, mp2, 1);
        // The window's share is dropped before the result is looked at, so it is given up on
        // success and on failure alike. `copy` must not be used after this.
        Copy::release(copy);
        if (pnx::mp_lo(r) != pnx::PNX_OK) {
            LogError(pnx::mp_lo(r), kSource, __LINE__,
                     "Discovery_Console::_MsgHandlerM : PNX_UPDATELIST");
            return 0;
        }
        hrx::HEV ev = msg == USER_UPDATELIST_STATUS ? status_event_ : error_event_;
        if (ev) hrx::post_event_sem(ev);
        return 0;
    }
    // Keeps the selection in the row as well as on the screen. Otherwise show_all_rows(), after a
    // sort for instance, would send stale attributes and undo what the user selected.
    if (msg == pnx::PNX_SELECT && pnx::mp_lo(mp1) == kContainer) {
        if (!lock_rows(fn)) return 0;
        if (Row* r = find_row(pnx::mp_hi(mp1)))
            r->attribute = (mp2 & 0xFFFF) == 1 ? pnx::PNX_PROP_SELECTED : 0;
        else
            LogError(999, kSource, __LINE__,
                     "Discovery_Console::_MsgHandlerM : select_rec_ID not in Container List");
        unlock_rows();
        return def();
    }
    if (msg != pnx::PNX_ACTIONSELECTION || pnx::mp_lo(mp1) != pnx::PNX_MENU_CONTROL) return def();
    const std::uint16_t code = pnx::mp_hi(mp1);
    pnx::HWND cont = 0;
    switch (code) {
        case kChoiceSortName:
        case kChoiceSortStatus:
        case kChoiceSortReport:
        case kChoiceSortError: {
            const int column = code == kChoiceSortName     ? 0
                               : code == kChoiceSortStatus ? 2
                               : code == kChoiceSortReport ? 3
                                                           : 4;
            if (!lock_rows(fn)) return 0;
            // Equal rows keep their order, so sorting by name and then by status leaves the names
            // in order within each status. A machine without an error has an empty error time and
            // comes before those with one.
            std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
                return compare_column(a.col[column], b.col[column], column) < 0;
            });
            bool frozen =
                pnx::PnxQueryHWND(client_, kMainPanel, kContainer, &cont) == pnx::PNX_OK &&
                pnx::PnxEnableWindowUpdate(cont, false) == pnx::PNX_OK;
            // The list is emptied and filled again in the new order, with drawing held back so
            // that the empty list does not flash up.
            pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, 0, 0, 1);
            show_all_rows();
            if (frozen) pnx::PnxEnableWindowUpdate(cont, true);
            unlock_rows();
            return def();
        }
        case kChoiceSelectAll:
        case kChoiceDeselectAll: {
            if (!lock_rows(fn)) return 0;
            for (auto& r : rows_)
                r.attribute = code == kChoiceSelectAll ? pnx::PNX_PROP_SELECTED : 0;
            bool frozen =
                pnx::PnxQueryHWND(client_, kMainPanel, kContainer, &cont) == pnx::PNX_OK &&
                pnx::PnxEnableWindowUpdate(cont, false) == pnx::PNX_OK;
            show_all_rows();
            if (frozen) pnx::PnxEnableWindowUpdate(cont, true);
            unlock_rows();
            return def();
        }
        case kChoiceRefresh: {
            if (!lock_rows(fn)) return 0;
            rows_.clear();
            pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, 0, 0, 1);
            // Released before the broadcast, because the rows come back through update() as
            // machines report, and that needs the lock.
            unlock_rows();
            if (Broadcast_Domain(kAgentSlot, CONNECT, REQUEST) != 0)
                LogError(999, kSource, __LINE__,
                         "Discovery_Console::_MsgHandlerM : Broadcast_Domain");
            return def();
        }
        case kChoicePoll: {
            if (!lock_rows(fn)) return 0;
            std::vector<std::uint16_t> ids = selected_ids();
            // Poll() takes the lock itself and looks each id up again. A row that vanishes in
            // between is logged there and skipped.
            unlock_rows();
            Poll(ids);
            return def();
        }
        case kChoiceForce:
        case kChoiceDelete: {
            if (!lock_rows(fn)) return 0;
            std::vector<std::uint16_t> ids = selected_ids();
            std::vector<std::string> notices;
            // Goes by id and looks each row up afresh, because erasing a row shifts those behind
            // it and makes earlier pointers useless. A machine that could not be notified is left
            // as it is: it is neither deleted nor given a self-notice.
            for (std::uint16_t id : ids) {
                Row* r = find_row(id);
                if (!r) {
                    LogError(
                        999, kSource, __LINE__,
                        "Discovery_Console::_MsgHandlerM : puserdata[i] not in Container List");
                    continue;
                }
                if (Notify_A_Machine(kAgentSlot, r->col[0].c_str(), DISCONNECT, REPLY,
                                     lan::kSecondClass, nullptr) != 0) {
                    LogError(999, kSource, __LINE__,
                             "Discovery_Console::_MsgHandlerM : Notify_A_Machine");
                    continue;
                }
                if (code == kChoiceForce) {
                    notices.push_back(r->col[0]);
                    continue;
                }
                // A record with an id and no columns takes that row off the screen.
                pnx::CONTAINER_RECORD gone;
                gone.id = r->id;
                pnx::CONTAINER_RECORD* first = &gone;
                // Turns the pointer into an index. `r` is not valid after this, which is why the
                // id was copied into `gone` first.
                rows_.erase(rows_.begin() + (r - rows_.data()));
                pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, 0,
                                    pnx::mp_ptr(&first), 1);
            }
            unlock_rows();
            // The self-notices go out without the row lock: the listener that reads them needs it.
            for (const auto& name : notices)
                if (Notify_A_Machine(kServerSlot, computer_name(), DISCONNECT, REPLY,
                                     lan::kFirstClass, name.c_str()) != 0)
                    LogError(999, kSource, __LINE__,
                             "Discovery_Console::_MsgHandlerM : Notify_A_Machine");
            return def();
        }
        case kChoiceHeartbeat:
            open_setting_panel();
            return def();
        default:
            return def();
    }
}

// ---- polls, the clock routine and the heartbeat ----------------------------------------------

void Discovery_Console::Poll(const std::vector<std::uint16_t>& ids, const char* who) {
    if (ids.empty()) return;
    if (!lock_rows("Discovery_Console::Poll")) return;
    std::vector<std::string> names;
    for (std::uint16_t id : ids) {
        if (Row* r = find_row(id))
            names.push_back(r->col[0]);
        else
            LogError(999, kSource, __LINE__,
                     "Discovery_Console::_MsgHandlerM : puserdata[i] not in Container List");
    }
    // The clock starts before the first request goes out. A quick answer would otherwise carry a
    // time before the start and be counted as silence. The row lock is held over the start and the
    // requests, which also keeps two polls from using clock_event_ at once.
    start_clock(ids);
    for (const auto& n : names)
        if (Notify_A_Machine(kAgentSlot, n.c_str(), CONNECT, REQUEST, lan::kSecondClass, nullptr) !=
            0)
            LogError(999, kSource, __LINE__, (std::string(who) + " : Notify_A_Machine").c_str());
    unlock_rows();
}

std::uint16_t Discovery_Console::start_clock(std::vector<std::uint16_t> ids) {
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &clock_event_, false);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__, "Discovery_Console : create_event_sem");
        clock_event_ = 0;
    }
    hrx::TID tid = 0;
    // Taken before the thread is created, so that a routine that ends at once cannot strike itself
    // off before its id is on the list. Its id would then be added afterwards and stay there.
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
            // Locked again because the guard above will unlock it on leaving. In between it was
            // free, so a routine giving up early could remove itself.
            clocks_m_.lock();
            if (rc != hrx::NO_ERROR)
                LogError(rc, kSource, __LINE__, "Discovery_Console : wait_event_sem");
        }
    }
    if (clock_event_) hrx::close_event_sem(clock_event_);
    clock_event_ = 0;
    return static_cast<std::uint16_t>(rc);
}

// Waits `ms` and then checks which of the polled machines have reported since the start. For each
// that has not, a disconnect notice in its name is sent to this server's own slot. Every way out
// goes through done(), so that clocks_ lists running routines only.
void Discovery_Console::_Clock_Routine(std::int64_t ms, std::vector<std::uint16_t> ids) {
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
    // A wait that is cut short says nothing about the machines, so none is called silent.
    if (hrx::sleep_ms(ms) != hrx::NO_ERROR) return done();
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
        if (!r) {
            LogError(999, kSource, __LINE__,
                     "Discovery_Console::_Clock_Routine : puserdata[i] not in Container List");
            continue;
        }
        unsigned short t[6] = {};
        bool answered = false;
        // Column 3 is the time of the last status report. Unless all six numbers can be read from
        // it, the machine counts as silent.
        if (std::sscanf(r->col[3].c_str(), "%4hu-%2hu-%2hu %2hu:%2hu:%2hu", &t[0], &t[1], &t[2],
                        &t[3], &t[4], &t[5]) == 6) {
            answered = true;  // equal down to the second counts as answered
            // Compares from year down to second, and the first difference decides. For a start at
            // 10:00:05, a report at 10:01:00 is later by its minute, although its second is
            // smaller, and counts as an answer; one at 09:59:59 is earlier by its hour and counts
            // as silence.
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

// Does nothing when a heartbeat is already running, so there are never two from repeated calls. If
// the start signal does not come in time the error is returned, but the thread stays recorded and
// stop_heartbeat() can still end it.
std::uint16_t Discovery_Console::start_heartbeat() {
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
        if (rc != hrx::NO_ERROR) {
            LogError(rc, kSource, __LINE__, "Discovery_Console : wait_event_sem");
            return static_cast<std::uint16_t>(rc);
        }
    }
    return 0;
}

void Discovery_Console::stop_heartbeat() {
    // The exchange hands the id to one caller only, so two stops at the same time do not both end
    // the thread. A thread that ends between the check and the kill gives ERROR_INVALID_THREADID,
    // which is no error here.
    hrx::TID t = heartbeat_tid_.exchange(0);
    if (t && !hrx::thread_ended(t)) {
        hrx::APIRET rc = hrx::kill_thread(t, -1);
        if (rc != hrx::NO_ERROR && rc != hrx::ERROR_INVALID_THREADID)
            LogError(rc, kSource, __LINE__, "Discovery_Console : kill_thread");
    }
}

// Sleeps first and polls afterwards, so the first poll comes one full interval after the start. A
// stop is noticed during the sleep or right after a poll.
void Discovery_Console::_Heartbeat() {
    if (heart_event_) {
        if (hrx::APIRET rc = hrx::post_event_sem(heart_event_); rc != hrx::NO_ERROR) {
            LogError(rc, kSource, __LINE__, "Discovery_Console::_Heartbeat : post_event_sem");
            return;
        }
    }
    for (;;) {
        // The interval is read anew for each round, so a changed setting counts from the next
        // sleep on. It is widened before the multiplication: 20 minutes are 1200000 ms, but 35792
        // minutes would be 2147520000 ms, more than 32 signed bits hold.
        std::int64_t ms = static_cast<std::int64_t>(interval_.load()) * 60000;
        hrx::APIRET rc = hrx::sleep_ms(ms);
        if (rc == hrx::ERROR_THREAD_STOPPED) return;
        if (rc != hrx::NO_ERROR) {
            LogError(rc, kSource, __LINE__, "Discovery_Console::_Heartbeat : sleep_ms");
            continue;
        }
        Poll(all_ids(), "Discovery_Console::_Heartbeat");
        if (hrx::stop_requested()) return;
    }
}

// ---- the heartbeat setting panel --------------------------------------------------------------

void Discovery_Console::open_setting_panel() {
    const char* fn = "Discovery_Console::_MsgHandlerM";
    pnx::PANEL_BLOCK block;
    block.words[0] = kHeartPanel;
    block.words[2] = 2;
    pnx::APIRET16 rc = pnx::PnxGetPanel(client_, kHeartPanel, &block, 1, kMainPanel);
    if (rc != pnx::PNX_OK) {
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : PnxGetPanel").c_str());
        return;
    }
    pnx::HWND h = 0;
    if ((rc = pnx::PnxQueryHWND(client_, kHeartPanel, 0, &h)) != pnx::PNX_OK) {
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : PnxQueryHWND").c_str());
        return;
    }
    // Has to come before the procedure is replaced, as for the main panel, so that MsgHandler()
    // can find the owner of the first message.
    add_window(h, this, 2);
    if ((rc = pnx::PnxSubclassObject(client_, kHeartPanel, 0, &Discovery_Console::MsgHandler,
                                     &heart_default_)) != pnx::PNX_OK) {
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : PnxSubclassObject").c_str());
        return;
    }
    // Read from the file each time, so the panel opens with the stored setting and not with an
    // edit that was refused. The running heartbeat is neither started nor stopped here.
    HeartSetting s = read_heart_file(heart_file(), 0);
    interval_ = s.interval;
    state_ = s.state;
    std::string text = std::to_string(s.interval);
    pnx::USER_DATA ud;
    // The panel gets the address of this local string, which lives until the function returns and
    // so outlasts the send.
    ud.data = reinterpret_cast<std::uintptr_t>(text.c_str());
    pnx::PnxSendMessage(client_, kHeartPanel, kHeartEntry, pnx::PNX_SETUSERDATA, 1,
                        pnx::mp_ptr(&ud), 1);
    // State 1 alone marks the "on" button; any other stored value shows as off.
    pnx::PnxSendMessage(client_, kHeartPanel, s.state == 1 ? kHeartOn : kHeartOff,
                        pnx::PNX_SETOBJECTPROPERTY, 0, pnx::mp_shorts(32, 32), 1);
    if ((rc = pnx::PnxProcessPanel(client_, kHeartPanel)) != pnx::PNX_OK)
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : PnxProcessPanel").c_str());
}

pnx::MRESULT Discovery_Console::_MsgHandlerD(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                             pnx::MPARAM mp2) {
    auto def = [&] {
        return heart_default_ ? heart_default_(hwnd, msg, mp1, mp2)
                              : pnx::PnxDefaultProc(hwnd, msg, mp1, mp2);
    };
    // Only the save button is handled here. Other messages go straight to the earlier procedure,
    // so closing the panel without saving leaves the setting as it was.
    if (msg != pnx::PNX_ACTIONSELECTION || pnx::mp_lo(mp1) != kHeartSave) return def();
    pnx::USER_DATA ud;
    pnx::MRESULT r = pnx::PnxSendMessage(client_, kHeartPanel, kHeartEntry, pnx::PNX_QUERYUSERDATA,
                                         1, pnx::mp_ptr(&ud), 1);
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        LogError(pnx::mp_lo(r), kSource, __LINE__,
                 "Discovery_Console::_MsgHandlerD : PNX_QUERYUSERDATA");
        return def();
    }
    // The entry field hands its content back as a number in the data word, although it was filled
    // with text; the low 32 bits are taken as a signed value, so negative input fails the range
    // check below.
    const auto interval = static_cast<std::int32_t>(static_cast<std::uint32_t>(ud.data));
    r = pnx::PnxSendMessage(client_, kHeartPanel, kHeartOn, pnx::PNX_QUERYOBJECTPROPERTY, 0, 32, 1);
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        LogError(pnx::mp_lo(r), kSource, __LINE__,
                 "Discovery_Console::_MsgHandlerD : PNX_QUERYOBJECTPROPERTY");
        return def();
    }
    const std::uint8_t state = pnx::mp_hi(r) != 0 ? 1 : 0;
    // Here an interval outside the limits is refused, unlike in read_heart_file(), which pulls it
    // to the limit. The check stands before the first assignment so that a refusal leaves the
    // members, the file and the thread alone.
    if (interval < kMinInterval || interval > kMaxInterval) {
        // Polls must never run back to back: the setting is refused and nothing changes.
        pnx::APIRET16 brc = 0;
        pnx::PnxMessageBox(client_, kIntervalBox, kHeartPanel, nullptr, &brc);
        return def();
    }
    // Stored before the heartbeat is started, because the new thread reads interval_ for its first
    // sleep.
    interval_ = interval;
    state_ = state;
    write_heart_file(heart_file(), {interval, state});
    if (state == 1) {
        // A heartbeat that is already running is not restarted: it finishes its present sleep with
        // the old interval and takes the new one afterwards.
        if (!heartbeat_running()) start_heartbeat();
    } else {
        stop_heartbeat();
    }
    return def();
}

}  // namespace zrsrdisc
