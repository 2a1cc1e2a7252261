// The discovery console: the server's window of the machines it heard of by mailslot, with
// heartbeat polls that find agents gone silent, and the heartbeat setting "heart.dat".
//
// Threads: the console's window runs on a window thread of its own (DisplayPanel to
// DismissPanel); the heartbeat and each poll's clock routine on threads of their own. The rows
// are guarded by the row lock; updates from other threads are handed to the window thread one at
// a time under the update lock.
//
// Codes: functions returning std::uint16_t give 0 on success, else the host layer's code of the
// call that failed (hrx/codes.h), the panel library's code (pnx24/pnx.h), or 999 where noted;
// every failure is also reported through diag().
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hrx/sem.h"
#include "hrx/thread.h"
#include "pnx24/pnx.h"
#include "zrmsdisc/mailslot_discovery.h"

namespace zrsrdisc {

inline constexpr std::uint32_t kMainPanel = 1003;
inline constexpr std::uint32_t kHeartPanel = 1004;
inline constexpr std::uint32_t kContainer = 266;
inline constexpr std::uint32_t USER_UPDATELIST_STATUS = 9000;
inline constexpr std::uint32_t USER_UPDATELIST_ERROR = 9001;
inline constexpr std::uint16_t kIconDisconnected = 1003;
inline constexpr std::uint16_t kIconConnected = 1002;
inline constexpr std::uint16_t kIconBroken = 1004;
// Action-bar choices of the main panel.
enum : std::uint16_t {
    kChoiceSortName = 252,
    kChoiceSortStatus = 253,
    kChoiceSortReport = 254,
    kChoiceSortError = 255,
    kChoiceSelectAll = 256,
    kChoiceDeselectAll = 257,
    kChoiceRefresh = 258,
    kChoicePoll = 260,
    kChoiceForce = 261,
    kChoiceDelete = 262,
    kChoiceHeartbeat = 264,
};
// Objects of the heartbeat setting panel.
enum : std::uint16_t { kHeartOn = 251, kHeartOff = 252, kHeartEntry = 253, kHeartSave = 260 };

inline constexpr const char* kHeartFile = "heart.dat";
inline constexpr std::int32_t kDefaultInterval = 20;
inline constexpr std::int32_t kMinInterval = 1;
inline constexpr std::int32_t kMaxInterval = 999;  // the entry field holds three digits
inline constexpr std::int64_t kPollWaitMs = 15000;
inline constexpr std::int64_t kLockWaitMs = 60000;

struct HeartSetting {
    std::int32_t interval = kDefaultInterval;
    std::uint8_t state = 0;
};
// Reads "heart.dat" (`path`): "interval [state]". An interval out of range is brought to it; a
// file that cannot be read or holds no interval gives the default interval and
// `default_state`. Threads: any; no lock.
HeartSetting read_heart_file(const std::string& path, std::uint8_t default_state);
// Writes "interval state" with no line end, replacing the file atomically. NO_ERROR, or the
// host's file code. Threads: any; no lock.
hrx::APIRET write_heart_file(const std::string& path, const HeartSetting& s);
// Where the consoles keep the setting: "heart.dat" in the current directory unless a test moves
// it. Threads: any; locks the path's mutex.
std::string heart_file();
// For tests only: moves the setting file (an empty path goes back to "heart.dat").
// Threads: any; locks the path's mutex.
void set_heart_file(std::string path);

// The status text and icon of a row ("Invalid Status!" and the disconnected icon for a value
// out of range). Threads: any; no lock.
const char* status_text(unsigned status);
std::uint16_t status_icon(unsigned status);
// "YYYY-MM-DD hh:mm:ss" of the host's local time now. Threads: any; no lock.
std::string report_time();
// Orders two rows' texts of one column (<0, 0, >0 as strcoll); the icon column (1) compares
// equal. Threads: any; no lock.
int compare_column(const std::string& a, const std::string& b, int column);

class Discovery_Console : public Mailslot_Discovery {
public:
    struct Row {
        std::uint16_t id = 0;
        std::uint16_t attribute = 0;
        std::string col[5];
        pnx::HICON icon = 0;
    };

    // Starts discovery on "VORNSERV" (taking the server's self-notices), makes the row and
    // update locks and reads "heart.dat" (state 0 by default). The window is not shown yet and
    // the controller gate stays held for the most-derived constructor. On a failure
    // console_rc() holds the code. Threads: one thread.
    Discovery_Console();
    // Closes the gate, dismisses the window, stops the heartbeat and the clock routines still
    // sleeping. Threads: the owning thread.
    ~Discovery_Console();

    // Lists `machine` (a new row goes first) with `status`, its icon and the report time now,
    // and waits up to kLockWaitMs for the window to show it. 0; 999 when the window does not
    // run, the rows could not be locked, or (while detail tracing) the status is out of range;
    // the code of the update lock's request; the panel library's code of a send that failed.
    // Threads: any but the window thread; locks the update lock, then the rows (released
    // before the window is waited for).
    std::uint16_t UpdateStatus(const char* machine, std::uint8_t status);
    // Sets the error report time of `machine`'s row to now and shows it. Codes and threads as
    // UpdateStatus; 999 also when `machine` has no row.
    std::uint16_t UpdateError(const char* machine);
    // Starts the window thread, waits up to kStartWaitMs for the main panel, re-reads
    // "heart.dat" (state 1 by default) and starts the heartbeat when its state is 1. 0; the code
    // of create_thread or of the wait (ERROR_TIMEOUT); 999 when the window thread ended before
    // it showed the panel; the heartbeat's start code. Threads: the owning thread.
    std::uint16_t DisplayPanel();
    // Closes the main panel and waits for the window thread to end. 0; 999 when the window does
    // not run; the panel library's code of the close. Threads: any but the window thread.
    std::uint16_t DismissPanel();

    // 0, or the code of the constructor's failure or of the last update, show or dismiss.
    // Threads: any; atomic.
    std::uint32_t console_rc() const { return rc_.load(); }
    // Whether the heartbeat thread, and the window thread, run. Threads: any; no lock.
    bool heartbeat_running() const;
    bool window_running() const;
    // Runs one poll over the rows with these ids (the heartbeat's and the Poll choice's): a
    // CONNECT/REQUEST to each, and a clock routine that, kPollWaitMs later, sends this server a
    // DISCONNECT notice for each row whose report time is older than the poll. `who` names the
    // caller in the reports of failed notices. Threads: any; locks the rows, then the clock list.
    void Poll(const std::vector<std::uint16_t>& ids,
              const char* who = "Discovery_Console::_MsgHandlerM");
    // The ids of every row, in list order (none when the rows could not be locked).
    // Threads: any; locks the rows.
    std::vector<std::uint16_t> all_ids();

    // The window procedure of both panels: hands each message to the console that owns the
    // window. Threads: the window thread; locks the window list.
    static pnx::MRESULT MsgHandler(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                   pnx::MPARAM mp2);

    // For tests only.
    // A copy of the rows in list order (none when the rows could not be locked), and the
    // heartbeat setting in use. Threads: any; rows() locks the rows.
    std::vector<Row> rows();
    HeartSetting heart() const { return {interval_.load(), state_.load()}; }

private:
    struct Copy;
    static void _MsgLoop(Discovery_Console* self);
    pnx::MRESULT _MsgHandlerM(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2);
    pnx::MRESULT _MsgHandlerD(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2);
    void _Heartbeat();
    void _Clock_Routine(std::int64_t ms, std::vector<std::uint16_t> ids);
    std::uint16_t update(const char* machine, std::uint8_t status, bool error);
    std::uint16_t start_heartbeat();
    void stop_heartbeat();
    std::uint16_t start_clock(std::vector<std::uint16_t> ids);
    // A poll over the rows with these ids, the row lock held by the caller (from building the
    // ids to the last notice, so that no row changes in between).
    void poll_locked(const std::vector<std::uint16_t>& ids, const char* who);
    void open_setting_panel();
    std::vector<std::uint16_t> selected_ids();
    void show_all_rows();
    Row* find_row(std::uint16_t id);
    std::uint16_t new_id();
    bool lock_rows(const char* where);
    void unlock_rows();

    std::atomic<std::uint32_t> rc_{0};
    // The window thread's: set as it starts, before it posts window_started_.
    pnx::PNXWNDPROC main_default_ = nullptr;
    pnx::PNXWNDPROC heart_default_ = nullptr;
    pnx::HAB hab_ = 0;
    pnx::HMQ hmq_ = 0;
    pnx::ULCLIENT client_ = 0;
    std::atomic<hrx::TID> window_tid_{0};
    std::atomic<hrx::TID> heartbeat_tid_{0};
    // The handshake of one update with the window thread: guarded by update_lock_.
    hrx::HEV status_event_ = 0;
    hrx::HEV error_event_ = 0;
    hrx::HMTX rows_lock_ = 0;
    hrx::HMTX update_lock_ = 0;
    std::uint16_t next_id_ = 2000;  // guarded by rows_lock_
    std::atomic<std::int32_t> interval_{kDefaultInterval};
    std::atomic<std::uint8_t> state_{0};
    std::vector<Row> rows_;  // head first; guarded by rows_lock_

    std::mutex clocks_m_;
    std::vector<hrx::TID> clocks_;  // clock routines that may still run; guarded by clocks_m_
    // Start handshakes: of the window thread (DisplayPanel), of a clock routine (under
    // clocks_m_) and of the heartbeat thread.
    hrx::HEV window_started_ = 0;
    hrx::HEV clock_event_ = 0;
    hrx::HEV heart_event_ = 0;
};

}  // namespace zrsrdisc
