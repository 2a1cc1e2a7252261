// The terminal display on ncursesw: panels as framed boxes, drawn by one display thread only.
//
// The display thread is the only caller of ncurses. It draws from the model under the model's
// lock (so a window another thread is changing is never drawn half-changed) and turns keys into
// user actions that it queues to the task owning the panel: Tab and Shift-Tab move the focus,
// arrows move in lists and containers (and turn notebook pages, step through choice fields),
// Space selects, Enter acts, Esc closes the panel, F6 cycles the windows, F10 opens the menu,
// F1 shows the keys. The bottom line always shows what the keys do in the focused window.
//
// A key changes what the display shows at once (the cursor row, the field's text, the page)
// and the same change is posted to the task that owns the panel, which tells the program. So
// keys that arrive together each build on the one before, whenever the task takes them up.
//
// The terminal is given back (curses ended) however the process ends: when the last task ends,
// and through the host layer's exit hook when the process exits or is ended by a signal.
#include <clocale>
#include <cstring>
#include <map>
#include <ncurses.h>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "hrx/clock.h"
#include "hrx/thread.h"
#include "model.h"

namespace pnx::detail {
namespace {

int text_width(const std::string& s) {
    int n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

// The first `w` columns of `s` (UTF-8 code points), padded with blanks when `pad`.
std::string fit(const std::string& s, int w, bool pad = true) {
    std::string out;
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if ((ch & 0xC0) != 0x80) {
            if (n == w) break;
            ++n;
        }
        out += ch == '\t' || ch < 0x20 ? ' ' : static_cast<char>(ch);
    }
    if (pad)
        while (n++ < w) out += ' ';
    return out;
}

// A list row: tabs become column gaps of two blanks.
std::string row_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t')
            out += "  ";
        else
            out += c;
    }
    return out;
}

struct Box {
    int y, x, h, w;
};

// The smallest terminal the consoles can be used on.
constexpr int kMinCols = 80;
constexpr int kMinLines = 24;
// Panels at least this wide are consoles: they take the terminal's whole width.
constexpr int kWideFrom = 78;
// Columns a list moves sideways per Left or Right.
constexpr int kSideStep = 8;

const char* const kHelp[] = {
    "Tab, Shift-Tab     next, previous field",
    "Up, Down           move in a list; scroll a text",
    "PgUp, PgDn         a page up, down; Home, End: first, last row",
    "Left, Right        scroll a list sideways; turn a notebook page;",
    "                   step a choice field",
    "Enter              open the row; press the button",
    "Space              select in a multiple-selection list; set a",
    "                   radio button or check box",
    "F6 or Ctrl-W       next window",
    "F10                the window's menu (where the bar shows it)",
    "Esc                close the window (the result console asks first)",
    "F1                 this help",
    "",
    "Any key closes this help.",
};

class Terminal;
// The terminal in use, for the exit hook. The lock is held while a terminal is ended, by its
// destructor or by the hook, so that the process does not end halfway through either.
std::mutex g_terminal_mu;
Terminal* g_terminal = nullptr;  // guarded by g_terminal_mu
void end_terminal_at_exit();

class Terminal : public Display {
public:
    // False, with the reason in `why`, when curses cannot drive this terminal.
    bool start(std::string& why) {
        std::setlocale(LC_ALL, "");
        if (!terminal_usable(why)) return false;
        const char* term = std::getenv("TERM");
        if (!newterm(nullptr, stdout, stdin)) {
            why = "curses cannot start on the terminal \"" + std::string(term) + "\"";
            return false;
        }
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        nonl();
        curs_set(0);
        set_escdelay(25);
        timeout(50);
        if (has_colors()) {
            start_color();
            use_default_colors();
            init_pair(1, COLOR_RED, -1);
        }
        {
            std::lock_guard lk(g_terminal_mu);
            g_terminal = this;
        }
        static bool hooked = false;
        if (!hooked) hooked = hrx::at_exit_process(&end_terminal_at_exit) == hrx::NO_ERROR;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    // Called without the model's lock (the display thread takes it on every turn).
    ~Terminal() override {
        std::lock_guard lk(g_terminal_mu);
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (g_terminal == this) g_terminal = nullptr;
    }
    // Ends curses from whichever thread ends the process: the display thread is asked to end
    // it and waited for up to 3 s; when it does not (it waits for the model's lock that the
    // exiting thread holds), curses is ended here, since the process ends right after.
    // The pauses are plain real-time ones: at exit the host layer's per-thread state may be
    // gone already. A display thread that has finished is joined.
    void end_at_exit() {
        stop_ = true;
        if (std::this_thread::get_id() != thread_.get_id()) {
            for (int i = 0; i < 300 && !done_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done_ && thread_.joinable()) thread_.join();
        }
        bool expected = false;
        if (ended_.compare_exchange_strong(expected, true)) endwin();
    }
    bool interactive() const override { return true; }
    void changed() override { dirty_ = true; }
    void box_defaulted(const BoxDef&, const std::string&, std::uint16_t) override {}

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dirty_{true};
    std::atomic<bool> ended_{false};  // curses ended
    std::atomic<bool> done_{false};   // the display thread has left its loop and ended curses
    bool help_open_ = false;
    // Display-side views of controls by window handle: how far a list is moved sideways, how
    // far a text is scrolled down.
    std::map<HWND, int> side_;
    std::map<HWND, int> down_;

    void loop() {
        while (!stop_) {
            {
                std::lock_guard lk(model().mu);
                if (stop_) break;
                if (dirty_.exchange(false)) draw();
            }
            int ch = getch();
            if (ch == ERR) continue;
            std::lock_guard lk(model().mu);
            if (stop_) break;
            if (ch == KEY_RESIZE) {
                clear();
                dirty_ = true;
                continue;
            }
            key(ch);
            dirty_ = true;
        }
        bool expected = false;
        if (ended_.compare_exchange_strong(expected, true)) {
            endwin();
            delscreen(set_term(nullptr));
        }
        done_ = true;
    }

    // The rows panels are laid out in. The key bar takes the last row; a panel as high as the
    // terminal gives it its bottom edge.
    static int area_lines() { return std::max(1, LINES); }

    static Box box_of(const Panel* p) {
        int h = std::min(p->def->h, area_lines());
        int w = p->def->w >= kWideFrom ? COLS : std::min(p->def->w, COLS);
        return Box{(area_lines() - h) / 2, (COLS - w) / 2, h, w};
    }

    std::vector<Panel*> visible() {
        std::vector<Panel*> out;
        for (auto& [id, c] : model().clients)
            for (auto& p : c->panels)
                if (p->shown && !p->destroying) out.push_back(p.get());
        std::sort(out.begin(), out.end(),
                  [](Panel* a, Panel* b) { return a->shown_seq < b->shown_seq; });
        return out;
    }

    ModalBox* top_modal() {
        for (auto& [h, t] : model().tasks)
            if (!t->modals.empty()) return t->modals.back();
        return nullptr;
    }

    void put(int y, int x, const std::string& s, int w, attr_t a = 0) {
        if (y < 0 || y >= LINES || x >= COLS || w <= 0) return;
        w = std::min(w, COLS - x);
        attron(a);
        mvaddstr(y, x, fit(s, w).c_str());
        attroff(a);
    }

    void frame(const Box& b, const std::string& title, bool active) {
        if (b.h < 3 || b.w < 4) return;  // no room for a frame
        attr_t a = active ? A_BOLD : 0;
        attron(a);
        for (int yy = b.y; yy < b.y + b.h; ++yy) mvhline(yy, b.x, ' ', b.w);
        mvaddch(b.y, b.x, ACS_ULCORNER);
        mvhline(b.y, b.x + 1, ACS_HLINE, b.w - 2);
        mvaddch(b.y, b.x + b.w - 1, ACS_URCORNER);
        mvvline(b.y + 1, b.x, ACS_VLINE, b.h - 2);
        mvvline(b.y + 1, b.x + b.w - 1, ACS_VLINE, b.h - 2);
        mvaddch(b.y + b.h - 1, b.x, ACS_LLCORNER);
        mvhline(b.y + b.h - 1, b.x + 1, ACS_HLINE, b.w - 2);
        mvaddch(b.y + b.h - 1, b.x + b.w - 1, ACS_LRCORNER);
        attroff(a);
        if (!title.empty())
            put(b.y, b.x + 2, " " + title + " ", std::min(b.w - 4, text_width(title) + 2), a);
    }

    void draw_control(Control* c, int oy, int ox, int maxw, int maxh, bool focused) {
        const ControlDef& d = *c->def;
        if (c->hidden) return;
        int y = oy + d.y, x = ox + d.x;
        int w = d.w ? std::min(d.w, maxw - d.x) : maxw - d.x;
        int h = std::min(d.h, maxh - d.y);
        if (w <= 0 || h <= 0) return;
        attr_t col = (c->color == 0x00FF0000 && has_colors()) ? COLOR_PAIR(1) : 0;
        attr_t dim = c->enabled ? 0 : A_DIM;
        const std::vector<Item>& items = c->update_off ? c->frozen : c->items;
        int cursor = c->update_off ? c->frozen_cursor : c->cursor;
        switch (d.kind) {
            case ControlKind::Static:
                put(y, x, c->text, w, col);
                break;
            case ControlKind::Entry:
                put(y, x, "[" + fit(c->text, std::max(0, w - 2)) + "]", w,
                    (focused ? A_REVERSE : A_UNDERLINE) | dim);
                break;
            case ControlKind::MultiLine: {
                std::vector<std::string> lines;
                std::string cur;
                for (char ch : c->text) {
                    if (ch == '\n' || text_width(cur) >= w) {
                        lines.push_back(cur);
                        cur.clear();
                        if (ch == '\n') continue;
                    }
                    if (ch != '\r') cur += ch;
                }
                lines.push_back(cur);
                int first = down_.count(c->hwnd) ? down_[c->hwnd] : 0;
                first = std::clamp(first, 0, std::max(0, int(lines.size()) - h));
                down_[c->hwnd] = first;
                for (int i = 0; i < h; ++i) {
                    const size_t at = size_t(first + i);
                    put(y + i, x, at < lines.size() ? lines[at] : "", w,
                        (focused ? A_BOLD : 0) | col);
                }
                if (first + h < int(lines.size())) put(y + h - 1, x + w - 1, "v", 1, A_BOLD);
                if (first > 0) put(y, x + w - 1, "^", 1, A_BOLD);
                break;
            }
            case ControlKind::Button:
                put(y, x, "< " + c->text + " >", std::min(w, text_width(c->text) + 4),
                    (focused ? A_REVERSE : 0) | dim);
                break;
            case ControlKind::Radio:
            case ControlKind::Check: {
                std::string mark = d.kind == ControlKind::Radio ? (c->selected ? "(*) " : "( ) ")
                                                                : (c->selected ? "[x] " : "[ ] ");
                put(y, x, mark + c->text, w, (focused ? A_REVERSE : 0) | dim);
                break;
            }
            case ControlKind::Choice: {
                std::string v;
                if (!items.empty())
                    v = items[size_t(std::min<int>(c->choice, int(items.size()) - 1))].text;
                else if (!d.choices.empty())
                    v = d.choices[size_t(std::min<int>(c->choice, int(d.choices.size()) - 1))];
                put(y, x, "[" + fit(v, std::max(0, w - 4)) + " v]", w,
                    (focused ? A_REVERSE : A_UNDERLINE) | dim);
                break;
            }
            case ControlKind::List:
            case ControlKind::Container: {
                int rows = h;
                int ry = y;
                const int side = side_.count(c->hwnd) ? side_[c->hwnd] : 0;
                if (d.kind == ControlKind::Container) {
                    std::string head;
                    for (auto& cd : d.columns)
                        head += cd.width ? fit(cd.title, cd.width) + " " : cd.title;
                    put(ry++, x, " " + skip(head, side), w, A_UNDERLINE | col);
                    --rows;
                }
                if (rows <= 0) break;
                int top = c->update_off ? c->frozen_top : c->top;
                if (!c->update_off) {  // keep the cursor in sight
                    if (cursor < top) top = cursor;
                    if (cursor >= top + rows) top = cursor - rows + 1;
                    if (top > std::max(0, int(items.size()) - rows))
                        top = std::max(0, int(items.size()) - rows);
                    if (top < 0) top = 0;
                    c->top = top;
                }
                for (int i = 0; i < rows; ++i) {
                    size_t idx = size_t(top + i);
                    if (idx >= items.size()) {
                        put(ry + i, x, "", w);
                        continue;
                    }
                    const Item& it = items[idx];
                    std::string line;
                    if (d.kind == ControlKind::Container) {
                        for (size_t k = 0; k < d.columns.size(); ++k) {
                            std::string cell = k < it.cells.size()
                                                   ? cell_text(d.columns[k], it.cells[k], model())
                                                   : "";
                            line += d.columns[k].width ? fit(cell, d.columns[k].width) + " " : cell;
                        }
                    } else {
                        line = row_text(it.text);
                    }
                    attr_t a = col;
                    if (it.attribute & PNX_PROP_SELECTED) a |= A_REVERSE;
                    bool here = int(idx) == cursor;
                    if (here && focused) a |= A_BOLD;
                    put(ry + i, x, std::string(here && focused ? ">" : " ") + skip(line, side), w,
                        a);
                }
                break;
            }
            case ControlKind::Notebook:
                break;  // drawn with its pages by draw_panel
        }
    }

    void draw_panel(Panel* p, bool active) {
        Box b = box_of(p);
        frame(b, p->title, active);
        auto order = focus_order(p);
        Control* focused = active && p->focus >= 0 && p->focus < int(order.size())
                               ? order[size_t(p->focus)]
                               : nullptr;
        int iy = b.y + 1, ix = b.x + 1, iw = b.w - 2, ih = b.h - 2;
        for (auto& c : p->controls) {
            draw_control(c.get(), iy, ix, iw, ih, c.get() == focused);
            if (c->def->kind == ControlKind::Notebook && !p->pages.empty()) {
                const ControlDef& d = *c->def;
                std::string tabs;
                size_t cur = std::min(c->page, p->pages.size() - 1);
                int tx = ix + d.x;
                for (size_t i = 0; i < p->pages.size(); ++i) {
                    std::string t =
                        (i == cur ? "[" : " ") + p->pages[i]->title + (i == cur ? "]" : " ");
                    put(iy + d.y, tx, t, std::max(0, ix + iw - tx),
                        i == cur && c.get() == focused ? A_REVERSE : (i == cur ? A_BOLD : 0));
                    tx += text_width(t);
                }
                Panel* pg = p->pages[cur].get();
                int nh = std::min(d.h, ih - d.y);
                for (auto& pc : pg->controls)
                    draw_control(pc.get(), iy + d.y + 1, ix + d.x, d.w ? d.w : iw - d.x, nh - 1,
                                 pc.get() == focused);
            }
        }
        if (active && !p->def->menu.empty()) put(b.y + b.h - 1, b.x + 2, " F10 menu ", 10);
    }

    void draw_modal(ModalBox* mb) {
        int w = std::min(COLS, std::max(30, text_width(mb->text) + 4));
        int h = std::min(LINES, 5);
        Box b{(LINES - h) / 2, (COLS - w) / 2, h, w};
        frame(b, mb->def->title, true);
        put(b.y + 1, b.x + 2, mb->text, w - 4);
        int bx = b.x + 2;
        for (size_t i = 0; i < mb->def->buttons.size(); ++i) {
            std::string t = "< " + mb->def->buttons[i].second + " >";
            put(b.y + 3, bx, t, std::min(text_width(t), b.x + w - 1 - bx),
                int(i) == mb->cursor ? A_REVERSE : 0);
            bx += text_width(t) + 1;
        }
    }

    void draw_menu(Panel* p) {
        int w = 4;
        for (auto& mi : p->def->menu) w = std::max(w, text_width(mi.text) + 4);
        Box pb = box_of(p);
        Box b{pb.y + 1, pb.x + 1, std::min(LINES - pb.y - 1, int(p->def->menu.size()) + 2),
              std::min(w, COLS - pb.x - 1)};
        frame(b, "Menu", true);
        for (size_t i = 0; i < p->def->menu.size() && int(i) < b.h - 2; ++i)
            put(b.y + 1 + int(i), b.x + 1, " " + p->def->menu[i].text, b.w - 2,
                int(i) == menu_cursor_ ? A_REVERSE : 0);
    }

    void draw() {
        erase();
        if (COLS < kMinCols || LINES < kMinLines) {
            const std::string a = "The terminal is " + std::to_string(COLS) + "x" +
                                  std::to_string(LINES) + ": too small.";
            const std::string b = "It needs at least " + std::to_string(kMinCols) + "x" +
                                  std::to_string(kMinLines) + ".";
            put(LINES / 2 - 1, std::max(0, (COLS - text_width(a)) / 2), a, COLS, A_BOLD);
            put(LINES / 2, std::max(0, (COLS - text_width(b)) / 2), b, COLS);
            refresh();
            return;
        }
        auto vis = visible();
        Model& m = model();
        for (Panel* p : vis)
            if (p != m.active) draw_panel(p, false);
        if (m.active && m.active->shown) draw_panel(m.active, true);
        if (menu_open_ && m.active) draw_menu(m.active);
        if (ModalBox* mb = top_modal()) draw_modal(mb);
        if (help_open_) draw_help();
        draw_bar(vis);
        refresh();
    }

    void draw_help() {
        int w = 0;
        for (const char* l : kHelp) w = std::max(w, text_width(l));
        w = std::min(COLS, w + 4);
        const int n = int(sizeof kHelp / sizeof kHelp[0]);
        const int h = std::min(LINES - 1, n + 2);
        Box b{(LINES - 1 - h) / 2, (COLS - w) / 2, h, w};
        frame(b, "Keys", true);
        for (int i = 0; i < n && i < h - 2; ++i) put(b.y + 1 + i, b.x + 2, kHelp[i], w - 4);
    }

    // The key bar: each key in reverse video and what it does in the focused window.
    void draw_bar(const std::vector<Panel*>& vis) {
        std::vector<std::pair<std::string, std::string>> keys;
        Model& m = model();
        if (help_open_) {
            keys = {{"any key", "Close help"}};
        } else if (top_modal()) {
            keys = {{"Left/Right", "Choose"}, {"Enter", "Answer"}, {"Esc", "Cancel"}};
        } else if (menu_open_) {
            keys = {{"Up/Down", "Move"}, {"Enter", "Choose"}, {"Esc", "Close menu"}};
        } else {
            keys.push_back({"F1", "Help"});
            Panel* p = m.active;
            Control* c = focused_control(p);
            if (p && focus_order(p).size() > 1) keys.push_back({"Tab", "Next field"});
            if (c) {
                switch (c->def->kind) {
                    case ControlKind::List:
                    case ControlKind::Container:
                        keys.push_back({"Up/Down", "Move"});
                        keys.push_back({"Enter", "Open"});
                        if (c->multiple()) keys.push_back({"Space", "Select"});
                        keys.push_back({"Left/Right", "Scroll"});
                        break;
                    case ControlKind::Button:
                        keys.push_back({"Enter", "Press"});
                        break;
                    case ControlKind::Entry:
                        keys.push_back({"type", "Edit"});
                        break;
                    case ControlKind::MultiLine:
                        keys.push_back({"Up/Down", "Scroll"});
                        break;
                    case ControlKind::Radio:
                    case ControlKind::Check:
                        keys.push_back({"Space", "Set"});
                        break;
                    case ControlKind::Choice:
                        keys.push_back({"Left/Right", "Choose"});
                        break;
                    case ControlKind::Notebook:
                        keys.push_back({"Left/Right", "Page"});
                        break;
                    case ControlKind::Static:
                        break;
                }
            }
            if (vis.size() > 1) keys.push_back({"F6", "Window"});
            if (p && !p->def->menu.empty()) keys.push_back({"F10", "Menu"});
            if (p) keys.push_back({"Esc", "Close"});
        }
        const int y = LINES - 1;
        move(y, 0);
        clrtoeol();
        int x = 0;
        for (const auto& [k, what] : keys) {
            if (x >= COLS) break;
            put(y, x, k, std::min(text_width(k), COLS - x), A_REVERSE | A_BOLD);
            x += text_width(k);
            const std::string t = " " + what + "  ";
            put(y, x, t, std::min(text_width(t), std::max(0, COLS - x)));
            x += text_width(t);
        }
    }

    static Control* focused_control(Panel* p) {
        if (!p) return nullptr;
        auto order = focus_order(p);
        return p->focus >= 0 && p->focus < int(order.size()) ? order[size_t(p->focus)] : nullptr;
    }

    // `s` without its first `n` columns.
    static std::string skip(const std::string& s, int n) {
        std::size_t i = 0;
        for (int k = 0; i < s.size() && k < n; ++k) {
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        }
        return s.substr(i);
    }

    bool menu_open_ = false;
    int menu_cursor_ = 0;

    void key(int ch) {
        Model& m = model();
        if (help_open_) {
            help_open_ = false;
            return;
        }
        if (ch == KEY_F(1) && !top_modal()) {
            help_open_ = true;
            return;
        }
        if (ModalBox* mb = top_modal()) {
            int n = int(mb->def->buttons.size());
            if (ch == KEY_LEFT || ch == KEY_BTAB)
                mb->cursor = (mb->cursor + n - 1) % n;
            else if (ch == KEY_RIGHT || ch == '\t')
                mb->cursor = (mb->cursor + 1) % n;
            else if (ch == '\r' || ch == '\n' || ch == KEY_ENTER || ch == ' ')
                mb->answer = mb->def->buttons[size_t(mb->cursor)].first;
            else if (ch == 27)
                mb->answer = mb->def->deflt;
            m.cv.notify_all();
            return;
        }
        Panel* p = m.active;
        if (ch == KEY_F(6) || ch == 23 /* Ctrl-W */) {
            auto vis = visible();
            if (vis.size() > 1) {
                Panel* first = vis.front();
                first->shown_seq = ++m.show_seq;
                m.active = first;
            }
            return;
        }
        if (!p) return;
        Task* t = p->client->task;
        HWND ph = p->hwnd;
        if (menu_open_) {
            int n = int(p->def->menu.size());
            if (ch == KEY_UP)
                menu_cursor_ = (menu_cursor_ + n - 1) % n;
            else if (ch == KEY_DOWN)
                menu_cursor_ = (menu_cursor_ + 1) % n;
            else if (ch == 27 || ch == KEY_F(10))
                menu_open_ = false;
            else if (ch == '\r' || ch == '\n' || ch == KEY_ENTER) {
                menu_open_ = false;
                std::uint16_t code = p->def->menu[size_t(menu_cursor_)].code;
                post_to(t, [ph, code] {
                    if (Panel* q = lookup(ph)) user_choose(q, code);
                });
            }
            return;
        }
        auto order = focus_order(p);
        Control* c =
            p->focus >= 0 && p->focus < int(order.size()) ? order[size_t(p->focus)] : nullptr;
        HWND ch_hwnd = c ? c->hwnd : 0;
        auto with = [t, ph, ch_hwnd](auto f) {
            post_to(t, [ph, ch_hwnd, f] {
                Panel* q = lookup(ph);
                Control* cc = nullptr;
                {
                    std::lock_guard lk(model().mu);
                    auto it = model().controls_by_hwnd.find(ch_hwnd);
                    if (it != model().controls_by_hwnd.end()) cc = it->second;
                }
                if (q && cc) f(q, cc);
            });
        };
        switch (ch) {
            case '\t':
                if (!order.empty()) p->focus = (p->focus + 1) % int(order.size());
                return;
            case KEY_BTAB:
                if (!order.empty())
                    p->focus = (p->focus + int(order.size()) - 1) % int(order.size());
                return;
            case 27:
                post_to(t, [ph] {
                    if (Panel* q = lookup(ph)) user_close(q);
                });
                return;
            case KEY_F(10):
                if (!p->def->menu.empty()) {
                    menu_open_ = true;
                    menu_cursor_ = 0;
                }
                return;
            default:
                break;
        }
        if (!c) return;
        const ControlKind k = c->def->kind;
        if ((k == ControlKind::List || k == ControlKind::Container) &&
            (ch == KEY_LEFT || ch == KEY_RIGHT)) {
            int& side = side_[c->hwnd];
            side = std::max(0, side + (ch == KEY_RIGHT ? kSideStep : -kSideStep));
            return;
        }
        if (k == ControlKind::MultiLine &&
            (ch == KEY_UP || ch == KEY_DOWN || ch == KEY_PPAGE || ch == KEY_NPAGE)) {
            const int page = std::max(1, c->def->h - 1);
            int& first = down_[c->hwnd];
            first += ch == KEY_UP ? -1 : ch == KEY_DOWN ? 1 : ch == KEY_PPAGE ? -page : page;
            first = std::max(0, first);  // the drawing keeps it within the text
            return;
        }
        if (k == ControlKind::List || k == ControlKind::Container || k == ControlKind::Choice) {
            int row = c->cursor, n = int(c->items.size());
            int page = std::max(1, c->def->h - 1);
            if (ch == KEY_UP || (k == ControlKind::Choice && ch == KEY_LEFT))
                row--;
            else if (ch == KEY_DOWN || (k == ControlKind::Choice && ch == KEY_RIGHT))
                row++;
            else if (ch == KEY_PPAGE)
                row -= page;
            else if (ch == KEY_NPAGE)
                row += page;
            else if (ch == KEY_HOME)
                row = 0;
            else if (ch == KEY_END)
                row = n - 1;
            else if (ch == ' ' && c->multiple() && n) {
                std::uint16_t id = c->items[size_t(c->cursor)].id;
                bool on = !(c->items[size_t(c->cursor)].attribute & PNX_PROP_SELECTED);
                with([id, on](Panel* q, Control* cc) { user_select(q, cc, id, on); });
                return;
            } else if ((ch == '\r' || ch == '\n' || ch == KEY_ENTER) && k != ControlKind::Choice) {
                with([](Panel* q, Control* cc) { user_press(q, cc, PNX_SRC_KEY); });
                return;
            } else
                return;
            if (n == 0) return;
            row = std::clamp(row, 0, n - 1);
            // Shown at once, so that the next key moves on from here.
            c->cursor = row;
            if (c->multiple()) return;
            if (k == ControlKind::Choice) c->choice = row;
            with([row](Panel* q, Control* cc) { user_cursor(q, cc, row); });
            return;
        }
        if (k == ControlKind::Notebook) {
            size_t n = c->panel->pages.size();
            if (!n) return;
            size_t cur = std::min(c->page, n - 1);
            size_t next = ch == KEY_LEFT    ? (cur + n - 1) % n
                          : ch == KEY_RIGHT ? (cur + 1) % n
                                            : cur;
            if (next != cur) {
                c->page = next;  // shown at once; the task tells the program
                with([next](Panel* q, Control* cc) { user_turn(q, cc, next); });
            }
            return;
        }
        if (k == ControlKind::Button &&
            (ch == '\r' || ch == '\n' || ch == KEY_ENTER || ch == ' ')) {
            with([](Panel* q, Control* cc) { user_press(q, cc, PNX_SRC_BUTTON); });
        } else if ((k == ControlKind::Radio || k == ControlKind::Check) &&
                   (ch == ' ' || ch == '\r' || ch == '\n')) {
            with([](Panel* q, Control* cc) { user_radio(q, cc); });
        } else if (k == ControlKind::Entry || k == ControlKind::MultiLine) {
            std::string text = c->text;
            if (ch == KEY_BACKSPACE || ch == 127 || ch == 8) {
                while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
                    text.pop_back();
                if (!text.empty()) text.pop_back();
            } else if (ch >= 0x20 && ch < 0x100 && ch != 127) {
                text += static_cast<char>(ch);
            } else if (k == ControlKind::MultiLine && (ch == '\r' || ch == '\n')) {
                text += '\n';
            } else {
                return;
            }
            if (!c->enabled) return;
            // The field takes the text here, under the model's lock, so that the next key adds
            // to it. Nothing is posted to the task: a posted copy would run after keys that
            // came later and put back an older text, losing what they typed.
            c->text = text.substr(0, static_cast<std::size_t>(c->def->limit));
        }
    }

    static Panel* lookup(HWND h) {
        std::lock_guard lk(model().mu);
        auto it = model().panels_by_hwnd.find(h);
        return it == model().panels_by_hwnd.end() ? nullptr : it->second;
    }
};

}  // namespace

namespace {
void end_terminal_at_exit() {
    // Bounded: a destructor waiting for a display thread that waits for the model's lock of the
    // exiting thread would never let go.
    std::unique_lock lk(g_terminal_mu, std::defer_lock);
    for (int i = 0; i < 300 && !lk.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (lk.owns_lock() && g_terminal) g_terminal->end_at_exit();
}
}  // namespace

std::unique_ptr<Display> make_terminal_display(std::string& why) {
    auto t = std::make_unique<Terminal>();
    if (!t->start(why)) return nullptr;
    return t;
}

}  // namespace pnx::detail
