// Panels of the windowing model: making them from their definitions, destroying them, and
// loading the panel files that define them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hrx/msg.h"
#include "model.h"
#include "model_parts.h"

namespace pnx::detail {

// Searches this panel's own controls only; those on its notebook pages belong to the page panels.
Control* Panel::find(std::uint16_t id) {
    for (auto& c : controls)
        if (c->def->id == id) return c.get();
    return nullptr;
}

int top_level_count(Task* t) {
    int n = 0;
    for (auto& [id, c] : model().clients)
        if (c->task == t)
            for (auto& p : c->panels) n += (p->owner == PNX_DESKTOP && !p->destroying) ? 1 : 0;
    return n;
}

// The handle maps hold plain pointers, so this must run before the panel is freed. Pages have
// their own entries and are removed by the recursion.
void unregister(Panel* p) {
    Model& m = model();
    m.panels_by_hwnd.erase(p->hwnd);
    for (auto& c : p->controls) m.controls_by_hwnd.erase(c->hwnd);
    for (auto& pg : p->pages) unregister(pg.get());
}

// The panel shown last wins: with shown_seq 3, 7 and 9, where 9 is being destroyed, the one with 7
// becomes active. With none left, active stays null.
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
    // Set before the lock is released, so that a second call for this handle returns at the check
    // above and pick_active passes the panel over.
    p->destroying = true;
    // Panels owned by the panel or by one of its notebook's pages go with it.
    std::vector<HWND> owned;
    // Handles are collected, not pointers: the calls below run without the lock and change this
    // very list.
    for (auto& q : p->client->panels) {
        bool mine = q->owner == hwnd;
        for (auto& pg : p->pages) mine |= q->owner == pg->hwnd;
        if (mine) owned.push_back(q->hwnd);
    }
    std::vector<HWND> pages;
    for (auto& pg : p->pages) pages.push_back(pg->hwnd);
    if (m.active == p) pick_active();
    lk.unlock();
    for (HWND o : owned) destroy_panel(o);
    lk.lock();
    std::vector<Notice> notices;
    // Pages are told before their panel: a panel with two pages gives three notices, its own last.
    for (HWND pg : pages) notices.push_back({pg, PNX_DESTROY, 1, 0});
    notices.push_back({hwnd, PNX_DESTROY, 1, 0});
    deliver(notices, lk);
    // Looked up again, since the lock was released in between and the panel may be gone.
    it = m.panels_by_hwnd.find(hwnd);
    if (it == m.panels_by_hwnd.end()) return;
    p = it->second;
    // Kept apart because erasing the panel from its client's list frees it.
    Client* c = p->client;
    unregister(p);
    auto& v = c->panels;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& q) { return q.get() == p; }), v.end());
    if (m.active == p) m.active = nullptr;
    pick_active();
    // Losing the last panel owned by the desktop ends the task, but only once had_panel is set.
    if (c->task->had_panel && top_level_count(c->task) == 0) c->task->quit = true;
    if (m.display) m.display->changed();
    m.cv.notify_all();
}

// Only entry fields count. A numeric one takes digits alone, so "-5" and "1 2" are invalid, while
// an empty one passes unless it is required. Pages are checked too, whether or not they are in
// front.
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

// The panel and its pages point into `d`, which must therefore outlive them. The client owns the
// result.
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
        // Pages are owned by their panel and kept in its pages, not in the client's list, so
        // top_level_count never sees them.
        pg->owner = p->hwnd;
        pg->title = pd.tab;
        for (const auto& cd : pd.controls) pg->controls.push_back(make_control(cd, pg.get()));
        m.panels_by_hwnd[pg->hwnd] = pg.get();
        p->pages.push_back(std::move(pg));
    }
    m.panels_by_hwnd[p->hwnd] = p.get();
    cl->panels.push_back(std::move(p));
    // `p` is empty after the move, so the pointer is taken from the list.
    return cl->panels.back().get();
}

std::shared_ptr<PanelFile> load_panel_file(const std::string& base, APIRET16& rc) {
    // Found like a message file: $QUILLON_MSGPATH, then beside the executable, then the cwd.
    const std::vector<std::filesystem::path> dirs = hrx::message_path();
    // Names are compared in upper case: base "acct" finds a file called "Acct.pdl".
    std::string want = base + ".PDL";
    for (auto& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const auto& d : dirs) {
        std::string path;
        std::error_code ec;
        // With `ec`, a directory that cannot be opened gives an empty range instead of throwing,
        // and the search goes on.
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
        // A file already loaded is shared, not parsed again, so its definitions keep their
        // addresses.
        if (it != m.files.end()) return it->second;
        std::ifstream in(path, std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        auto pf = std::make_shared<PanelFile>();
        std::string err;
        // The first file found decides: if it is bad, later directories are not tried.
        if (!in || !parse_panel_file(buf.str(), *pf, err)) {
            std::fprintf(stderr, "pnx24: panel file %s: %s\n", path.c_str(), err.c_str());
            rc = PNXERR_PANEL_FILE;
            return nullptr;
        }
        // Icons go into one table for all files, at 0x20000 plus their number: icon 3 becomes
        // 0x20003. A file loaded later replaces an equal number.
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

}  // namespace pnx::detail
