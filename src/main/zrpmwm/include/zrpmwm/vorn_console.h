// zrpmwm: the result console. One window, on a thread of its own, that keeps the newest 20
// problem reports, unresolved events and network alerts and shows the details of a selected one.
//
// Calling order: construct (check rc), DisplayPanel, any number of AddResultRec from any thread,
// then either the user closes the window (the close callback runs on a new thread) or the owner
// calls DismissPanel; then destroy.
//
// Codes: functions returning std::uint16_t give 0 on success, else the host layer's code
// (hrx/codes.h), the panel library's (pnx24/pnx.h), or 999 where noted; every failure is
// reported with LogError and to the report hook (report.h).
//
// Threads: the kept results are guarded by list_lock_, refreshes of the window by
// refresh_lock_; the window's own state belongs to the window thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hrx/sem.h"
#include "hrx/thread.h"
#include "pnx24/pnx.h"
#include "zrsrdisc/vorn_packet.h"

using VORN_PACKET = zrsrdisc::VORN_PACKET;
class Trace_Class;

// One kept result: a container record of the windowing library with its own columns and texts
// and a copy of the packet. The record is the first member, so the container's chain of
// records is the chain of results.
struct Result_Record {
    pnx::CONTAINER_RECORD rec;
    VORN_PACKET* packet = nullptr;
    Result_Record* next = nullptr;  // the next older result
};

class Vorn_Console {
public:
    // Makes the locks (rc non-zero when they cannot be made); `close_callback` runs on a new
    // thread when the user closes the window. Threads: one thread.
    Vorn_Console();
    explicit Vorn_Console(void (*close_callback)());
    // Dismisses the window if it runs and frees the kept results. Threads: the owning thread.
    ~Vorn_Console();
    Vorn_Console(const Vorn_Console&) = delete;
    Vorn_Console& operator=(const Vorn_Console&) = delete;

    // Keeps a copy of a result, alert or event packet as the newest row (the oldest beyond
    // kMaxRecords goes) and shows it. 0; 999 for a null packet, another type, or no window; the
    // code of a lock not had in time. Threads: any; locks list_lock_ and refresh_lock_.
    std::uint16_t AddResultRec(const VORN_PACKET* packet);
    // Starts the window thread and waits for the window (0 at once when it runs). 0, or the code
    // of create_thread or of the wait (ERROR_TIMEOUT: the window never showed).
    // Threads: the owning thread.
    std::uint16_t DisplayPanel();
    // Closes the window and waits for its thread. 0; 999 when no window runs; the panel
    // library's code of the close. Threads: any but the window thread.
    std::uint16_t DismissPanel();

    // Return code of the last call whose result a method looked at (non-zero after construction
    // when the list lock could not be made). Threads: any; every method writes it, the creator
    // reads it after construction.
    std::atomic<std::uint32_t> rc{0};

    // The item id after `last`: one more, and 2000 for anything below 2000 (after 65535 comes
    // 2000). Threads: any; no lock.
    static std::uint16_t NextItemId(std::uint16_t last);
    // The label with `n` written as two digits right after its first "#" (replacing the digits
    // that stood there); the rest of the label stays. A label without "#" is kept as it is.
    // Threads: any; no lock.
    static std::string NumberLabel(const std::string& label, int n);

    // For tests only.
    // The row selected last (0: none), and the number of kept results (0 when the list could
    // not be locked). Threads: any; RecordCount locks list_lock_.
    std::uint16_t SelectedRecordId() const { return select_rec_ID_.load(); }
    std::size_t RecordCount();

    static constexpr std::uint16_t kMainPanel = 1001;
    static constexpr std::uint16_t kDetailsPanel = 1002;
    static constexpr std::uint16_t kCloseBox = 1005;
    static constexpr std::uint32_t kMaxRecords = 20;
    static constexpr std::uint32_t USER_UPDATELIST = 9000;

private:
    friend struct Vorn_Console_Access;
    static pnx::MRESULT MsgHandler(pnx::HWND, std::uint32_t, pnx::MPARAM, pnx::MPARAM);
    void _MsgLoop(hrx::HEV started);
    pnx::MRESULT _MsgHandlerM(pnx::HWND, std::uint32_t, pnx::MPARAM, pnx::MPARAM);
    pnx::MRESULT _MsgHandlerD(pnx::HWND, std::uint32_t, pnx::MPARAM, pnx::MPARAM);
    void OpenDetails();
    bool ThreadRunning() const;
    std::uint16_t TakeItemId();
    void ReleaseRecords();
    void ReleaseRows();
    // Shows cause k's actions and its number in the label; false (reported) when a call failed.
    bool ShowCauseActions(int k, const char* where);

    std::unique_ptr<Trace_Class> trace_;
    pnx::PNXWNDPROC default_main_ = nullptr;
    pnx::PNXWNDPROC default_details_ = nullptr;
    void (*close_callback_)() = nullptr;
    pnx::HAB hab_ = 0;
    pnx::HMQ hmq_ = 0;
    std::atomic<pnx::ULCLIENT> ulclient_{0};
    std::atomic<hrx::TID> window_tid_{0};
    hrx::HMTX list_lock_ = 0;
    hrx::HMTX refresh_lock_ = 0;  // one refresh at a time, and none while the window starts
    std::atomic<std::uint16_t> select_rec_ID_{0};
    std::uint16_t item_id_ = 2000;   // guarded by list_lock_
    Result_Record* head_ = nullptr;  // newest first; guarded by list_lock_
    Result_Record* tail_ = nullptr;  // guarded by list_lock_
    pnx::LIST_ITEM msg_rows_[11];
    pnx::LIST_ITEM cause_rows_[21];
    VORN_PACKET* details_ = nullptr;
    bool emptying_ = false;
    bool dismissing_ = false;
};
