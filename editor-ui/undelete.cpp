/*
 * Lets the user restore deleted links of a notebook page, or what was deleted from a link's
 * conditions. open_undelete fetches the rows from the engine and opens the panel only if there are
 * some. On the restore command undelete_proc calls restore_selected, which sends one request per
 * chosen row and then refreshes the notebook behind the panel. All of them share g_undelete, which
 * is filled after the panel has opened and cleared when it is destroyed, so one undelete panel
 * exists at a time.
 */
#include "editor-ui/undelete.h"

#include "editor-ui/conditions.h"
#include "editor-ui/pages.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"

namespace qneditor {
namespace {

constexpr std::uint32_t kCaptionConditions = 1115;

// The open undelete panel: what it restores into.
struct UndeleteState {
    std::uint32_t parent = 0;
    // Exactly one of page and cond is set while the panel is open, and it decides which requests
    // are sent. Both records belong to the caller and must outlive the panel.
    PageRecord* page = nullptr;
    CondRecord* cond = nullptr;
    std::string crnt_id;  // the page's own end, or the link's record number
    pnx::PNXWNDPROC previous = nullptr;
};
UndeleteState g_undelete;

const Boxes& boxes() { return *editor().boxes; }
Reply transact(std::uint16_t code, std::string_view args) {
    return editor().link->transact(code, args);
}

// One restore; false when it failed (its box shown as the kind asks).
bool restore_one(const UndeleteState& st, const std::string& row) {
    if (st.cond) {
        // The engine gets the link's record number and the whole row, joined by "$".
        const auto r = transact(condition_request(st.cond->type, 47), st.crnt_id + "$" + row);
        if (r.status == 0) return true;
        // Status 2 is a warning: the row counts as restored if the user answers OK, and otherwise
        // the run stops as after an error.
        if (r.status == 2) return ask_engine_warning(boxes(), kUndeletePanel, r.data) == kOk;
        show_engine_error(boxes(), kUndeletePanel, r.data);
        return false;
    }
    // For a page only the part after the row's first tab is sent, so "x\ty" sends "y". A row
    // without a tab goes as it is.
    const auto parts = split_first_field(row);
    const auto r = transact(page_kind(st.page->type)->undelete, parts ? parts->second : row);
    if (r.status == 1) show_engine_error(boxes(), kUndeletePanel, r.data);
    return r.status == 0;
}

void restore_selected() {
    const auto chosen = selected_items(kUndeletePanel, kUndeleteList, false).items;
    if (chosen.empty()) {
        boxes().error(kUndeletePanel, kMsgNothingSelected);
        return;
    }
    const UndeleteState st = g_undelete;  // the refreshes below may open other panels
    std::size_t restored = 0;
    bool failed = false;
    // The first failure ends the loop, and rows restored before it stay restored. The chosen items
    // were gathered beforehand and are removed by id, so the shrinking list does not disturb the
    // loop.
    for (const auto& item : chosen) {
        if (!restore_one(st, item.text)) {
            failed = true;
            break;
        }
        // What is restored leaves the list, so that a second try offers only what is left.
        delete_one_from_list(kUndeletePanel, kUndeleteList, item.id);
        ++restored;
    }
    // Conditions are reloaded even if nothing was restored. A page is refreshed only after a
    // success, because the refresh selects the last row as the new link.
    if (st.cond) {
        reload_conditions(*st.cond);
    } else if (restored > 0 && st.page) {
        // The page shows what was restored, also when a later row failed.
        refresh_page_after_add(*st.page);
    }
    // After a failure the panel stays open with the rows not yet restored, the first of them
    // selected.
    if (!failed) {
        close_panel(kUndeletePanel);
    } else {
        select_item(kUndeletePanel, kUndeleteList, 1);
    }
}

pnx::MRESULT undelete_proc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    // Taken before the state is cleared below, since PNX_DESTROY must still reach the rest of the
    // chain. Until open_undelete has stored the state, the default procedure serves instead.
    const auto previous = g_undelete.previous ? g_undelete.previous : &pnx::PnxDefaultProc;
    // The restore command ends here, refused or not; other messages are passed on.
    if (msg == pnx::PNX_ACTIONSELECTION && pnx::mp_lo(mp1) == kUndeleteRestore) {
        if (!refuse_invalid(kUndeletePanel, pnx::mp_lo(mp2))) restore_selected();
        return pnx::mr_make(pnx::PNX_OK);
    }
    if (msg == pnx::PNX_DESTROY && mp1 != 0) g_undelete = UndeleteState{};
    return previous(hwnd, msg, mp1, mp2);
}

}  // namespace

std::uint32_t read_deleted_links(const PageRecord& page, std::uint32_t owner,
                                 std::vector<std::string>* rows, std::string* data) {
    // Emptied first, so a failed read never leaves the caller with old rows. The engine's data is
    // handed over before the status is checked, and so also on failure.
    rows->clear();
    const auto kind = page_kind(page.type);
    if (!kind) return 1;
    const auto r = transact(kind->deleted, own_id(page));
    if (data) *data = r.data;
    if (r.status != 0) {
        show_engine_error(boxes(), owner, r.data);
        return r.status;
    }
    *rows = read_list_text(r.data, kMaxUndeleteRows);
    return 0;
}

void open_undelete(std::uint32_t parent, PageRecord* page, CondRecord* cond, std::uint16_t source) {
    // True when both records are given or neither is; nothing is opened then.
    if ((page == nullptr) == (cond == nullptr)) return;
    UndeleteState st;
    st.parent = parent;
    st.page = page;
    st.cond = cond;
    std::uint32_t caption = kCaptionConditions;
    std::vector<std::string> rows;
    if (page) {
        st.crnt_id = own_id(*page);
        caption = page_kind(page->type)->caption_list;
        if (read_deleted_links(*page, parent, &rows) != 0) return;
    } else {
        st.crnt_id = cond->key;
        const auto r = transact(condition_request(cond->type, 49), cond->key);
        if (r.status != 0) {
            show_engine_error(boxes(), parent, r.data);
            return;
        }
        rows = read_list_text(r.data, kMaxUndeleteRows);
    }
    if (rows.empty()) {
        boxes().note(parent, 1022);
        return;
    }
    // The panel takes its parent anew: one left open for another page goes first.
    close_panel(kUndeletePanel);
    pnx::PNXWNDPROC previous = nullptr;
    // Any nonzero result stops here, including kPanelShownAlready: a panel that was not newly made
    // keeps its own state.
    if (open_next_panel(kUndeletePanel, parent, source, &undelete_proc, &previous) != 0) return;
    st.previous = previous;
    // Must come after close_panel, because destroying the old panel clears g_undelete and would
    // wipe the new state.
    g_undelete = st;
    set_field_text(kUndeletePanel, kUndeleteCaption, boxes().caption(caption));
    replace_record_list(kUndeletePanel, kUndeleteList, rows);
    select_item(kUndeletePanel, kUndeleteList, 1);
}

}  // namespace qneditor
