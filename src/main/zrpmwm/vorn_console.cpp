// The result console: the record list, the refresh of its window, the window thread and the
// window procedures of the main and the details panel.
#include "zrpmwm/vorn_console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hrx/msg.h"
#include "zrerror.h"
#include "zrtrace.h"
#include "zrpmwm/report.h"

using namespace pnx;

namespace zrpmwm {
namespace {
// Atomic because a test may change the hook while another thread reports.
std::atomic<ReportHook> g_hook{nullptr};
}
ReportHook set_report_hook(ReportHook hook) { return g_hook.exchange(hook); }
}  // namespace zrpmwm

namespace {

constexpr std::size_t kText = 256;  // every column and row text lives in a buffer this size
constexpr std::uint16_t kContainer = 250;
constexpr std::uint16_t kDetailsButton = 293;
constexpr std::uint16_t kMsgList = 251;
constexpr std::uint16_t kCauseList = 267;
constexpr std::uint16_t kActions = 283;
constexpr std::uint16_t kCauseLabel = 282;
constexpr std::int64_t kWaitMs = 60000;

void report(std::uint32_t rc, int line, const char* text, const char* extra = nullptr) {
    LogError(rc, "zrpmwm", static_cast<std::uint16_t>(line), text, extra);
    // The hook is loaded once, so the pointer tested is the pointer called even if set_report_hook
    // removes it in between.
    if (auto h = zrpmwm::g_hook.load()) h(rc, text, extra);
}

// Detail lines (switch 0x10) and entry and exit blocks (0x08).
void detail(Trace_Class* t, const std::string& text) {
    if (t && (Trace_Class::active_trace_items & Trace_Class::kDetail)) {
        t->Stream() << "yqvorn: " << text << std::endl;
        t->Log();
    }
}
void entering(Trace_Class* t, const char* name) {
    if (t && (Trace_Class::active_trace_items & Trace_Class::kMethods)) t->Entering(name, nullptr);
}
void exiting(Trace_Class* t, const char* name) {
    if (t && (Trace_Class::active_trace_items & Trace_Class::kMethods)) t->Exiting(name, nullptr);
}
// The window thread's own trace object (never the console's).
thread_local Trace_Class* t_window_trace = nullptr;

// A text of at most 255 bytes in a fresh 256-byte buffer, cut at a character boundary.
char* new_text(const std::string& s) {
    // The buffer belongs to the record or row that stores it; free_record and ReleaseRows release
    // it with delete[].
    char* t = new char[kText]();
    copy_text(t, kText, s);
    return t;
}

// These types are read through the packet's result part. Type '5' is also accepted by the console
// but carries an event instead, so callers test for it separately.
bool is_result(char type) { return type == '2' || type == '3' || type == '4' || type == 'A'; }

const char* type_name(char type) {
    switch (type) {
        case '2':
        case '3':
            return "PROBLEM REPORT";
        case '4':
            return "LATE PROBLEM REPORT";
        case '5':
            return "UNRESOLVED EVENT";
        // In practice this is type 'A', because AddResultRec refuses unknown types before it asks
        // for a name.
        default:
            return "GENERIC ALERT";
    }
}

// A field of the packet as a string, never reading past its array.
template <std::size_t N>
std::string field(const char (&f)[N]) {
    // A field filled to its last byte has no terminator, so the length is bounded by the array
    // size.
    return std::string(f, strnlen(f, N));
}

void free_record(Result_Record* r) {
    if (!r) return;
    // Columns that hold no text have a null pointer here, thanks to the zeroed column array, and
    // delete[] ignores null.
    for (std::uint16_t i = 0; i < r->rec.columns && r->rec.column; ++i)
        delete[] r->rec.column[i].text;
    delete[] r->rec.column;
    delete r->packet;
    delete r;
}

// The window list: which console owns a window and whether it is its main or details panel.
struct WindowEntry {
    HWND hwnd;
    Vorn_Console* console;
    std::uint8_t type;  // 1 main, 2 details
};
std::mutex g_windows_mu;
std::vector<WindowEntry>& windows() {
    // Allocated once and not freed, so a console destroyed during static destruction still finds
    // the list.
    static auto* w = new std::vector<WindowEntry>;
    return *w;
}
void remove_windows(Vorn_Console* c, std::uint8_t type /* 0: all */) {
    std::lock_guard lk(g_windows_mu);
    auto& w = windows();
    w.erase(std::remove_if(w.begin(), w.end(),
                           [&](const WindowEntry& e) {
                               return e.console == c && (type == 0 || e.type == type);
                           }),
            w.end());
}
void add_window(HWND h, Vorn_Console* c, std::uint8_t type) {
    std::lock_guard lk(g_windows_mu);
    windows().push_back({h, c, type});
}
// Copies the entry out, so that the window procedure runs without g_windows_mu. Procedures call
// add_window and remove_windows themselves, which would deadlock on this non-recursive mutex.
bool find_window(HWND h, WindowEntry& out) {
    std::lock_guard lk(g_windows_mu);
    for (const auto& e : windows())
        if (e.hwnd == h) {
            out = e;
            return true;
        }
    return false;
}

// The message text of an event from its component's message file: the identifier word and the
// line end are dropped. Empty, with a report, when it cannot be retrieved.
std::string message_text(const zrsrdisc::VORN_EVENT_ENTRY& ev) {
    std::string file = field(ev.prefix) + ".MSG";
    std::string vars = field(ev.variables);
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    // Splits at '$' and takes at most var_count pieces: "disk$C:" with a count of 2 gives "disk"
    // and "C:". A count larger than the text provides stops at the end of the text.
    for (int i = 0; i < ev.var_count && pos < vars.size(); ++i) {
        std::size_t d = vars.find('$', pos);
        pieces.push_back(vars.substr(pos, d == std::string::npos ? std::string::npos : d - pos));
        pos = d == std::string::npos ? vars.size() : d + 1;
    }
    if (pieces.size() > 9) pieces.resize(9);  // message texts take %1 to %9
    std::vector<const char*> ins;
    // The pointers refer into pieces, which must not change from here until get_message has
    // returned.
    for (auto& p : pieces) ins.push_back(p.c_str());
    // A decimal number: it ends at the first character that is not a digit.
    std::uint32_t number = 0;
    // For example "0042X" gives 42, and a field without leading digits gives 0.
    for (char ch : field(ev.msg_number)) {
        if (ch < '0' || ch > '9') break;
        number = number * 10 + static_cast<std::uint32_t>(ch - '0');
    }
    char buf[512];
    std::size_t len = 0;
    hrx::APIRET r = hrx::get_message(buf, sizeof buf, ins.data(), ins.size(), file, number, len);
    if (r != hrx::NO_ERROR) {
        report(r, __LINE__, "Vron_Console::_MsgHandlerM  get_message (message text of an event)",
               file.c_str());
        return "";
    }
    // The length returned by the call bounds the text, so no terminator in buf is relied on.
    std::string t(buf, len);
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
    // "VRN0042: Disk full" becomes "Disk full". A text without a blank is returned whole, and one
    // with nothing but blanks after its first word becomes empty.
    std::size_t blank = t.find(' ');
    if (blank == std::string::npos) return t;
    std::size_t start = t.find_first_not_of(' ', blank);
    return start == std::string::npos ? "" : t.substr(start);
}

}  // namespace

// With "Cause #01 actions" and n = 2, h is 6 and end moves to 9, so the result is "Cause #02
// actions". At most two digits are replaced: "#123" becomes "#023".
std::string Vorn_Console::NumberLabel(const std::string& label, int n) {
    std::size_t h = label.find('#');
    if (h == std::string::npos) return label;
    std::size_t end = h + 1;
    while (end < label.size() && end < h + 3 && label[end] >= '0' && label[end] <= '9') ++end;
    char num[16];
    std::snprintf(num, sizeof num, "%.2d", n);
    return label.substr(0, h + 1) + num + label.substr(end);
}

namespace {

// Sends to the console's own client from any thread; true when the low half is 0.
bool ok(MRESULT r) { return mp_lo(r) == 0; }

}  // namespace

// ---- construction ---------------------------------------------------------------------------

Vorn_Console::Vorn_Console() : Vorn_Console(nullptr) {}

Vorn_Console::Vorn_Console(void (*close_callback)())
    : trace_(std::make_unique<Trace_Class>(1)), close_callback_(close_callback) {
    entering(trace_.get(), "Vorn_Console::Vorn_Console");
    // The lock is created unowned, so whichever thread requests it first gets it.
    rc = hrx::create_mutex_sem(nullptr, &list_lock_, false);
    if (rc != 0) report(rc, __LINE__, "Vorn_Console::Vorn_Console : create_mutex_sem (list lock)");
    hrx::APIRET r2 = hrx::create_mutex_sem(nullptr, &refresh_lock_, false);
    if (r2 != 0) {
        report(r2, __LINE__, "Vorn_Console::Vorn_Console : create_mutex_sem (refresh lock)");
        // rc keeps the first failure; a second one is reported but does not replace it.
        if (rc == 0) rc = r2;
    }
    for (auto& it : msg_rows_) it = LIST_ITEM{};
    for (auto& it : cause_rows_) it = LIST_ITEM{};
    // Allocated once and reused for each opening of the details panel, because the panel is given
    // pointers into it.
    details_ = new VORN_PACKET();
    exiting(trace_.get(), "Vorn_Console::Vorn_Console");
}

Vorn_Console::~Vorn_Console() {
    entering(trace_.get(), "Vorn_Console::~Vorn_Console");
    // The window thread works on this object, so it has to end before the lists, rows and locks
    // below are released.
    if (ThreadRunning()) {
        detail(trace_.get(),
               "Vorn_Console::~Vorn_Console We must dismiss the panel before continuing! ");
        std::uint16_t r = DismissPanel();
        detail(trace_.get(),
               "Vorn_Console::~Vorn_Console DismissPanel returned " + std::to_string(r));
    }
    remove_windows(this, 0);
    // No lock is taken here: destruction requires that no other thread still calls into the
    // console.
    ReleaseRecords();
    ReleaseRows();
    if (list_lock_ && hrx::close_mutex_sem(list_lock_) != 0)
        report(999, __LINE__, "Vorn_Console::~Vorn_Console : close_mutex_sem");
    if (refresh_lock_) hrx::close_mutex_sem(refresh_lock_);
    delete details_;
    exiting(trace_.get(), "Vorn_Console::~Vorn_Console");
}

// The addition wraps at 16 bits: 65535 becomes 0 and therefore 2000, 1999 also gives 2000, and
// 2000 gives 2001.
std::uint16_t Vorn_Console::NextItemId(std::uint16_t last) {
    std::uint16_t n = static_cast<std::uint16_t>(last + 1);
    return n < 2000 ? 2000 : n;
}

// Records and detail rows draw from the same counter, so the caller must hold list_lock_, as
// AddResultRec and OpenDetails do. The counter starts at 2000, which makes 2001 the first id
// handed out.
std::uint16_t Vorn_Console::TakeItemId() { return item_id_ = NextItemId(item_id_); }

// Two signs mean that no window runs: the id is 0 once the main panel is being destroyed, and a
// thread that failed during its start has ended although its id is still set.
bool Vorn_Console::ThreadRunning() const {
    hrx::TID t = window_tid_.load();
    return t != 0 && !hrx::thread_ended(t);
}

std::size_t Vorn_Console::RecordCount() {
    std::size_t n = 0;
    if (hrx::request_mutex_sem(list_lock_, kWaitMs) != 0) return 0;
    for (Result_Record* r = head_; r; r = r->next) ++n;
    hrx::release_mutex_sem(list_lock_);
    return n;
}

// The caller holds list_lock_ or is the last user of the object. The fields are cleared first and
// the detached chain is freed afterwards, reading next before its record goes.
void Vorn_Console::ReleaseRecords() {
    Result_Record* r = head_;
    head_ = tail_ = nullptr;
    while (r) {
        Result_Record* n = r->next;
        free_record(r);
        r = n;
    }
}

void Vorn_Console::ReleaseRows() {
    for (auto& it : msg_rows_) delete[] it.text;
    for (auto& it : cause_rows_) delete[] it.text;
    // Resetting the rows clears the freed pointers, so a second call deletes null and does no
    // harm. It also leaves blank entries that OpenDetails relies on as chain ends.
    for (auto& it : msg_rows_) it = LIST_ITEM{};
    for (auto& it : cause_rows_) it = LIST_ITEM{};
}

// ---- AddResultRec ---------------------------------------------------------------------------

std::uint16_t Vorn_Console::AddResultRec(const VORN_PACKET* p) {
    entering(trace_.get(), "Vorn_Console::AddResultRec");
    rc = 0;
    if (!p || !(is_result(p->type) || p->type == '5')) return 999;
    // Without a window thread nobody would answer the refresh handshake below, so the packet is
    // refused before anything is allocated.
    if (!ThreadRunning()) {
        report(999, __LINE__, "Vorn_Console::AddResultRec Thread ID not running ");
        return 999;
    }
    // Build the record.
    auto* r = new Result_Record();
    // The record owns this copy, so the caller may release or reuse its packet as soon as the call
    // returns.
    r->packet = new VORN_PACKET(*p);
    r->rec.columns = 6;
    // The parentheses zero the columns: a result without events keeps a zero time and date, and
    // unused texts are null for free_record.
    r->rec.column = new CONTAINER_COLUMN[6]();
    const bool result = is_result(p->type);
    const auto& res = p->result;
    r->rec.column[0].text = new_text(result ? field(res.cluster_id) : " ");
    r->rec.column[1].text = new_text(type_name(p->type));
    // The first event supplies the row's time and date, however many the result holds.
    if (result && res.event_count > 0) {
        const auto& ev = res.events[0];
        r->rec.column[2].value.time = {static_cast<std::uint8_t>(ev.hour),
                                       static_cast<std::uint8_t>(ev.minute),
                                       static_cast<std::uint8_t>(ev.second), 0};
        r->rec.column[3].value.date = {static_cast<std::uint8_t>(ev.day),
                                       static_cast<std::uint8_t>(ev.month),
                                       static_cast<std::uint16_t>(ev.year)};
    } else if (p->type == '5') {  // an unresolved event's own time
        const auto& ev = p->event;
        r->rec.column[2].value.time = {static_cast<std::uint8_t>(ev.hour),
                                       static_cast<std::uint8_t>(ev.minute),
                                       static_cast<std::uint8_t>(ev.second), 0};
        r->rec.column[3].value.date = {static_cast<std::uint8_t>(ev.day),
                                       static_cast<std::uint8_t>(ev.month),
                                       static_cast<std::uint16_t>(ev.year)};
    }
    const bool cause = result && res.cause_count > 0;
    r->rec.column[4].text = new_text(cause ? field(res.causes[0].location) : "");
    r->rec.column[5].text = new_text(cause ? field(res.causes[0].cause_text) : "");

    // One refresh at a time, from the change of the list to the end of the handshake.
    rc = hrx::request_mutex_sem(refresh_lock_, kWaitMs);
    if (rc != 0) {
        report(rc, __LINE__, "Vorn_Console::AddResultRec : request_mutex_sem (refresh lock)");
        // The record is not linked into the list yet, so it has to be freed here; the same holds
        // for the failure of the list lock below.
        free_record(r);
        return static_cast<std::uint16_t>(rc);
    }
    // Every later return passes through this destructor, so refresh_lock_ is released on the error
    // paths too. It is always requested before list_lock_; keep that order, because the reverse
    // elsewhere could deadlock.
    struct Unlock {
        hrx::HMTX m;
        ~Unlock() { hrx::release_mutex_sem(m); }
    } unlock_refresh{refresh_lock_};

    rc = hrx::request_mutex_sem(list_lock_, kWaitMs);
    if (rc != 0) {
        report(rc, __LINE__, "Vorn_Console::AddResultRec : request_mutex_sem");
        free_record(r);
        return static_cast<std::uint16_t>(rc);
    }
    r->rec.id = TakeItemId();
    r->next = head_;
    // The console walks next and the container walks rec.next; both chains must describe the same
    // order.
    r->rec.next = head_ ? &head_->rec : nullptr;
    head_ = r;
    if (!tail_) tail_ = r;
    std::uint32_t count = 0;
    Result_Record* before_tail = nullptr;
    for (Result_Record* q = head_; q; q = q->next) {
        ++count;
        // The list is singly linked, so the tail's predecessor has to be found by walking. It
        // stays null when there is just one record.
        if (q->next == tail_) before_tail = q;
    }
    // One record is added per call, so dropping one is enough: with 20 kept, the count reaches 21
    // and falls back to 20.
    if (count > kMaxRecords) {
        // If the row that goes is the selected one, the selection moves to the row that becomes
        // the oldest; otherwise OpenDetails would look for an id that no longer exists.
        if (tail_->rec.id == select_rec_ID_.load() && before_tail)
            select_rec_ID_ = before_tail->rec.id;
        free_record(tail_);
        tail_ = before_tail;
        if (tail_) {
            tail_->next = nullptr;
            tail_->rec.next = nullptr;
        } else {
            head_ = nullptr;
        }
    }
    // The window fills the container from a copy taken here, never from the live list.
    std::vector<CONTAINER_RECORD> snap;
    // Records, columns and texts are all copied, because once list_lock_ is released a close by
    // the user can free the live ones while the container is being filled.
    std::vector<std::vector<CONTAINER_COLUMN>> snap_cols;
    std::vector<std::string> snap_texts;
    // Room for 20 records of 6 columns, 120 texts, is set aside up front. If the vector grew,
    // short strings would move together with their inline characters and the column pointers taken
    // below would dangle.
    snap_texts.reserve(kMaxRecords * 6);
    for (Result_Record* q = head_; q; q = q->next) {
        snap.push_back(q->rec);
        snap_cols.emplace_back(q->rec.column, q->rec.column + q->rec.columns);
        for (auto& c : snap_cols.back())
            if (c.text) {
                snap_texts.emplace_back(c.text);
                c.text = snap_texts.back().data();
            }
    }
    // Links are set after the vectors are complete, since adding elements may move the earlier
    // ones. The chain must point into the copy and not at the live records.
    for (std::size_t i = 0; i < snap.size(); ++i) {
        snap[i].column = snap_cols[i].data();
        snap[i].next = i + 1 < snap.size() ? &snap[i + 1] : nullptr;
    }
    const std::uint16_t newest = head_ ? head_->rec.id : 0;
    // The list lock is given up before any message is sent. The window thread requests it in
    // OpenDetails and on closing, so waiting for that thread while holding it could block both
    // until the timeout.
    rc = hrx::release_mutex_sem(list_lock_);
    if (rc != 0) {
        report(rc, __LINE__, "Vorn_Console::AddResultRec : release_mutex_sem");
        return static_cast<std::uint16_t>(rc);
    }

    // Refresh the window: drawing off, empty, fill, mark the newest, drawing on.
    const ULCLIENT client = ulclient_.load();
    HWND hwnd = 0;
    rc = PnxQueryHWND(client, kMainPanel, kContainer, &hwnd);
    if (rc != 0) {
        report(rc, __LINE__, "Vorn_Console::_MsgHandler : PnxQueryHWND");
        return static_cast<std::uint16_t>(rc);
    }
    if (PnxEnableWindowUpdate(hwnd, false) != 0) {
        report(999, __LINE__, "Vorn_Console::AddResultRec : PnxEnableWindowUpdate (off)");
        return 999;
    }
    // Turns drawing back on when one of the returns below leaves early, so a failed refresh does
    // not leave the container frozen.
    struct DrawOn {
        HWND h;
        bool on = true;
        ~DrawOn() {
            if (on) PnxEnableWindowUpdate(h, true);
        }
    } draw_on{hwnd};
    CONTAINER_RECORD* snap_head = snap.empty() ? nullptr : snap.data();
    // The first round passes 0 to empty the container and the second passes the address of the
    // head pointer to fill it. That address is non-zero even for an empty list, which is how
    // _MsgHandlerM tells the rounds apart.
    const MPARAM fills[2] = {0, mp_ptr(&snap_head)};
    for (MPARAM fill : fills) {
        hrx::HEV ev = 0;  // each handshake has an event of its own
        rc = hrx::create_event_sem(nullptr, &ev, false);
        if (rc != 0) {
            report(rc, __LINE__, "Vorn_Console::AddResultRec : create_event_sem");
            return static_cast<std::uint16_t>(rc);
        }
        rc = mp_lo(PnxSendMessage(client, kMainPanel, 0, USER_UPDATELIST, ev, fill, 0));
        if (rc != 0) {
            report(rc, __LINE__, "Vorn_Console::AddResultRec : PnxSendMessage :: USER_UPDATELIST");
            hrx::close_event_sem(ev);
            return static_cast<std::uint16_t>(rc);
        }
        // _MsgHandlerM posts the event after the container has been updated, so the fill round
        // normally ends before the local copy goes out of scope.
        hrx::APIRET w = hrx::wait_event_sem(ev, kWaitMs);
        if (w == hrx::ERROR_TIMEOUT) detail(trace_.get(), "Console window never displayed ");
        if (w != 0) report(w, __LINE__, "Vorn_Console::AddResultRec : wait_event_sem");
        if (hrx::close_event_sem(ev) != 0)
            report(999, __LINE__, "Vorn_Console::AddResultRec : close_event_sem");
    }
    rc = 0;
    if (newest) {
        // The id was read under list_lock_, so the row marked is the one that headed the copied
        // list.
        rc = mp_lo(PnxSendMessage(client, kMainPanel, kContainer, PNX_SETOBJECTPROPERTY, newest,
                                  mp_shorts(40, 40), 0));
        if (rc != 0) {
            report(rc, __LINE__, "PnxSendMessage :: PNX_SETOBJECTPROPERTY");
            return static_cast<std::uint16_t>(rc);
        }
        rc = mp_lo(PnxSendMessage(client, kMainPanel, kDetailsButton, PNX_SETOBJECTPROPERTY, 0,
                                  mp_shorts(4, 4), 0));
        if (rc != 0) {
            report(rc, __LINE__,
                   "Vorn_Console::AddResultRec : PnxSendMessage :: PNX_SETOBJECTPROPERTY");
            return static_cast<std::uint16_t>(rc);
        }
    }
    // Disarms the guard so that drawing is switched on once, by the call below, whose failure can
    // be reported.
    draw_on.on = false;
    if (PnxEnableWindowUpdate(hwnd, true) != 0) {
        report(999, __LINE__, "Vorn_Console::AddResultRec : PnxEnableWindowUpdate (on)");
        return 999;
    }
    detail(trace_.get(), "Vorn_Console::AddResultRec record " + std::to_string(newest) + " shown");
    exiting(trace_.get(), "Vorn_Console::AddResultRec");
    return static_cast<std::uint16_t>(rc);
}

// ---- DisplayPanel and DismissPanel ----------------------------------------------------------

std::uint16_t Vorn_Console::DisplayPanel() {
    entering(trace_.get(), "Vorn_Console::DisplayPanel");
    rc = 0;
    // A second call while the window runs starts nothing and counts as success.
    if (ThreadRunning()) return 0;
    hrx::HEV started = 0;
    hrx::APIRET r = hrx::create_event_sem(nullptr, &started, false);
    if (r != 0) report(r, __LINE__, "Vorn_Console::DisplayPanel : create_event_sem");
    hrx::TID tid = 0;
    // The handle is captured by value, because the thread may post it after this function has
    // returned on a timeout.
    rc = hrx::create_thread(
        &tid, [this, started] { _MsgLoop(started); }, 524288);
    if (rc != 0) {
        report(rc, __LINE__, "Vorn_Console::DisplayPanel : create_thread");
        if (started) hrx::close_event_sem(started);
        return static_cast<std::uint16_t>(rc);
    }
    window_tid_ = tid;
    r = hrx::set_priority(hrx::Priority::ForegroundServer, 0, tid);
    if (r != 0) report(r, __LINE__, "Vorn_Console::DisplayPanel : set_priority");
    rc = hrx::wait_event_sem(started, kWaitMs);
    if (rc == hrx::ERROR_TIMEOUT) {
        detail(trace_.get(), "Console window never displayed ");
        report(rc, __LINE__,
               "Vorn_Console::DisplayPanel : wait_event_sem (console window never displayed)");
        return static_cast<std::uint16_t>(rc);  // the event stays open for a late post
    }
    // Other wait failures are reported but do not fail the call: the thread exists, and a timeout
    // is what tells the caller that no window came up.
    if (rc != 0) {
        report(rc, __LINE__, "Vorn_Console::DisplayPanel : wait_event_sem");
        rc = 0;
    }
    if (hrx::close_event_sem(started) != 0)
        report(999, __LINE__, "Vorn_Console::DisplayPanel : close_event_sem");
    exiting(trace_.get(), "Vorn_Console::DisplayPanel");
    return static_cast<std::uint16_t>(rc);
}

std::uint16_t Vorn_Console::DismissPanel() {
    entering(trace_.get(), "Vorn_Console::DismissPanel");
    rc = 0;
    if (!ThreadRunning()) {
        report(999, __LINE__, "Vorn_Console::DismissPanel Thread ID not running ");
        return 999;
    }
    // The id is copied before the message goes out, because the window thread sets window_tid_ to
    // 0 while it destroys the panel.
    hrx::TID tid = window_tid_.load();
    // The non-zero second parameter marks this as a dismissal; a close by the user arrives with 0
    // there and would bring up the confirmation box.
    rc = mp_lo(PnxSendMessage(ulclient_.load(), kMainPanel, 0, PNX_DESTROY, 0, 1, 0));
    if (rc != 0) {
        report(rc, __LINE__, "Vorn_Console::DismissPanel PnxSendMessage : PNX_DESTROY");
        return static_cast<std::uint16_t>(rc);
    }
    // Waiting for the thread means that after a successful return the window code no longer runs
    // on this object. A failed wait is taken as a thread that has already ended.
    if (hrx::wait_thread(&tid, true) != 0) detail(trace_.get(), "Thread already ended. ");
    exiting(trace_.get(), "Vorn_Console::DismissPanel");
    return static_cast<std::uint16_t>(rc);
}

// ---- the window thread ----------------------------------------------------------------------

void Vorn_Console::_MsgLoop(hrx::HEV started) {
    Trace_Class trace(1);
    t_window_trace = &trace;
    // Declared after trace and so destroyed before it, which clears the thread's pointer while the
    // trace object still exists.
    struct Clear {
        ~Clear() { t_window_trace = nullptr; }
    } clear;
    entering(&trace, "Vorn_Console::_MsgLoop");
    hab_ = hmq_ = 0;
    CLIENT_FILES sys;
    sys.base = "ZRPNXSYS";
    sys.number = 200;
    CLIENT_FILES files;
    files.base = "ZRPMPNX";
    files.number = 1000;
    DISPLAY_DATA display{"QUILLON", 0};
    // Ends a start that went wrong. The started event is not posted, so DisplayPanel runs into its
    // timeout and returns ERROR_TIMEOUT, while the real cause is found in the report.
    auto fail = [&](APIRET16 r, int line, const char* text) {
        report(r, line, text);
        if (hab_) PnxTerminateTask(hab_, hmq_);
        hab_ = 0;
    };
    APIRET16 r = PnxInitializeTask(&hab_, &hmq_, &sys);
    if (r != 0) return fail(r, __LINE__, "PnxInitializeTask");
    ULCLIENT client = 0;
    r = PnxInstallClient(&client, &display, &files);
    if (r != 0) return fail(r, __LINE__, "PnxInstallClient");
    // Stored before started is posted, so a caller returning from a successful DisplayPanel can
    // already send to the client.
    ulclient_ = client;
    PANEL_BLOCK block;
    block.words[0] = kMainPanel;
    r = PnxGetPanel(client, kMainPanel, &block, 1, PNX_DESKTOP);
    if (r != 0) return fail(r, __LINE__, "PnxGetPanel");
    // Removes the entry of an earlier window of this console; closing the main panel leaves that
    // entry in the list.
    remove_windows(this, 1);
    HWND hwnd = 0;
    r = PnxQueryHWND(client, kMainPanel, 0, &hwnd);
    if (r != 0) return fail(r, __LINE__, "PnxQueryHWND");
    // The entry must exist before the panel is subclassed, since MsgHandler looks up the handle
    // for each message and reports an unknown one.
    add_window(hwnd, this, 1);
    r = PnxSubclassObject(client, kMainPanel, 0, MsgHandler, &default_main_);
    if (r != 0) return fail(r, __LINE__, "PnxSubclassObject");
    // The container starts empty. Records that survived a DismissPanel reappear with the next
    // AddResultRec, which sends the whole list.
    r = mp_lo(PnxSendMessage(client, kMainPanel, kContainer, PNX_UPDATELIST, 0, 0, 1));
    if (r != 0)
        return fail(r, __LINE__, "Vorn_Console::_MsgLoop  PnxSendMessage :: PNX_UPDATELIST");
    r = PnxProcessPanel(client, kMainPanel);
    if (r != 0) return fail(r, __LINE__, "PnxProcessPanel");
    // Cleared before the start is announced; left set from an earlier dismissal, it would make a
    // later close by the user keep the records and skip the callback.
    dismissing_ = false;
    if (hrx::post_event_sem(started) != 0)
        report(999, __LINE__, "Vorn_Console::_MsgLoop : post_event_sem");
    r = PnxProcessMessages(hab_);
    if (r != 0) report(r, __LINE__, "PnxProcessMessages");
    r = PnxTerminateTask(hab_, hmq_);
    if (r != 0) report(r, __LINE__, "PnxTerminateTask");
    hab_ = 0;
    exiting(&trace, "Vorn_Console::_MsgLoop");
}

// Static, as the panel library takes a plain function; the window list leads from the handle back
// to the console and to the procedure for its panel.
MRESULT Vorn_Console::MsgHandler(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    WindowEntry e;
    if (!find_window(hwnd, e)) {
        detail(t_window_trace, "HWND not found in static window list ");
        report(999, __LINE__, "MsgHandler", "Window handle NOT FOUND");
        return 0;
    }
    if (e.type == 1) return e.console->_MsgHandlerM(hwnd, msg, mp1, mp2);
    if (e.type == 2) return e.console->_MsgHandlerD(hwnd, msg, mp1, mp2);
    report(999, __LINE__, "MsgHandler", "Unrecognizable panel type");
    return 0;
}

MRESULT Vorn_Console::_MsgHandlerM(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    const ULCLIENT client = ulclient_.load();
    switch (msg) {
        case USER_UPDATELIST: {
            // The first parameter carries the caller's handshake event; the container gets 0.
            APIRET16 r =
                mp_lo(PnxSendMessage(client, kMainPanel, kContainer, PNX_UPDATELIST, 0, mp2, 1));
            if (r != 0) {
                report(r, __LINE__,
                       "Vorn_Console::_MsgHandlerM : PnxSendMessage :: PNX_UPDATELIST");
                return 0;
            }
            // Set between the empty round and the fill round. Selections the container announces
            // in that time come from the emptying and must not overwrite the user's choice.
            emptying_ = mp2 == 0;
            // Posted last, so AddResultRec goes on only once the container has taken the list.
            if (mp1 && hrx::post_event_sem(static_cast<hrx::HEV>(mp1)) != 0)
                report(999, __LINE__, "Vorn_Console::_MsgHandlerM : post_event_sem");
            return 0;
        }
        case PNX_SELECT:
            // The low half of mp1 names the control and the high half the item id; 1 in mp2 means
            // selected, so deselections are passed over.
            if (mp_lo(mp1) == kContainer && mp_lo(mp2) == 1) {
                if (!emptying_)
                    select_rec_ID_ = mp_hi(mp1);
                else
                    detail(t_window_trace, "container deletion was currently in progress! ");
            }
            break;
        case PNX_ACTIONSELECTION:
            if (mp_lo(mp1) == kContainer || mp_lo(mp1) == kDetailsButton) OpenDetails();
            break;
        // One message covers three cases: mp1 zero with mp2 set is DismissPanel, both zero is the
        // user asking to close, and a non-zero mp1 is the destruction itself.
        case PNX_DESTROY:
            if (mp1 == 0 && mp2 != 0) {  // DismissPanel
                dismissing_ = true;
                if (!ok(PnxSendMessage(client, kDetailsPanel, 0, PNX_DESTROY, 0, 0, 1)))
                    detail(t_window_trace, "Details panel NOT displayed! ");
                // The marker in mp2 is replaced by 0, since it means something only between
                // DismissPanel and this procedure.
                return default_main_(hwnd, msg, 0, 0);
            }
            if (mp1 == 0) {  // the user asks to close
                APIRET16 brc = 0;
                // Reply 2 keeps the window open by not passing the message on. With another reply,
                // or when the box could not be shown, the default procedure gets the message.
                std::uint16_t reply = PnxMessageBox(client, kCloseBox, kMainPanel, nullptr, &brc);
                rc = brc;
                if (brc != 0) {
                    report(brc, __LINE__, "Vorn_Console::_MsgHandlerM : PnxMessageBox");
                    break;
                }
                if (reply == 2) return 0;
                break;
            }
            {  // the main panel is being destroyed
                if (!ok(PnxSendMessage(client, kDetailsPanel, 0, PNX_DESTROY, 0, 0, 1)))
                    detail(t_window_trace, "Details panel NOT displayed! ");
                // From here on ThreadRunning is false, so AddResultRec refuses new results
                // although the thread has not finished yet.
                window_tid_ = 0;
                emptying_ = false;
                if (!dismissing_) {  // the records survive a DismissPanel
                    if (hrx::request_mutex_sem(list_lock_, kWaitMs) == 0) {
                        ReleaseRecords();
                        hrx::release_mutex_sem(list_lock_);
                    } else {
                        report(999, __LINE__,
                               "Vorn_Console::_MsgHandlerM : request_mutex_sem (close)");
                    }
                    ReleaseRows();
                    // Numbering can start again because the records and rows that used the old ids
                    // are gone.
                    item_id_ = 2000;
                    if (close_callback_) {
                        hrx::TID cb = 0;
                        // The function pointer is copied instead of capturing this, so the
                        // callback's thread needs nothing from the console.
                        void (*fn)() = close_callback_;
                        hrx::APIRET t = hrx::create_thread(
                            &cb, [fn] { fn(); }, 8192);
                        if (t != 0)
                            report(t, __LINE__,
                                   "Vorn_Console::_MsgHandlerM : create_thread (close callback)");
                    }
                }
            }
            break;
        default:
            break;
    }
    return default_main_(hwnd, msg, mp1, mp2);
}

// k counts from 0 and must be a valid cause of details_: OpenDetails passes 0 when there is at
// least one cause, and _MsgHandlerD checks its index first.
bool Vorn_Console::ShowCauseActions(int k, const char* where) {
    const ULCLIENT client = ulclient_.load();
    USER_DATA ud;
    // Points into details_, not at a local copy, so the text stays in place after this function
    // returns.
    ud.data = reinterpret_cast<std::uintptr_t>(details_->result.causes[k].fix_text);
    std::string w(where);
    if (!ok(PnxSendMessage(client, kDetailsPanel, kActions, PNX_SETUSERDATA, 1, mp_ptr(&ud), 1))) {
        report(999, __LINE__, (w + "  PnxSendMessage:PNX_SETUSERDATA ").c_str());
        return false;
    }
    char label[kText] = {};
    if (!ok(PnxSendMessage(client, kDetailsPanel, kCauseLabel, PNX_QUERYOBJECTTEXT, sizeof label,
                           mp_ptr(label), 1))) {
        report(999, __LINE__, (w + "  PnxSendMessage:PNX_QUERYOBJECTTEXT ").c_str());
        return false;
    }
    // The label shows causes counted from 1, so k = 0 turns "#" or "#07" into "#01".
    std::string text = NumberLabel(label, k + 1);
    if (!ok(PnxSendMessage(client, kDetailsPanel, kCauseLabel, PNX_SETOBJECTTEXT, 0,
                           mp_ptr(text.c_str()), 1))) {
        report(999, __LINE__, (w + "  PnxSendMessage:PNX_SETOBJECTTEXT ").c_str());
        return false;
    }
    return true;
}

void Vorn_Console::OpenDetails() {
    const ULCLIENT client = ulclient_.load();
    PANEL_BLOCK block;
    block.words[0] = kDetailsPanel;
    APIRET16 r = PnxGetPanel(client, kDetailsPanel, &block, 1, kMainPanel);
    if (r != 0) {
        report(r, __LINE__, "PnxGetPanel");
        return;
    }
    // For failures after the panel has been fetched: besides the report, the half-built panel has
    // to be destroyed.
    auto drop = [&](APIRET16 code, int line, const char* text) {
        report(code, line, text);
        PnxSendMessage(client, kDetailsPanel, 0, PNX_DESTROY, 0, 0, 1);
    };
    remove_windows(this, 2);
    HWND dh = 0;
    r = PnxQueryHWND(client, kDetailsPanel, 0, &dh);
    if (r != 0) return drop(r, __LINE__, "PnxQueryHWND");
    // As for the main panel, the entry comes before the subclassing so that the first message
    // finds it.
    add_window(dh, this, 2);
    r = PnxSubclassObject(client, kDetailsPanel, 0, MsgHandler, &default_details_);
    if (r != 0) return drop(r, __LINE__, "PnxSubclassObject");
    // Held until the function returns: rec is used again for the title, and TakeItemId needs the
    // lock. Without it AddResultRec could free the selected record in the meantime.
    r = static_cast<APIRET16>(hrx::request_mutex_sem(list_lock_, kWaitMs));
    if (r != 0) return drop(r, __LINE__, "Vorn_Console::_MsgHandlerM : request_mutex_sem");
    struct Unlock {
        hrx::HMTX m;
        ~Unlock() { hrx::release_mutex_sem(m); }
    } unlock{list_lock_};
    // Ids start above 2000, so a selection of 0, meaning none so far, matches no record and ends
    // in the report below.
    Result_Record* rec = head_;
    while (rec && rec->rec.id != select_rec_ID_.load()) rec = rec->next;
    if (!rec) return drop(999, __LINE__, "_MsgHandlerM: Selected rec # for details NOT FOUND!");
    *details_ = *rec->packet;
    // The copy is what later cause selections read, when the lock is free and the record may have
    // been dropped.
    const VORN_PACKET& p = *details_;
    const bool result = is_result(p.type);

    // Message rows: one per event.
    ReleaseRows();
    // The count comes from the packet, so it is clamped before it indexes the arrays. A type '5'
    // packet gives one row from its single event.
    int events = result ? std::clamp(p.result.event_count, 0, zrsrdisc::kMaxEvents) : 1;
    for (int i = 0; i < events; ++i) {
        const auto& ev = result ? p.result.events[i] : p.event;
        char row[kText * 4];
        // The tabs separate the row's columns and the numbers are padded: month 3 and minute 5
        // appear as 03 and 05.
        std::snprintf(row, sizeof row, "%.2d\t%.4d-%.2d-%.2d\t%.2d:%.2d:%.2d\t%s%s\t", i + 1,
                      ev.year, ev.month, ev.day, ev.hour, ev.minute, ev.second,
                      field(ev.prefix).c_str(), field(ev.msg_number).c_str());
        msg_rows_[i].id = TakeItemId();
        // The limit of 255 bytes applies to the whole row, so a long message text is what gets
        // cut.
        msg_rows_[i].text = new_text(std::string(row) + message_text(ev));
        // The last row links to an entry that ReleaseRows has reset, so the array needs one entry
        // more than the largest number of rows.
        msg_rows_[i].next = &msg_rows_[i + 1];
    }
    const char* w = "Vron_Console::_MsgHandlerM  PnxSendMessage:PNX_UPDATELIST ";
    if (!ok(PnxSendMessage(client, kDetailsPanel, kMsgList, PNX_UPDATELIST, 0, 0, 1)) ||
        !ok(PnxSendMessage(client, kDetailsPanel, kMsgList, PNX_UPDATELIST, 0,
                           mp_ptr(&msg_rows_[0]), 1)))
        return drop(999, __LINE__, w);
    COLOR_BLOCK red;
    red.foreground = 0x00FF0000;
    red.flag = 1;
    const char* wc = "Vron_Console::_MsgHandlerM  PnxSendMessage:PNX_SETCOLOR ";
    if (!ok(PnxSendMessage(client, kDetailsPanel, 250, PNX_SETCOLOR, 0, mp_ptr(&red), 1)))
        return drop(999, __LINE__, wc);

    // Cause rows: one per cause of a result.
    if (!ok(PnxSendMessage(client, kDetailsPanel, kCauseList, PNX_UPDATELIST, 0, 0, 1)))
        return drop(999, __LINE__, w);
    // An event packet has no causes; its list stays empty and the actions are left alone.
    int causes = result ? std::clamp(p.result.cause_count, 0, zrsrdisc::kMaxCauses) : 0;
    for (int i = 0; i < causes; ++i) {
        const auto& c = p.result.causes[i];
        char num[16];
        std::snprintf(num, sizeof num, "%.2d", i + 1);
        cause_rows_[i].id = TakeItemId();
        // The first cause is set apart because its actions are the ones shown when the panel
        // opens.
        cause_rows_[i].attribute = i == 0 ? 40 : 0;
        cause_rows_[i].text = new_text(std::string(num) + "\t" + field(c.location) + "\t" +
                                       field(c.cause_text) + "\t" + field(c.fix_text));
        cause_rows_[i].next = &cause_rows_[i + 1];
    }
    if (causes > 0 && !ok(PnxSendMessage(client, kDetailsPanel, kCauseList, PNX_UPDATELIST, 0,
                                         mp_ptr(&cause_rows_[0]), 1)))
        return drop(999, __LINE__, w);
    if (!ok(PnxSendMessage(client, kDetailsPanel, 266, PNX_SETCOLOR, 0, mp_ptr(&red), 1)))
        return drop(999, __LINE__, wc);
    // A failure there is reported by ShowCauseActions; the details are not shown.
    if (causes > 0 && !ShowCauseActions(0, "Vron_Console::_MsgHandlerM")) {
        PnxSendMessage(client, kDetailsPanel, 0, PNX_DESTROY, 0, 0, 1);
        return;
    }
    if (!ok(PnxSendMessage(client, kDetailsPanel, kCauseLabel, PNX_SETCOLOR, 0, mp_ptr(&red), 1)))
        return drop(999, __LINE__, wc);

    // The title gets the record's cluster id.
    char title[kText] = {};
    if (!ok(PnxSendMessage(client, kDetailsPanel, 0, PNX_QUERYOBJECTTEXT, sizeof title,
                           mp_ptr(title), 1)))
        return drop(999, __LINE__,
                    "Vron_Console::_MsgHandlerM  PnxSendMessage:PNX_QUERYOBJECTTEXT ");
    // Column 0 was filled by AddResultRec: the cluster id for a result, a single blank for an
    // event.
    std::string t = std::string(title) + (rec->rec.column[0].text ? rec->rec.column[0].text : "");
    if (!ok(PnxSendMessage(client, kDetailsPanel, 0, PNX_SETOBJECTTEXT, 0, mp_ptr(t.c_str()), 1)))
        return drop(999, __LINE__, "Vron_Console::_MsgHandlerM  PnxSendMessage:PNX_SETOBJECTTEXT ");
    // Comes last, after the lists, label and title have been set, so a failure on the way drops
    // the panel before this step.
    r = PnxProcessPanel(client, kDetailsPanel);
    if (r != 0) return drop(r, __LINE__, "PnxProcessPanel");
}

MRESULT Vorn_Console::_MsgHandlerD(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    if (msg == PNX_SELECT && mp_lo(mp1) == kCauseList && mp_lo(mp2) == 1) {
        const std::uint16_t id = mp_hi(mp1);
        LIST_ITEM items[20];
        MRESULT q = PnxSendMessage(ulclient_.load(), kDetailsPanel, kCauseList, PNX_QUERYLIST, 20,
                                   mp_ptr(items), 1);
        if (!ok(q)) {
            report(999, __LINE__, "Vron_Console::_MsgHandlerD  PnxSendMessage:PNX_QUERYLIST ");
        } else {
            int k = -1;
            // The high half of the reply is the number of items; it is capped at 20 because items
            // has no more entries.
            for (int i = 0; i < std::min<int>(mp_hi(q), 20); ++i)
                if (items[i].id == id) k = i;
            if (k < 0)
                report(999, __LINE__,
                       "Vron_Console::_MsgHandlerD  Selected item in Cause list NOT FOUND!");
            else if (is_result(details_->type) && k < details_->result.cause_count)
                ShowCauseActions(k, "Vron_Console::_MsgHandlerD");
        }
    }
    // As on the main panel, a non-zero mp1 is the destruction itself, so a mere request to close
    // keeps the entry.
    if (msg == PNX_DESTROY && mp1 != 0) remove_windows(this, 2);
    return default_details_(hwnd, msg, mp1, mp2);
}
