/*
 * Turns the menu choices and buttons of the cause panels into engine requests and brings the lists
 * and fields up to date from the replies. The request routines at the top work only on their
 * arguments; the handlers below them read the controls, call these routines and go on only when
 * the result is kOk. A window message reaches its handler through a subclass procedure and
 * pass_command. One static CauseScreens object carries what must outlast a single command, such as
 * the new identifier and the page that asked for the add-cause list. A panel is filled only when
 * open_next_panel reports it newly opened, so a panel already on the screen keeps its contents.
 */
#include "editor-ui/causes.h"

#include "editor-ui/engine_reply.h"
#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"

namespace qneditor {

// With page_size 30 and start "KPC0300" the arguments become "0$30$KPC0300".
std::uint16_t get_cause_list(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::uint16_t page_size, std::string_view start,
                             std::vector<std::string>* rows) {
    return request_list_page(link, boxes, owner, 15, Warnings::kRefused, 0, page_size, start, rows);
}

// The whole row is handed on and cut down to its identifier on the way: "KPC0010\tname 1\ttext 1"
// sends "14$KPC0010", and "19$KPC0010" once the user has confirmed.
std::uint16_t set_causl_del_cause(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                  std::string_view row) {
    return request_delete_row(link, boxes, owner, row, 14, 19, Warnings::kAsked);
}

// Changes the order in the engine only; the caller must refill the list to show it.
std::uint16_t set_causl_sort_causes(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                    int order) {
    return take_reply(boxes, owner, link.transact(98, std::to_string(order)), Warnings::kAsked);
}

std::uint16_t get_new_cause_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                               std::string* id) {
    return request_new_id(link, boxes, owner, 17, id);
}

std::uint16_t set_cause_dsc(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::uint16_t request, std::string_view id, std::string_view name,
                            std::string_view text) {
    // The checks stop at the first failure, so one attempt gives one box: with name and text both
    // empty only the missing name is reported.
    if (name.empty()) return refused(boxes.error(owner, kMsgCauseNoName));
    if (text.empty()) return refused(boxes.error(owner, kMsgCauseNoText));
    // The tab separates the three fields sent below. A name "A\tB" with the text "C" would be
    // split later into the name "A" and the text "B\tC".
    if (!boxes.check_typed(owner, name, "cause name")) return kNotConfirmed;
    if (!boxes.check_typed(owner, text, "cause text")) return kNotConfirmed;
    std::string args(id);
    args += '\t';
    args += name;
    args += '\t';
    args += text;
    return take_reply(boxes, owner, link.transact(request, args), Warnings::kAsked);
}

std::uint16_t get_cause_dsc(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::string_view id, CauseDsc* dsc) {
    *dsc = {};
    // The reply is kept whole because take_reply gives only a result, while the status and the
    // data are needed afterwards.
    const auto r = link.transact(161, id);
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    if (r.status != 0) return rc;  // a question's data is no cause
    std::string_view rest = r.data;
    // next_field takes the name and moves `rest` past it; all that remains is the text.
    // "Network$No network" gives "Network" and "No network".
    dsc->name = std::string(next_field(rest));
    dsc->text = std::string(rest);
    return kOk;
}

// The own cause is end b on an implied-by page and end a on the other types. Without a stored
// identifier, "KPC0010-name 1" yields "KPC0010"; a name in which display_id finds no identifier is
// used whole.
std::string own_cause_id(const PageRecord& page) {
    if (!page.cause_id.empty()) return page.cause_id;
    const std::string& name = page.type == PageType::kImpliedBy ? page.b.name : page.a.name;
    auto id = display_id(name);
    return id ? *id : name;
}

// The order of the two identifiers carries the direction. For the own cause KPC0010 and the chosen
// KPC0020 the implies page sends "KPC0010$KPC0020" and the implied-by page "KPC0020$KPC0010".
std::uint16_t set_csnb_append_cause(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                    const PageRecord& page, std::string_view chosen) {
    std::string args;
    if (page.type == PageType::kImplies) {
        args = own_cause_id(page) + "$";
        args += chosen;
    } else if (page.type == PageType::kImpliedBy) {
        const std::string own = own_cause_id(page);
        // Only this branch compares the two causes. On the implies page the same pair is sent, and
        // the engine answers it with a question.
        if (chosen == own)
            return refused(
                boxes.error(owner, kMsgLinkToItself, {"implication", "cause", "Implies"}));
        args = std::string(chosen) + "$" + own;
    } else {
        return refused(
            boxes.error(owner, kMsgNotOnThisPage, {std::to_string(unsigned(page.type))}));
    }
    return take_reply(boxes, owner, link.transact(65, args), Warnings::kAsked);
}

// ---- the screens ------------------------------------------------------------------------------

namespace {

// The state of the cause screens; each panel exists at most once.
struct CauseScreens : ListScreenState {
    std::uint16_t list_type = 0;   // the create panel's list type, for the refill
    std::uint32_t add_parent = 0;  // the add-cause list's page panel and its record
    // Borrowed from the caller of open_add_causes. The record must live as long as the add-cause
    // list can be used, since it is read when the Add button is pressed.
    PageRecord* add_page = nullptr;
};
// Built at the first call and kept until the process ends, so the member addresses handed to
// open_next_panel stay valid.
CauseScreens& screens() {
    static CauseScreens s;
    return s;
}

// The link and the boxes must be set in editor() before a cause panel opens; both are looked up
// again at each use.
EngineLink& link() { return *editor().link; }
const Boxes& boxes() { return *editor().boxes; }

// A cause-list row split at its tabs.
struct CauseRow {
    std::string id, name, text;
};
// Missing tabs leave the later fields empty: "KPC0010" gives an identifier only. Just the first
// two tabs split, so a further tab would stay in the text.
CauseRow split_cause_row(std::string_view row) {
    CauseRow r;
    const auto t1 = row.find('\t');
    r.id = std::string(row.substr(0, t1));
    if (t1 == std::string_view::npos) return r;
    const auto rest = row.substr(t1 + 1);
    const auto t2 = rest.find('\t');
    r.name = std::string(rest.substr(0, t2));
    if (t2 != std::string_view::npos) r.text = std::string(rest.substr(t2 + 1));
    return r;
}

// Fetches the whole list again, for use when its order or contents may have changed throughout; a
// single changed cause is replaced in place instead.
std::uint16_t fill_cause_list() {
    return update_large_list(kCauseListPanel, kCauseList, 0, 0, ListKind::kCauses);
}

// -- change cause (245)

void init_causl_cng(const std::string& row) {
    // The fields come from the list row, so opening the panel sends no request.
    const auto r = split_cause_row(row);
    set_field_text(kCauseChangePanel, kCauseIdField, r.id);
    set_field_text(kCauseChangePanel, kCauseNameField, r.name);
    set_field_text(kCauseChangePanel, kCauseTextField, r.text);
    focus_control(kCauseChangePanel, kCauseNameField);
}

void causl_cng_command(const Command& cmd) {
    const std::uint32_t p = kCauseChangePanel;
    // Taken from the panel, not from the list: the user may select another row while this panel is
    // open, and the change must still go to the cause it was opened for.
    const std::string id = field_text(p, kCauseIdField);
    if (cmd.code == kCauseDoButton) {
        const auto name = typed_text(p, kCauseNameField);
        const auto text = typed_text(p, kCauseTextField);
        if (set_cause_dsc(link(), boxes(), p, 20, id, name, text) != kOk) {
            focus_control(p, kCauseNameField);
            return;
        }
        // The engine may store something other than what was typed, for example a text without its
        // trailing blanks, and the list should show the stored form.
        CauseDsc stored;
        // What the engine stored; what was typed when it cannot be read back.
        if (get_cause_dsc(link(), boxes(), p, id, &stored) != kOk) stored = {name, text};
        close_panel(p);
        // The row is found by its identifier, and the new part is passed without it. No refill is
        // needed, so the other rows stay as they are.
        replace_list_row(kCauseListPanel, kCauseList, id, stored.name + "\t" + stored.text);
    } else if (cmd.code == kCauseClearButton) {
        CauseDsc stored;
        // Undo returns to what the engine holds now, not to the row the panel was opened with.
        get_cause_dsc(link(), boxes(), p, id, &stored);
        set_field_text(p, kCauseNameField, stored.name);
        set_field_text(p, kCauseTextField, stored.text);
        focus_control(p, kCauseNameField);
    }
}

// The member passed here must be the one whose address causl_command gives to open_next_panel for
// this panel.
pnx::MRESULT CauslCngSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kCauseChangePanel, &causl_cng_command, screens().change_default, hwnd, msg,
                        mp1, mp2);
}

// -- create cause (250)

void init_causl_crt(std::uint16_t list_type) {
    auto& s = screens();
    s.list_type = list_type;
    // Asked for on opening so that the identifier shows before anything is typed. A failure leaves
    // the panel open, and the Create button tries again.
    get_new_cause_id(link(), boxes(), kCauseCreatePanel, &s.new_id);
    set_field_text(kCauseCreatePanel, kCauseIdField, s.new_id);
    set_field_text(kCauseCreatePanel, kCauseNameField, "");
    set_field_text(kCauseCreatePanel, kCauseTextField, "");
    focus_control(kCauseCreatePanel, kCauseNameField);
}

void causl_crt_command(const Command& cmd) {
    const std::uint32_t p = kCauseCreatePanel;
    auto& s = screens();
    if (cmd.code == kCauseDoButton) {
        const auto name = typed_text(p, kCauseNameField);
        const auto text = typed_text(p, kCauseTextField);
        // Without an identifier (the engine gave none when the panel opened) ask once more.
        if (s.new_id.empty() && !name.empty() && !text.empty()) {
            get_new_cause_id(link(), boxes(), p, &s.new_id);
            set_field_text(p, kCauseIdField, s.new_id);
        }
        // The test for an empty identifier comes first, so no create request goes out without one.
        // On failure the panel and the typed input stay.
        if (s.new_id.empty() ||
            set_cause_dsc(link(), boxes(), p, 18, s.new_id, name, text) != kOk) {
            focus_control(p, kCauseNameField);
            return;
        }
        // Set only after the engine accepted the cause, and before the refill, which uses it to
        // mark the new row.
        new_item_marks().cause = s.new_id;
        close_panel(p);
        // A full refill, because the engine decides where the new cause stands in the list.
        update_large_list(kCauseListPanel, kCauseList, 0, s.list_type, ListKind::kCauses);
    } else if (cmd.code == kCauseClearButton) {
        // The identifier is kept, since the panel still creates the same cause.
        set_field_text(p, kCauseNameField, "");
        set_field_text(p, kCauseTextField, "");
        focus_control(p, kCauseNameField);
    }
}

pnx::MRESULT CauslCrtSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kCauseCreatePanel, &causl_crt_command, screens().create_default, hwnd, msg,
                        mp1, mp2);
}

// -- cause list (240)

void causl_command(const Command& cmd) {
    const std::uint32_t p = kCauseListPanel;
    auto& s = screens();
    // Menu items and controls share numbers, for example 257 is both kCauseMenuFind and
    // kCauseIdField, so a code means something only together with cmd.menu.
    const bool open =
        (cmd.menu && cmd.code == kCauseMenuOpen) || (!cmd.menu && cmd.code == kCauseOpenButton);
    const bool save =
        (cmd.menu && cmd.code == kCauseMenuSave) || (!cmd.menu && cmd.code == kCauseSaveButton);
    if (open) {
        // A missing selection is reported by selected_item in its own box, so the handler just
        // returns.
        const auto sel = selected_item(p, kCauseList, true);
        if (sel.rc == kOk) open_cause_notebook(p, sel.item.text, cmd.source);
        return;
    }
    if (save) {
        save_base(p);
        return;
    }
    if (!cmd.menu) return;
    switch (cmd.code) {
        case kCauseMenuChange: {
            const auto sel = selected_item(p, kCauseList, true);
            if (sel.rc != kOk) return;
            // If the change panel is open already, it keeps its cause and the typed text; filling
            // it again would overwrite them.
            if (open_next_panel(kCauseChangePanel, p, cmd.source, &CauslCngSubclass,
                                &s.change_default) == kPanelOpened)
                init_causl_cng(sel.item.text);
            return;
        }
        case kCauseMenuCreate:
            if (open_next_panel(kCauseCreatePanel, p, cmd.source, &CauslCrtSubclass,
                                &s.create_default) == kPanelOpened)
                init_causl_crt(0);
            return;
        case kCauseMenuDelete:
            delete_item_from_list(p, kCauseList, [](std::uint32_t owner, const std::string& row) {
                return set_causl_del_cause(link(), boxes(), owner, row);
            });
            // Runs whatever the outcome, also after a declined question. Items count from 1 here,
            // so this is the first row.
            select_item(p, kCauseList, 1);
            return;
        case kCauseMenuFind:
            open_find(p, kCauseList, cmd.source);
            return;
        case kCauseMenuSortByName:
        case kCauseMenuSortById:
            // The refill depends on the sort being accepted; after an error the old rows stay.
            if (set_causl_sort_causes(link(), boxes(), p,
                                      cmd.code == kCauseMenuSortByName ? 1 : 0) == kOk)
                fill_cause_list();
            return;
        case kCauseMenuReload:
            // reload_base asks the user first; when that is declined, the list is left alone.
            if (reload_base(p, "Cause List")) fill_cause_list();
            return;
        default:
            return;
    }
}

pnx::MRESULT CauslSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kCauseListPanel, &causl_command, screens().list_default, hwnd, msg, mp1,
                        mp2);
}

// -- add-cause list (265)

void cs_add_command(const Command& cmd) {
    const std::uint32_t p = kCauseAddPanel;
    auto& s = screens();
    if (cmd.menu) {
        if (cmd.code == kCauseAddMenuFind) open_find(p, kCauseAddList, cmd.source);
        return;
    }
    if (cmd.code != kCauseAddButton || !s.add_page) return;
    const auto sel = selected_item(p, kCauseAddList, true);
    if (sel.rc != kOk) return;
    // Requests name a cause by its identifier alone, so the name and text of the row are dropped.
    const std::string chosen = split_cause_row(sel.item.text).id;
    PageRecord& page = *s.add_page;
    std::uint16_t rc;
    // A message page links a message to a cause and has a request of its own, for example
    // "BLF2102$KPC0020". The other types go to set_csnb_append_cause, which also refuses those
    // that are not implication pages.
    if (page.type == PageType::kMessageCauses) {
        std::string args = page.a.name + "$" + chosen;
        rc = take_reply(boxes(), p, link().transact(28, args), Warnings::kAsked);
    } else {
        rc = set_csnb_append_cause(link(), boxes(), p, page, chosen);
    }
    // After a refusal or an error the list stays open, so that another cause can be chosen.
    if (rc != kOk) return;
    refresh_page_after_add(page);
    close_panel(p);
}

pnx::MRESULT CsAddSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kCauseAddPanel, &cs_add_command, screens().add_default, hwnd, msg, mp1,
                        mp2);
}

}  // namespace

void open_cause_list(std::uint32_t owner, std::uint16_t source) {
    // A list that is shown already is not refilled and keeps its rows and selection.
    if (open_next_panel(kCauseListPanel, owner, source, &CauslSubclass, &screens().list_default) !=
        kPanelOpened)
        return;
    hide_control(kCauseListPanel, kCauseOpenButton, true);
    fill_cause_list();
}

void open_add_causes(std::uint32_t parent, PageRecord* page, std::uint16_t source) {
    auto& s = screens();
    // The page that asks is taken anew each time, also when the list is shown already.
    s.add_parent = parent;
    s.add_page = page;
    // The rows are the same whichever page asks, so a list on the screen needs no refill when the
    // page changes.
    if (open_next_panel(kCauseAddPanel, parent, source, &CsAddSubclass, &s.add_default) !=
        kPanelOpened)
        return;
    update_large_list(kCauseAddPanel, kCauseAddList, 0, 0, ListKind::kCauses);
}

}  // namespace qneditor
