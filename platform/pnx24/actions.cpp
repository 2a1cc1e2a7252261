// User actions on the windowing model: what a display or the driver does on a person's behalf.
#include <algorithm>

#include "model.h"
#include "model_parts.h"

namespace pnx::detail {

namespace {
// Turns a person's gestures into changes to the model and messages to the panel concerned. Model
// state is changed under Model::mu and the display is told, then notices go out through deliver,
// either straight from the action or by way of notify_one. notify_one takes the lock itself, so
// the actions that use it let their own go first. user_type changes the text and sends no message.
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
        // A disabled or hidden control swallows the press; otherwise the handle and id are copied
        // here for use after the lock is released.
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
        // Row 7 of three items becomes 2 and row -1 becomes 0. The empty list has to be turned
        // away first, as clamp needs an upper bound no lower than 0.
        row = std::clamp(row, 0, static_cast<int>(c->items.size()) - 1);
        c->cursor = row;
        id = c->items[static_cast<std::size_t>(row)].id;
        // In a single-selection list the selection follows the cursor; with multiple selection
        // only the cursor moves.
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
        // The message carries the page's panel number, not its index in pages.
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
        // A control of another kind is a toggle, and its new state goes out as 1 or 0.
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
        // Closing a notebook page closes the panel that holds the notebook.
        Panel* top = p->notebook_panel ? p->notebook_panel : p;
        h = top->hwnd;
    }
    // mp1 is 0, the value on which PnxDefaultProc destroys the panel.
    notify_one(h, PNX_DESTROY, 0, 0);
}

}  // namespace pnx::detail
