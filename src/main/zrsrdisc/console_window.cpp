// The discovery console's window: showing and dismissing it, the window thread, the actions of
// the main panel and the heartbeat setting panel.
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "lan/mailslot.h"
#include "console_internal.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/console.h"

namespace zrsrdisc {

using detail::kSource;
using detail::remove_windows;

namespace {

constexpr std::uint32_t kWindowStack = 1048576;
constexpr std::uint16_t kIntervalBox = 1010;

// The static window list: which console owns which panel window.
struct WindowEntry {
    // Lookup key: MsgHandler is given a window handle and nothing that names the console.
    pnx::HWND hwnd;
    Discovery_Console* console;
    std::uint8_t kind;  // 1 main panel, 2 heartbeat setting panel
};
std::mutex g_windows_m;
std::vector<WindowEntry> g_windows;

}  // namespace

// Entries are matched by console and kind, not by window handle. Kind 0 matches both kinds, which
// is how the window thread drops all of its entries when it ends. The function takes g_windows_m
// itself, so a caller must not already hold it.
void detail::remove_windows(Discovery_Console* c, int kind) {
    std::lock_guard<std::mutex> g(g_windows_m);
    g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(),
                                   [&](const WindowEntry& e) {
                                       return e.console == c && (kind == 0 || e.kind == kind);
                                   }),
                    g_windows.end());
}

namespace {

// An earlier entry of the same console and kind is dropped first, so reopening the setting panel
// replaces its old handle. remove_windows locks the same non-recursive mutex, so the lock here is
// taken after that call.
void add_window(pnx::HWND h, Discovery_Console* c, std::uint8_t kind) {
    remove_windows(c, kind);
    std::lock_guard<std::mutex> g(g_windows_m);
    g_windows.push_back({h, c, kind});
}

// The entry is copied out under the lock, so the caller can run a panel handler with the mutex
// free. That matters because the main panel's handler can open the setting panel, which calls
// add_window and needs the mutex. When nothing matches, out is left untouched.
bool find_window(pnx::HWND h, WindowEntry& out) {
    std::lock_guard<std::mutex> g(g_windows_m);
    for (const auto& e : g_windows)
        if (e.hwnd == h) {
            out = e;
            return true;
        }
    return false;
}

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

}  // namespace

// ---- showing and dismissing -------------------------------------------------------------------

std::uint16_t Discovery_Console::DisplayPanel() {
    // The caller's thread starts the window thread, waits until that thread reports the panel as
    // shown, then loads the heartbeat setting. The semaphore has to exist before the thread does,
    // since the thread posts it. If creating it fails, that is logged and the start goes on; the
    // wait is made only when window_started_ is nonzero.
    rc_ = 0;
    hrx::APIRET rc = hrx::create_event_sem(nullptr, &window_started_, false);
    if (rc != hrx::NO_ERROR)
        LogError(rc, kSource, __LINE__, "Discovery_Console::DisplayPanel : create_event_sem");
    hrx::TID tid = 0;
    // The lambda holds a bare pointer to this console, so the console must outlive the thread.
    // DismissPanel waits for the thread's end for that reason.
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
        // The wait is limited to kStartWaitMs. A timeout ends the call with its error code, while
        // another wait error is just logged and the check of the window thread below decides.
        rc = hrx::wait_event_sem(window_started_, kStartWaitMs);
        hrx::close_event_sem(window_started_);
        window_started_ = 0;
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
    // The second argument is the state taken when there is no file, so without one the heartbeat
    // starts here. open_setting_panel passes the heartbeat's actual state instead.
    HeartSetting s = read_heart_file(heart_file(), 1);
    interval_ = s.interval;
    state_ = s.state;
    if (s.state == 1) {
        std::uint16_t hrc = start_heartbeat();
        if (hrc) return hrc;
    }
    // rc_ was cleared on entry, so a nonzero value here was stored while the panel was being
    // started.
    return static_cast<std::uint16_t>(rc_.load());
}

// Destroys the main panel, which ends the message loop, and then waits for the window thread. It
// belongs on a different thread, because the window thread would be waiting for its own end. A
// failed send returns its code without waiting.
std::uint16_t Discovery_Console::DismissPanel() {
    rc_ = 0;
    if (!window_running()) {
        LogError(999, kSource, __LINE__, "Discovery_Console::DismissPanel Thread ID not running ");
        return 999;
    }
    pnx::MRESULT r = pnx::PnxSendMessage(client_, kMainPanel, 0, pnx::PNX_DESTROY, 0, 1, 0);
    // PNXERR_TASK_ENDED counts as success: the window's task is already gone, which is the state
    // wanted here.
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
    // Runs as the body of the window thread. Each step needs the one before it: the task, then the
    // client, the panel, its handle, the subclassing and the first display. The handles are zeroed
    // first so that none from an earlier run is left over.
    self->hab_ = self->hmq_ = self->client_ = 0;
    pnx::CLIENT_FILES sys = system_files();
    pnx::CLIENT_FILES files = console_files();
    pnx::DISPLAY_DATA display{"QUILLON", 0};
    pnx::APIRET16 rc;
    if ((rc = pnx::PnxInitializeTask(&self->hab_, &self->hmq_, &sys)) != pnx::PNX_OK) {
        LogError(rc, kSource, __LINE__, "Discovery_Console::_MsgLoop : PnxInitializeTask");
        return;
    }
    // Used for failures after PnxInitializeTask has succeeded, when there is a task to end; a
    // failure of that call itself just returns. rc is captured by reference, so the log gets the
    // code of the call that failed. __LINE__ gives the line inside this lambda, so the call's name
    // is what tells the failures apart.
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
    // The window must be listed before it is subclassed. From then on its messages go to
    // MsgHandler, which logs an error and answers 0 for a handle it cannot find.
    add_window(hwnd, self, 1);
    if ((rc = pnx::PnxSubclassObject(self->client_, kMainPanel, 0, &Discovery_Console::MsgHandler,
                                     &self->main_default_)) != pnx::PNX_OK)
        return fail("PnxSubclassObject");
    pnx::PnxSendMessage(self->client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, 0, 0, 1);
    pnx::PnxSendMessage(self->client_, kMainPanel, kContainer, pnx::PNX_SETOBJECTATTR, 0, 72, 1);
    if ((rc = pnx::PnxProcessPanel(self->client_, kMainPanel)) != pnx::PNX_OK)
        return fail("PnxProcessPanel");
    // Posted after PnxProcessPanel has succeeded, so DisplayPanel does not go on before the panel
    // has been processed.
    if (self->window_started_) hrx::post_event_sem(self->window_started_);
    if ((rc = pnx::PnxProcessMessages(self->hab_)) != pnx::PNX_OK)
        LogError(rc, kSource, __LINE__, "Discovery_Console::_MsgLoop : PnxProcessMessages");
    // The message loop is over, so both panels' entries go before the task that owns the windows
    // is ended.
    remove_windows(self, 0);
    if ((rc = pnx::PnxTerminateTask(self->hab_, self->hmq_)) != pnx::PNX_OK)
        LogError(rc, kSource, __LINE__, "Discovery_Console::_MsgLoop : PnxTerminateTask");
}

// Shared entry point for both subclassed panels. It has no console of its own to work on, so the
// window list supplies the console and the kind picks the member handler. An unlisted window gets
// 0 and no default processing.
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

// Call with the row lock held, since the buffer is sized from rows_. It has one slot more than
// there are rows and starts zeroed, so a 0 follows the last id even when every row is selected.
// With 3 rows and ids 2 and 5 selected, the buffer reads 2, 5, 0, 0 and the result is 2, 5.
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

// Sends the rows to the container as one linked list of records. The records point at the column
// arrays and at the text inside rows_, so the caller must hold the row lock until the send
// returns. Both vectors get their full size up front, because growing them would break the
// pointers between them.
void Discovery_Console::show_all_rows() {
    if (rows_.empty()) return;
    std::vector<pnx::CONTAINER_RECORD> recs(rows_.size());
    std::vector<std::array<pnx::CONTAINER_COLUMN, 5>> cols(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& r = rows_[i];
        for (int c = 0; c < 5; ++c) {
            // Column 1 is shown as an icon, so the text in col[1] is not used here.
            if (c == 1)
                cols[i][c].icon = r.icon;
            else
                cols[i][c].text = r.col[c].data();
        }
        recs[i].id = r.id;
        recs[i].attribute = r.attribute;
        recs[i].columns = 5;
        recs[i].column = cols[i].data();
        // With three rows, record 0 links to 1, 1 links to 2, and 2 ends the list with null.
        recs[i].next = i + 1 < rows_.size() ? &recs[i + 1] : nullptr;
    }
    pnx::CONTAINER_RECORD* first = recs.data();
    pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, 0,
                        pnx::mp_ptr(&first), 1);
}

// Handles three things itself: list updates posted with a row copy, selection changes in the
// container, and menu choices. The rest goes to the default procedure. List updates, and actions
// that cannot get the row lock, return 0 without calling it.
pnx::MRESULT Discovery_Console::_MsgHandlerM(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                             pnx::MPARAM mp2) {
    auto def = [&] {
        return main_default_ ? main_default_(hwnd, msg, mp1, mp2)
                             : pnx::PnxDefaultProc(hwnd, msg, mp1, mp2);
    };
    const char* fn = "Discovery_Console::_MsgHandlerM";
    if (msg == USER_UPDATELIST_STATUS || msg == USER_UPDATELIST_ERROR) {
        auto* copy = reinterpret_cast<Copy*>(mp2);  // mp2 is the address of the copy's first member
        pnx::MRESULT r =
            pnx::PnxSendMessage(client_, kMainPanel, kContainer, pnx::PNX_UPDATELIST, mp1, mp2, 1);
        // Released once the container has been sent the record and before the result is looked at,
        // so the copy is freed on the failure path too.
        Copy::release(copy);
        if (pnx::mp_lo(r) != pnx::PNX_OK) {
            LogError(pnx::mp_lo(r), kSource, __LINE__,
                     "Discovery_Console::_MsgHandlerM : PNX_UPDATELIST");
            return 0;
        }
        // Status and error updates have separate events, and either is posted only after the
        // container has accepted the update.
        hrx::HEV ev = msg == USER_UPDATELIST_STATUS ? status_event_ : error_event_;
        if (ev) hrx::post_event_sem(ev);
        return 0;
    }
    if (msg == pnx::PNX_SELECT && pnx::mp_lo(mp1) == kContainer) {
        if (!lock_rows(fn)) return 0;
        // The selection is kept in the row as well, so that show_all_rows can send it again when
        // the list is rebuilt after a sort.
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
            // The sort is stable: rows equal in the chosen column keep their present order.
            // Sorting by name and then by status therefore leaves the names in order within each
            // status.
            std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
                return compare_column(a.col[column], b.col[column], column) < 0;
            });
            // Painting is held back while the list is emptied and refilled. It is switched on
            // again only if switching it off worked.
            bool frozen =
                pnx::PnxQueryHWND(client_, kMainPanel, kContainer, &cont) == pnx::PNX_OK &&
                pnx::PnxEnableWindowUpdate(cont, false) == pnx::PNX_OK;
            // A null list empties the container, so the rows sent next appear in their new order.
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
            // The lock is given up before the broadcast, because the listener needs it to handle
            // what comes in.
            unlock_rows();
            if (Broadcast_Domain(kAgentSlot, CONNECT, REQUEST) != 0)
                LogError(999, kSource, __LINE__,
                         "Discovery_Console::_MsgHandlerM : Broadcast_Domain");
            return def();
        }
        case kChoicePoll: {
            if (!lock_rows(fn)) return 0;
            poll_locked(selected_ids(), fn);
            unlock_rows();
            return def();
        }
        case kChoiceForce:
        case kChoiceDelete: {
            if (!lock_rows(fn)) return 0;
            // The ids are collected before the loop, so erasing rows does not disturb it. Each row
            // is looked up afresh, since an erase moves the later rows and makes older row
            // pointers useless.
            std::vector<std::uint16_t> ids = selected_ids();
            std::vector<std::string> notices;
            for (std::uint16_t id : ids) {
                Row* r = find_row(id);
                if (!r) {
                    LogError(
                        999, kSource, __LINE__,
                        "Discovery_Console::_MsgHandlerM : puserdata[i] not in Container List");
                    continue;
                }
                // If the machine cannot be notified, its row stays and the loop goes on with the
                // next id.
                if (Notify_A_Machine(kAgentSlot, r->col[0].c_str(), DISCONNECT, REPLY,
                                     lan::kSecondClass, nullptr) != 0) {
                    LogError(999, kSource, __LINE__,
                             "Discovery_Console::_MsgHandlerM : Notify_A_Machine");
                    continue;
                }
                // Force leaves the row in place and keeps a copy of the name for the notice to
                // this computer's own server slot. Delete goes on to take the row out at once.
                if (code == kChoiceForce) {
                    notices.push_back(r->col[0]);
                    continue;
                }
                pnx::CONTAINER_RECORD gone;
                // The id is saved before the erase, after which r must not be used.
                gone.id = r->id;
                pnx::CONTAINER_RECORD* first = &gone;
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
    add_window(h, this, 2);
    if ((rc = pnx::PnxSubclassObject(client_, kHeartPanel, 0, &Discovery_Console::MsgHandler,
                                     &heart_default_)) != pnx::PNX_OK) {
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : PnxSubclassObject").c_str());
        return;
    }
    // Without a file the panel shows what is in force: the heartbeat's own state.
    HeartSetting s = read_heart_file(heart_file(), heartbeat_tid_.load() != 0 ? 1 : 0);
    interval_ = s.interval;
    state_ = s.state;
    // The message carries just a pointer to these characters, so the string has to live until the
    // send returns.
    std::string text = std::to_string(s.interval);
    pnx::USER_DATA ud;
    ud.data = reinterpret_cast<std::uintptr_t>(text.c_str());
    pnx::MRESULT r = pnx::PnxSendMessage(client_, kHeartPanel, kHeartEntry, pnx::PNX_SETUSERDATA, 1,
                                         pnx::mp_ptr(&ud), 1);
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        LogError(pnx::mp_lo(r), kSource, __LINE__,
                 (std::string(fn) + " : PNX_SETUSERDATA").c_str());
        return;
    }
    // Property 32 is the one _MsgHandlerD reads back from kHeartOn when the setting is saved, so
    // the two places must agree.
    r = pnx::PnxSendMessage(client_, kHeartPanel, s.state == 1 ? kHeartOn : kHeartOff,
                            pnx::PNX_SETOBJECTPROPERTY, 0, pnx::mp_shorts(32, 32), 1);
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        LogError(pnx::mp_lo(r), kSource, __LINE__,
                 (std::string(fn) + " : PNX_SETOBJECTPROPERTY").c_str());
        return;
    }
    if ((rc = pnx::PnxProcessPanel(client_, kHeartPanel)) != pnx::PNX_OK)
        LogError(rc, kSource, __LINE__, (std::string(fn) + " : PnxProcessPanel").c_str());
}

// Acts on the save button alone. Both controls are read and the interval is checked before
// anything is changed, so a failed query or a refused interval leaves the old setting in force.
pnx::MRESULT Discovery_Console::_MsgHandlerD(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                             pnx::MPARAM mp2) {
    auto def = [&] {
        return heart_default_ ? heart_default_(hwnd, msg, mp1, mp2)
                              : pnx::PnxDefaultProc(hwnd, msg, mp1, mp2);
    };
    if (msg != pnx::PNX_ACTIONSELECTION || pnx::mp_lo(mp1) != kHeartSave) return def();
    pnx::USER_DATA ud;
    pnx::MRESULT r = pnx::PnxSendMessage(client_, kHeartPanel, kHeartEntry, pnx::PNX_QUERYUSERDATA,
                                         1, pnx::mp_ptr(&ud), 1);
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        LogError(pnx::mp_lo(r), kSource, __LINE__,
                 "Discovery_Console::_MsgHandlerD : PNX_QUERYUSERDATA");
        return def();
    }
    // The entry is filled with text but read back as a number in the low 32 bits. Taken as signed,
    // 0xFFFFFFFF becomes -1 and not a huge interval.
    const auto interval = static_cast<std::int32_t>(static_cast<std::uint32_t>(ud.data));
    r = pnx::PnxSendMessage(client_, kHeartPanel, kHeartOn, pnx::PNX_QUERYOBJECTPROPERTY, 0, 32, 1);
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        LogError(pnx::mp_lo(r), kSource, __LINE__,
                 "Discovery_Console::_MsgHandlerD : PNX_QUERYOBJECTPROPERTY");
        return def();
    }
    // The On button alone decides the state; the Off button is not asked.
    const std::uint8_t state = pnx::mp_hi(r) != 0 ? 1 : 0;
    if (interval < kMinInterval || interval > kMaxInterval) {
        // Polls must never run back to back: the setting is refused and nothing changes.
        pnx::APIRET16 brc = 0;
        pnx::PnxMessageBox(client_, kIntervalBox, kHeartPanel, nullptr, &brc);
        return def();
    }
    interval_ = interval;
    state_ = state;
    write_heart_file(heart_file(), {interval, state});
    if (state == 1) {
        // A heartbeat that is already running is left to run, so saving twice does not start a
        // second one.
        if (!heartbeat_running()) start_heartbeat();
    } else {
        stop_heartbeat();
    }
    return def();
}

}  // namespace zrsrdisc
