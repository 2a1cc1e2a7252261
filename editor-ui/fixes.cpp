/*
 * Runs the four panels that list, create, change and link recommended actions, together with the
 * engine requests they make. A window procedure hands each command to its panel's command routine,
 * which reads the fields or the selected row and calls a request routine; the create, change and
 * add panels close only once the engine has taken the request. The panels share one FixScreens
 * record: whoever opens the create panel leaves there the list to refill, and open_add_fixes
 * leaves the cause and the page that the link is for.
 */
#include "editor-ui/fixes.h"

#include "editor-ui/engine_reply.h"
#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"

namespace qneditor {

std::uint16_t get_fixl_list(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::uint16_t page_size, std::string_view start,
                            std::vector<std::string>* rows) {
    return request_list_page(link, boxes, owner, 81, Warnings::kAsked, 0, page_size, start, rows);
}

std::uint16_t set_fixl_del_fix(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                               std::string_view row) {
    return request_delete_row(link, boxes, owner, row, 82, 83, Warnings::kRefused);
}

std::uint16_t get_new_fix_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::string* id) {
    return request_new_id(link, boxes, owner, 84, id);
}

std::uint16_t set_fixl_crt(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                           std::string_view id, std::string_view text) {
    // The identifier is checked before the text, so with both empty only the missing identifier is
    // reported. The refused call keeps a box answered with kOk from being read as a stored fix.
    if (id.empty()) return refused(boxes.error(owner, kMsgFixNoId));
    if (text.empty()) return refused(boxes.error(owner, kMsgFixNoText));
    if (!boxes.check_typed(owner, text, "recommended action text")) return kNotConfirmed;
    // The tab ends the identifier, as in KPF0030, tab, "Replace the disk"; check_typed has already
    // turned away a text with a tab of its own.
    std::string args(id);
    args += '\t';
    args += text;
    return take_reply(boxes, owner, link.transact(85, args), Warnings::kAsked);
}

std::uint16_t get_fix_txt(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                          std::string_view id, std::string* text) {
    text->clear();
    if (id.empty()) return refused(boxes.error(owner, kMsgFixNoId));
    const auto r = link.transact(86, id);
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    if (r.status == 0) *text = r.data;
    return rc;
}

std::uint16_t set_csnb_append_fix(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                  std::string_view cause, std::string_view fix) {
    std::string args(cause);
    args += '$';
    args += fix;
    return take_reply(boxes, owner, link.transact(80, args), Warnings::kAsked);
}

// ---- the screens ------------------------------------------------------------------------------

namespace {

// The state of the fix screens; each panel exists at most once.
struct FixScreens : ListScreenState {
    // The list that the create panel refills after a creation: the fix list or the add-fix
    // list, whichever opened it last.
    std::uint32_t calling_panel = kFixListPanel;
    std::uint16_t calling_list = kFixList;
    std::uint16_t list_type = 0;
    // The add-fix list's page panel, its cause and its page record.
    std::uint32_t add_parent = 0;
    std::string add_cause;
    // Borrowed, not owned: a successful add dereferences it, so the record must live as long as
    // the add-fix panel can take commands. While it is null the add button does nothing.
    PageRecord* add_page = nullptr;
};
FixScreens& screens() {
    static FixScreens s;
    return s;
}

// This and boxes() dereference what editor() holds at every call, so both must be set before a fix
// panel takes commands.
EngineLink& link() { return *editor().link; }
const Boxes& boxes() { return *editor().boxes; }

// The identifier of a fix-list row (before its tab) and its text.
std::pair<std::string, std::string> split_fix_row(std::string_view row) {
    // Only the first tab divides, so a later one would stay in the text. A row without a tab is
    // all identifier, with an empty text.
    const auto tab = row.find('\t');
    if (tab == std::string_view::npos) return {std::string(row), {}};
    return {std::string(row.substr(0, tab)), std::string(row.substr(tab + 1))};
}

std::uint16_t fill_fix_list() {
    delete_all_from_list(kFixListPanel, kFixList);
    return update_large_list(kFixListPanel, kFixList, 0, 0, ListKind::kFixes);
}

// -- change fix (305)

void init_fixl_cng(const std::string& row) {
    const auto [id, text] = split_fix_row(row);
    set_field_text(kFixChangePanel, kFixIdField, id);
    set_field_text(kFixChangePanel, kFixTextField, text);
    focus_control(kFixChangePanel, kFixTextField);
}

void fixl_cng_command(const Command& cmd) {
    const std::uint32_t p = kFixChangePanel;
    // The identifier comes from the panel's own field, so selecting another row in the list
    // meanwhile does not redirect the change.
    const std::string id = field_text(p, kFixIdField);
    if (cmd.code == kFixDoButton) {
        const auto text = typed_text(p, kFixTextField);
        if (set_fixl_crt(link(), boxes(), p, id, text) != kOk) return;
        std::string stored;
        // What the engine stored; what was typed when it cannot be read back.
        if (get_fix_txt(link(), boxes(), p, id, &stored) != kOk) stored = text;
        close_panel(p);
        replace_list_row(kFixListPanel, kFixList, id, stored);
    } else if (cmd.code == kFixClearButton) {
        std::string stored;
        // Undo asks the engine for the stored text, as the panel keeps no copy of what it showed
        // at opening.
        get_fix_txt(link(), boxes(), p, id, &stored);
        set_field_text(p, kFixTextField, stored);
        focus_control(p, kFixTextField);
    }
}

pnx::MRESULT FixlCngSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kFixChangePanel, &fixl_cng_command, screens().change_default, hwnd, msg,
                        mp1, mp2);
}

// -- create fix (310)

void init_fixl_crt() {
    auto& s = screens();
    // The result is not needed here: after a failure new_id is empty, the panel shows an empty
    // identifier field, and the create button asks again.
    get_new_fix_id(link(), boxes(), kFixCreatePanel, &s.new_id);
    set_field_text(kFixCreatePanel, kFixIdField, s.new_id);
    set_field_text(kFixCreatePanel, kFixTextField, "");
    focus_control(kFixCreatePanel, kFixTextField);
}

void fixl_crt_command(const Command& cmd) {
    const std::uint32_t p = kFixCreatePanel;
    auto& s = screens();
    if (cmd.code == kFixDoButton) {
        const auto text = typed_text(p, kFixTextField);
        // Without an identifier (the engine gave none when the panel opened) ask once more.
        if (s.new_id.empty() && !text.empty()) {
            get_new_fix_id(link(), boxes(), p, &s.new_id);
            set_field_text(p, kFixIdField, s.new_id);
            if (s.new_id.empty()) return;
        }
        if (set_fixl_crt(link(), boxes(), p, s.new_id, text) != kOk) return;
        // The mark is set before the refill below, so that the new row appears marked when the
        // list is read again.
        new_item_marks().fix = s.new_id;
        close_panel(p);
        update_large_list(s.calling_panel, s.calling_list, 0, s.list_type, ListKind::kFixes);
    } else if (cmd.code == kFixClearButton) {
        set_field_text(p, kFixTextField, "");
        focus_control(p, kFixTextField);
    }
}

pnx::MRESULT FixlCrtSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kFixCreatePanel, &fixl_crt_command, screens().create_default, hwnd, msg,
                        mp1, mp2);
}

// Opens the create-fix panel over `owner`; after a creation list `list` of panel `owner` is
// refilled.
void open_create_fix(std::uint32_t owner, std::uint16_t list, std::uint16_t source) {
    auto& s = screens();
    s.calling_panel = owner;
    s.calling_list = list;
    s.list_type = 0;
    // A panel that was already open is not initialised again, as that would request another
    // identifier and wipe the typed text.
    if (open_next_panel(kFixCreatePanel, owner, source, &FixlCrtSubclass, &s.create_default) ==
        kPanelOpened)
        init_fixl_crt();
}

// -- fix list (300)

void fixl_command(const Command& cmd) {
    const std::uint32_t p = kFixListPanel;
    auto& s = screens();
    // Menu items and controls are both plain numbers, so the menu flag decides how a code is read.
    // Code 260 from a control is the list's own command and acts like the change menu item.
    const bool change =
        (cmd.menu && cmd.code == kFixMenuChange) || (!cmd.menu && cmd.code == kFixList);
    const bool save =
        (cmd.menu && cmd.code == kFixMenuSave) || (!cmd.menu && cmd.code == kFixSaveButton);
    if (change) {
        // With true, an empty selection is reported in a box; the add-fix list passes false and
        // stays silent.
        const auto sel = selected_item(p, kFixList, true);
        if (sel.rc != kOk) return;
        if (open_next_panel(kFixChangePanel, p, cmd.source, &FixlCngSubclass, &s.change_default) ==
            kPanelOpened)
            init_fixl_cng(sel.item.text);
        return;
    }
    if (save) {
        save_base(p);
        return;
    }
    if (!cmd.menu) return;
    switch (cmd.code) {
        case kFixMenuCreate:
            open_create_fix(p, kFixList, cmd.source);
            return;
        case kFixMenuDelete:
            // A declined question comes back as kNotConfirmed, and the row then stays in the list.
            delete_item_from_list(p, kFixList, [](std::uint32_t owner, const std::string& row) {
                return set_fixl_del_fix(link(), boxes(), owner, row);
            });
            // This runs whatever the outcome, so the first item is selected after a declined
            // deletion as well.
            select_item(p, kFixList, 1);
            return;
        case kFixMenuFind:
            open_find(p, kFixList, cmd.source);
            return;
        case kFixMenuReload:
            // Only a true result refills the list; otherwise the rows stay as they are.
            if (reload_base(p, "Recommended Action List")) fill_fix_list();
            return;
        default:
            return;
    }
}

pnx::MRESULT FixlSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kFixListPanel, &fixl_command, screens().list_default, hwnd, msg, mp1, mp2);
}

// -- add-fix list (315)

void fix_add_command(const Command& cmd) {
    const std::uint32_t p = kFixAddPanel;
    auto& s = screens();
    if (cmd.menu) {
        if (cmd.code == kFixAddMenuCreate) open_create_fix(p, kFixAddList, cmd.source);
        if (cmd.code == kFixAddMenuFind) open_find(p, kFixAddList, cmd.source);
        return;
    }
    if (cmd.code != kFixAddButton || !s.add_page) return;
    const auto sel = selected_item(p, kFixAddList, false);
    if (sel.rc != kOk) return;  // nothing chosen: nothing happens
    // Only the identifier is sent: cause KPC0010 and the row of KPF0020 give "80$KPC0010$KPF0020".
    // On failure the panel stays open for another choice.
    if (set_csnb_append_fix(link(), boxes(), p, s.add_cause, split_fix_row(sel.item.text).first) !=
        kOk)
        return;
    refresh_page_after_add(*s.add_page);
    close_panel(p);
}

pnx::MRESULT FixAddSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    // Fetched before the command runs, since the command may close this panel. The message goes on
    // to this procedure even when the panel is invalid.
    const auto next = screens().add_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto cmd = read_command(mp1, mp2);
        // An invalid panel is only reported on standard output here.
        if (!report_invalid(kFixAddPanel, cmd.source)) fix_add_command(cmd);
    }
    return next(hwnd, msg, mp1, mp2);
}

}  // namespace

// Filling is tied to a new opening; a list that is already shown is not requested again.
void open_fix_list(std::uint32_t owner, std::uint16_t source) {
    if (open_next_panel(kFixListPanel, owner, source, &FixlSubclass, &screens().list_default) !=
        kPanelOpened)
        return;
    fill_fix_list();
}

void open_add_fixes(std::uint32_t parent, const std::string& cause_id, PageRecord* page,
                    std::uint16_t source) {
    auto& s = screens();
    // The page that asks is taken anew each time, also when the list is shown already.
    s.add_parent = parent;
    // The identifier is copied, so the caller's string may go; the page is kept by address.
    s.add_cause = cause_id;
    s.add_page = page;
    if (open_next_panel(kFixAddPanel, parent, source, &FixAddSubclass, &s.add_default) !=
        kPanelOpened)
        return;
    update_large_list(kFixAddPanel, kFixAddList, 0, 0, ListKind::kFixes);
}

}  // namespace qneditor
