/*
 * Runs the notebook pages that list links between messages, causes and fixes and edit the selected
 * one. setup_page finds the page's row in a constant table, subclasses its window and stores a
 * PageState in a map keyed by page address; from then on page_proc turns button and selection
 * notices into load, set, reset, remove and dialog calls. These work through the page's
 * PageRecord: load_link fills it from the engine, show_link copies it to the controls and
 * query_fields copies the controls back. An empty rec.key means no link is loaded, and set, reset
 * and conditions then do nothing. Record pointers stay usable until page_close erases their
 * notebook's pages or setup_page builds the same page again.
 */
#include "editor-ui/pages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include "editor-ui/conditions.h"
#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"
#include "editor-ui/undelete.h"

namespace qneditor {
namespace {

// Control ids of the variable fields, slot k at index k - 1: slot 3 is 293 on side A and 339 on
// side B. The ids follow no formula, so variable_field looks them up here.
constexpr std::array<std::uint16_t, kMaxShownVars> kVarsA = {279, 286, 293, 410, 411, 412, 413};
constexpr std::array<std::uint16_t, kMaxShownVars> kVarsB = {321, 331, 339, 420, 421, 422, 423};

// The rows are filled by position, so their values must keep the member order of PageKind. The
// Side value tells which side of the record holds the page's own item; the other side comes from
// the selected link. Records get their type from a row found here, which is why the link functions
// dereference page_kind's result directly.
constexpr std::array<PageKind, 7> kKinds = {{
    {PageType::kMessageCauses, kMessageNotebook, 258, Side::kA, 21, 26, 27, 29, 22, 51, 54, 1100,
     1101, 1102},
    {PageType::kTriggers, kMessageNotebook, 259, Side::kA, 24, 33, 34, 30, 32, 52, 55, 1103, 1104,
     1105},
    {PageType::kTriggeredBy, kMessageNotebook, 260, Side::kB, 23, 33, 34, 30, 32, 53, 55, 1103,
     1104, 1106},
    {PageType::kCauseMessages, kCauseNotebook, 258, Side::kB, 61, 26, 27, 29, 22, 71, 54, 1100,
     1101, 1107},
    {PageType::kFixes, kCauseNotebook, 259, Side::kA, 87, 89, 91, 90, 92, 88, 93, 1108, 1109, 1110},
    {PageType::kImplies, kCauseNotebook, 260, Side::kA, 63, 67, 68, 64, 66, 73, 74, 1111, 1112,
     1113},
    {PageType::kImpliedBy, kCauseNotebook, 261, Side::kB, 62, 67, 68, 64, 66, 72, 74, 1111, 1112,
     1114},
}};

// What the other end of a link is.
enum class EndKind { kMessage, kCause, kFix };
// The default branch serves kTriggers, kTriggeredBy and kCauseMessages; a new page type lands
// there too and is treated as linking to a message unless it gets its own case.
EndKind other_kind(PageType t) {
    switch (t) {
        case PageType::kMessageCauses:
        case PageType::kImplies:
        case PageType::kImpliedBy:
            return EndKind::kCause;
        case PageType::kFixes:
            return EndKind::kFix;
        default:
            return EndKind::kMessage;
    }
}
// Links between a message and a cause, seen from either end, are the ones with a machine role to
// choose.
bool has_machine(PageType t) {
    return t == PageType::kMessageCauses || t == PageType::kCauseMessages;
}
bool has_conditions(PageType t) {
    return t == PageType::kMessageCauses || t == PageType::kCauseMessages ||
           t == PageType::kTriggers || t == PageType::kTriggeredBy;
}

// Dereferences the editor's pointer, so the boxes must be set up before a page function runs.
const Boxes& boxes() { return *editor().boxes; }
Reply transact(std::uint16_t code, std::optional<std::string_view> args = std::nullopt) {
    return editor().link->transact(code, args);
}

// A page's record and what its window procedure needs.
struct PageState {
    PageRecord rec;
    pnx::HWND hwnd = 0;
    // The procedure that subclassing replaced; page_proc passes on to it what it does not handle
    // itself.
    pnx::PNXWNDPROC previous = nullptr;
    int quiet = 0;  // > 0 while the editor itself changes selections (their notices are ignored)
};
// The states live on the heap, so a PageRecord pointer handed to a dialog or a caller stays put
// while other pages are added or erased. The map itself is never destroyed, which keeps it out of
// the destruction order at exit.
std::map<std::uint32_t, std::unique_ptr<PageState>>& pages() {
    static auto* m = new std::map<std::uint32_t, std::unique_ptr<PageState>>;
    return *m;
}
PageState* state_of(std::uint32_t address) {
    auto it = pages().find(address);
    return it == pages().end() ? nullptr : it->second.get();
}
// The window procedure gets only a window handle, while the map is keyed by page address, hence
// the scan over the open pages.
PageState* state_by_hwnd(pnx::HWND hwnd) {
    for (auto& [addr, st] : pages())
        if (st->hwnd == hwnd) return st.get();
    return nullptr;
}

// Holds page_proc's selection handling off for the length of a scope, early returns included. It
// counts instead of setting a flag, so an inner guard that ends does not reopen an outer one. A
// null state is accepted.
struct Quiet {
    explicit Quiet(PageState* s) : s_(s) {
        if (s_) ++s_->quiet;
    }
    ~Quiet() {
        if (s_) --s_->quiet;
    }
    PageState* s_;
};

// The side filled from the selected link. On kTriggeredBy the page's own item is side B, so this
// gives rec.a.
LinkSide& other_side(PageRecord& rec) {
    return page_kind(rec.type)->own == Side::kA ? rec.b : rec.a;
}

// Fetches the other end `id` of the selected link into `side`; false when it cannot be had
// (its box shown).
bool fetch_other_end(PageRecord& rec, const std::string& id, LinkSide& side) {
    // The `side` passed in is written only after the request has succeeded, so a failure leaves it
    // untouched. Its variables are not changed here.
    const std::uint32_t owner = rec.page;
    switch (other_kind(rec.type)) {
        case EndKind::kMessage: {
            const auto t = message_text(boxes(), owner, id);
            if (t.rc != 0) return false;
            side.name = id;
            side.text = t.text;
            return true;
        }
        case EndKind::kCause: {
            const auto r = transact(161, id);
            if (r.status != 0) {
                show_engine_error(boxes(), owner, r.data);
                return false;
            }
            // The reply holds the name as its first field; what next_field leaves in rest is the
            // text.
            std::string_view rest = r.data;
            const std::string name(next_field(rest));
            side.name = cause_display_name(id, name);
            side.text = std::string(rest);
            return true;
        }
        case EndKind::kFix: {
            const auto r = transact(86, id);
            if (r.status != 0) {
                show_engine_error(boxes(), owner, r.data);
                return false;
            }
            side.name = id;
            side.text = r.data;
            return true;
        }
    }
    return false;
}

// Covers the buttons that act on a loaded link. Undelete is left to ask_deleted, because it
// depends on the removed links and not on the selection.
void set_page_buttons(PageState& st, bool link) {
    const auto p = st.rec.page;
    enable_control(p, kPageRemove, link);
    enable_control(p, kPageReset, link);
    enable_control(p, kPageSet, link);
    enable_control(p, kPageConditions, link && has_conditions(st.rec.type));
}

// Shows the page's record (names, texts, variables, machine) and enables what a link allows.
void show_link(PageState& st) {
    // Filling the drop-downs below selects entries. Without the guard those notices would reach
    // page_proc as user choices and it would answer with set_link, writing to the engine while the
    // page is only being drawn.
    Quiet q(&st);
    PageRecord& rec = st.rec;
    const auto p = rec.page;
    set_field_text(p, kPageNameA, rec.a.name);
    set_field_text(p, kPageTextA, rec.a.text);
    set_field_text(p, kPageNameB, rec.b.name);
    set_field_text(p, kPageTextB, rec.b.text);
    // A field is hidden when its slot has no variable: with two variables on a side, slots 1 and 2
    // show and slot 3 onwards are hidden. Variables past kMaxShownVars get no field but stay in
    // the record, and set_link sends them back unchanged.
    for (int k = 1; k <= kMaxShownVars; ++k) {
        hide_control(p, *variable_field(Side::kA, k), std::size_t(k) > rec.a.vars.size());
        hide_control(p, *variable_field(Side::kB, k), std::size_t(k) > rec.b.vars.size());
    }
    if (rec.key.empty()) {
        hide_control(p, kPageMachine, true);
        set_page_buttons(st, false);
        return;
    }
    // Side B's variables take their values from side A's, so each B field is a drop-down of
    // references to A's variables plus its own current value.
    const auto refs = reference_choices(rec);
    for (std::size_t k = 1; k <= rec.a.vars.size() && k <= kMaxShownVars; ++k)
        set_field_text(p, *variable_field(Side::kA, int(k)), rec.a.vars[k - 1]);
    for (std::size_t k = 1; k <= rec.b.vars.size() && k <= kMaxShownVars; ++k) {
        const auto fc = field_choices(refs, rec.b.vars[k - 1]);
        set_choices(p, *variable_field(Side::kB, int(k)), fc.entries, fc.shown);
    }
    if (has_machine(rec.type)) {
        set_choices(p, kPageMachine, machine_roles(), rec.machine);
        hide_control(p, kPageMachine, false);
    } else {
        hide_control(p, kPageMachine, true);
    }
    set_page_buttons(st, true);
}

// No link selected: the other end, the key, the machine and the variables are emptied.
void no_link(PageState& st) {
    PageRecord& rec = st.rec;
    rec.key.clear();
    // The page's own name and text stay, since they belong to the page and not to the link. Both
    // variable lists go, as they describe the link.
    other_side(rec).name.clear();
    other_side(rec).text.clear();
    rec.a.vars.clear();
    rec.b.vars.clear();
    rec.machine.clear();
    hide_control(rec.page, kPageMachine, true);
    set_page_buttons(st, false);
}

// Enables Undelete unless the engine keeps no removed link of the page's item.
void ask_deleted(PageState& st) {
    std::string data;
    std::vector<std::string> rows;
    const auto rc = read_deleted_links(st.rec, st.rec.page, &rows, &data);
    // A failed query also leaves the button disabled.
    enable_control(st.rec.page, kPageUndelete, rc == 0 && data != "0");
}

// A list row holds the id of the other end as its first field and the link's key after it. The id
// fetches the other end's name and text, the key fetches the variables and the machine.
void load_link(PageState& st) {
    PageRecord& rec = st.rec;
    const auto sel = selected_row(rec.page, kPageLinks, false);
    std::optional<std::pair<std::string, std::string>> parts;
    if (sel) parts = split_first_field(sel->text);
    if (!parts) {
        no_link(st);
        // Removed links may exist even when the list has no row to select, so Undelete is still
        // asked for here.
        ask_deleted(st);
        show_link(st);
        return;
    }
    const auto kind = page_kind(rec.type);
    // This is a copy, so a fetch that fails halfway cannot leave the record with a new name beside
    // old variables.
    LinkSide other = other_side(rec);
    other.vars.clear();
    // A link that cannot be loaded is shown as none selected, so that Set never writes the
    // fields of the link shown before to the one selected now.
    if (!fetch_other_end(rec, parts->first, other)) {
        no_link(st);
        show_link(st);
        return;
    }
    const auto r = transact(kind->read, parts->second);
    if (r.status != 0) {
        show_engine_error(boxes(), rec.page, r.data);
        other_side(rec) = other;
        no_link(st);
        show_link(st);
        return;
    }
    other_side(rec) = other;
    auto vars = parse_link_vars(r.data);
    // The key is set only after both requests have succeeded, so set_link and reset_link cannot
    // act on a link whose fields were never loaded.
    rec.key = parts->second;
    rec.a.vars = std::move(vars.a);
    rec.b.vars = std::move(vars.b);
    rec.machine = std::move(vars.machine);
    ask_deleted(st);
    show_link(st);
}

// Reads the page's fields back into the record; false (its box shown) when a field holds what
// cannot be sent.
bool query_fields(PageState& st) {
    // The fields are read into copies and moved into the record at the very end, so one refused
    // field leaves the whole record as it was.
    PageRecord& rec = st.rec;
    const auto p = rec.page;
    std::string machine = rec.machine;
    if (has_machine(rec.type)) {
        // A control that cannot be read counts as empty text, which is no machine role and so ends
        // in the same box as a wrong one. Pages without a machine field skip this and send back
        // the value they were given.
        const auto m = control_text(p, kPageMachine).value_or("");
        if (!is_machine_role(m)) {
            boxes().error(p, 1001, {m});
            return false;
        }
        machine = m;
    }
    auto a = rec.a.vars;
    auto b = rec.b.vars;
    // Only side B is translated: there "?" stands for an empty value and is turned back into one.
    // A "?" typed on side A is sent as it is.
    auto read_side = [&](Side side, std::vector<std::string>& vars, bool translate) {
        for (std::size_t k = 1; k <= vars.size() && k <= kMaxShownVars; ++k) {
            std::string buf(1024, '\0');
            const auto r = send_to(p, *variable_field(side, int(k)), pnx::PNX_QUERYOBJECTTEXT,
                                   buf.size(), pnx::mp_ptr(buf.data()));
            if (pnx::mp_lo(r) != pnx::PNX_OK) {
                boxes().error(p, 1002);
                return false;
            }
            // The low half of the reply is the status and the high half the text length; the cut
            // drops the buffer's unused zero bytes.
            buf.resize(pnx::mp_hi(r));
            vars[k - 1] = translate ? value_to_send(buf) : buf;
        }
        return true;
    };
    if (!read_side(Side::kA, a, false) || !read_side(Side::kB, b, true)) return false;
    // Typed values must not hold the wire's separators.
    const auto kind = page_kind(rec.type);
    for (const auto& v : a)
        if (!boxes().check_typed(p, v, boxes().caption(kind->caption_a))) return false;
    for (const auto& v : b)
        if (!boxes().check_typed(p, v, boxes().caption(kind->caption_b))) return false;
    rec.a.vars = std::move(a);
    rec.b.vars = std::move(b);
    rec.machine = machine;
    return true;
}

// Sends key, side A list, side B list and machine joined by "$", in that order; with an empty
// machine the string still ends in "$". If query_fields refuses, the page is not redrawn, so the
// typed text stays for correction. After an engine error the page shows the record, which by then
// holds the typed values.
void set_link(PageState& st) {
    PageRecord& rec = st.rec;
    if (rec.key.empty()) return;
    if (!query_fields(st)) return;
    const auto kind = page_kind(rec.type);
    const std::string args =
        rec.key + "$" + build_list(rec.a.vars) + "$" + build_list(rec.b.vars) + "$" + rec.machine;
    const auto r = transact(kind->set, args);
    if (r.status != 0) show_engine_error(boxes(), rec.page, r.data);
    show_link(st);
}

// The engine answers with the values now in force, in the same form as a read, so no second
// request is needed. On an error the record and the fields keep what they had.
void reset_link(PageState& st) {
    PageRecord& rec = st.rec;
    if (rec.key.empty()) return;
    const auto r = transact(page_kind(rec.type)->reset, rec.key);
    if (r.status != 0) {
        show_engine_error(boxes(), rec.page, r.data);
        return;
    }
    auto vars = parse_link_vars(r.data);
    rec.a.vars = std::move(vars.a);
    rec.b.vars = std::move(vars.b);
    rec.machine = std::move(vars.machine);
    show_link(st);
}

void remove_link(PageState& st) {
    PageRecord& rec = st.rec;
    const auto sel = selected_row(rec.page, kPageLinks, true);
    if (!sel) return;
    const auto parts = split_first_field(sel->text);
    const std::string key = parts ? parts->second : std::string();
    const auto r = transact(page_kind(rec.type)->remove, key);
    if (r.status != 0) {
        show_engine_error(boxes(), rec.page, r.data);
        return;
    }
    {
        // The row is taken out here without reading the list again. The notice from selecting the
        // next row is ignored, so load_link is called directly afterwards; if the list has become
        // empty, it finds no selection and blanks the page.
        Quiet q(&st);
        delete_one_from_list(rec.page, kPageLinks, sel->id);
        select_item(rec.page, kPageLinks, 1);
    }
    load_link(st);
}

void open_link_conditions(PageState& st, std::uint16_t source) {
    PageRecord& rec = st.rec;
    if (rec.key.empty()) return;
    const auto sel = selected_row(rec.page, kPageLinks, true);
    if (!sel) return;
    const auto parts = split_first_field(sel->text);
    if (!parts) return;
    open_conditions(rec.page, rec.type, parts->second, rec.a.name, rec.b.name, source);
}

// Needs no selected link, so it also works on an empty list. It calls refuse_invalid itself
// because page_proc does so only for the other buttons. The default branch serves the pages whose
// other end is a message.
void add_link(PageState& st, std::uint16_t source) {
    PageRecord& rec = st.rec;
    if (refuse_invalid(rec.page, source)) return;
    switch (rec.type) {
        case PageType::kMessageCauses:
        case PageType::kImplies:
        case PageType::kImpliedBy:
            open_add_causes(rec.page, &rec, source);
            break;
        case PageType::kFixes:
            open_add_fixes(rec.page, rec.cause_id, &rec, source);
            break;
        default:
            open_add_messages(rec.page, &rec, nullptr, source);
            break;
    }
}

pnx::MRESULT page_proc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    PageState* st = state_by_hwnd(hwnd);
    // Windows without a state, such as those of a notebook already closed, get the default
    // handling.
    if (!st) return pnx::PnxDefaultProc(hwnd, msg, mp1, mp2);
    const auto previous = st->previous;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto code = pnx::mp_lo(mp1);
        const auto source = pnx::mp_lo(mp2);
        switch (code) {
            case kPageAdd:
                add_link(*st, source);
                return pnx::mr_make(pnx::PNX_OK);
            case kPageSet:
            case kPageReset:
            case kPageConditions:
            case kPageRemove:
            case kPageUndelete:
                // A refused action leaves the switch and goes on to the previous procedure.
                if (refuse_invalid(st->rec.page, source)) break;
                if (code == kPageSet) set_link(*st);
                if (code == kPageReset) reset_link(*st);
                if (code == kPageRemove) remove_link(*st);
                if (code == kPageConditions) open_link_conditions(*st, source);
                if (code == kPageUndelete) open_undelete(st->rec.page, &st->rec, nullptr, source);
                return pnx::mr_make(pnx::PNX_OK);
            default:
                break;
        }
    } else if (msg == pnx::PNX_SELECT && st->quiet == 0 && pnx::mp_lo(mp2) == 1) {
        // Notices sent while quiet is above zero, or without 1 in the low half of mp2, do not get
        // here and go to the previous procedure.
        const auto control = pnx::mp_lo(mp1);
        if (control == kPageLinks) {
            load_link(*st);
            return pnx::mr_make(pnx::PNX_OK);
        }
        // A choice of machine or of a side B value is saved at once, without Set. Side A's fields
        // are not tested, but set_link reads the whole page, so text already typed there is sent
        // along.
        bool choice = control == kPageMachine;
        for (int k = 1; k <= kMaxShownVars; ++k) choice |= control == *variable_field(Side::kB, k);
        if (choice) {
            set_link(*st);
            return pnx::mr_make(pnx::PNX_OK);
        }
    }
    return previous ? previous(hwnd, msg, mp1, mp2) : pnx::PnxDefaultProc(hwnd, msg, mp1, mp2);
}

}  // namespace

// ---- pure logic ---------------------------------------------------------------------------

std::optional<std::uint16_t> variable_field(Side side, int k) {
    // Slots count from 1: side B with k = 2 reads index 1 and gives 331. Callers that dereference
    // the result directly keep k between 1 and kMaxShownVars.
    if (k < 1 || k > kMaxShownVars) return std::nullopt;
    return (side == Side::kA ? kVarsA : kVarsB)[std::size_t(k - 1)];
}

// These strings are both shown and sent to the engine. A role from the engine that is not listed
// still appears, since set_choices appends it, but query_fields refuses to send it back.
const std::vector<std::string>& machine_roles() {
    static const std::vector<std::string> roles = {"Reporting machine", "Domain Controller",
                                                   "Unknown machine"};
    return roles;
}

// The match is exact, including case and spaces.
bool is_machine_role(std::string_view text) {
    const auto& r = machine_roles();
    return std::find(r.begin(), r.end(), text) != r.end();
}

const PageKind* page_kind(PageType type) {
    for (const auto& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

// Page numbers repeat between the notebooks, 258 for instance, so both values are needed to find a
// row.
const PageKind* page_kind_at(std::uint32_t notebook, std::uint16_t page) {
    for (const auto& k : kKinds)
        if (k.notebook == notebook && k.page == page) return &k;
    return nullptr;
}

// Id "12" and name "Disk full" give "12-Disk full".
std::string cause_display_name(std::string_view id, std::string_view name) {
    return std::string(id) + "-" + std::string(name);
}

std::string own_id(const PageRecord& rec) {
    const auto kind = page_kind(rec.type);
    if (!kind) return {};
    const LinkSide& own = kind->own == Side::kA ? rec.a : rec.b;
    // On message pages the shown name is the id itself. On cause pages it is a display name, so
    // the stored cause_id comes first and the id is taken out of the name only when none is
    // stored.
    if (kind->notebook == kMessageNotebook) return own.name;
    if (!rec.cause_id.empty()) return rec.cause_id;
    const auto id = display_id(own.name);
    return id ? *id : own.name;
}

// Builds one reference for each side A variable and ends with "?", so the result is never empty.
// On kImplies, if display_id finds "12" in side A's name and there are two variables, the entries
// are "12 %1", "12 %2" and "?".
std::vector<std::string> reference_choices(const PageRecord& rec) {
    std::string qualifier;
    if (rec.type == PageType::kImplies || rec.type == PageType::kImpliedBy ||
        rec.type == PageType::kFixes) {
        const auto id = display_id(rec.a.name);
        qualifier = id ? *id : rec.a.name;
    } else {
        // A message name longer than 19 characters is cut to its first 19; a shorter one is used
        // whole.
        qualifier = rec.a.name.substr(0, 19);
    }
    std::vector<std::string> out;
    for (std::size_t k = 1; k <= rec.a.vars.size(); ++k)
        out.push_back(qualifier + " %" + std::to_string(k));
    out.emplace_back("?");
    return out;
}

FieldChoices field_choices(const std::vector<std::string>& references, const std::string& value) {
    FieldChoices fc;
    fc.entries = references;
    fc.shown = value.empty() ? "?" : value;
    // A "%" just before the last character marks a reference: "12 %1" has it, so nothing is added
    // here, while a literal such as "abc" joins the list to stay selectable. The size test keeps
    // one-character values from being indexed before their start.
    const bool reference = fc.shown.size() >= 2 && fc.shown[fc.shown.size() - 2] == '%';
    if (fc.shown != "?" && !reference) fc.entries.push_back(fc.shown);
    return fc;
}

// Undoes the "?" that field_choices shows for an empty value.
std::string value_to_send(const std::string& shown) { return shown == "?" ? "" : shown; }

// Each read_list call takes one list off the front of data and what remains is the machine, so the
// order A, B, machine must match the reply.
LinkVars parse_link_vars(std::string_view data) {
    LinkVars v;
    v.a = read_list(data);
    v.b = read_list(data);
    v.machine = std::string(data);
    return v;
}

// Zero means no limit; read_page_rows then calls read_list_text without one.
std::size_t page_rows_limit(PageType type) {
    if (type == PageType::kCauseMessages) return 40;
    if (type == PageType::kFixes) return 10;
    return 0;
}

// Returns 0 with the rows filled, or possibly empty, and otherwise non-zero with rows left empty.
// A type without a table row gives 1 with no box; engine errors show theirs first.
std::uint32_t read_page_rows(PageType type, const std::string& id, std::uint32_t owner,
                             std::vector<std::string>* rows) {
    rows->clear();
    const auto kind = page_kind(type);
    if (!kind) return 1;
    Reply r;
    if (type == PageType::kImpliedBy) {
        r = transact(62, id + "$11");
        if (r.status == 1) return 0;  // nothing shown: the list stays empty
        // Status 2 shows the engine's warning and asks again with "$12" in place of "$11"; the
        // second reply then goes through the same error check as the other pages.
        if (r.status == 2) {
            ask_engine_warning(boxes(), owner, r.data);
            r = transact(62, id + "$12");
        }
    } else {
        r = transact(kind->rows, id);
    }
    if (r.status != 0) {
        show_engine_error(boxes(), owner, r.data);
        return r.status;
    }
    const auto limit = page_rows_limit(type);
    *rows = limit ? read_list_text(r.data, limit) : read_list_text(r.data);
    return 0;
}

// ---- pages --------------------------------------------------------------------------------

PageRecord* setup_page(std::uint32_t notebook, std::uint16_t page, const std::string& id,
                       const std::string& name, const std::string& text,
                       const std::vector<std::string>& rows) {
    const auto kind = page_kind_at(notebook, page);
    if (!kind) return nullptr;
    const auto address = page_address(notebook, page);
    auto st = std::make_unique<PageState>();
    const auto client = boxes().client();
    // The state joins the map only after both calls have succeeded, so a failure returns null and
    // leaves no half-built page behind.
    if (pnx::PnxQueryHWND(client, address, 0, &st->hwnd) != pnx::PNX_OK) return nullptr;
    if (pnx::PnxSubclassObject(client, address, 0, &page_proc, &st->previous) != pnx::PNX_OK)
        return nullptr;
    PageRecord& rec = st->rec;
    rec.type = kind->type;
    rec.page = address;
    LinkSide& own = kind->own == Side::kA ? rec.a : rec.b;
    if (notebook == kMessageNotebook) {
        own.name = id;
    } else {
        own.name = cause_display_name(id, name);
        rec.cause_id = id;
    }
    own.text = text;
    PageState* raw = st.get();
    // Storing at an address already in the map destroys the earlier state, and pointers to its
    // record with it.
    pages()[address] = std::move(st);
    set_field_text(address, kPageCaptionA, boxes().caption(kind->caption_a));
    set_field_text(address, kPageCaptionB, boxes().caption(kind->caption_b));
    set_field_text(address, kPageCaptionList, boxes().caption(kind->caption_list));
    enable_control(address, kPageConditions, false);
    // Must follow the insertion into the map: fill_page_links finds the state by its address and
    // does nothing if it is not there. It also selects and loads the first link.
    fill_page_links(raw->rec, rows, false);
    return &raw->rec;
}

PageRecord* page_record(std::uint32_t address) {
    auto* st = state_of(address);
    return st ? &st->rec : nullptr;
}

// The high 16 bits of a page address are its notebook: 0x00030102 belongs to notebook 3. Erasing
// frees the records, so no pointer to them may be used afterwards.
void page_close(std::uint32_t notebook) {
    auto& m = pages();
    for (auto it = m.begin(); it != m.end();)
        it = (it->first >> 16) == notebook ? m.erase(it) : std::next(it);
}

// Item 0 asks for the last row and 1 for the first. The selection notice is silenced, so the link
// is loaded by the direct call at the end, which also blanks the page when rows is empty.
void fill_page_links(PageRecord& rec, const std::vector<std::string>& rows, bool select_last) {
    PageState* st = state_of(rec.page);
    if (!st) return;
    {
        Quiet q(st);
        replace_record_list(rec.page, kPageLinks, rows);
        if (!rows.empty()) select_item(rec.page, kPageLinks, select_last ? 0 : 1);
    }
    load_link(*st);
}

void load_selected_link(PageRecord& rec) {
    if (PageState* st = state_of(rec.page)) load_link(*st);
}

// Reads the whole list again and selects its last row. If that fails, the old list and the loaded
// link stay as they are.
void refresh_page_after_add(PageRecord& rec) {
    std::vector<std::string> rows;
    if (read_page_rows(rec.type, own_id(rec), rec.page, &rows) != 0) return;
    fill_page_links(rec, rows, true);
}

// ---- panel helpers ------------------------------------------------------------------------

pnx::MRESULT send_to(std::uint32_t panel, std::uint32_t object, std::uint32_t msg, pnx::MPARAM mp1,
                     pnx::MPARAM mp2) {
    return pnx::PnxSendMessage(boxes().client(), panel, object, msg, mp1, mp2, 1);
}

std::optional<ListItem> selected_row(std::uint32_t panel, std::uint16_t list, bool report) {
    // No selection and a failed query both come back as an empty result.
    auto sel = selected_item(panel, list, report);
    if (sel.rc != kOk) return std::nullopt;
    return std::move(sel.item);
}

void replace_record_list(std::uint32_t panel, std::uint16_t list,
                         const std::vector<std::string>& texts) {
    delete_all_from_list(panel, list);
    update_record_list(panel, list, texts);
}

std::optional<std::string> control_text(std::uint32_t panel, std::uint16_t control) {
    std::string buf(1024, '\0');
    const auto r =
        send_to(panel, control, pnx::PNX_QUERYOBJECTTEXT, buf.size(), pnx::mp_ptr(buf.data()));
    if (pnx::mp_lo(r) != pnx::PNX_OK) return std::nullopt;
    // Without the cut the string would keep its padding of zero bytes and equal no machine role.
    buf.resize(pnx::mp_hi(r));
    return buf;
}

void set_choices(std::uint32_t panel, std::uint16_t control,
                 const std::vector<std::string>& entries, const std::string& shown) {
    auto all = entries;
    // The shown value is appended when missing, so there is always an entry to select.
    if (std::find(all.begin(), all.end(), shown) == all.end()) all.push_back(shown);
    send_to(panel, control, pnx::PNX_UPDATELIST, 0, 0);
    // The items point into `all` and at each other, so both vectors have their full size before
    // the first pointer is taken and must live until the list has been sent.
    std::vector<pnx::LIST_ITEM> chain(all.size());
    std::uint16_t shown_id = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        chain[i].id = static_cast<std::uint16_t>(i + 1);
        chain[i].text = all[i].data();
        chain[i].next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
        // Ids start at 1, which leaves 0 to mean not found yet; among equal entries the first is
        // selected.
        if (!shown_id && all[i] == shown) shown_id = chain[i].id;
    }
    if (chain.empty()) return;
    send_to(panel, control, pnx::PNX_UPDATELIST, 0, pnx::mp_ptr(chain.data()));
    // The entry's id travels in the high half of the object number: entry 3 of control 321 is 3 *
    // 65536 + 321 = 196929.
    send_to(panel, std::uint32_t(control) | (std::uint32_t(shown_id) << 16),
            pnx::PNX_SETOBJECTPROPERTY, 0,
            pnx::mp_shorts(pnx::PNX_PROP_SELECTED, pnx::PNX_PROP_SELECTED));
}

}  // namespace qneditor
