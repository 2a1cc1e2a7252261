#include "editor-ui/fixes.h"

#include <cstdio>

#include "editor-ui/app.h"
#include "editor-ui/engine_reply.h"
#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"

namespace qneditor {
namespace {

// The result of a request refused with a box: never kOk.
std::uint16_t refused(std::uint16_t answer) { return answer == kOk ? kNotConfirmed : answer; }

}  // namespace

std::uint16_t get_fixl_list(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::uint16_t page_size, std::string_view start,
                            std::vector<std::string>* rows) {
    rows->clear();
    std::string args = "0$" + std::to_string(page_size) + "$";
    args += start;
    const auto r = link.transact(81, args);
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    if (r.status == 0) *rows = read_list_text(r.data);
    return rc;
}

std::uint16_t set_fixl_del_fix(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                               std::string_view row) {
    const std::string id(row.substr(0, row.find_first_of(" \t")));
    if (id.empty()) return kNotFound;
    const auto r = link.transact(82, id);
    if (r.status != 2) return take_reply(boxes, owner, r, Warnings::kRefused);
    if (ask_engine_warning(boxes, owner, r.data) != kOk) return kNotConfirmed;
    return take_reply(boxes, owner, link.transact(83, id), Warnings::kRefused);
}

std::uint16_t get_new_fix_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::string* id) {
    id->clear();
    const auto r = link.transact(84, "1");
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    // A confirmed question carries no identifier to create a fix with.
    if (r.status != 0) return rc == kOk ? kNotConfirmed : rc;
    *id = r.data;
    return id->empty() ? kNotFound : kOk;
}

std::uint16_t set_fixl_crt(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                           std::string_view id, std::string_view text) {
    if (id.empty()) return refused(boxes.error(owner, kMsgFixNoId));
    if (text.empty()) return refused(boxes.error(owner, kMsgFixNoText));
    if (!boxes.check_typed(owner, text, "recommended action text")) return kNotConfirmed;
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

constexpr std::uint32_t kMsgReloadQuestion = 1025;

// The state of the fix screens; each panel exists at most once.
struct FixScreens {
    pnx::PNXWNDPROC list_default = nullptr;
    pnx::PNXWNDPROC change_default = nullptr;
    pnx::PNXWNDPROC create_default = nullptr;
    pnx::PNXWNDPROC add_default = nullptr;
    std::string new_id;  // the identifier the create panel shows
    // The list that the create panel refills after a creation: the fix list or the add-fix
    // list, whichever opened it last.
    std::uint32_t calling_panel = kFixListPanel;
    std::uint16_t calling_list = kFixList;
    std::uint16_t list_type = 0;
    // The add-fix list's page panel, its cause and its page record.
    std::uint32_t add_parent = 0;
    std::string add_cause;
    PageRecord* add_page = nullptr;
};
FixScreens& screens() {
    static FixScreens s;
    return s;
}

EngineLink& link() { return *editor().link; }
const Boxes& boxes() { return *editor().boxes; }

// The identifier of a fix-list row (before its tab) and its text.
std::pair<std::string, std::string> split_fix_row(std::string_view row) {
    const auto tab = row.find('\t');
    if (tab == std::string_view::npos) return {std::string(row), {}};
    return {std::string(row.substr(0, tab)), std::string(row.substr(tab + 1))};
}

// The text typed into a field, without the line ends at its end.
std::string typed(std::uint32_t panel, std::uint16_t control) {
    auto text = field_text(panel, control);
    trim_line_ends(text);
    return text;
}

std::uint16_t fill_fix_list() {
    delete_all_from_list(kFixListPanel, kFixList);
    return update_large_list(kFixListPanel, kFixList, 0, 0, ListKind::kFixes);
}

// Replaces the row of fix `id` in the fix list by its new text. The row is found by its
// identifier, not by the selection, which the user may have moved meanwhile.
void replace_fix_row(const std::string& id, const std::string& text) {
    const auto items = list_items(kFixListPanel, kFixList);
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (split_fix_row(items[k].text).first != id) continue;
        if (select_item(kFixListPanel, kFixList, std::uint16_t(k + 1)) == kOk)
            change_list_item(kFixListPanel, kFixList, id, text);
        return;
    }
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
    const std::string id = field_text(p, kFixIdField);
    if (cmd.code == kFixDoButton) {
        const auto text = typed(p, kFixTextField);
        if (set_fixl_crt(link(), boxes(), p, id, text) != kOk) return;
        std::string stored;
        // What the engine stored; what was typed when it cannot be read back.
        if (get_fix_txt(link(), boxes(), p, id, &stored) != kOk) stored = text;
        close_panel(p);
        replace_fix_row(id, stored);
    } else if (cmd.code == kFixClearButton) {
        std::string stored;
        get_fix_txt(link(), boxes(), p, id, &stored);
        set_field_text(p, kFixTextField, stored);
        focus_control(p, kFixTextField);
    }
}

pnx::MRESULT FixlCngSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    const auto next = screens().change_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto cmd = read_command(mp1, mp2);
        if (!refuse_invalid(kFixChangePanel, cmd.source)) fixl_cng_command(cmd);
    }
    return next(hwnd, msg, mp1, mp2);
}

// -- create fix (310)

void init_fixl_crt() {
    auto& s = screens();
    get_new_fix_id(link(), boxes(), kFixCreatePanel, &s.new_id);
    set_field_text(kFixCreatePanel, kFixIdField, s.new_id);
    set_field_text(kFixCreatePanel, kFixTextField, "");
    focus_control(kFixCreatePanel, kFixTextField);
}

void fixl_crt_command(const Command& cmd) {
    const std::uint32_t p = kFixCreatePanel;
    auto& s = screens();
    if (cmd.code == kFixDoButton) {
        const auto text = typed(p, kFixTextField);
        // Without an identifier (the engine gave none when the panel opened) ask once more.
        if (s.new_id.empty() && !text.empty()) {
            get_new_fix_id(link(), boxes(), p, &s.new_id);
            set_field_text(p, kFixIdField, s.new_id);
            if (s.new_id.empty()) return;
        }
        if (set_fixl_crt(link(), boxes(), p, s.new_id, text) != kOk) return;
        new_item_marks().fix = s.new_id;
        close_panel(p);
        update_large_list(s.calling_panel, s.calling_list, 0, s.list_type, ListKind::kFixes);
    } else if (cmd.code == kFixClearButton) {
        set_field_text(p, kFixTextField, "");
        focus_control(p, kFixTextField);
    }
}

pnx::MRESULT FixlCrtSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    const auto next = screens().create_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto cmd = read_command(mp1, mp2);
        if (!refuse_invalid(kFixCreatePanel, cmd.source)) fixl_crt_command(cmd);
    }
    return next(hwnd, msg, mp1, mp2);
}

// Opens the create-fix panel over `owner`; after a creation list `list` of panel `owner` is
// refilled.
void open_create_fix(std::uint32_t owner, std::uint16_t list, std::uint16_t source) {
    auto& s = screens();
    s.calling_panel = owner;
    s.calling_list = list;
    s.list_type = 0;
    if (open_next_panel(kFixCreatePanel, owner, source, &FixlCrtSubclass, &s.create_default) ==
        kPanelOpened)
        init_fixl_crt();
}

// -- fix list (300)

void fixl_command(const Command& cmd) {
    const std::uint32_t p = kFixListPanel;
    auto& s = screens();
    const bool change =
        (cmd.menu && cmd.code == kFixMenuChange) || (!cmd.menu && cmd.code == kFixList);
    const bool save =
        (cmd.menu && cmd.code == kFixMenuSave) || (!cmd.menu && cmd.code == kFixSaveButton);
    if (change) {
        const auto sel = selected_item(p, kFixList, true);
        if (sel.rc != kOk) return;
        if (open_next_panel(kFixChangePanel, p, cmd.source, &FixlCngSubclass, &s.change_default) ==
            kPanelOpened)
            init_fixl_cng(sel.item.text);
        return;
    }
    if (save) {
        if (editor().app) editor().app->save_all(p);
        return;
    }
    if (!cmd.menu) return;
    switch (cmd.code) {
        case kFixMenuCreate:
            open_create_fix(p, kFixList, cmd.source);
            return;
        case kFixMenuDelete:
            delete_item_from_list(p, kFixList, [](std::uint32_t owner, const std::string& row) {
                return set_fixl_del_fix(link(), boxes(), owner, row);
            });
            select_item(p, kFixList, 1);
            return;
        case kFixMenuFind:
            open_find(p, kFixList, cmd.source);
            return;
        case kFixMenuReload:
            if (boxes().question(p, kMsgReloadQuestion, {"Recommended Action List"}) != kOk) return;
            if (editor().app && editor().app->load_kb(p) == 0) fill_fix_list();
            return;
        default:
            return;
    }
}

pnx::MRESULT FixlSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    const auto next = screens().list_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto cmd = read_command(mp1, mp2);
        if (!refuse_invalid(kFixListPanel, cmd.source)) fixl_command(cmd);
    }
    return next(hwnd, msg, mp1, mp2);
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
    if (set_csnb_append_fix(link(), boxes(), p, s.add_cause, split_fix_row(sel.item.text).first) !=
        kOk)
        return;
    refresh_page_after_add(*s.add_page);
    close_panel(p);
}

pnx::MRESULT FixAddSubclass(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    const auto next = screens().add_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto cmd = read_command(mp1, mp2);
        // An invalid panel is only reported on standard output here.
        if (panel_not_valid(kFixAddPanel, cmd.source)) {
            std::printf("\nPanel Not Valid, usRC : %d", 1);
            std::fflush(stdout);
        } else {
            fix_add_command(cmd);
        }
    }
    return next(hwnd, msg, mp1, mp2);
}

}  // namespace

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
    s.add_cause = cause_id;
    s.add_page = page;
    if (open_next_panel(kFixAddPanel, parent, source, &FixAddSubclass, &s.add_default) !=
        kPanelOpened)
        return;
    update_large_list(kFixAddPanel, kFixAddList, 0, 0, ListKind::kFixes);
}

}  // namespace qneditor
