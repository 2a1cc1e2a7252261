/*
 * Carries out the commands of the message list, the create panel and the add-message list. A
 * panel's window procedure turns an action into a command, whose handler reads the selection or
 * the typed identifier, sends a numbered request over editor().link and acts on the reply: status
 * 0 goes on, 2 is a question to the user, others are errors. The replaced window procedures and
 * the add target are file-level state, so there is one of each panel at a time. The add target
 * must be set before Add is pressed.
 */
#include "editor-ui/messages.h"

#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"

namespace qneditor {
namespace {

hrx::Seam<MessageHandoffs> g_handoffs{
    []() -> std::shared_ptr<MessageHandoffs> { return std::make_shared<MessageHandoffs>(); }};

// The window procedures that ours replace, one slot for each panel. open_next_panel gets the
// slot's address at opening, and messages not used up here are passed on through it.
pnx::PNXWNDPROC g_list_default = nullptr;
pnx::PNXWNDPROC g_create_default = nullptr;
pnx::PNXWNDPROC g_add_default = nullptr;

// What the add-message list adds to; taken anew at every opening.
struct AddTarget {
    // The panel the add list was last opened for; an opening for another one closes the list
    // first.
    std::uint32_t parent = 0;
    // Neither record is owned. They are used only when Add is pressed, so the caller must keep
    // them alive while the list is open. When both are set, cond wins.
    PageRecord* page = nullptr;
    CondRecord* cond = nullptr;
};
AddTarget g_add;

const Boxes& boxes() { return *editor().boxes; }

// The handle itself is not used; the query's return code alone tells whether the panel exists.
bool panel_made(std::uint32_t panel) {
    pnx::HWND hwnd = 0;
    return pnx::PnxQueryHWND(boxes().client(), panel, 0, &hwnd) == pnx::PNX_OK;
}

// The reply check of a request that accepts warnings: 0 on success or a warning the user
// accepts; kNotConfirmed when declined; else the status (the engine's error shown).
std::uint16_t accept_warnings(std::uint32_t owner, const Reply& r) {
    if (r.status == 0) return kOk;
    if (r.status == 2) return ask_engine_warning(boxes(), owner, r.data);
    show_engine_error(boxes(), owner, r.data);
    return static_cast<std::uint16_t>(r.status);
}

// Checks a typed identifier before anything is asked of the engine: 0, or non-zero after its
// box (1009 empty, 1028 "$" or a tab, 1041 no message identifier).
std::uint16_t check_identifier(std::uint32_t owner, const std::string& id) {
    if (id.empty()) {
        boxes().error(owner, kMsgNoIdentifier);
        return kNotConfirmed;
    }
    // A "$" has to be refused before any request is built, because it separates the fields of a
    // request. BLF$1 stops here, while XYZ12 passes and is refused by the parse below.
    if (!boxes().check_typed(owner, id, "message identifier")) return kNotConfirmed;
    if (!parse_message_id(id)) {
        boxes().error(owner, kMsgBadMessageId, {id});
        return kNotConfirmed;
    }
    return kOk;
}

// Request 9: kOk when message `id` is not yet in the knowledge base; else non-zero after the
// box (1018, the engine's error or warning).
std::uint16_t check_not_known(std::uint32_t owner, const std::string& id) {
    const auto r = editor().link->transact(9, id);
    // The user's answer makes no difference here: the engine has not said that the message is
    // unknown, so the result is 1 either way.
    if (r.status == 2) {
        ask_engine_warning(boxes(), owner, r.data);
        return 1;
    }
    if (r.status != 0) return show_engine_error(boxes(), owner, r.data);
    // Only the exact answer NO lets the caller go on; any other data counts as known. The reply
    // 9$0$YES thus ends in box 1018.
    if (r.data != "NO") {
        boxes().error(owner, kMsgAlreadyKnown, {id});
        return 1;
    }
    return kOk;
}

std::string typed_identifier() { return typed_text(kCreateMessagePanel, kCreateIdField); }

// ---- message list (210) ---------------------------------------------------------------------

void open_selected(std::uint16_t source) {
    // With true as the last argument a missing selection is reported in a box; add_pressed passes
    // false for a condition to stay silent.
    const auto sel = selected_item(kMessageListPanel, kMessageList, true);
    if (sel.rc != kOk) return;
    // A row is the identifier, a tab and the message text; the notebook gets the two parts
    // separately. A row that cannot be split opens nothing.
    const auto parts = split_first_field(sel.item.text);
    if (!parts) return;
    message_handoffs().get().open_notebook(kMessageListPanel, parts->first, parts->second, source);
}

// Declared ahead because the list's menu calls it, while its definition needs CreateProc, which
// comes later.
void open_create(std::uint16_t source);

// The rows are replaced only after a successful load; a declined or failed one leaves the list as
// it was.
void reload() {
    if (reload_base(kMessageListPanel, "Message List")) fill_message_list();
}

void message_list_command(const Command& c) {
    if (c.menu) {
        switch (c.code) {
            case kMenuOpen:
                open_selected(c.source);
                break;
            case kMenuCreate:
                open_create(c.source);
                break;
            case kMenuDelete:
                // delete_message is the callback that asks the engine; the row leaves the list
                // only when it returns 0.
                delete_item_from_list(kMessageListPanel, kMessageList, &delete_message);
                // Runs whatever became of the deletion, so a second Delete without a new selection
                // acts on the first row.
                select_item(kMessageListPanel, kMessageList, 1);
                break;
            case kMenuFind:
                open_find(kMessageListPanel, kMessageList, c.source);
                break;
            case kMenuReload:
                reload();
                break;
            case kMenuSave:
                save_base(kMessageListPanel);
                break;
            default:
                break;
        }
        return;
    }
    if (c.code == kMessageOpenButton)
        open_selected(c.source);
    else if (c.code == kMessageSaveButton)
        save_base(kMessageListPanel);
}

pnx::MRESULT MessageListProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return pass_command(kMessageListPanel, &message_list_command, g_list_default, hwnd, msg, mp1,
                        mp2);
}

// ---- create message (220) -------------------------------------------------------------------

void create_pressed() {
    const auto id = typed_identifier();
    if (create_message(kCreateMessagePanel, id) != kOk) {
        // The panel stays open with the cursor in the identifier field, so the user can correct it
        // and press again.
        focus_control(kCreateMessagePanel, kCreateIdField);
        return;
    }
    close_panel(kCreateMessagePanel);
    // The list may have been closed in the meantime. The refill has to follow create_message,
    // which sets the mark that the new row is shown with.
    if (panel_made(kMessageListPanel)) fill_message_list();
}

void show_text_pressed() {
    std::string text;
    if (new_message_text(kCreateMessagePanel, typed_identifier(), &text) != kOk) {
        // Empties the field so that the text of an earlier identifier does not stand beside one
        // that was refused.
        set_field_text(kCreateMessagePanel, kCreateTextField, "");
        focus_control(kCreateMessagePanel, kCreateIdField);
        return;
    }
    set_field_text(kCreateMessagePanel, kCreateTextField, text);
    focus_control(kCreateMessagePanel, kCreateButton);
}

pnx::MRESULT CreateProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    // Taken before the command is handled, so that the message is passed on to the same procedure
    // whatever the handling does to the global.
    const auto proc = g_create_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto c = read_command(mp1, mp2);
        // Menu choices skip the validity check here and go straight to the previous procedure.
        if (!c.menu && !refuse_invalid(kCreateMessagePanel, c.source)) {
            if (c.code == kCreateButton) {
                create_pressed();
                // A successful press has closed this panel, so the message is not passed on to its
                // window. Show text leaves the panel open and does pass it on.
                return pnx::mr_make(pnx::PNX_OK);
            }
            if (c.code == kShowTextButton) show_text_pressed();
        }
    }
    return proc(hwnd, msg, mp1, mp2);
}

void open_create(std::uint16_t source) {
    const auto rc = open_next_panel(kCreateMessagePanel, kMessageListPanel, source, &CreateProc,
                                    &g_create_default);
    // A panel that was already open keeps what the user has typed; only a new one starts with an
    // empty field.
    if (rc != kPanelOpened) return;
    set_field_text(kCreateMessagePanel, kCreateIdField, "");
}

// ---- add-message list (235) -----------------------------------------------------------------

void add_pressed() {
    // Starts as a failure, so with neither record set nothing is added and the list stays open.
    std::uint16_t rc = 1;
    if (g_add.cond) {
        // A condition takes the selected message without a box when there is none.
        const auto sel = selected_item(kAddMessagePanel, kAddMessageList, false);
        if (sel.rc != kOk) return;
        const auto parts = split_first_field(sel.item.text);
        // A row without a separator is taken whole as the identifier, unlike in open_selected,
        // which gives up on it.
        const std::string id = parts ? parts->first : sel.item.text;
        rc = message_handoffs().get().add_condition(*g_add.cond, id, kAddMessagePanel);
    } else if (g_add.page) {
        const auto sel = selected_item(kAddMessagePanel, kAddMessageList, true);
        if (sel.rc != kOk) return;
        const auto parts = split_first_field(sel.item.text);
        const std::string id = parts ? parts->first : sel.item.text;
        rc = add_message_to_page(*g_add.page, id, kAddMessagePanel);
    }
    if (rc == kOk) close_panel(kAddMessagePanel);
}

pnx::MRESULT AddProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    const auto proc = g_add_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto c = read_command(mp1, mp2);
        // Unlike in CreateProc, the check covers menu choices too, so Find is also refused on an
        // invalid panel.
        if (!refuse_invalid(kAddMessagePanel, c.source)) {
            if (c.menu && c.code == kMenuOpen) {
                open_find(kAddMessagePanel, kAddMessageList, c.source);
            } else if (!c.menu && c.code == kAddMessageButton) {
                add_pressed();
                return pnx::mr_make(pnx::PNX_OK);
            }
        }
    }
    return proc(hwnd, msg, mp1, mp2);
}

}  // namespace

hrx::Seam<MessageHandoffs>& message_handoffs() { return g_handoffs; }

std::uint16_t fill_message_list() {
    hide_control(kMessageListPanel, kMessageOpenButton, true);
    // The old rows have to go first, because the filling below starts again at the first message.
    delete_all_from_list(kMessageListPanel, kMessageList);
    return update_large_list(kMessageListPanel, kMessageList, 0, 0, ListKind::kMessages);
}

std::uint16_t delete_message(std::uint32_t owner, const std::string& row) {
    // Built once for both requests, so the deletion the user agrees to names the same row as the
    // one the engine asked about.
    const auto request = message_row_request(row);
    const auto r = editor().link->transact(12, request);
    if (r.status == 0) return kOk;
    if (r.status != 2) {
        show_engine_error(boxes(), owner, r.data);
        return static_cast<std::uint16_t>(r.status);
    }
    // Links use the message: deleting it deletes them too, when the user agrees.
    if (ask_engine_warning(boxes(), owner, r.data) != kOk) return kNotConfirmed;
    const auto d = editor().link->transact(13, request);
    // Request 13 asks no further question: a status other than 0 is shown as an error and the row
    // stays.
    if (d.status == 0) return kOk;
    show_engine_error(boxes(), owner, d.data);
    return static_cast<std::uint16_t>(d.status);
}

std::uint16_t create_message(std::uint32_t owner, const std::string& id) {
    if (const auto rc = check_identifier(owner, id); rc != kOk) return rc;
    if (const auto rc = check_not_known(owner, id); rc != kOk) return rc;
    // Negative when the host has no text for the message. Request 11 needs the count, so nothing
    // is created then.
    const int vars = message_vars(boxes(), owner, id);
    if (vars < 0) return 1;
    // The text of GHW0005 holds %1, %2 and %1 again, which are two distinct variables, so the
    // engine is sent 11$GHW0005$2.
    const auto rc =
        accept_warnings(owner, editor().link->transact(11, id + "$" + std::to_string(vars)));
    if (rc != kOk) return rc;
    // Set only after the engine has taken the message, so a refused one is never marked.
    new_item_marks().message = id;
    return kOk;
}

std::uint16_t new_message_text(std::uint32_t owner, const std::string& id, std::string* text) {
    if (const auto rc = check_identifier(owner, id); rc != kOk) return rc;
    if (const auto rc = check_not_known(owner, id); rc != kOk) return rc;
    auto t = message_text(boxes(), owner, id);
    // The caller's text is written only on success; on failure it keeps its old value.
    if (t.rc != 0) return t.rc;
    *text = std::move(t.text);
    return kOk;
}

std::uint16_t add_message_to_page(PageRecord& page, const std::string& id, std::uint32_t owner) {
    Reply r;
    // The page type decides the request and the order of its two names. Request 31 takes the
    // triggering message first, so the chosen identifier comes second on kTriggers and first on
    // kTriggeredBy.
    switch (page.type) {
        case PageType::kCauseMessages: {
            // The engine is sent the bare identifier: KPC0010-Disk full becomes KPC0010. A name
            // without one that can be taken out is sent as it stands.
            const auto cause = display_id(page.b.name).value_or(page.b.name);
            r = editor().link->transact(28, id + "$" + cause);
            break;
        }
        case PageType::kTriggers:  // this message triggers the one chosen
            r = editor().link->transact(31, page.a.name + "$" + id);
            break;
        case PageType::kTriggeredBy:  // the one chosen triggers this message
            r = editor().link->transact(31, id + "$" + page.b.name);
            break;
        default:
            return 1;  // no page of messages
    }
    const auto rc = accept_warnings(owner, r);
    if (rc != kOk) return rc;
    // Comes after the reply check, so a declined or failed link leaves the page untouched.
    message_handoffs().get().refresh_page(page);
    return kOk;
}

void open_message_list(std::uint32_t owner, std::uint16_t source) {
    // A list that is already open is not filled again, which saves a request and keeps its
    // selection.
    if (open_next_panel(kMessageListPanel, owner, source, &MessageListProc, &g_list_default) ==
        kPanelOpened)
        fill_message_list();
}

void open_add_messages(std::uint32_t parent, PageRecord* page, CondRecord* cond,
                       std::uint16_t source) {
    // An add list open for another panel goes: the new one belongs to this parent.
    if (panel_made(kAddMessagePanel) && g_add.parent != parent) close_panel(kAddMessagePanel);
    const auto rc = open_next_panel(kAddMessagePanel, parent, source, &AddProc, &g_add_default);
    if (rc != kPanelOpened && rc != kPanelShownAlready) return;
    // Set also when the list was already shown, so the next Add goes to the new record although
    // the rows are not fetched again. A failed opening keeps the earlier target.
    g_add = {parent, page, cond};
    if (rc == kPanelOpened)
        update_large_list(kAddMessagePanel, kAddMessageList, 0, 0, ListKind::kMessages);
}

}  // namespace qneditor
