// The terminal display on ncursesw: panels as framed boxes, drawn by one display thread only.
//
// The display thread is the only caller of ncurses. It draws from the model under the model's
// lock (so a window another thread is changing is never drawn half-changed) and turns keys into
// user actions that it queues to the task owning the panel: Tab and Shift-Tab move the focus,
// arrows move in lists and containers (and turn notebook pages, step through choice fields),
// Space selects, Enter acts, Esc closes the panel, F6 cycles the windows, F10 opens the menu.
#include <clocale>
#include <cstring>
#include <ncurses.h>
#include <thread>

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

class Terminal : public Display {
public:
    bool start() {
        std::setlocale(LC_ALL, "");
        if (!newterm(nullptr, stdout, stdin)) return false;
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
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    // Called without the model's lock (the display thread takes it on every turn).
    ~Terminal() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool interactive() const override { return true; }
    void changed() override { dirty_ = true; }
    void box_defaulted(const BoxDef&, const std::string&, std::uint16_t) override {}

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dirty_{true};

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
        endwin();
        delscreen(set_term(nullptr));
    }

    static Box box_of(const Panel* p) {
        int h = std::min(p->def->h, LINES), w = std::min(p->def->w, COLS);
        return Box{(LINES - h) / 2, (COLS - w) / 2, h, w};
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
                for (int i = 0; i < h; ++i)
                    put(y + i, x, i < int(lines.size()) ? lines[size_t(i)] : "", w,
                        (focused ? A_BOLD : 0) | col);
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
                if (d.kind == ControlKind::Container) {
                    std::string head;
                    for (auto& cd : d.columns)
                        head += cd.width ? fit(cd.title, cd.width) + " " : cd.title;
                    put(ry++, x, head, w, A_UNDERLINE | col);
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
                    put(ry + i, x, std::string(here && focused ? ">" : " ") + line, w, a);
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
        auto vis = visible();
        Model& m = model();
        for (Panel* p : vis)
            if (p != m.active) draw_panel(p, false);
        if (m.active && m.active->shown) draw_panel(m.active, true);
        if (menu_open_ && m.active) draw_menu(m.active);
        if (ModalBox* mb = top_modal()) draw_modal(mb);
        if (vis.empty()) put(0, 0, "", COLS);
        refresh();
    }

    bool menu_open_ = false;
    int menu_cursor_ = 0;

    void key(int ch) {
        Model& m = model();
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
            if (c->multiple()) {
                c->cursor = row;
                return;
            }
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
            if (next != cur) with([next](Panel* q, Control* cc) { user_turn(q, cc, next); });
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
            with([text](Panel* q, Control* cc) { user_type(q, cc, text); });
        }
    }

    static Panel* lookup(HWND h) {
        std::lock_guard lk(model().mu);
        auto it = model().panels_by_hwnd.find(h);
        return it == model().panels_by_hwnd.end() ? nullptr : it->second;
    }
};

}  // namespace

std::unique_ptr<Display> make_terminal_display() {
    auto t = std::make_unique<Terminal>();
    if (!t->start()) return nullptr;
    return t;
}

}  // namespace pnx::detail
