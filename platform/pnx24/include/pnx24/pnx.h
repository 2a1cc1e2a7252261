// Windowing services: tasks, clients with panel files, panels and controls, window procedures
// chained by subclassing, a message queue per task, modal message boxes.
//
// A task is one thread. A client belongs to the task that installed it and holds the panel
// definitions of its panel file. A panel is made from its definition (PnxGetPanel), shown
// (PnxProcessPanel) and destroyed with PNX_DESTROY. Messages addressed to a panel itself (object
// 0) run through the panel's window-procedure chain, whose end is PnxDefaultProc; messages to a
// control are carried out by the library. A send from a thread other than the owning task is
// queued to that task and answered synchronously; the owning task answers it while it runs its
// message loop, a modal message box, or waits for a send of its own.
//
// Parameters are pointer-sized; the typed helpers below pack two 16-bit halves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pnx {

using APIRET16 = std::uint16_t;
using HAB = std::uint32_t;
using HMQ = std::uint32_t;
using ULCLIENT = std::uint32_t;
using HWND = std::uint32_t;
using HICON = std::uint32_t;
using MPARAM = std::uintptr_t;
using MRESULT = std::uintptr_t;
using PNXWNDPROC = MRESULT (*)(HWND, std::uint32_t, MPARAM, MPARAM);

// ---- parameter packing ----------------------------------------------------------------------
constexpr MPARAM mp_shorts(std::uint16_t lo, std::uint16_t hi) {
    return static_cast<MPARAM>(lo) | (static_cast<MPARAM>(hi) << 16);
}
constexpr std::uint16_t mp_lo(MPARAM v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
constexpr std::uint16_t mp_hi(MPARAM v) { return static_cast<std::uint16_t>((v >> 16) & 0xFFFF); }
template <class T>
MPARAM mp_ptr(T* p) {
    return reinterpret_cast<MPARAM>(p);
}
template <class T>
T* mp_to(MPARAM v) {
    return reinterpret_cast<T*>(v);
}
// A result: the code in the low half, a query's answer in the high half.
constexpr MRESULT mr_make(std::uint16_t code, std::uint16_t answer = 0) {
    return mp_shorts(code, answer);
}

// ---- return codes ---------------------------------------------------------------------------
enum : APIRET16 {
    PNX_OK = 0,
    PNXERR_NO_TASK = 501,       // the calling thread is not a windowing task
    PNXERR_BAD_CLIENT = 502,    // no such client
    PNXERR_BAD_PANEL = 503,     // the client's panel file has no such panel
    PNXERR_BAD_OBJECT = 504,    // the panel has no such control, or no such item
    PNXERR_NOT_CREATED = 505,   // the panel is not made (PnxGetPanel) or was destroyed
    PNXERR_PANEL_FILE = 506,    // a panel file is missing or not in panel-file form
    PNXERR_BAD_MESSAGE = 507,   // the control does not take that message, or a bad parameter
    PNXERR_PANEL_EXISTS = 508,  // the panel is made or shown already
    PNXERR_TASK_ENDED = 509,    // the owning task ended before it answered a send
    PNXERR_TASK_EXISTS = 510,   // the thread is a task already
    PNXERR_BAD_RESOURCE = 511,  // no such icon in the panel file
    PNXERR_STOPPED = 512,       // the waiting thread was asked to stop
};

// ---- messages -------------------------------------------------------------------------------
enum : std::uint32_t {
    PNX_DESTROY = 4097,          // to a panel: mp1 0 = close it (mp2 free); mp1 != 0 = notice
                                 // sent through the chain while the panel is being destroyed
    PNX_ACCESSOBJECT = 4099,     // mp1 1 = fill the ACCESS_BLOCK at mp2, 2 = release it
    PNX_VALIDATEPANEL = 4104,    // answer 1 when an entry field of the panel is not valid
    PNX_SELECT = 4105,           // notice: mp1 = control | item << 16, mp2 low 1 selected, 0 not
    PNX_ACTIONSELECTION = 4111,  // notice: mp1 low = control (0x8005 for a menu choice, the
                                 // choice code in the high half), mp2 low = command source
    PNX_SETOBJECTPROPERTY =
        4120,  // mp2: mask low, values high; mp1 or the object's high half: item
    PNX_QUERYOBJECTPROPERTY = 4121,  // mp2 = mask; answer: the values of the mask
    PNX_QUERYOBJECTTEXT = 4124,      // mp1 = buffer size, mp2 = char buffer; answer: text length
    PNX_SETOBJECTTEXT = 4125,        // mp2 = NUL-terminated text
    PNX_UPDATELIST = 4130,           // mp2 0 = empty; container: address of a variable holding the
                                     // first CONTAINER_RECORD of a chain; list: the first LIST_ITEM
    PNX_SETUSERDATA = 4132,          // mp2 = USER_DATA
    PNX_QUERYUSERDATA = 4133,        // entry fields: USER_DATA; lists, containers: uint16 id array
    PNX_SETCOLOR = 4137,             // mp2 = COLOR_BLOCK
    PNX_PAGESELECTED = 4139,         // to a notebook: turn to page mp_hi(mp1); notice: the same
    PNX_QUERYLIST = 4142,            // mp1 = capacity, mp2 = LIST_ITEM array; answer: items written
    PNX_SETOBJECTATTR = 4144,        // mp2 = attribute bits of the control
    PNX_USER = 9000,                 // program messages from here pass through the chain
};

// Object properties (mask and values of PNX_SETOBJECTPROPERTY).
enum : std::uint16_t {
    PNX_PROP_ENABLED = 4,
    PNX_PROP_FOCUS = 8,  // input focus; on an item: the cursor
    PNX_PROP_HIDDEN = 16,
    PNX_PROP_SELECTED = 32,  // an item, a radio button
};
// Item attributes: the same bits; 40 = selected with the cursor on it ("marked").
// Control attributes (PNX_SETOBJECTATTR): bit 64 makes a container or list multiple-selection.
enum : std::uint16_t { PNX_ATTR_MULTIPLE = 64 };
// Command sources (low half of mp2 of PNX_ACTIONSELECTION); bit 2 asks for the validity check.
enum : std::uint16_t { PNX_SRC_KEY = 1, PNX_SRC_BUTTON = 2 | 8, PNX_SRC_MENU = 2 | 16 };
constexpr std::uint16_t PNX_MENU_CONTROL = 0x8005;
constexpr HWND PNX_DESKTOP = 1;  // owner of a top-level panel

// ---- records (caller-owned) -----------------------------------------------------------------
struct DATE_VALUE {
    std::uint8_t day, month;
    std::uint16_t year;
};
struct TIME_VALUE {
    std::uint8_t hours, minutes, seconds, zero;
};

struct CONTAINER_COLUMN {
    char* text = nullptr;  // NUL-terminated, or null for a date/time or icon column
    HICON icon = 0;
    union {
        DATE_VALUE date;
        TIME_VALUE time;
        std::uint32_t raw;
    } value{.raw = 0};
};

struct CONTAINER_RECORD {
    std::uint16_t id = 0;
    std::uint16_t attribute = 0;  // PNX_PROP_SELECTED ...
    std::uint16_t columns = 0;    // 0 with an id: remove that row
    CONTAINER_COLUMN* column = nullptr;
    CONTAINER_RECORD* next = nullptr;  // the next record of the chain, null at its end
};

// A list item. An update takes a chain: it follows `next` and ends at a null link or at an item
// whose id is 0 (so an array ended by an all-zero item works when its items are linked).
struct LIST_ITEM {
    std::uint16_t size = sizeof(LIST_ITEM);
    std::uint16_t id = 0;
    std::uint16_t attribute = 0;
    std::uint16_t second = 0;  // a second running number, kept as given
    char* text = nullptr;      // copied by the update; null in an update of one item
                               // with a known id removes that item
    LIST_ITEM* next = nullptr;
    std::uint8_t style = 0;
    std::uint16_t flags = 0;
};

struct USER_DATA {
    std::uintptr_t data = 0;  // set: a text; query: a buffer (text fields) or the number
    std::uint16_t zero = 0;
    std::uint16_t size = 0;  // query of a text field: the buffer's size
    std::uint32_t pad = 0;
};

struct COLOR_BLOCK {
    std::uint32_t foreground = 0;  // 0x00RRGGBB
    std::uint32_t reserved[3] = {0, 0, 0};
    std::uint16_t flag = 0;
};

// PNX_ACCESSOBJECT: a snapshot of a control, valid until released.
struct ACCESS_BLOCK {
    HWND hwnd = 0;
    LIST_ITEM* first = nullptr;  // lists: the item chain (library-owned), null when empty
    std::uint16_t kind = 0;      // the control's kind (ControlKind)
    std::uint16_t count = 0;
};

// The 36-byte creation block of PnxGetPanel: the first word is the caller's panel number (or its
// second number), the third the command source; both are kept and otherwise unused.
struct PANEL_BLOCK {
    std::uint16_t words[18] = {};
};

// Client files: the panel file's base name (the kind "PDL" is the one read) and a number.
struct CLIENT_FILES {
    const char* base = nullptr;
    const char* kinds[3] = {"PDL", "PML", "HLP"};
    std::uint16_t number = 0;
};

struct DISPLAY_DATA {
    const char* title = nullptr;
    std::uint32_t zero = 0;
};

// Message box: a text replacing the panel file's own (null keeps it).
struct MSGBOX_DATA {
    const char* text = nullptr;
};

enum class ControlKind : std::uint16_t {
    Static = 1,
    Entry,
    MultiLine,
    Button,
    List,
    Choice,
    Radio,
    Container,
    Notebook,
    Check,
};

// ---- operations -----------------------------------------------------------------------------
// Threads: one mutex guards the whole model; every operation takes it for its own work and
// never holds it while a window procedure runs. Operations marked "task" must be called on the
// thread of a windowing task (PNXERR_NO_TASK elsewhere); the others may be called from any
// thread, and a call that must run on the owning task is queued to it and waited for
// (PNXERR_TASK_ENDED when the task ends first, PNXERR_STOPPED when the waiting thread is asked
// to stop). Every return value is PNX_OK or one of the codes listed.

// Makes the calling thread a windowing task and loads the system panel file of `system_files`
// (when given). PNXERR_TASK_EXISTS when it is one already, PNXERR_PANEL_FILE for a missing or
// malformed panel file. Threads: any thread that is not yet a task.
APIRET16 PnxInitializeTask(HAB* hab, HMQ* hmq, const CLIENT_FILES* system_files);
// Ends the calling task: its clients and their panels go. Threads: task.
APIRET16 PnxTerminateTask(HAB hab, HMQ hmq);
// Installs a client of the calling task with the panel file of `files`. PNXERR_PANEL_FILE for
// a missing or malformed panel file. Threads: task.
APIRET16 PnxInstallClient(ULCLIENT* client, const DISPLAY_DATA* display, const CLIENT_FILES* files);
// Removes a client and destroys its panels; PNXERR_BAD_CLIENT for an unknown one. Threads: task.
APIRET16 PnxRemoveClient(ULCLIENT client);
// Runs the task's message loop until its last top-level panel is destroyed; PNXERR_STOPPED
// when the thread is asked to stop first. Threads: task.
APIRET16 PnxProcessMessages(HAB hab);
// Sends `msg` to `object` (0: the panel itself) of a made panel. mp results: low half the code,
// high half a query's answer; PNXERR_BAD_CLIENT, PNXERR_NOT_CREATED, PNXERR_BAD_OBJECT,
// PNXERR_BAD_MESSAGE, PNXERR_TASK_ENDED, PNXERR_STOPPED. `on_task` is informative only: the
// library itself tells whether the caller is the owning task. Threads: any.
MRESULT PnxSendMessage(ULCLIENT client, std::uint32_t panel, std::uint32_t object,
                       std::uint32_t msg, MPARAM mp1, MPARAM mp2, int on_task);
// Makes panel `panel` of the client's panel file, owned by `owner` (PNX_DESKTOP or a panel id).
// A page of a notebook is addressed as the page's number, or (notebook panel << 16 | page).
// PNXERR_BAD_CLIENT, PNXERR_BAD_PANEL (not in the file), PNXERR_PANEL_EXISTS (made already),
// PNXERR_NOT_CREATED (the owner is not made), PNXERR_TASK_ENDED. Threads: any.
APIRET16 PnxGetPanel(ULCLIENT client, std::uint32_t panel, const PANEL_BLOCK* block, int one,
                     std::uint32_t owner);
// Shows a made panel and brings it to the front; PNXERR_BAD_CLIENT, PNXERR_NOT_CREATED.
// Threads: any.
APIRET16 PnxProcessPanel(ULCLIENT client, std::uint32_t panel);
// Puts `proc` at the head of the window-procedure chain of a made panel; `*previous` receives
// the procedure it calls on. PNXERR_BAD_CLIENT, PNXERR_NOT_CREATED, PNXERR_BAD_MESSAGE (no
// `proc`). Threads: any.
APIRET16 PnxSubclassObject(ULCLIENT client, std::uint32_t panel, std::uint32_t object,
                           PNXWNDPROC proc, PNXWNDPROC* previous);
// Shows message box `box` of the panel file, modal to the owner panel, and returns the code of
// the answer (the box's default when no one can answer); `*rc` gets the call's code:
// PNXERR_BAD_CLIENT, PNXERR_BAD_PANEL (no such box), PNXERR_TASK_ENDED, PNXERR_STOPPED.
// Threads: any; the owning task answers sends to it while the box is open.
std::uint16_t PnxMessageBox(ULCLIENT client, std::uint32_t box, std::uint32_t owner,
                            const MSGBOX_DATA* data, APIRET16* rc);
// The handle of icon `icon` of the client's panel file; PNXERR_BAD_CLIENT,
// PNXERR_BAD_RESOURCE. Threads: any.
APIRET16 PnxLoadResource(ULCLIENT client, std::uint32_t icon, HICON* handle);
// The window handle of a made panel (`object` 0) or of one of its controls; PNXERR_BAD_CLIENT,
// PNXERR_NOT_CREATED, PNXERR_BAD_OBJECT. Threads: any.
APIRET16 PnxQueryHWND(ULCLIENT client, std::uint32_t panel, std::uint32_t object, HWND* hwnd);
// The end of every window-procedure chain: the library's own handling of panel messages.
// Results as PnxSendMessage (PNXERR_NOT_CREATED for a handle that is no panel,
// PNXERR_BAD_MESSAGE for a message it does not take). Threads: the window procedure's (any).
MRESULT PnxDefaultProc(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2);
// Switches the drawing of a panel or control off and on; the display keeps the last picture
// drawn while it is off. Off and on nest. PNXERR_BAD_OBJECT for an unknown handle.
// Threads: any.
APIRET16 PnxEnableWindowUpdate(HWND hwnd, bool on);
// Gives a panel (or a control) the input focus and brings its panel to the front.
// PNXERR_BAD_OBJECT for an unknown handle. Threads: any.
APIRET16 PnxSetFocus(HWND hwnd);

// Copies `text` into `buffer` of `size` bytes, NUL-terminated, cut before a character that would
// not fit whole (UTF-8 sequences and double-byte characters of the host's lead-byte ranges are
// never split). Returns the bytes copied (0 for a null buffer or size 0).
// Threads: any; locks nothing.
std::size_t copy_text(char* buffer, std::size_t size, std::string_view text);

}  // namespace pnx
