// Inner model of the windowing services, shared by the library, its displays and the driver.
// Every field here is guarded by Model::mu; window procedures are called without it.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hrx/thread.h"
#include "pnx24/driver.h"
#include "pnx24/pnx.h"

namespace pnx::detail {

enum class ColKind { Text, Date, Time, Icon };

struct ColumnDef {
    std::string title;
    int width = 0;  // 0: the rest of the line
    ColKind kind = ColKind::Text;
};

struct ControlDef {
    ControlKind kind = ControlKind::Static;
    std::uint16_t id = 0;
    std::string text;
    int x = 0, y = 0, w = 0, h = 1;
    std::vector<ColumnDef> columns;    // containers
    std::vector<std::string> choices;  // choice fields
    int group = 0;                     // radio buttons of one group exclude each other
    bool numeric = false, required = false, closes = false, multiple = false, disabled = false;
    int limit = 255;  // entry fields: characters
};

struct PanelDef;
struct PageDef {
    std::uint32_t number = 0;
    std::string tab;
    std::vector<ControlDef> controls;
};

struct MenuDef {
    std::uint16_t code = 0;
    std::string text;
};

struct PanelDef {
    std::uint32_t number = 0;
    std::string title;
    int w = 60, h = 16;
    std::vector<ControlDef> controls;
    std::vector<PageDef> pages;  // of the panel's notebook (one notebook per panel)
    std::vector<MenuDef> menu;
};

struct BoxDef {
    std::uint32_t number = 0;
    std::string title, text;
    std::vector<std::pair<std::uint16_t, std::string>> buttons;
    std::uint16_t deflt = 0;
};

struct PanelFile {
    std::map<std::uint32_t, PanelDef> panels;
    std::map<std::uint32_t, BoxDef> boxes;
    std::map<std::uint32_t, std::string> icons;
};

// Parses a panel file's text; on failure returns false with the line and reason in `error`.
bool parse_panel_file(const std::string& text, PanelFile& out, std::string& error);

struct Cell {
    std::string text;
    bool has_text = false;
    HICON icon = 0;
    std::uint32_t value = 0;
};

struct Item {
    std::uint16_t id = 0;
    std::uint16_t attribute = 0;
    std::uint16_t second = 0;
    std::string text;         // lists
    std::vector<Cell> cells;  // containers
};

struct Panel;
struct Control {
    const ControlDef* def = nullptr;
    HWND hwnd = 0;
    Panel* panel = nullptr;  // the panel (or page) it belongs to
    std::string text;
    bool enabled = true, hidden = false, selected = false;  // selected: radio, check
    std::uint16_t attr = 0;
    std::vector<Item> items;
    std::vector<Item> frozen;  // what is drawn while drawing is off
    int frozen_cursor = 0, frozen_top = 0;
    int update_off = 0;
    int cursor = 0, top = 0;  // lists, containers: cursor row and first row shown
    int choice = 0;           // choice fields
    std::uint32_t color = 0;
    std::uintptr_t user_data = 0;
    std::size_t page = 0;  // notebooks: current page index
    bool multiple() const { return def->multiple || (attr & PNX_ATTR_MULTIPLE); }
};

struct Client;
struct Panel {
    const PanelDef* def = nullptr;
    const PageDef* page_def = nullptr;  // set for a notebook page
    std::uint32_t number = 0;
    HWND hwnd = 0;
    Client* client = nullptr;
    Panel* notebook_panel = nullptr;  // pages: the panel holding the notebook
    Control* notebook = nullptr;      // pages: that notebook control
    HWND owner = PNX_DESKTOP;
    std::string title;
    bool shown = false, destroying = false;
    PNXWNDPROC proc = PnxDefaultProc;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<Panel>> pages;
    int focus = -1;  // index into focus_order() of the panel
    int update_off = 0;
    std::uint64_t shown_seq = 0;
    Control* find(std::uint16_t id);
};

struct Task;
struct Client {
    ULCLIENT id = 0;
    Task* task = nullptr;
    std::string title;
    std::shared_ptr<PanelFile> file;
    std::vector<std::unique_ptr<Panel>> panels;  // top-level and owned panels, in order made
};

struct Job {
    std::function<void()> run;
    bool done = false;
    bool failed = false;
};

struct ModalBox {
    Task* task = nullptr;
    const BoxDef* def = nullptr;
    std::string text;
    int cursor = 0;
    std::optional<std::uint16_t> answer;
};

struct Task {
    HAB hab = 0;
    hrx::TID tid = 0;
    std::thread::id thread;
    std::deque<std::shared_ptr<Job>> queue;
    bool ended = false;
    bool quit = false;
    bool had_panel = false;
    std::vector<ModalBox*> modals;
};

class Display {
public:
    virtual ~Display() = default;
    // True when a person answers message boxes on this display.
    virtual bool interactive() const = 0;
    // The model changed; redraw soon (called with Model::mu held: must not block).
    virtual void changed() = 0;
    // A message box got no person to answer it and took its default.
    virtual void box_defaulted(const BoxDef&, const std::string& text, std::uint16_t answer) = 0;
};

struct DriverState {
    std::multimap<std::uint32_t, std::uint16_t> answers;  // in the order scripted
    std::vector<DriverBox> boxes;
};

struct Model {
    std::mutex mu;
    std::condition_variable_any cv;  // a job was queued or finished, a box was answered
    std::map<HAB, std::unique_ptr<Task>> tasks;
    std::map<ULCLIENT, std::unique_ptr<Client>> clients;
    std::map<HWND, Panel*> panels_by_hwnd;
    std::map<HWND, Control*> controls_by_hwnd;
    std::map<std::string, std::shared_ptr<PanelFile>> files;  // by resolved path
    std::map<HICON, std::string> icons;
    std::uint32_t next_handle = 0x10000;
    std::uint64_t show_seq = 0;
    std::unique_ptr<Display> display;
    DriverState* driver = nullptr;
    Panel* active = nullptr;  // the top-level panel with the input focus

    std::uint32_t handle() { return next_handle++; }
    Task* current_task();  // the calling thread's task, or null
    Panel* find_panel(ULCLIENT client, std::uint32_t number);
    Panel* find_any_panel(std::uint32_t number);
    void ensure_display();
};

Model& model();

// Runs `fn` on the task that owns `task`: at once on that thread, else queued and waited for.
// Returns false when the task ended first (or the waiting thread was asked to stop).
bool run_on(Task* task, std::function<void()> fn, std::unique_lock<std::mutex>& lk);
// Queues `fn` to the task without waiting (display input).
void post_to(Task* task, std::function<void()> fn);

// User actions, run on the owning task's thread without the lock.
void user_press(Panel* p, Control* c, std::uint16_t source);
void user_choose(Panel* p, std::uint16_t code);
void user_select(Panel* p, Control* c, std::uint16_t item, bool on);
void user_cursor(Panel* p, Control* c, int row);
void user_type(Panel* p, Control* c, const std::string& text);
void user_turn(Panel* p, Control* c, std::size_t page);
void user_close(Panel* p);
void user_choice(Panel* p, Control* c, int index);
void user_radio(Panel* p, Control* c);

// The focusable controls of a shown panel, the current page's controls after its notebook.
std::vector<Control*> focus_order(Panel* p);
// How a container cell reads on the screen.
std::string cell_text(const ColumnDef& col, const Cell& cell, const Model& m);

std::unique_ptr<Display> make_headless_display();
// True when $TERM names a terminal type that curses knows and that can move the cursor;
// otherwise false with the reason in `why`.
bool terminal_usable(std::string& why);
// Null, with the reason in `why`, when curses cannot drive the terminal.
std::unique_ptr<Display> make_terminal_display(std::string& why);

}  // namespace pnx::detail
