// The discovery console: the server's window of the machines it heard of by mailslot, with
// heartbeat polls that find agents gone silent, and the heartbeat setting "heart.dat".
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
// Reads "heart.dat" (`path`) with `default_state`; an interval out of range is brought to it.
HeartSetting read_heart_file(const std::string& path, std::uint8_t default_state);
// Writes "interval state" with no line end, replacing the file atomically.
hrx::APIRET write_heart_file(const std::string& path, const HeartSetting& s);
// Where the consoles keep the setting: "heart.dat" in the current directory unless a test moves it.
std::string heart_file();
void set_heart_file(std::string path);

// The status text and icon of a row.
const char* status_text(unsigned status);
std::uint16_t status_icon(unsigned status);
// "YYYY-MM-DD hh:mm:ss" of the host's local time now.
std::string report_time();
// Orders two rows' texts of one column; the icon column compares equal.
int compare_column(const std::string& a, const std::string& b, int column);

class Discovery_Console : public Mailslot_Discovery {
public:
    struct Row {
        std::uint16_t id = 0;
        std::uint16_t attribute = 0;
        std::string col[5];
        pnx::HICON icon = 0;
    };

    Discovery_Console();
    ~Discovery_Console();

    std::uint16_t UpdateStatus(const char* machine, std::uint8_t status);
    std::uint16_t UpdateError(const char* machine);
    std::uint16_t DisplayPanel();
    std::uint16_t DismissPanel();

    std::uint32_t console_rc() const { return rc_.load(); }
    // A copy of the rows in list order (tests, traces).
    std::vector<Row> rows();
    HeartSetting heart() const { return {interval_.load(), state_.load()}; }
    bool heartbeat_running() const;
    bool window_running() const;
    // Runs one poll over the rows with these ids (the heartbeat's and the Poll choice's).
    // `who` names the caller in the reports of failed notices.
    void Poll(const std::vector<std::uint16_t>& ids,
              const char* who = "Discovery_Console::_MsgHandlerM");
    // The ids of every row, in list order.
    std::vector<std::uint16_t> all_ids();

    // The window procedure of both panels.
    static pnx::MRESULT MsgHandler(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                   pnx::MPARAM mp2);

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
    void open_setting_panel();
    std::vector<std::uint16_t> selected_ids();
    void show_all_rows();
    Row* find_row(std::uint16_t id);
    std::uint16_t new_id();
    bool lock_rows(const char* where);
    void unlock_rows();

    std::atomic<std::uint32_t> rc_{0};
    pnx::PNXWNDPROC main_default_ = nullptr;
    pnx::PNXWNDPROC heart_default_ = nullptr;
    pnx::HAB hab_ = 0;
    pnx::HMQ hmq_ = 0;
    pnx::ULCLIENT client_ = 0;
    std::atomic<hrx::TID> window_tid_{0};
    std::atomic<hrx::TID> heartbeat_tid_{0};
    hrx::HEV status_event_ = 0;
    hrx::HEV error_event_ = 0;
    hrx::HMTX rows_lock_ = 0;
    hrx::HMTX update_lock_ = 0;
    std::uint16_t next_id_ = 2000;
    std::atomic<std::int32_t> interval_{kDefaultInterval};
    std::atomic<std::uint8_t> state_{0};
    std::vector<Row> rows_;  // head first

    std::mutex clocks_m_;
    std::vector<hrx::TID> clocks_;  // clock routines that may still run
    std::mutex window_start_m_;
    hrx::HEV window_started_ = 0;
    hrx::HEV clock_event_ = 0;
    hrx::HEV heart_event_ = 0;
};

}  // namespace zrsrdisc
