// The test driver: user actions carried out by the owning task, and read-back of the model.
#include "pnx24/driver.h"

#include "model.h"

namespace pnx {
using namespace detail;

namespace {

// Carries out scripted user actions on panels and reads back what they hold. Actions go through
// `act`, which finds the panel, hands a closure to the task that owns it and returns the closure's
// code. Reads go through `peek`, which runs a closure on the calling thread while the model's
// mutex is held. Both look for a control on the panel first and then on the current page of its
// notebook. The scripted answers and recorded boxes sit in one DriverState, published to the model
// by the constructor and withdrawn by the destructor.
DriverState*& state() {
    static DriverState* s = nullptr;
    return s;
}

// Runs a user action on the task that owns `panel`, finding the panel and control there.
template <class F>
APIRET16 act(std::uint32_t panel, std::uint16_t control, F f) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Panel* p = m.find_any_panel(panel);
    if (!p || p->destroying) return PNXERR_NOT_CREATED;
    // The handle is carried into the action, not the Panel pointer, because the panel may be
    // destroyed before the owning task gets to it.
    HWND ph = p->hwnd;
    Task* t = p->client->task;
    APIRET16 rc = PNX_OK;
    bool ran = run_on(
        t,
        [&, ph] {
            Control* c = nullptr;
            Panel* q = nullptr;
            {
                std::lock_guard lk2(m.mu);
                // Looks the panel up again on the owning task. If it has gone in the meantime the
                // caller gets PNXERR_NOT_CREATED.
                auto it = m.panels_by_hwnd.find(ph);
                if (it == m.panels_by_hwnd.end()) {
                    rc = PNXERR_NOT_CREATED;
                    return;
                }
                q = it->second;
                // Control 0 addresses the panel itself and leaves `c` null.
                if (control) {
                    c = q->find(control);
                    // A control not found on the panel is looked for on the page its notebook
                    // currently shows, so controls on the other pages answer PNXERR_BAD_OBJECT
                    // until that page is turned to.
                    if (!c && !q->pages.empty() && q->pages.front()->notebook)
                        c = q->pages[std::min(q->pages.front()->notebook->page,
                                              q->pages.size() - 1)]
                                ->find(control);
                    if (!c) {
                        rc = PNXERR_BAD_OBJECT;
                        return;
                    }
                }
            }
            // Runs after the inner lock is released, so the closures can take the mutex
            // themselves, as the one in `select` does.
            rc = f(q, c);
        },
        lk);
    // When the action did not run, `rc` still holds PNX_OK and says nothing, so the code for an
    // ended task is returned instead.
    return ran ? rc : APIRET16(PNXERR_TASK_ENDED);
}

// Reads a control under the lock.
template <class F>
auto peek(std::uint32_t panel, std::uint16_t control, F f) -> decltype(f(nullptr, nullptr)) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    Panel* p = m.find_any_panel(panel);
    // A missing panel or control gives a value-initialised result: false, 0 or an empty container.
    // A caller that must tell absent from empty can ask `exists` for the panel.
    if (!p) return decltype(f(nullptr, nullptr)){};
    Control* c = nullptr;
    if (control) {
        c = p->find(control);
        if (!c && !p->pages.empty() && p->pages.front()->notebook)
            c = p->pages[std::min(p->pages.front()->notebook->page, p->pages.size() - 1)]->find(
                control);
        if (!c) return decltype(f(nullptr, nullptr)){};
    }
    // The closure runs under the lock, so it must not lock the mutex again and should return
    // copies, not references into the model.
    return f(p, c);
}

}  // namespace

Driver::Driver() {
    // The state is created and published under the mutex, so a thread holding it sees either no
    // driver or a complete one.
    std::lock_guard lk(model().mu);
    state() = new DriverState;
    model().driver = state();
}

Driver::~Driver() {
    std::lock_guard lk(model().mu);
    // The model's pointer is cleared before the state is deleted, within the same lock, so no
    // holder of the mutex finds a dangling driver.
    model().driver = nullptr;
    delete state();
    state() = nullptr;
}

bool Driver::shown(std::uint32_t panel) const {
    return peek(panel, 0, [](Panel* p, Control*) { return p->shown && !p->destroying; });
}
bool Driver::exists(std::uint32_t panel) const {
    return peek(panel, 0, [](Panel* p, Control*) { return !p->destroying; });
}

APIRET16 Driver::press(std::uint32_t panel, std::uint16_t control) {
    return act(panel, control, [](Panel* p, Control* c) {
        // Radio buttons and check boxes change state, other kinds act as a command. A button is
        // reported with PNX_SRC_BUTTON, whose bit 2 asks for the validity check; the key source
        // used for the rest lacks that bit.
        if (c->def->kind == ControlKind::Radio || c->def->kind == ControlKind::Check)
            user_radio(p, c);
        else
            user_press(p, c, c->def->kind == ControlKind::Button ? PNX_SRC_BUTTON : PNX_SRC_KEY);
        return APIRET16(PNX_OK);
    });
}
APIRET16 Driver::choose(std::uint32_t panel, std::uint16_t code) {
    return act(panel, 0, [code](Panel* p, Control*) {
        bool known = false;
        // Accepts just the codes in the panel's menu definition, so a wrong code in a test shows
        // up as PNXERR_BAD_OBJECT and not as a silent no-op.
        for (const auto& mi : p->def->menu) known |= mi.code == code;
        if (!known) return APIRET16(PNXERR_BAD_OBJECT);
        user_choose(p, code);
        return APIRET16(PNX_OK);
    });
}
APIRET16 Driver::select(std::uint32_t panel, std::uint16_t control, std::uint16_t item, bool on) {
    return act(panel, control, [item, on](Panel* p, Control* c) {
        bool found = false;
        {
            // The lock covers the search and is released before the user action is called.
            std::lock_guard lk(model().mu);
            for (auto& it : c->items) found |= it.id == item;
        }
        if (!found) return APIRET16(PNXERR_BAD_OBJECT);
        if (c->def->kind == ControlKind::Choice) {
            // user_choice takes a position, not an id, so the item is translated first: id 7 in a
            // list of 5, 7, 9 becomes 1. `on` has no effect for a choice.
            int idx = 0;
            {
                std::lock_guard lk(model().mu);
                for (std::size_t i = 0; i < c->items.size(); ++i)
                    if (c->items[i].id == item) idx = static_cast<int>(i);
            }
            user_choice(p, c, idx);
        } else {
            user_select(p, c, item, on);
        }
        return APIRET16(PNX_OK);
    });
}
APIRET16 Driver::type(std::uint32_t panel, std::uint16_t control, const std::string& text) {
    return act(panel, control, [&text](Panel* p, Control* c) {
        user_type(p, c, text);
        return APIRET16(PNX_OK);
    });
}
APIRET16 Driver::turn_page(std::uint32_t panel, std::uint16_t notebook, std::uint32_t page) {
    return act(panel, notebook, [page](Panel* p, Control* c) {
        // The page count serves as the "not found" value, as it is one past the last valid index.
        // The page number is turned into a position because user_turn expects the latter.
        std::size_t idx = p->pages.size();
        for (std::size_t i = 0; i < p->pages.size(); ++i)
            if (p->pages[i]->number == page) idx = i;
        if (c->def->kind != ControlKind::Notebook || idx == p->pages.size())
            return APIRET16(PNXERR_BAD_OBJECT);
        user_turn(p, c, idx);
        return APIRET16(PNX_OK);
    });
}
APIRET16 Driver::close(std::uint32_t panel) {
    return act(panel, 0, [](Panel* p, Control*) {
        user_close(p);
        return APIRET16(PNX_OK);
    });
}

void Driver::answer_next(std::uint32_t box, std::uint16_t answer) {
    std::lock_guard lk(model().mu);
    state()->answers.emplace(box, answer);
}
std::vector<DriverBox> Driver::boxes() const {
    std::lock_guard lk(model().mu);
    // Returns a copy made under the lock, so the result does not change when further boxes are
    // recorded.
    return state()->boxes;
}

std::string Driver::text(std::uint32_t panel, std::uint16_t control) const {
    return peek(panel, control, [](Panel* p, Control* c) {
        // Without a control the text is the panel's title. A choice that has items gives the text
        // of the item shown, not its own text.
        if (!c) return p->title;
        if (c->def->kind == ControlKind::Choice && !c->items.empty())
            return c->items[static_cast<std::size_t>(c->choice)].text;
        return c->text;
    });
}
std::vector<DriverRow> Driver::rows(std::uint32_t panel, std::uint16_t control) const {
    return peek(panel, control, [](Panel*, Control* c) {
        std::vector<DriverRow> out;
        if (!c) return out;
        for (const auto& it : c->items) {
            DriverRow r;
            r.id = it.id;
            r.attribute = it.attribute;
            if (c->def->kind == ControlKind::Container) {
                for (std::size_t i = 0; i < it.cells.size(); ++i) {
                    // A row may have more cells than the definition has columns; the surplus ones
                    // are formatted with a default ColumnDef.
                    ColumnDef col = i < c->def->columns.size() ? c->def->columns[i] : ColumnDef{};
                    r.cells.push_back(cell_text(col, it.cells[i], model()));
                    // An icon entry is added for each cell, whatever the column kind, so `icons`
                    // and `cells` share the same index.
                    r.icons.push_back(it.cells[i].icon);
                }
            } else {
                r.cells.push_back(it.text);
            }
            out.push_back(std::move(r));
        }
        return out;
    });
}
std::vector<std::uint16_t> Driver::selected(std::uint32_t panel, std::uint16_t control) const {
    return peek(panel, control, [](Panel*, Control* c) {
        std::vector<std::uint16_t> out;
        if (!c) return out;
        for (const auto& it : c->items)
            if (it.attribute & PNX_PROP_SELECTED) out.push_back(it.id);
        return out;
    });
}
std::uint16_t Driver::properties(std::uint32_t panel, std::uint16_t control,
                                 std::uint16_t item) const {
    return peek(panel, control, [item](Panel*, Control* c) -> std::uint16_t {
        if (!c) return 0;
        // An item number selects that item's stored attribute, and 0 the control's own flags. An
        // unknown item gives 0, the same as one with no bits set.
        if (item) {
            for (const auto& it : c->items)
                if (it.id == item) return it.attribute;
            return 0;
        }
        return static_cast<std::uint16_t>((c->enabled ? PNX_PROP_ENABLED : 0) |
                                          (c->hidden ? PNX_PROP_HIDDEN : 0) |
                                          (c->selected ? PNX_PROP_SELECTED : 0));
    });
}
std::uint32_t Driver::page(std::uint32_t panel, std::uint16_t notebook) const {
    return peek(panel, notebook, [](Panel* p, Control* c) -> std::uint32_t {
        if (!c || p->pages.empty()) return 0;
        // Converts the stored position back to the page number, the form that turn_page accepts.
        return p->pages[std::min(c->page, p->pages.size() - 1)]->number;
    });
}
std::uint32_t Driver::color(std::uint32_t panel, std::uint16_t control) const {
    return peek(panel, control,
                [](Panel*, Control* c) -> std::uint32_t { return c ? c->color : 0; });
}
std::uintptr_t Driver::user_data(std::uint32_t panel, std::uint16_t control) const {
    return peek(panel, control,
                [](Panel*, Control* c) -> std::uintptr_t { return c ? c->user_data : 0; });
}

bool Driver::wait_queued(std::uint32_t panel, std::size_t count) const {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Panel* p = m.find_any_panel(panel);
    if (!p || p->destroying) return false;
    Task* t = p->client->task;  // tasks stay in the table once ended
    // Waiting releases the mutex, so the panel may be destroyed meanwhile; from here on just the
    // task is used. The end of the task also ends the wait, and then the result is false even if
    // enough entries were queued. A count of 0 does not wait.
    m.cv.wait(lk, [&] { return t->ended || t->queue.size() >= count; });
    return !t->ended;
}

}  // namespace pnx
