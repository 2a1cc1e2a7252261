// The windowing services' interface (pnx24/pnx.h) over the model.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hrx/nls.h"
#include "hrx/wait.h"
#include "model.h"
#include "model_parts.h"

namespace pnx {
using namespace detail;

// Checks handles and thread ownership, then reads or changes the shared model under Model::mu. A
// thread first makes its task, installs a client from a panel file, gets and shows panels, and
// then runs its message loop. Sends, panel creation and message boxes called from another thread
// are passed to the owning task by run_on and carried out from its queue. Window procedures are
// called with the lock released, since they may call back into these services. Where a display
// exists, changes to what is shown are reported to it.
std::size_t copy_text(char* buffer, std::size_t size, std::string_view text) {
    if (!buffer || size == 0) return 0;
    // Fetched once, on the first call. An empty list means there are no double-byte ranges, and
    // the lengths below are then taken from UTF-8 lead bytes: 0xE2 starts a character of 3.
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
        // A character cut off at the end of the text counts only the bytes that are there, so the
        // copy never reads past the text.
        if (i + len > text.size()) len = text.size() - i;
        // One byte is kept for the terminator, and a character that does not fit whole is left
        // out: with size 4, "ab" and a 2-byte character, 2 + 2 > 3 stops the copy at "ab".
        if (i + len > size - 1) break;
        i += len;
    }
    std::memcpy(buffer, text.data(), i);
    buffer[i] = 0;
    return i;
}

namespace {

// The task `hab` when it is the calling thread's and has not ended, else null (Model::mu held).
Task* own_task(Model& m, HAB hab) {
    auto it = m.tasks.find(hab);
    if (it == m.tasks.end() || it->second->ended ||
        it->second->thread != std::this_thread::get_id())
        return nullptr;
    return it->second.get();
}

}  // namespace

APIRET16 PnxInitializeTask(HAB* hab, HMQ* hmq, const CLIENT_FILES* system_files) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    if (m.current_task()) return PNXERR_TASK_EXISTS;
    if (system_files && system_files->base) {
        APIRET16 rc = PNX_OK;
        // Loaded before the task is made, so a bad system file leaves no task behind.
        if (!load_panel_file(system_files->base, rc)) return rc;
    }
    m.ensure_display();
    auto t = std::make_unique<Task>();
    t->hab = m.handle();
    t->tid = hrx::current_thread();
    t->thread = std::this_thread::get_id();
    if (hab) *hab = t->hab;
    // Both handles are the same number; the queue has no handle of its own.
    if (hmq) *hmq = t->hab;
    m.tasks[t->hab] = std::move(t);
    return PNX_OK;
}

APIRET16 PnxTerminateTask(HAB hab, HMQ) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Task* t = own_task(m, hab);
    if (!t) return PNXERR_NO_TASK;
    std::vector<ULCLIENT> mine;
    // The ids are gathered first because PnxRemoveClient takes the lock itself and erases from
    // m.clients, which would upset this loop.
    for (auto& [id, c] : m.clients)
        if (c->task == t) mine.push_back(id);
    lk.unlock();
    for (ULCLIENT c : mine) PnxRemoveClient(c);
    lk.lock();
    t->ended = true;
    // Jobs not yet run are marked failed as well as done, so that a waiting sender wakes and can
    // tell its job was never carried out.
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
    // The display is destroyed here, after the unlock, so its destructor does not run under
    // Model::mu.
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
    // Handles rather than pointers are kept, because the panels may go away while the lock is
    // released for destroy_panel.
    std::vector<HWND> tops;
    for (auto& p : c->panels) tops.push_back(p->hwnd);
    lk.unlock();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) destroy_panel(*it);
    lk.lock();
    // Looked up again, since the client may have been removed while the lock was free; that counts
    // as success.
    c = client_of(client);
    if (!c) return PNX_OK;
    // Panels still in the list are unregistered before the erase frees them with their client.
    for (auto& p : c->panels) unregister(p.get());
    m.clients.erase(client);
    // A new active panel is picked once the client's own panels are gone.
    pick_active();
    if (m.display) m.display->changed();
    return PNX_OK;
}

APIRET16 PnxProcessMessages(HAB hab) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    Task* t = own_task(m, hab);
    if (!t) return PNXERR_NO_TASK;
    // Without a top-level panel the loop is not entered, and the call returns PNX_OK at once.
    if (top_level_count(t) == 0) return PNX_OK;
    std::stop_token tok = hrx::current_stop_token();
    while (!t->quit) {
        if (!t->queue.empty()) {
            run_one(t, lk);
            continue;
        }
        // The wait gives false only when a stop is requested while there is neither a quit nor a
        // job, so queued work is run before a stop is reported.
        if (!m.cv.wait(lk, tok, [&] { return t->quit || !t->queue.empty(); }))
            return PNXERR_STOPPED;
    }
    // Reset so that the same task can enter the loop again later.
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
        // This result stands unless the job runs on the owner's thread and overwrites it. There
        // the same call passes the thread check and goes on below.
        MRESULT r = mr_make(PNXERR_TASK_ENDED);
        if (!run_on(
                t, [&] { r = PnxSendMessage(client, panel, object, msg, mp1, mp2, 1); }, lk))
            return mr_make(hrx::stop_requested() ? PNXERR_STOPPED : PNXERR_TASK_ENDED);
        return r;
    }
    Panel* p = m.find_panel(client, panel);
    if (!p || p->destroying) return mr_make(PNXERR_NOT_CREATED);
    std::uint16_t ctl = mp_lo(object), item = mp_hi(object);
    // Control 0 means the panel itself, whose procedure gets the message. Handle and procedure are
    // copied before the unlock, after which p must not be used.
    if (ctl == 0) {
        HWND h = p->hwnd;
        PNXWNDPROC proc = p->proc;
        lk.unlock();
        return proc(h, msg, mp1, mp2);
    }
    Control* co = p->find(ctl);
    // A control not found on the panel is looked for on the notebook's current page; min keeps the
    // page index within pages.
    if (!co && !p->pages.empty() && p->pages.front()->notebook)  // on the current page
        co = p->pages[std::min(p->pages.front()->notebook->page, p->pages.size() - 1)]->find(ctl);
    if (!co) return mr_make(PNXERR_BAD_OBJECT);
    std::vector<Notice> notices;
    MRESULT r = control_message(co, item, msg, mp1, mp2, notices);
    if (m.display) m.display->changed();
    // The result is already worked out, so what the receivers of the notices do cannot change it.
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
    // A panel being destroyed does not block its number from being used again.
    for (auto& p : c->panels)
        if (p->number == panel && !p->destroying) return PNXERR_PANEL_EXISTS;
    auto it = c->file->panels.find(panel);
    if (it == c->file->panels.end()) return PNXERR_BAD_PANEL;
    // Owner 0 and PNX_DESKTOP both mean the desktop; another number must be an existing panel of
    // the same client.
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
    // A notebook page cannot be shown by itself; it appears with the panel that holds the
    // notebook.
    if (!p || p->destroying || p->notebook) return PNXERR_NOT_CREATED;
    p->shown = true;
    // The count only grows, so the panel shown last has the highest number.
    p->shown_seq = ++m.show_seq;
    // A negative focus means none yet; a focus set earlier is kept when the panel is shown again.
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
    // The old procedure is handed back so that the new one can pass on messages it does not
    // handle.
    if (previous) *previous = p->proc;
    p->proc = proc;
    return PNX_OK;
}

std::uint16_t PnxMessageBox(ULCLIENT client, std::uint32_t box, std::uint32_t owner,
                            const MSGBOX_DATA* data, APIRET16* rc) {
    Model& m = model();
    std::unique_lock lk(m.mu);
    APIRET16 dummy;
    // From here on rc can be written without a null test.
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
    // With a driver nobody is asked. A prepared answer is used once and then erased, so the next
    // showing of the same box gets the default button unless a new answer is set.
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
    // Nobody could answer here, so waiting would never end; the default button is returned
    // instead.
    if (!m.display || !m.display->interactive()) {
        if (m.display) m.display->box_defaulted(def, text, def.deflt);
        return def.deflt;
    }
    Task* t = c->task;
    // The box lives on this stack frame while t->modals points to it, so it must be taken off that
    // list before returning.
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
        // Jobs are still run while the box is open, so another thread's send to this task does not
        // have to wait for the answer.
        if (!t->queue.empty()) {
            run_one(t, lk);
            continue;
        }
        if (!m.cv.wait(lk, tok, [&] { return mb.answer.has_value() || !t->queue.empty(); })) {
            // A stop counts as the default answer, which also ends the loop; rc tells the caller
            // the two apart.
            mb.answer = def.deflt;
            *rc = PNXERR_STOPPED;
        }
    }
    t->modals.erase(std::find(t->modals.begin(), t->modals.end(), &mb));
    // Tested again because the lock was released during the wait.
    if (m.display) m.display->changed();
    return *mb.answer;
}

APIRET16 PnxLoadResource(ULCLIENT client, std::uint32_t icon, HICON* handle) {
    Model& m = model();
    std::lock_guard lk(m.mu);
    Client* c = client_of(client);
    if (!c) return PNXERR_BAD_CLIENT;
    if (!c->file->icons.count(icon)) return PNXERR_BAD_RESOURCE;
    // The handle is worked out from the number, icon 5 giving 0x20005, so repeated calls agree and
    // there is nothing to free.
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
    // The cast keeps the low 16 bits, the control id, and drops the rest of object.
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
            // Only mp1 of 0 asks for destruction, and a notebook page ignores even that. The lock
            // is released because destroy_panel is called without it.
            if (mp1 == 0 && !p->notebook) {
                lk.unlock();
                destroy_panel(hwnd);
            }
            return 0;
        case PNX_QUERYOBJECTTEXT: {
            if (!mp1 || !mp2) return mr_make(PNXERR_BAD_MESSAGE);
            // mp1 is the buffer's size with the terminator; the count returned leaves the
            // terminator out.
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
            // The block is filled only when mp1 is 1; other values leave it untouched and still
            // return 0.
            if (b && mp1 == 1) *b = ACCESS_BLOCK{hwnd, nullptr, 0, 0};
            return 0;
        }
        case PNX_ACTIONSELECTION: {
            Control* c = p->find(mp_lo(mp1));
            if (c && c->def->kind == ControlKind::Button && c->def->closes) {
                Panel* top = p->notebook_panel ? p->notebook_panel : p;
                HWND h = top->hwnd;
                // The request goes through the top panel's own procedure rather than straight to
                // destroy_panel, so a subclassed procedure sees PNX_DESTROY and can refuse it.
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
            // Calls nest: off, off, on leaves the control frozen, and a second on thaws it. The
            // snapshot is taken at the first off only, and an extra on is ignored.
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
        // A panel's handle applies the call to each control in its own list.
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
    // A panel not yet shown is not made active, but its focus is still recorded below.
    if (top->shown) {
        top->shown_seq = ++m.show_seq;
        m.active = top;
    }
    if (c) {
        // focus is an index into this order, taken from the top panel; a control missing from the
        // order leaves the focus where it was.
        auto order = focus_order(top);
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == c) top->focus = static_cast<int>(i);
    }
    if (m.display) m.display->changed();
    return PNX_OK;
}

}  // namespace pnx
