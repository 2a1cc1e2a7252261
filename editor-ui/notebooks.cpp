#include "editor-ui/notebooks.h"

#include <map>
#include <set>
#include <vector>

#include "editor-ui/pages.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"

namespace qneditor {
namespace {

// The second parameter of the page turns a notebook sends itself to set up its other pages.
constexpr pnx::MPARAM kSetupTurn = 0x00D100D1;

struct NotebookState {
    std::uint32_t panel = 0;
    bool open = false;
    bool loaded = false;     // the pages are set up
    bool first_turn = true;  // the next page turn is the first
    int setups = 0;
    std::string id, name, text;                              // the notebook's item
    std::map<std::uint16_t, std::vector<std::string>> rows;  // its links, by page
    std::set<std::uint16_t> set_up;
    pnx::PNXWNDPROC previous = nullptr;
};

NotebookState& state(std::uint32_t notebook) {
    static NotebookState msg = [] {
        NotebookState s;
        s.panel = kMessageNotebook;
        return s;
    }();
    static NotebookState cause = [] {
        NotebookState s;
        s.panel = kCauseNotebook;
        return s;
    }();
    return notebook == kMessageNotebook ? msg : cause;
}

const Boxes& boxes() { return *editor().boxes; }

// The pages of each notebook in the order of their tabs, and the captions their tabs show (0:
// the tab text of the panel file; the page that no caption names).
struct Tab {
    std::uint16_t page;
    std::uint32_t caption;
};
const std::vector<Tab>& tabs(std::uint32_t notebook) {
    static const std::vector<Tab> msg = {{258, 1118}, {259, 1119}, {260, 0}};
    static const std::vector<Tab> cause = {{258, 1120}, {259, 1121}, {260, 1122}, {261, 0}};
    return notebook == kMessageNotebook ? msg : cause;
}

// The page a tab text names.
std::uint16_t page_for_tab(std::uint32_t notebook, const std::string& tab) {
    std::uint16_t other = 0;
    for (const auto& t : tabs(notebook)) {
        if (t.caption == 0)
            other = t.page;
        else if (tab == boxes().caption(t.caption))
            return t.page;
    }
    return other;
}

void reset(NotebookState& st) {
    page_close(st.panel);
    const auto panel = st.panel;
    st = NotebookState{};
    st.panel = panel;
}

void setup(NotebookState& st, std::uint16_t page) {
    if (!page || st.set_up.count(page)) return;
    st.set_up.insert(page);
    ++st.setups;
    setup_page(st.panel, page, st.id, st.name, st.text, st.rows[page]);
}

pnx::MRESULT page_turn(NotebookState& st, pnx::HWND hwnd, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    const std::uint16_t page = pnx::mp_hi(mp1);
    pnx::PnxEnableWindowUpdate(hwnd, false);
    pnx::MRESULT r = pnx::mr_make(pnx::PNX_OK);
    if (!st.loaded) {
        std::string tab(256, '\0');
        const auto q =
            send_to(st.panel, std::uint32_t(kNotebookControl) | (std::uint32_t(page) << 16),
                    pnx::PNX_QUERYOBJECTTEXT, tab.size(), pnx::mp_ptr(tab.data()));
        tab.resize(pnx::mp_lo(q) == pnx::PNX_OK ? pnx::mp_hi(q) : 0);
        r = st.previous(hwnd, pnx::PNX_PAGESELECTED, mp1, mp2);
        if (pnx::mp_lo(r) == pnx::PNX_OK) {
            if (st.first_turn) {
                // Cleared before the turns below, which come back through this procedure.
                st.first_turn = false;
                for (const auto& t : tabs(st.panel))
                    if (t.page != page)
                        send_to(st.panel, 0, pnx::PNX_PAGESELECTED,
                                pnx::mp_shorts(kNotebookControl, t.page), kSetupTurn);
                st.loaded = true;
            }
            setup(st, page_for_tab(st.panel, tab));
        }
    } else {
        pnx::HWND page_hwnd = 0;
        if (pnx::PnxQueryHWND(boxes().client(), page_address(st.panel, page), 0, &page_hwnd) ==
            pnx::PNX_OK)
            pnx::PnxSetFocus(page_hwnd);
    }
    pnx::PnxEnableWindowUpdate(hwnd, true);
    return r;
}

pnx::MRESULT notebook_proc(NotebookState& st, pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                           pnx::MPARAM mp2) {
    const auto previous = st.previous ? st.previous : &pnx::PnxDefaultProc;
    if (msg == pnx::PNX_DESTROY && mp1 != 0) {
        reset(st);  // however the notebook closes
        return previous(hwnd, msg, mp1, mp2);
    }
    if (msg == pnx::PNX_PAGESELECTED && st.open) return page_turn(st, hwnd, mp1, mp2);
    if (msg != pnx::PNX_ACTIONSELECTION) return previous(hwnd, msg, mp1, mp2);
    const auto source = pnx::mp_lo(mp2);
    // The message notebook refuses an invalid panel with a box, the cause notebook only reports it.
    if (st.panel == kMessageNotebook ? refuse_invalid(st.panel, source)
                                     : report_invalid(st.panel, source))
        return pnx::mr_make(pnx::PNX_OK);
    const auto code = pnx::mp_lo(mp1);
    const bool message = st.panel == kMessageNotebook;
    const std::uint16_t save = message ? kMsgnbSave : kCsnbSave;
    const std::uint16_t cancel = message ? kMsgnbCancel : kCsnbCancel;
    if (code == save || code == cancel) {
        if (code == save) {
            save_base(st.panel);
        } else {
            const auto r = editor().link->transact(message ? 56 : 57);
            if (r.status != 0) show_engine_error(boxes(), st.panel, r.data);
        }
        st.loaded = false;
        st.first_turn = true;
    }
    return previous(hwnd, msg, mp1, mp2);
}

pnx::MRESULT message_proc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return notebook_proc(state(kMessageNotebook), hwnd, msg, mp1, mp2);
}
pnx::MRESULT cause_proc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return notebook_proc(state(kCauseNotebook), hwnd, msg, mp1, mp2);
}

// Opens the notebook panel; false when it was shown already (brought forward) or cannot be had.
bool open_frame(std::uint32_t notebook, std::uint32_t owner, std::uint16_t source) {
    NotebookState& st = state(notebook);
    pnx::PNXWNDPROC previous = nullptr;
    if (open_next_panel(notebook, owner, source,
                        notebook == kMessageNotebook ? &message_proc : &cause_proc, &previous) != 0)
        return false;
    reset(st);
    st.previous = previous;
    st.open = true;
    for (const auto& t : tabs(notebook))
        if (t.caption)
            send_to(notebook, std::uint32_t(kNotebookControl) | (std::uint32_t(t.page) << 16),
                    pnx::PNX_SETOBJECTTEXT, 0, pnx::mp_ptr(boxes().caption(t.caption).c_str()));
    return true;
}

// The library shows a new notebook at its first page: that is the notebook's first turn.
void first_turn(std::uint32_t notebook) {
    send_to(notebook, 0, pnx::PNX_PAGESELECTED,
            pnx::mp_shorts(kNotebookControl, tabs(notebook).front().page), 0);
}

}  // namespace

NotebookStatus notebook_status(std::uint32_t notebook) {
    const NotebookState& st = state(notebook);
    return {st.open, st.loaded, st.first_turn, st.setups};
}

void open_message_notebook(std::uint32_t owner, const std::string& id, const std::string& text,
                           std::uint16_t source) {
    if (!open_frame(kMessageNotebook, owner, source)) return;
    NotebookState& st = state(kMessageNotebook);
    st.id = id;
    st.text = text;
    set_field_text(kMessageNotebook, kNotebookTitle, id);
    // The message's causes, the messages it triggers, those that trigger it; the first
    // failure ends the loading.
    const std::pair<PageType, std::uint16_t> lists[] = {
        {PageType::kMessageCauses, 258}, {PageType::kTriggers, 259}, {PageType::kTriggeredBy, 260}};
    for (const auto& [type, page] : lists)
        if (read_page_rows(type, id, kMessageNotebook, &st.rows[page]) != 0) break;
    first_turn(kMessageNotebook);
}

void open_cause_notebook(std::uint32_t owner, const std::string& row, std::uint16_t source) {
    std::string id = row, name, text;
    if (const auto first = split_first_field(row)) {
        id = first->first;
        if (const auto second = split_first_field(first->second)) {
            name = second->first;
            text = second->second;
        } else {
            name = first->second;
        }
    }
    if (!open_frame(kCauseNotebook, owner, source)) return;
    NotebookState& st = state(kCauseNotebook);
    st.id = id;
    st.name = name;
    st.text = text;
    set_field_text(kCauseNotebook, kNotebookTitle, cause_display_name(id, name));
    // Its messages, the causes it implies, those that imply it, its fixes.
    const std::pair<PageType, std::uint16_t> lists[] = {{PageType::kCauseMessages, 258},
                                                        {PageType::kImplies, 260},
                                                        {PageType::kImpliedBy, 261},
                                                        {PageType::kFixes, 259}};
    for (const auto& [type, page] : lists)
        if (read_page_rows(type, id, kCauseNotebook, &st.rows[page]) != 0) break;
    first_turn(kCauseNotebook);
}

}  // namespace qneditor
