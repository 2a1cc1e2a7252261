/*
 * Runs the panel that lists the messages attached to one link and lets the user edit the values of
 * their variables. open_conditions opens the panel, fills the single state g_cond and calls
 * reload_conditions, which fetches the list and has the selected message loaded into the fields.
 * From then on conditions_proc turns selections and buttons into engine requests and redraws from
 * g_cond.rec. One code path serves both kinds of link, with request numbers that differ by one.
 * Opening the panel for another link closes the earlier one first, since there is just one state.
 */
#include "editor-ui/conditions.h"

#include <array>

#include "editor-ui/pages.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"
#include "editor-ui/undelete.h"

namespace qneditor {
namespace {

constexpr std::uint32_t kCaptionConditionsTitle = 1117;
// The control ids are not consecutive, so field k is looked up here. If kMaxShownVars grew past
// the seven ids listed, the added entries would be 0 without a compile error.
constexpr std::array<std::uint16_t, kMaxShownVars> kFields = {286, 293, 300, 340, 341, 342, 343};

struct CondState {
    CondRecord rec;
    bool open = false;
    int quiet = 0;  // > 0 while the editor itself changes the list's selection
    pnx::PNXWNDPROC previous = nullptr;
};
// The address of its rec is handed to the add and undelete panels, and reload_conditions
// recognises the open record by that address.
CondState g_cond;

const Boxes& boxes() { return *editor().boxes; }
Reply transact(std::uint16_t code, std::optional<std::string_view> args = std::nullopt) {
    return editor().link->transact(code, args);
}
std::uint16_t request(std::uint16_t mc) { return condition_request(g_cond.rec.type, mc); }

// A reply to a request that accepts warnings: 0 on success or a confirmed warning.
std::uint32_t accept_warning(const Reply& r, std::uint32_t owner) {
    if (r.status == 0) return 0;
    if (r.status == 2) return ask_engine_warning(boxes(), owner, r.data);
    show_engine_error(boxes(), owner, r.data);
    return r.status;
}

void show_message() {
    // Shows as many fields as there are variables: with two of them, fields 1 and 2 are filled and
    // the others hidden. Variables beyond kMaxShownVars have no field but stay in rec.vars.
    const CondRecord& rec = g_cond.rec;
    set_field_text(kConditionsPanel, kCondMessage, rec.message_id);
    for (int k = 1; k <= kMaxShownVars; ++k) {
        const bool shown = std::size_t(k) <= rec.vars.size();
        hide_control(kConditionsPanel, condition_field(k), !shown);
        if (shown)
            set_field_text(kConditionsPanel, condition_field(k), rec.vars[std::size_t(k - 1)]);
    }
    set_field_text(kConditionsPanel, kCondText, rec.text);
    enable_control(kConditionsPanel, kCondReset, true);
    enable_control(kConditionsPanel, kCondSet, true);
}

void no_message() {
    CondRecord& rec = g_cond.rec;
    // The empty identifier is also what makes the set, reset and remove handlers return without a
    // request.
    rec.message_id.clear();
    rec.text.clear();
    rec.vars.clear();
    set_field_text(kConditionsPanel, kCondMessage, "");
    set_field_text(kConditionsPanel, kCondText, "");
    for (int k = 1; k <= kMaxShownVars; ++k)
        hide_control(kConditionsPanel, condition_field(k), true);
    enable_control(kConditionsPanel, kCondRemove, false);
    enable_control(kConditionsPanel, kCondReset, false);
    enable_control(kConditionsPanel, kCondSet, false);
}

void load_message() {
    CondRecord& rec = g_cond.rec;
    const auto sel = selected_row(kConditionsPanel, kCondList, false);
    if (!sel) {
        no_message();
        return;
    }
    enable_control(kConditionsPanel, kCondRemove, true);
    rec.message_id = sel->text;
    // Cleared before the requests, so that a failure cannot leave the previous message's text or
    // values under the new identifier.
    rec.text.clear();
    rec.vars.clear();
    const auto t = message_text(boxes(), kConditionsPanel, rec.message_id);
    if (t.rc == 0) {
        rec.text = t.text;
        const auto r = transact(request(37), rec.key + "$" + rec.message_id);
        if (r.status == 0)
            rec.vars = read_list_text(r.data);
        else
            show_engine_error(boxes(), kConditionsPanel, r.data);
    }
    show_message();
}

// Reads the variable fields back; false (its box shown) when one holds what cannot be sent.
bool query_fields() {
    CondRecord& rec = g_cond.rec;
    // Works on a copy: if a later field is refused, rec.vars keeps its old values. Variables
    // without a field are carried over unchanged.
    auto vars = rec.vars;
    for (std::size_t k = 1; k <= vars.size() && k <= kMaxShownVars; ++k) {
        vars[k - 1] = control_text(kConditionsPanel, condition_field(int(k))).value_or("");
        if (!boxes().check_typed(kConditionsPanel, vars[k - 1], rec.message_id)) return false;
    }
    rec.vars = std::move(vars);
    return true;
}

void set_values() {
    CondRecord& rec = g_cond.rec;
    if (rec.message_id.empty() || !query_fields()) return;
    const auto r =
        transact(request(41), rec.key + "$" + rec.message_id + "$" + build_list(rec.vars));
    if (r.status != 0) show_engine_error(boxes(), kConditionsPanel, r.data);
    show_message();
}

void reset_values() {
    CondRecord& rec = g_cond.rec;
    if (rec.message_id.empty()) return;
    const auto r = transact(request(39), rec.key + "$" + rec.message_id);
    if (r.status != 0) {
        show_engine_error(boxes(), kConditionsPanel, r.data);
        return;
    }
    // The reply itself carries the values after the reset, so they need no further request. On an
    // error the function has already returned with the shown values untouched.
    rec.vars = read_list_text(r.data);
    show_message();
}

void remove_message() {
    CondRecord& rec = g_cond.rec;
    if (rec.message_id.empty()) return;
    const auto sel = selected_row(kConditionsPanel, kCondList, true);
    if (!sel) return;
    // A confirmed warning counts as success here; after an error or a refusal the list stays as it
    // is.
    if (accept_warning(transact(request(43), rec.key + "$" + sel->text), kConditionsPanel) != 0)
        return;
    {
        // Deleting and selecting rows can send selection messages, each of which would load a
        // message. They are held off so that the single load_message below does it once the list
        // is final.
        ++g_cond.quiet;
        delete_one_from_list(kConditionsPanel, kCondList, sel->id);
        select_item(kConditionsPanel, kCondList, 1);
        --g_cond.quiet;
    }
    enable_control(kConditionsPanel, kCondUndelete, true);
    load_message();
}

pnx::MRESULT conditions_proc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    // Copied to a local because the destroy branch clears g_cond before passing the message on.
    // The default procedure serves messages that arrive before open_conditions has stored the
    // previous one.
    const auto previous = g_cond.previous ? g_cond.previous : &pnx::PnxDefaultProc;
    if (msg == pnx::PNX_DESTROY && mp1 != 0) {
        // Also resets open, so condition_record() gives null and reload_conditions does nothing
        // from here on.
        g_cond = CondState{};
        return previous(hwnd, msg, mp1, mp2);
    }
    if (msg == pnx::PNX_SELECT && pnx::mp_lo(mp1) == kCondList && pnx::mp_lo(mp2) == 1 &&
        g_cond.quiet == 0) {
        load_message();
        return pnx::mr_make(pnx::PNX_OK);
    }
    if (msg != pnx::PNX_ACTIONSELECTION) return previous(hwnd, msg, mp1, mp2);
    const auto source = pnx::mp_lo(mp2);
    // An invalid entry has been reported by then, so the button's action is dropped and the
    // message is not passed on.
    if (report_invalid(kConditionsPanel, source)) return pnx::mr_make(pnx::PNX_OK);
    switch (pnx::mp_lo(mp1)) {
        case kCondSet:
            set_values();
            break;
        case kCondReset:
            reset_values();
            break;
        case kCondAdd:
            open_add_messages(kConditionsPanel, nullptr, &g_cond.rec, source);
            break;
        case kCondRemove:
            remove_message();
            break;
        case kCondUndelete:
            open_undelete(kConditionsPanel, nullptr, &g_cond.rec, source);
            break;
        case kCondSave:
            save_base(kConditionsPanel);
            break;
        case kCondCancel: {
            const auto r = transact(58);
            if (r.status != 0) show_engine_error(boxes(), kConditionsPanel, r.data);
            break;
        }
        default:
            break;
    }
    return previous(hwnd, msg, mp1, mp2);
}

}  // namespace

std::uint16_t condition_field(int k) {
    // Fields count from 1: condition_field(3) gives 300, and a number out of range gives 0.
    return k >= 1 && k <= kMaxShownVars ? kFields[std::size_t(k - 1)] : 0;
}

bool is_message_cause(PageType type) {
    return type == PageType::kCauseMessages || type == PageType::kMessageCauses;
}

std::uint16_t condition_request(PageType type, std::uint16_t mc) {
    // Requests come in pairs, the message-cause number first: 35 stays 35 for those links and
    // becomes 36 for the others.
    return is_message_cause(type) ? mc : static_cast<std::uint16_t>(mc + 1);
}

std::string condition_link_text(PageType type, std::string_view a_name, std::string_view b_name) {
    const std::string_view middle = is_message_cause(type) ? "caused by " : "Triggers";
    return std::string(a_name) + " " + std::string(middle) + " " + std::string(b_name);
}

CondRecord* condition_record() { return g_cond.open ? &g_cond.rec : nullptr; }

void reload_conditions(CondRecord& cond) {
    // A record other than the open panel's, or a closed panel, is ignored, so callers may pass
    // their record without checking.
    if (!g_cond.open || &cond != &g_cond.rec) return;
    const auto ids = transact(request(35), cond.key);
    if (ids.status != 0) {
        show_engine_error(boxes(), kConditionsPanel, ids.data);
        return;
    }
    // Both replies are fetched before a control is changed, so an error in either leaves the panel
    // as it was.
    const auto deleted = transact(request(49), cond.key);
    if (deleted.status != 0) {
        show_engine_error(boxes(), kConditionsPanel, deleted.data);
        return;
    }
    enable_control(kConditionsPanel, kCondUndelete, deleted.data != "0");
    const auto list = read_list_text(ids.data);
    // Keeps the refill and the selection from loading messages; the explicit call below loads the
    // first one once.
    ++g_cond.quiet;
    replace_record_list(kConditionsPanel, kCondList, list);
    if (!list.empty()) select_item(kConditionsPanel, kCondList, 1);
    --g_cond.quiet;
    if (list.empty())
        no_message();
    else
        load_message();
}

void open_conditions(std::uint32_t owner, PageType type, const std::string& key,
                     const std::string& a_name, const std::string& b_name, std::uint16_t source) {
    // The notebook takes its parent anew: one left open for another link goes first.
    close_panel(kConditionsPanel);
    pnx::PNXWNDPROC previous = nullptr;
    if (open_next_panel(kConditionsPanel, owner, source, &conditions_proc, &previous) != 0) return;
    // Set up only after the panel has opened, so a failed opening leaves no record marked as open.
    g_cond = CondState{};
    g_cond.open = true;
    g_cond.previous = previous;
    g_cond.rec.type = type;
    g_cond.rec.key = key;
    set_field_text(kConditionsPanel, kCondTitle,
                   key + " " + boxes().caption(kCaptionConditionsTitle));
    set_field_text(kConditionsPanel, kCondLink, condition_link_text(type, a_name, b_name));
    // Must come last: it needs open, type and key to be set, and g_cond.rec itself, as a copy
    // would fail the address check.
    reload_conditions(g_cond.rec);
}

std::uint16_t add_condition_message(CondRecord& cond, const std::string& id, std::uint32_t owner) {
    const auto r = transact(condition_request(cond.type, 45), cond.key + "$" + id);
    // A warning the user confirms counts as added, and the list is then read again from the
    // engine; otherwise the code is returned and nothing is reloaded.
    const auto rc = accept_warning(r, owner);
    if (rc != 0) return static_cast<std::uint16_t>(rc);
    reload_conditions(cond);
    return 0;
}

}  // namespace qneditor
