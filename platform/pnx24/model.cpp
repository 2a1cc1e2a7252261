// The windowing model: tasks and their queues, clients, panels, controls, message boxes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "hrx/msg.h"
#include "hrx/nls.h"
#include "hrx/wait.h"
#include "model.h"

namespace pnx::detail {

Model& model() {
    static Model* m = new Model;  // never destroyed: threads may still use it at exit
    return *m;
}

Control* Panel::find(std::uint16_t id) {
    for (auto& c : controls)
        if (c->def->id == id) return c.get();
    return nullptr;
}

Task* Model::current_task() {
    auto me = std::this_thread::get_id();
    for (auto& [h, t] : tasks)
        if (t->thread == me && !t->ended) return t.get();
    return nullptr;
}

Panel* Model::find_panel(ULCLIENT cid, std::uint32_t number) {
    auto it = clients.find(cid);
    if (it == clients.end()) return nullptr;
    Client* c = it->second.get();
    if (number > 0xFFFF) {  // (notebook panel << 16 | page)
        for (auto& p : c->panels)
            if (p->number == (number >> 16) && !p->destroying)
                for (auto& pg : p->pages)
                    if (pg->number == (number & 0xFFFF)) return pg.get();
        return nullptr;
    }
    for (auto& p : c->panels)
        if (p->number == number) return p.get();
    Panel* best = nullptr;  // a page of the most recently shown notebook
    for (auto& p : c->panels)
        for (auto& pg : p->pages)
            if (pg->number == number && (!best || p->shown_seq >= best->notebook_panel->shown_seq))
                best = pg.get();
    return best;
}

Panel* Model::find_any_panel(std::uint32_t number) {
    for (auto& [id, c] : clients)
        if (Panel* p = find_panel(id, number)) return p;
    return nullptr;
}

void Model::ensure_display() {
    if (display) return;
    const char* env = std::getenv("QUILLON_DISPLAY");
    std::string want = env ? env : "";
    if (want == "terminal" || (want != "headless" && isatty(1))) display = make_terminal_display();
    if (!display) display = make_headless_display();
}

// ---- jobs -----------------------------------------------------------------------------------

namespace {

void run_one(Task* t, std::unique_lock<std::mutex>& lk) {
    auto job = t->queue.front();
    t->queue.pop_front();
    lk.unlock();
    job->run();
    lk.lock();
    job->done = true;
    model().cv.notify_all();
}

}  // namespace

bool run_on(Task* t, std::function<void()> fn, std::unique_lock<std::mutex>& lk) {
    Model& m = model();
    if (t->thread == std::this_thread::get_id()) {
        lk.unlock();
        fn();
        lk.lock();
        return true;
    }
    if (t->ended) return false;
    auto job = std::make_shared<Job>();
    job->run = std::move(fn);
    t->queue.push_back(job);
    m.cv.notify_all();
    Task* me = m.current_task();
    std::stop_token tok = hrx::current_stop_token();
    while (!job->done) {
        if (me && !me->queue.empty()) {  // answer sends to this task while it waits
            run_one(me, lk);
            continue;
        }
        const bool queued = std::find(t->queue.begin(), t->queue.end(), job) != t->queue.end();
        if (queued && (t->ended || tok.stop_requested())) {
            t->queue.erase(std::find(t->queue.begin(), t->queue.end(), job));
            return false;
        }
        auto ready = [&] { return job->done || (me && !me->queue.empty()) || t->ended; };
        if (tok.stop_requested())
            m.cv.wait(lk, ready);  // started already: it finishes first
        else
            m.cv.wait(lk, tok, ready);
    }
    return !job->failed;
}

void post_to(Task* t, std::function<void()> fn) {
    if (t->ended) return;
    auto job = std::make_shared<Job>();
    job->run = std::move(fn);
    t->queue.push_back(job);
    model().cv.notify_all();
}

// ---- notices --------------------------------------------------------------------------------

namespace {

struct Notice {
    HWND hwnd;
    std::uint32_t msg;
    MPARAM mp1, mp2;
};

// Delivers notices through each panel's chain, on the owning task, without the lock.
void deliver(std::vector<Notice>& notices, std::unique_lock<std::mutex>& lk) {
    Model& m = model();
    for (const Notice& n : notices) {
        auto it = m.panels_by_hwnd.find(n.hwnd);
        if (it == m.panels_by_hwnd.end()) continue;
        PNXWNDPROC proc = it->second->proc;
        lk.unlock();
        proc(n.hwnd, n.msg, n.mp1, n.mp2);
        lk.lock();
    }
    notices.clear();
}

int top_level_count(Task* t) {
    int n = 0;
    for (auto& [id, c] : model().clients)
        if (c->task == t)
            for (auto& p : c->panels) n += (p->owner == PNX_DESKTOP && !p->destroying) ? 1 : 0;
    return n;
}

void unregister(Panel* p) {
    Model& m = model();
    m.panels_by_hwnd.erase(p->hwnd);
    for (auto& c : p->controls) m.controls_by_hwnd.erase(c->hwnd);
    for (auto& pg : p->pages) unregister(pg.get());
}

void pick_active() {
    Model& m = model();
    m.active = nullptr;
    for (auto& [id, c] : m.clients)
        for (auto& p : c->panels)
            if (p->shown && !p->destroying && (!m.active || p->shown_seq > m.active->shown_seq))
                m.active = p.get();
}

void destroy_panel(HWND hwnd) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    auto it = m.panels_by_hwnd.find(hwnd);
    if (it == m.panels_by_hwnd.end() || it->second->destroying || it->second->notebook) return;
    Panel* p = it->second;
    p->destroying = true;
    std::vector<HWND> owned;
    for (auto& q : p->client->panels)
        if (q->owner == hwnd) owned.push_back(q->hwnd);
    std::vector<HWND> pages;
    for (auto& pg : p->pages) pages.push_back(pg->hwnd);
    if (m.active == p) pick_active();
    lk.unlock();
    for (HWND o : owned) destroy_panel(o);
    lk.lock();
    std::vector<Notice> notices;
    for (HWND pg : pages) notices.push_back({pg, PNX_DESTROY, 1, 0});
    notices.push_back({hwnd, PNX_DESTROY, 1, 0});
    deliver(notices, lk);
    it = m.panels_by_hwnd.find(hwnd);
    if (it == m.panels_by_hwnd.end()) return;
    p = it->second;
    Client* c = p->client;
    unregister(p);
    auto& v = c->panels;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& q) { return q.get() == p; }), v.end());
    if (m.active == p) m.active = nullptr;
    pick_active();
    if (c->task->had_panel && top_level_count(c->task) == 0) c->task->quit = true;
    if (m.display) m.display->changed();
    m.cv.notify_all();
}

std::unique_ptr<Control> make_control(const ControlDef& d, Panel* p) {
    auto c = std::make_unique<Control>();
    c->def = &d;
    c->hwnd = model().handle();
    c->panel = p;
    c->text = d.text;
    c->enabled = !d.disabled;
    model().controls_by_hwnd[c->hwnd] = c.get();
    return c;
}

Item* find_item(Control* c, std::uint16_t id, int* index = nullptr) {
    for (std::size_t i = 0; i < c->items.size(); ++i)
        if (c->items[i].id == id) {
            if (index) *index = static_cast<int>(i);
            return &c->items[i];
        }
    return nullptr;
}

bool has_items(const Control* c) {
    return c->def->kind == ControlKind::List || c->def->kind == ControlKind::Container ||
           c->def->kind == ControlKind::Choice;
}

void clamp_cursor(Control* c) {
    int n = static_cast<int>(c->items.size());
    if (c->cursor >= n) c->cursor = n ? n - 1 : 0;
    if (c->cursor < 0) c->cursor = 0;
    if (c->def->kind == ControlKind::Choice) c->choice = std::min(c->choice, n ? n - 1 : 0);
}

// Selects or deselects an item; a single-selection control drops its other selection.
void set_item_selected(Control* c, Item* it, bool on, std::vector<Notice>& notices) {
    if (on && !c->multiple()) {
        for (auto& o : c->items)
            if (&o != it && (o.attribute & PNX_PROP_SELECTED)) {
                o.attribute &= ~PNX_PROP_SELECTED;
                notices.push_back({c->panel->hwnd, PNX_SELECT, mp_shorts(c->def->id, o.id), 0});
            }
    }
    bool was = it->attribute & PNX_PROP_SELECTED;
    if (on)
        it->attribute |= PNX_PROP_SELECTED;
    else
        it->attribute &= ~PNX_PROP_SELECTED;
    if (was != on)
        notices.push_back(
            {c->panel->hwnd, PNX_SELECT, mp_shorts(c->def->id, it->id), on ? 1u : 0u});
}

void set_radio(Control* c, std::vector<Notice>& notices) {
    for (auto& o : c->panel->controls)
        if (o.get() != c && o->def->kind == ControlKind::Radio && o->def->group == c->def->group)
            o->selected = false;
    if (!c->selected) notices.push_back({c->panel->hwnd, PNX_SELECT, c->def->id, 1});
    c->selected = true;
}

std::string entry_text(const Control* c) { return c->text; }

bool panel_invalid(Panel* p) {
    for (auto& c : p->controls) {
        if (c->def->kind != ControlKind::Entry) continue;
        if (c->def->required && c->text.empty()) return true;
        if (c->def->numeric && !c->text.empty() &&
            c->text.find_first_not_of("0123456789") != std::string::npos)
            return true;
    }
    for (auto& pg : p->pages)
        if (panel_invalid(pg.get())) return true;
    return false;
}

struct AccessSnap {
    std::vector<LIST_ITEM> items;
    std::vector<std::string> texts;
};
std::map<ACCESS_BLOCK*, std::unique_ptr<AccessSnap>>& snaps() {
    static auto* s = new std::map<ACCESS_BLOCK*, std::unique_ptr<AccessSnap>>;
    return *s;
}

MRESULT control_message(Control* c, std::uint16_t item_hi, std::uint32_t msg, MPARAM mp1,
                        MPARAM mp2, std::vector<Notice>& notices) {
    Model& m = model();
    const ControlKind k = c->def->kind;
    switch (msg) {
        case PNX_UPDATELIST: {
            if (!has_items(c)) return mr_make(PNXERR_BAD_MESSAGE);
            if (mp2 == 0) {
                c->items.clear();
                c->cursor = c->top = c->choice = 0;
            } else if (k == ControlKind::Container) {
                std::vector<Item> fresh;
                std::size_t guard = 0;
                for (CONTAINER_RECORD* r = *mp_to<CONTAINER_RECORD*>(mp2); r && guard < 65536;
                     r = r->next, ++guard) {
                    int idx = -1;
                    Item* old = find_item(c, r->id, &idx);
                    if (r->columns == 0) {
                        if (old) c->items.erase(c->items.begin() + idx);
                        continue;
                    }
                    Item it;
                    it.id = r->id;
                    it.attribute = r->attribute;
                    for (std::uint16_t i = 0; i < r->columns && r->column; ++i) {
                        Cell cell;
                        const CONTAINER_COLUMN& col = r->column[i];
                        cell.has_text = col.text != nullptr;
                        if (col.text) cell.text = col.text;
                        cell.icon = col.icon;
                        cell.value = col.value.raw;
                        it.cells.push_back(std::move(cell));
                    }
                    if (old)
                        *old = std::move(it);
                    else
                        fresh.push_back(std::move(it));
                }
                c->items.insert(c->items.begin(), std::make_move_iterator(fresh.begin()),
                                std::make_move_iterator(fresh.end()));
            } else {
                std::size_t guard = 0;
                for (LIST_ITEM* li = mp_to<LIST_ITEM>(mp2); li && li->id && guard < 65536;
                     li = li->next, ++guard) {
                    int idx = -1;
                    Item* old = find_item(c, li->id, &idx);
                    if (!li->text) {
                        if (old) c->items.erase(c->items.begin() + idx);
                        continue;
                    }
                    Item it;
                    it.id = li->id;
                    it.attribute = li->attribute;
                    it.second = li->second;
                    it.text = li->text;
                    if (old)
                        *old = std::move(it);
                    else
                        c->items.push_back(std::move(it));
                }
            }
            clamp_cursor(c);
            for (std::size_t i = 0; i < c->items.size(); ++i)
                if (c->items[i].attribute & PNX_PROP_FOCUS) c->cursor = static_cast<int>(i);
            return mr_make(PNX_OK);
        }
        case PNX_SETOBJECTPROPERTY: {
            std::uint16_t mask = mp_lo(mp2), vals = mp_hi(mp2);
            std::uint16_t item = item_hi ? item_hi : static_cast<std::uint16_t>(mp1);
            if (item && has_items(c)) {
                int idx = -1;
                Item* it = find_item(c, item, &idx);
                if (!it) return mr_make(PNXERR_BAD_OBJECT);
                if (mask & PNX_PROP_FOCUS && vals & PNX_PROP_FOCUS) c->cursor = idx;
                if (mask & PNX_PROP_SELECTED)
                    set_item_selected(c, it, vals & PNX_PROP_SELECTED, notices);
                if (k == ControlKind::Choice && (mask & PNX_PROP_SELECTED) &&
                    (vals & PNX_PROP_SELECTED))
                    c->choice = idx;
                it->attribute =
                    static_cast<std::uint16_t>((it->attribute & ~(mask & ~PNX_PROP_SELECTED)) |
                                               (vals & mask & ~PNX_PROP_SELECTED));
                return mr_make(PNX_OK);
            }
            if (mask & PNX_PROP_ENABLED) c->enabled = vals & PNX_PROP_ENABLED;
            if (mask & PNX_PROP_HIDDEN) c->hidden = vals & PNX_PROP_HIDDEN;
            if (mask & PNX_PROP_SELECTED) {
                if (k == ControlKind::Radio && (vals & PNX_PROP_SELECTED))
                    set_radio(c, notices);
                else if (k == ControlKind::Radio || k == ControlKind::Check)
                    c->selected = vals & PNX_PROP_SELECTED;
            }
            if (mask & PNX_PROP_FOCUS && vals & PNX_PROP_FOCUS) {
                Panel* top = c->panel->notebook_panel ? c->panel->notebook_panel : c->panel;
                auto order = focus_order(top);
                for (std::size_t i = 0; i < order.size(); ++i)
                    if (order[i] == c) top->focus = static_cast<int>(i);
            }
            return mr_make(PNX_OK);
        }
        case PNX_QUERYOBJECTPROPERTY: {
            std::uint16_t mask = mp_lo(mp2);
            std::uint16_t item = item_hi ? item_hi : static_cast<std::uint16_t>(mp1);
            std::uint16_t v = 0;
            if (item && has_items(c)) {
                Item* it = find_item(c, item);
                if (!it) return mr_make(PNXERR_BAD_OBJECT);
                v = it->attribute;
            } else {
                v = static_cast<std::uint16_t>((c->enabled ? PNX_PROP_ENABLED : 0) |
                                               (c->hidden ? PNX_PROP_HIDDEN : 0) |
                                               (c->selected ? PNX_PROP_SELECTED : 0));
            }
            return mr_make(PNX_OK, v & mask);
        }
        case PNX_QUERYOBJECTTEXT: {
            if (!mp2 || !mp1) return mr_make(PNXERR_BAD_MESSAGE);
            std::string t = c->text;
            if (k == ControlKind::Notebook && item_hi) {
                t.clear();
                for (auto& pg : c->panel->pages)
                    if (pg->notebook == c && pg->number == item_hi) t = pg->title;
            } else if (has_items(c) && !c->items.empty()) {
                int idx = k == ControlKind::Choice ? c->choice : c->cursor;
                t = c->items[static_cast<std::size_t>(idx)].text;
            }
            std::size_t n = copy_text(mp_to<char>(mp2), static_cast<std::size_t>(mp1), t);
            return mr_make(PNX_OK, static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)));
        }
        case PNX_SETOBJECTTEXT: {
            const char* t = mp_to<const char>(mp2);
            if (k == ControlKind::Notebook && item_hi) {
                for (auto& pg : c->panel->pages)
                    if (pg->notebook == c && pg->number == item_hi) pg->title = t ? t : "";
                return mr_make(PNX_OK);
            }
            c->text = t ? t : "";
            return mr_make(PNX_OK);
        }
        case PNX_SETUSERDATA: {
            auto* ud = mp_to<USER_DATA>(mp2);
            if (!ud) return mr_make(PNXERR_BAD_MESSAGE);
            c->user_data = ud->data;
            if (k == ControlKind::Entry || k == ControlKind::MultiLine || k == ControlKind::Static)
                c->text = ud->data ? reinterpret_cast<const char*>(ud->data) : "";
            return mr_make(PNX_OK);
        }
        case PNX_QUERYUSERDATA: {
            if (!mp2) return mr_make(PNXERR_BAD_MESSAGE);
            if (has_items(c)) {
                auto* ids = mp_to<std::uint16_t>(mp2);
                // mp1: the array's size in ids; without it, a container's array holds one per row
                // and the end mark, a list's at most 20 ids and the end mark.
                std::size_t cap = mp1 ? static_cast<std::size_t>(mp1)
                                      : (k == ControlKind::Container ? c->items.size() + 1 : 21);
                std::size_t n = 0;
                if (k == ControlKind::Choice) {
                    if (!c->items.empty() && cap > 1)
                        ids[n++] = c->items[static_cast<std::size_t>(c->choice)].id;
                } else {
                    for (auto& it : c->items)
                        if ((it.attribute & PNX_PROP_SELECTED) && n + 1 < cap) ids[n++] = it.id;
                }
                if (cap) ids[n] = 0;
                return mr_make(PNX_OK, static_cast<std::uint16_t>(n));
            }
            auto* ud = mp_to<USER_DATA>(mp2);
            if (k == ControlKind::Entry || k == ControlKind::MultiLine ||
                k == ControlKind::Static) {
                std::string t = entry_text(c);
                if (c->def->numeric) {
                    ud->data = static_cast<std::uintptr_t>(std::strtoul(t.c_str(), nullptr, 10));
                    return mr_make(PNX_OK);
                }
                if (ud->data && ud->size) copy_text(reinterpret_cast<char*>(ud->data), ud->size, t);
                return mr_make(PNX_OK,
                               static_cast<std::uint16_t>(std::min<std::size_t>(t.size(), 0xFFFF)));
            }
            ud->data = c->user_data;
            return mr_make(PNX_OK);
        }
        case PNX_SETCOLOR: {
            auto* cb = mp_to<COLOR_BLOCK>(mp2);
            if (!cb) return mr_make(PNXERR_BAD_MESSAGE);
            c->color = cb->foreground;
            return mr_make(PNX_OK);
        }
        case PNX_QUERYLIST: {
            if (!has_items(c) || !mp2) return mr_make(PNXERR_BAD_MESSAGE);
            auto* out = mp_to<LIST_ITEM>(mp2);
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(mp1), c->items.size());
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = LIST_ITEM{};
                out[i].id = c->items[i].id;
                out[i].attribute = c->items[i].attribute;
                out[i].second = c->items[i].second;
                out[i].next = i + 1 < n ? &out[i + 1] : nullptr;
            }
            return mr_make(PNX_OK, static_cast<std::uint16_t>(n));
        }
        case PNX_SETOBJECTATTR:
            c->attr = mp_lo(mp2);
            return mr_make(PNX_OK);
        case PNX_PAGESELECTED: {
            if (k != ControlKind::Notebook) return mr_make(PNXERR_BAD_MESSAGE);
            std::size_t i = 0;
            for (auto& pg : c->panel->pages) {
                if (pg->number == mp_hi(mp1)) {
                    c->page = i;
                    return mr_make(PNX_OK);
                }
                ++i;
            }
            return mr_make(PNXERR_BAD_OBJECT);
        }
        case PNX_ACCESSOBJECT: {
            auto* b = mp_to<ACCESS_BLOCK>(mp2);
            if (!b) return mr_make(PNXERR_BAD_MESSAGE);
            if (mp1 == 2) {
                snaps().erase(b);
                return mr_make(PNX_OK);
            }
            auto s = std::make_unique<AccessSnap>();
            s->texts.reserve(c->items.size());
            s->items.resize(c->items.size());
            for (std::size_t i = 0; i < c->items.size(); ++i) {
                s->texts.push_back(c->items[i].text);
                s->items[i].id = c->items[i].id;
                s->items[i].attribute = c->items[i].attribute;
                s->items[i].second = c->items[i].second;
            }
            for (std::size_t i = 0; i < s->items.size(); ++i) {
                s->items[i].text = s->texts[i].data();
                s->items[i].next = i + 1 < s->items.size() ? &s->items[i + 1] : nullptr;
            }
            b->hwnd = c->hwnd;
            b->kind = static_cast<std::uint16_t>(k);
            b->count = static_cast<std::uint16_t>(s->items.size());
            b->first = s->items.empty() ? nullptr : s->items.data();
            snaps()[b] = std::move(s);
            return mr_make(PNX_OK);
        }
        default:
            (void)m;
            return mr_make(PNXERR_BAD_MESSAGE);
    }
}

Panel* make_panel(Client* cl, const PanelDef& d, HWND owner) {
    Model& m = model();
    auto p = std::make_unique<Panel>();
    p->def = &d;
    p->number = d.number;
    p->hwnd = m.handle();
    p->client = cl;
    p->owner = owner;
    p->title = d.title;
    Control* nb = nullptr;
    for (const auto& cd : d.controls) {
        p->controls.push_back(make_control(cd, p.get()));
        if (cd.kind == ControlKind::Notebook) nb = p->controls.back().get();
    }
    for (const auto& pd : d.pages) {
        auto pg = std::make_unique<Panel>();
        pg->def = &d;
        pg->page_def = &pd;
        pg->number = pd.number;
        pg->hwnd = m.handle();
        pg->client = cl;
        pg->notebook_panel = p.get();
        pg->notebook = nb;
        pg->owner = p->hwnd;
        pg->title = pd.tab;
        for (const auto& cd : pd.controls) pg->controls.push_back(make_control(cd, pg.get()));
        m.panels_by_hwnd[pg->hwnd] = pg.get();
        p->pages.push_back(std::move(pg));
    }
    m.panels_by_hwnd[p->hwnd] = p.get();
    cl->panels.push_back(std::move(p));
    return cl->panels.back().get();
}

std::shared_ptr<PanelFile> load_panel_file(const std::string& base, APIRET16& rc) {
    // Found like a message file: $QUILLON_MSGPATH, then beside the executable, then the cwd.
    const std::vector<std::filesystem::path> dirs = hrx::message_path();
    std::string want = base + ".PDL";
    for (auto& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const auto& d : dirs) {
        std::string path;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(d, ec)) {
            std::string nm = e.path().filename().string();
            std::string up = nm;
            for (auto& ch : up)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (up == want) {
                path = e.path().string();
                break;
            }
        }
        if (path.empty()) continue;
        Model& m = model();
        auto it = m.files.find(path);
        if (it != m.files.end()) return it->second;
        std::ifstream in(path, std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        auto pf = std::make_shared<PanelFile>();
        std::string err;
        if (!in || !parse_panel_file(buf.str(), *pf, err)) {
            std::fprintf(stderr, "pnx24: panel file %s: %s\n", path.c_str(), err.c_str());
            rc = PNXERR_PANEL_FILE;
            return nullptr;
        }
        for (auto& [id, text] : pf->icons) m.icons[0x20000u + id] = text;
        m.files[path] = pf;
        return pf;
    }
    rc = PNXERR_PANEL_FILE;
    return nullptr;
}

Client* client_of(ULCLIENT id) {
    auto it = model().clients.find(id);
    return it == model().clients.end() ? nullptr : it->second.get();
}

}  // namespace

// ---- focus ----------------------------------------------------------------------------------

std::vector<Control*> focus_order(Panel* p) {
    std::vector<Control*> out;
    auto add = [&](Panel* q) {
        for (auto& c : q->controls) {
            if (c->hidden || c->def->kind == ControlKind::Static) {
                continue;
            }
            out.push_back(c.get());
            if (c->def->kind == ControlKind::Notebook && !q->pages.empty()) {
                Panel* pg = q->pages[std::min(c->page, q->pages.size() - 1)].get();
                for (auto& pc : pg->controls)
                    if (!pc->hidden && pc->def->kind != ControlKind::Static)
                        out.push_back(pc.get());
            }
        }
    };
    add(p);
    return out;
}

std::string cell_text(const ColumnDef& col, const Cell& cell, const Model& m) {
    char buf[32];
    switch (col.kind) {
        case ColKind::Date: {
            DATE_VALUE d;
            std::memcpy(&d, &cell.value, sizeof d);
            std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned(d.year) % 10000u,
                          unsigned(d.month) % 100u, unsigned(d.day) % 100u);
            return buf;
        }
        case ColKind::Time: {
            TIME_VALUE t;
            std::memcpy(&t, &cell.value, sizeof t);
            std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.hours) % 100u,
                          unsigned(t.minutes) % 100u, unsigned(t.seconds) % 100u);
            return buf;
        }
        case ColKind::Icon: {
            auto it = m.icons.find(cell.icon);
            return it == m.icons.end() ? "" : it->second;
        }
        case ColKind::Text:
            break;
    }
    return cell.text;
}

// ---- user actions ---------------------------------------------------------------------------

namespace {
void notify_one(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    std::unique_lock lk(model().mu);
    std::vector<Notice> n{{hwnd, msg, mp1, mp2}};
    deliver(n, lk);
}
}  // namespace

void user_press(Panel* p, Control* c, std::uint16_t source) {
    HWND target;
    MPARAM mp1;
    {
        std::lock_guard lk(model().mu);
        if (!c->enabled || c->hidden) return;
        target = c->panel->hwnd;
        mp1 = c->def->id;
        (void)p;
    }
    notify_one(target, PNX_ACTIONSELECTION, mp1, source);
}

void user_choose(Panel* p, std::uint16_t code) {
    notify_one(p->hwnd, PNX_ACTIONSELECTION, mp_shorts(PNX_MENU_CONTROL, code), PNX_SRC_MENU);
}

void user_select(Panel*, Control* c, std::uint16_t item, bool on) {
    std::unique_lock lk(model().mu);
    int idx = -1;
    Item* it = find_item(c, item, &idx);
    if (!it) return;
    c->cursor = idx;
    std::vector<Notice> n;
    set_item_selected(c, it, on, n);
    if (model().display) model().display->changed();
    deliver(n, lk);
}

void user_cursor(Panel* p, Control* c, int row) {
    std::uint16_t id = 0;
    bool single;
    {
        std::lock_guard lk(model().mu);
        if (c->items.empty()) return;
        row = std::clamp(row, 0, static_cast<int>(c->items.size()) - 1);
        c->cursor = row;
        id = c->items[static_cast<std::size_t>(row)].id;
        single = !c->multiple() && c->def->kind != ControlKind::Choice;
        if (c->def->kind == ControlKind::Choice) c->choice = row;
        if (model().display) model().display->changed();
    }
    if (single)
        user_select(p, c, id, true);
    else if (c->def->kind == ControlKind::Choice)
        notify_one(c->panel->hwnd, PNX_SELECT, mp_shorts(c->def->id, id), 1);
}

void user_choice(Panel* p, Control* c, int index) { user_cursor(p, c, index); }

void user_type(Panel*, Control* c, const std::string& text) {
    std::lock_guard lk(model().mu);
    if (!c->enabled) return;
    c->text = text.substr(0, static_cast<std::size_t>(c->def->limit));
    if (model().display) model().display->changed();
}

void user_turn(Panel* p, Control* c, std::size_t page) {
    HWND target;
    std::uint32_t number;
    {
        std::lock_guard lk(model().mu);
        if (page >= p->pages.size()) return;
        c->page = page;
        number = p->pages[page]->number;
        target = p->hwnd;
        if (model().display) model().display->changed();
    }
    notify_one(target, PNX_PAGESELECTED, mp_shorts(c->def->id, static_cast<std::uint16_t>(number)),
               0);
}

void user_radio(Panel*, Control* c) {
    std::unique_lock lk(model().mu);
    std::vector<Notice> n;
    if (c->def->kind == ControlKind::Radio)
        set_radio(c, n);
    else {
        c->selected = !c->selected;
        n.push_back({c->panel->hwnd, PNX_SELECT, c->def->id, c->selected ? 1u : 0u});
    }
    if (model().display) model().display->changed();
    deliver(n, lk);
}

void user_close(Panel* p) {
    HWND h;
    {
        std::lock_guard lk(model().mu);
        Panel* top = p->notebook_panel ? p->notebook_panel : p;
        h = top->hwnd;
    }
    notify_one(h, PNX_DESTROY, 0, 0);
}

}  // namespace pnx::detail

// ---- the operations -------------------------------------------------------------------------

namespace pnx {
using namespace detail;

std::size_t copy_text(char* buffer, std::size_t size, std::string_view text) {
    if (!buffer || size == 0) return 0;
    static const std::vector<hrx::LeadByteRange> lead = [] {
        std::vector<hrx::LeadByteRange> r;
        hrx::query_lead_bytes(r);
        return r;
    }();
    auto is_lead = [&](unsigned char b) {
        for (const auto& r : lead)
            if (b >= r.first && b <= r.last) return true;
        return false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        if (!lead.empty()) {
            if (is_lead(b)) len = 2;
        } else if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        if (i + len > text.size()) len = text.size() - i;
        if (i + len > size - 1) break;
        i += len;
    }
    std::memcpy(buffer, text.data(), i);
    buffer[i] = 0;
    return i;
}

APIRET16 PnxInitializeTask(HAB* hab, HMQ* hmq, const CLIENT_FILES* system_files) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    if (m.current_task()) return PNXERR_TASK_EXISTS;
    if (system_files && system_files->base) {
        APIRET16 rc = PNX_OK;
        if (!load_panel_file(system_files->base, rc)) return rc;
    }
    m.ensure_display();
    auto t = std::make_unique<Task>();
    t->hab = m.handle();
    t->tid = hrx::current_thread();
    t->thread = std::this_thread::get_id();
    if (hab) *hab = t->hab;
    if (hmq) *hmq = t->hab;
    m.tasks[t->hab] = std::move(t);
    return PNX_OK;
}

APIRET16 PnxTerminateTask(HAB hab, HMQ) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    auto it = m.tasks.find(hab);
    if (it == m.tasks.end() || it->second->ended ||
        it->second->thread != std::this_thread::get_id())
        return PNXERR_NO_TASK;
    Task* t = it->second.get();
    std::vector<ULCLIENT> mine;
    for (auto& [id, c] : m.clients)
        if (c->task == t) mine.push_back(id);
    lk.unlock();
    for (ULCLIENT c : mine) PnxRemoveClient(c);
    lk.lock();
    t->ended = true;
    for (auto& j : t->queue) {
        j->failed = true;
        j->done = true;
    }
    t->queue.clear();
    // The ended task stays in the table: threads waiting on a send to it may still look at it.
    m.cv.notify_all();
    bool any = false;
    for (auto& [h, task] : m.tasks) any |= !task->ended;
    std::unique_ptr<Display> old;
    if (!any) old = std::move(m.display);  // the terminal is given back when no task is left
    lk.unlock();
    old.reset();
    return PNX_OK;
}

APIRET16 PnxInstallClient(ULCLIENT* client, const DISPLAY_DATA* display,
                          const CLIENT_FILES* files) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    Task* t = m.current_task();
    if (!t) return PNXERR_NO_TASK;
    if (!files || !files->base || !client) return PNXERR_PANEL_FILE;
    APIRET16 rc = PNX_OK;
    auto pf = load_panel_file(files->base, rc);
    if (!pf) return rc;
    auto c = std::make_unique<Client>();
    c->id = m.handle();
    c->task = t;
    c->title = display && display->title ? display->title : "";
    c->file = pf;
    *client = c->id;
    m.clients[c->id] = std::move(c);
    return PNX_OK;
}

APIRET16 PnxRemoveClient(ULCLIENT client) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Client* c = client_of(client);
    if (!c) return PNXERR_BAD_CLIENT;
    if (c->task->thread != std::this_thread::get_id()) return PNXERR_NO_TASK;
    std::vector<HWND> tops;
    for (auto& p : c->panels) tops.push_back(p->hwnd);
    lk.unlock();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) destroy_panel(*it);
    lk.lock();
    c = client_of(client);
    if (!c) return PNX_OK;
    for (auto& p : c->panels) unregister(p.get());
    m.clients.erase(client);
    pick_active();
    if (m.display) m.display->changed();
    return PNX_OK;
}

APIRET16 PnxProcessMessages(HAB hab) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    auto it = m.tasks.find(hab);
    if (it == m.tasks.end() || it->second->ended ||
        it->second->thread != std::this_thread::get_id())
        return PNXERR_NO_TASK;
    Task* t = it->second.get();
    if (top_level_count(t) == 0) return PNX_OK;
    std::stop_token tok = hrx::current_stop_token();
    while (!t->quit) {
        if (!t->queue.empty()) {
            run_one(t, lk);
            continue;
        }
        if (!m.cv.wait(lk, tok, [&] { return t->quit || !t->queue.empty(); }))
            return PNXERR_STOPPED;
    }
    t->quit = false;
    return PNX_OK;
}

MRESULT PnxSendMessage(ULCLIENT client, std::uint32_t panel, std::uint32_t object,
                       std::uint32_t msg, MPARAM mp1, MPARAM mp2, int) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Client* c = client_of(client);
    if (!c) return mr_make(PNXERR_BAD_CLIENT);
    Task* t = c->task;
    if (t->thread != std::this_thread::get_id()) {
        MRESULT r = mr_make(PNXERR_TASK_ENDED);
        if (!run_on(
                t, [&] { r = PnxSendMessage(client, panel, object, msg, mp1, mp2, 1); }, lk))
            return mr_make(hrx::stop_requested() ? PNXERR_STOPPED : PNXERR_TASK_ENDED);
        return r;
    }
    Panel* p = m.find_panel(client, panel);
    if (!p || p->destroying) return mr_make(PNXERR_NOT_CREATED);
    std::uint16_t ctl = mp_lo(object), item = mp_hi(object);
    if (ctl == 0) {
        HWND h = p->hwnd;
        PNXWNDPROC proc = p->proc;
        lk.unlock();
        return proc(h, msg, mp1, mp2);
    }
    Control* co = p->find(ctl);
    if (!co && !p->pages.empty() && p->pages.front()->notebook)  // on the current page
        co = p->pages[std::min(p->pages.front()->notebook->page, p->pages.size() - 1)]->find(ctl);
    if (!co) return mr_make(PNXERR_BAD_OBJECT);
    std::vector<Notice> notices;
    MRESULT r = control_message(co, item, msg, mp1, mp2, notices);
    if (m.display) m.display->changed();
    deliver(notices, lk);
    return r;
}

APIRET16 PnxGetPanel(ULCLIENT client, std::uint32_t panel, const PANEL_BLOCK*, int,
                     std::uint32_t owner) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Client* c = client_of(client);
    if (!c) return PNXERR_BAD_CLIENT;
    if (c->task->thread != std::this_thread::get_id()) {
        APIRET16 rc = PNXERR_TASK_ENDED;
        run_on(
            c->task, [&] { rc = PnxGetPanel(client, panel, nullptr, 1, owner); }, lk);
        return rc;
    }
    for (auto& p : c->panels)
        if (p->number == panel && !p->destroying) return PNXERR_PANEL_EXISTS;
    auto it = c->file->panels.find(panel);
    if (it == c->file->panels.end()) return PNXERR_BAD_PANEL;
    HWND ow = PNX_DESKTOP;
    if (owner != PNX_DESKTOP && owner != 0) {
        Panel* op = m.find_panel(client, owner);
        if (!op) return PNXERR_NOT_CREATED;
        ow = op->hwnd;
    }
    make_panel(c, it->second, ow);
    if (ow == PNX_DESKTOP) c->task->had_panel = true;
    return PNX_OK;
}

APIRET16 PnxProcessPanel(ULCLIENT client, std::uint32_t panel) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Client* c = client_of(client);
    if (!c) return PNXERR_BAD_CLIENT;
    Panel* p = m.find_panel(client, panel);
    if (!p || p->destroying || p->notebook) return PNXERR_NOT_CREATED;
    p->shown = true;
    p->shown_seq = ++m.show_seq;
    if (p->focus < 0 && !focus_order(p).empty()) p->focus = 0;
    m.active = p;
    if (m.display) m.display->changed();
    return PNX_OK;
}

APIRET16 PnxSubclassObject(ULCLIENT client, std::uint32_t panel, std::uint32_t, PNXWNDPROC proc,
                           PNXWNDPROC* previous) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    if (!client_of(client)) return PNXERR_BAD_CLIENT;
    Panel* p = m.find_panel(client, panel);
    if (!p || p->destroying) return PNXERR_NOT_CREATED;
    if (!proc) return PNXERR_BAD_MESSAGE;
    if (previous) *previous = p->proc;
    p->proc = proc;
    return PNX_OK;
}

std::uint16_t PnxMessageBox(ULCLIENT client, std::uint32_t box, std::uint32_t owner,
                            const MSGBOX_DATA* data, APIRET16* rc) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    APIRET16 dummy;
    if (!rc) rc = &dummy;
    Client* c = client_of(client);
    if (!c) {
        *rc = PNXERR_BAD_CLIENT;
        return 0;
    }
    if (c->task->thread != std::this_thread::get_id()) {
        std::uint16_t ans = 0;
        *rc = PNXERR_TASK_ENDED;
        run_on(
            c->task, [&] { ans = PnxMessageBox(client, box, owner, data, rc); }, lk);
        return ans;
    }
    auto it = c->file->boxes.find(box);
    if (it == c->file->boxes.end()) {
        *rc = PNXERR_BAD_PANEL;
        return 0;
    }
    const BoxDef& def = it->second;
    std::string text = data && data->text ? data->text : def.text;
    *rc = PNX_OK;
    if (m.driver) {
        std::uint16_t ans = def.deflt;
        auto a = m.driver->answers.find(box);
        if (a != m.driver->answers.end()) {
            ans = a->second;
            m.driver->answers.erase(a);
        }
        m.driver->boxes.push_back(DriverBox{box, text, ans});
        return ans;
    }
    if (!m.display || !m.display->interactive()) {
        if (m.display) m.display->box_defaulted(def, text, def.deflt);
        return def.deflt;
    }
    Task* t = c->task;
    ModalBox mb;
    mb.task = t;
    mb.def = &def;
    mb.text = text;
    for (std::size_t i = 0; i < def.buttons.size(); ++i)
        if (def.buttons[i].first == def.deflt) mb.cursor = static_cast<int>(i);
    t->modals.push_back(&mb);
    m.display->changed();
    std::stop_token tok = hrx::current_stop_token();
    while (!mb.answer) {
        if (!t->queue.empty()) {
            run_one(t, lk);
            continue;
        }
        if (!m.cv.wait(lk, tok, [&] { return mb.answer.has_value() || !t->queue.empty(); })) {
            mb.answer = def.deflt;
            *rc = PNXERR_STOPPED;
        }
    }
    t->modals.erase(std::find(t->modals.begin(), t->modals.end(), &mb));
    if (m.display) m.display->changed();
    return *mb.answer;
}

APIRET16 PnxLoadResource(ULCLIENT client, std::uint32_t icon, HICON* handle) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    Client* c = client_of(client);
    if (!c) return PNXERR_BAD_CLIENT;
    if (!c->file->icons.count(icon)) return PNXERR_BAD_RESOURCE;
    if (handle) *handle = 0x20000u + icon;
    return PNX_OK;
}

APIRET16 PnxQueryHWND(ULCLIENT client, std::uint32_t panel, std::uint32_t object, HWND* hwnd) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    if (!client_of(client)) return PNXERR_BAD_CLIENT;
    Panel* p = m.find_panel(client, panel);
    if (!p || p->destroying) return PNXERR_NOT_CREATED;
    if (object == 0) {
        if (hwnd) *hwnd = p->hwnd;
        return PNX_OK;
    }
    Control* c = p->find(static_cast<std::uint16_t>(object));
    if (!c) return PNXERR_BAD_OBJECT;
    if (hwnd) *hwnd = c->hwnd;
    return PNX_OK;
}

MRESULT PnxDefaultProc(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    auto it = m.panels_by_hwnd.find(hwnd);
    if (it == m.panels_by_hwnd.end()) return mr_make(PNXERR_NOT_CREATED);
    Panel* p = it->second;
    switch (msg) {
        case PNX_DESTROY:
            if (mp1 == 0 && !p->notebook) {
                lk.unlock();
                destroy_panel(hwnd);
            }
            return 0;
        case PNX_QUERYOBJECTTEXT: {
            if (!mp1 || !mp2) return mr_make(PNXERR_BAD_MESSAGE);
            std::size_t n = copy_text(mp_to<char>(mp2), static_cast<std::size_t>(mp1), p->title);
            return mr_make(PNX_OK, static_cast<std::uint16_t>(n));
        }
        case PNX_SETOBJECTTEXT:
            p->title = mp2 ? mp_to<const char>(mp2) : "";
            if (m.display) m.display->changed();
            return 0;
        case PNX_VALIDATEPANEL:
            return mr_make(PNX_OK, panel_invalid(p) ? 1 : 0);
        case PNX_ACCESSOBJECT: {
            auto* b = mp_to<ACCESS_BLOCK>(mp2);
            if (b && mp1 == 1) *b = ACCESS_BLOCK{hwnd, nullptr, 0, 0};
            return 0;
        }
        case PNX_ACTIONSELECTION: {
            Control* c = p->find(mp_lo(mp1));
            if (c && c->def->kind == ControlKind::Button && c->def->closes) {
                Panel* top = p->notebook_panel ? p->notebook_panel : p;
                HWND h = top->hwnd;
                PNXWNDPROC proc = top->proc;
                lk.unlock();
                proc(h, PNX_DESTROY, 0, 0);
            }
            return 0;
        }
        default:
            return 0;
    }
}

APIRET16 PnxEnableWindowUpdate(HWND hwnd, bool on) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    auto freeze = [&](Control* c) {
        if (!on) {
            if (c->update_off++ == 0) {
                c->frozen = c->items;
                c->frozen_cursor = c->cursor;
                c->frozen_top = c->top;
            }
        } else if (c->update_off > 0 && --c->update_off == 0) {
            c->frozen.clear();
        }
    };
    if (auto it = m.controls_by_hwnd.find(hwnd); it != m.controls_by_hwnd.end()) {
        freeze(it->second);
    } else if (auto pt = m.panels_by_hwnd.find(hwnd); pt != m.panels_by_hwnd.end()) {
        for (auto& c : pt->second->controls) freeze(c.get());
    } else {
        return PNXERR_BAD_OBJECT;
    }
    if (m.display) m.display->changed();
    return PNX_OK;
}

APIRET16 PnxSetFocus(HWND hwnd) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    Panel* p = nullptr;
    if (auto it = m.panels_by_hwnd.find(hwnd); it != m.panels_by_hwnd.end()) p = it->second;
    Control* c = nullptr;
    if (auto it = m.controls_by_hwnd.find(hwnd); it != m.controls_by_hwnd.end()) {
        c = it->second;
        p = c->panel;
    }
    if (!p) return PNXERR_BAD_OBJECT;
    Panel* top = p->notebook_panel ? p->notebook_panel : p;
    if (top->shown) {
        top->shown_seq = ++m.show_seq;
        m.active = top;
    }
    if (c) {
        auto order = focus_order(top);
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == c) top->focus = static_cast<int>(i);
    }
    if (m.display) m.display->changed();
    return PNX_OK;
}

}  // namespace pnx
