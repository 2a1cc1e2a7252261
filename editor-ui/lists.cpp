/*
 * Fills, reads and changes the item lists of panels by sending messages to them, and gets the rows
 * of paged lists from the engine over the editor's link. update_large_list replaces the items with
 * a first page and appends further ones, each asked for from the last row before it. Reading goes
 * through Access, which holds a list's item chain for a scope; code that then changes the list
 * leaves that scope first or works on copies. Selection, change and deletion find an item by its
 * 16-bit number.
 */
#include "editor-ui/lists.h"

#include <array>

#include "editor-ui/engine_reply.h"
#include "editor-ui/panels.h"
#include "editor-ui/texts.h"
#include "pnx24/pnx.h"

namespace qneditor {
namespace {

constexpr std::uint16_t kMarkAttribute = pnx::PNX_PROP_SELECTED | pnx::PNX_PROP_FOCUS;  // 40
constexpr std::uint8_t kItemStyle = 24;
constexpr std::uint16_t kItemFlags = 0x8000;
// Stays well below 65535, the most a 16-bit item number can hold; numbering starts again at a low
// value before passing it.
constexpr std::size_t kNumberLimit = 30000;

pnx::MRESULT send(std::uint32_t panel, std::uint32_t object, std::uint32_t msg, pnx::MPARAM mp1,
                  pnx::MPARAM mp2) {
    return pnx::PnxSendMessage(editor().boxes->client(), panel, object, msg, mp1, mp2, 1);
}

// The item chain of a list or choice field, held from construction to destruction.
class Access {
public:
    // Opening can fail, and an object of another kind is turned into an error too. After either,
    // first() is null and count() is 0, so a loop over the chain simply does not run.
    Access(std::uint32_t panel, std::uint16_t list) : panel_(panel), list_(list) {
        rc_ = pnx::mp_lo(send(panel, list, pnx::PNX_ACCESSOBJECT, 1, pnx::mp_ptr(&block_)));
        // Lists and choice fields (the value lists of notebook pages) hold items.
        if (rc_ == pnx::PNX_OK &&
            block_.kind != static_cast<std::uint16_t>(pnx::ControlKind::List) &&
            block_.kind != static_cast<std::uint16_t>(pnx::ControlKind::Choice))
            rc_ = pnx::PNXERR_BAD_OBJECT;
    }
    ~Access() { send(panel_, list_, pnx::PNX_ACCESSOBJECT, 2, pnx::mp_ptr(&block_)); }
    // A copy would give the same chain back a second time when it is destroyed.
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    std::uint16_t rc() const { return rc_; }
    const pnx::LIST_ITEM* first() const { return rc_ == pnx::PNX_OK ? block_.first : nullptr; }
    std::uint16_t count() const { return rc_ == pnx::PNX_OK ? block_.count : 0; }

private:
    std::uint32_t panel_;
    std::uint16_t list_;
    pnx::ACCESS_BLOCK block_;
    std::uint16_t rc_ = pnx::PNX_OK;
};

// Copies the text out of the chain, so the result stays usable after the Access is gone; a null
// text becomes an empty string.
ListItem to_item(const pnx::LIST_ITEM& li) {
    ListItem it;
    it.id = li.id;
    it.attribute = li.attribute;
    it.second = li.second;
    if (li.text) it.text = li.text;
    return it;
}

// Sends `items` as one chain of new items numbered from `first` and `second`; `attribute` gives
// each item's attribute.
template <class Attr>
std::uint16_t add_chain(std::uint32_t panel, std::uint16_t list,
                        const std::vector<std::string>& items, std::uint16_t first,
                        std::uint16_t second, Attr attribute) {
    // An empty vector may have a null data(), and this message with a null pointer is what
    // delete_all_from_list sends to clear the list.
    if (items.empty()) return kOk;
    // Sized once and not grown afterwards, because each item points at its neighbour in the
    // vector.
    std::vector<pnx::LIST_ITEM> chain(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& li = chain[i];
        // With `first` 301 and three items the numbers are 301, 302 and 303.
        li.id = static_cast<std::uint16_t>(first + i);
        li.second = static_cast<std::uint16_t>(second + i);
        li.attribute = attribute(items[i]);
        li.text = const_cast<char*>(items[i].c_str());  // the update copies it
        li.style = kItemStyle;
        li.flags = kItemFlags;
        li.next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    }
    return pnx::mp_lo(send(panel, list, pnx::PNX_UPDATELIST, 0, pnx::mp_ptr(chain.data())));
}

struct Page {
    std::uint32_t status = 0;
    std::vector<std::string> items;
};

// One page of a paged list from the engine.
Page fetch_page(std::uint32_t panel, ListKind kind, std::uint16_t list_type, std::uint16_t count,
                const std::string& start, bool* text_box_shown) {
    // Indexed by the value of ListKind, so the order here and the enumerators must change
    // together.
    static constexpr std::array<std::uint16_t, 3> kCodes = {8, 15, 81};
    const auto code = kCodes[static_cast<std::size_t>(kind)];
    Page page;
    if (kind != ListKind::kMessages) {
        // Rows as the engine sends them; the fix list takes the engine's warnings as questions.
        const auto warnings = kind == ListKind::kFixes ? Warnings::kAsked : Warnings::kRefused;
        page.status = request_list_page(*editor().link, *editor().boxes, panel, code, warnings,
                                        list_type, count, start, &page.items);
        return page;
    }
    // Type 0, count 30 and an empty start make the arguments "0$30$". The start goes in as it
    // stands, so its caller must already have removed any "$" that would split it.
    const auto r = editor().link->transact(
        code, std::to_string(list_type) + "$" + std::to_string(count) + "$" + start);
    page.status = r.status;
    if (r.status != 0) {
        // The error is shown here, so the callers only pass the status on.
        show_engine_error(*editor().boxes, panel, r.data);
        return page;
    }
    page.items = message_rows(*editor().boxes, panel, r.data, text_box_shown);
    return page;
}

// Where the page after the one that ends with `row` starts.
std::string next_start(ListKind kind, const std::string& row) {
    // Causes continue from the text before the tab, or from the whole row if it has none; messages
    // use the cleaned row, and fixes the row unchanged.
    switch (kind) {
        case ListKind::kCauses:
            return row.substr(0, row.find('\t'));
        case ListKind::kMessages:
            return message_row_request(row);
        case ListKind::kFixes:
            break;
    }
    return row;
}

}  // namespace

NewItemMarks& new_item_marks() {
    // One set for the whole program, handed out by reference so that callers can change the marks
    // new_item_attribute reads.
    static NewItemMarks marks;
    return marks;
}

std::uint16_t new_item_attribute(std::string_view text) {
    const auto& m = new_item_marks();
    for (const std::string* id : {&m.message, &m.cause, &m.fix}) {
        // An empty mark would match any row that starts with a tab. The length test also
        // guarantees that the character after the mark exists.
        if (id->empty() || text.size() <= id->size()) continue;
        // The tab must follow directly: mark "BLF2102" fits "BLF2102\ttext", but mark "BLF21" does
        // not, since the next character is "0".
        if (text.substr(0, id->size()) == *id && text[id->size()] == '\t') return kMarkAttribute;
    }
    return 0;
}

std::string message_row_request(std::string_view row) {
    std::string out(row);
    const auto tab = out.find('\t');
    if (tab == std::string::npos) return out;
    // The first tab stays as the separator; later tabs and any "$" in the text part become blanks,
    // so "A\tb$c\td" turns into "A\tb c d". A row without a tab has already been returned
    // unchanged.
    for (std::size_t i = tab + 1; i < out.size(); ++i)
        if (out[i] == '$' || out[i] == '\t') out[i] = ' ';
    return out;
}

std::uint16_t update_large_list(std::uint32_t panel, std::uint16_t list, std::uint16_t page_size,
                                std::uint16_t list_type, ListKind kind) {
    const std::uint16_t p = page_size ? page_size : kPageSize;
    {
        // Finds a wrong or missing list before the engine is asked. The block gives the chain back
        // before the list is changed below.
        Access access(panel, list);
        if (access.rc() != pnx::PNX_OK) return access.rc();
    }
    bool text_box_shown = false;
    auto page = fetch_page(panel, kind, list_type, p, "", &text_box_shown);
    // Nothing has been deleted yet, so a failed first fetch leaves the old items in place.
    if (page.status != 0) return static_cast<std::uint16_t>(page.status);
    delete_all_from_list(panel, list);
    std::uint16_t rc =
        add_some_to_list(panel, list, page.items, static_cast<std::uint16_t>(list + 1),
                         static_cast<std::uint16_t>(list + 101));
    // A size given by the caller means exactly one page; only 0 goes on to load the whole list.
    if (page_size != 0) return rc;
    std::string start;
    // A page shorter than kPageSize is the last one. Page `k` is numbered kPageSize * k after the
    // first page, so the numbers run on without a gap until add_some_to_list restarts them.
    for (std::size_t k = 1; rc == kOk && page.items.size() == kPageSize; ++k) {
        auto next = next_start(kind, page.items.back());
        // A page that would start where the last one started again would never end.
        if (next == start) break;
        start = std::move(next);
        page = fetch_page(panel, kind, list_type, kPageSize, start, &text_box_shown);
        // The pages added so far stay in the list when a later one fails.
        if (page.status != 0) return static_cast<std::uint16_t>(page.status);
        rc = add_some_to_list(panel, list, page.items,
                              static_cast<std::uint16_t>(list + kPageSize * k + 1),
                              static_cast<std::uint16_t>(list + 701));
    }
    return rc;
}

std::uint16_t add_some_to_list(std::uint32_t panel, std::uint16_t list,
                               const std::vector<std::string>& items, std::uint16_t first,
                               std::uint16_t second) {
    // 30 items from 29970 make exactly 30000 and keep their numbers up to 29999; from 29980 the
    // sum is 30010, so numbering restarts at 1.
    if (items.size() + first > kNumberLimit) first = 1;
    return add_chain(panel, list, items, first, second,
                     [](const std::string& text) { return new_item_attribute(text); });
}

std::uint16_t update_record_list(std::uint32_t panel, std::uint16_t list,
                                 const std::vector<std::string>& items) {
    // Used when the list has no items to continue from; otherwise the number after the last item's
    // is taken, for example 346 after 345.
    std::size_t start = std::size_t(list) + 2;
    {
        Access access(panel, list);
        if (access.rc() != pnx::PNX_OK) return access.rc();
        // Returns before the deletion, so the present rows stay when there are no new ones.
        if (items.empty()) return kOk;
        const pnx::LIST_ITEM* last = nullptr;
        // The last number has to be read now, because the old items are deleted before the new
        // ones are added.
        for (const auto* li = access.first(); li; li = li->next) last = li;
        if (last) start = std::size_t(last->id) + 1;
    }
    // Numbers go on growing from one refill to the next; they start again before they could
    // pass the 16 bits of an item number.
    if (start + items.size() > kNumberLimit) start = 2;
    if (const auto rc = delete_all_from_list(panel, list); rc != kOk) return rc;
    return add_chain(panel, list, items, static_cast<std::uint16_t>(start),
                     static_cast<std::uint16_t>(list + 1001),
                     [](const std::string&) { return std::uint16_t(0); });
}

std::uint16_t select_item(std::uint32_t panel, std::uint16_t list, std::uint16_t n) {
    std::uint16_t id = 0;
    {
        Access access(panel, list);
        if (access.rc() != pnx::PNX_OK) return access.rc();
        std::uint16_t i = 0;
        for (const auto* li = access.first(); li; li = li->next) {
            ++i;
            // For `n` 0 each step overwrites `id`, which leaves the last item; otherwise the walk
            // stops at the n-th, counted from 1. An `n` past the end leaves 0 and so returns
            // kListEmpty.
            if (n == 0 || i == n) id = li->id;
            if (i == n) break;
        }
    }
    if (id == 0) return kListEmpty;
    return select_item_by_id(panel, list, id);
}

std::uint16_t select_item_by_id(std::uint32_t panel, std::uint16_t list, std::uint16_t id) {
    // One value names both: the list in the low 16 bits and the item in the high 16. List 300 with
    // item 5 is 5 * 65536 + 300 = 327980.
    return pnx::mp_lo(send(panel, list | (std::uint32_t(id) << 16), pnx::PNX_SETOBJECTPROPERTY, 0,
                           pnx::mp_shorts(kMarkAttribute, kMarkAttribute)));
}

std::vector<ListItem> list_items(std::uint32_t panel, std::uint16_t list) {
    std::vector<ListItem> out;
    // If the list cannot be opened the result is empty, the same as for a list without items.
    Access access(panel, list);
    for (const auto* li = access.first(); li; li = li->next) out.push_back(to_item(*li));
    return out;
}

Selected selected_item(std::uint32_t panel, std::uint16_t list, bool report) {
    Selected s;
    std::array<std::uint16_t, 21> ids{};
    const auto r = send(panel, list, pnx::PNX_QUERYUSERDATA, ids.size(), pnx::mp_ptr(ids.data()));
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        s.rc = pnx::mp_lo(r);
        return s;
    }
    // A zero in the high half of the result or in the first number both count as no selection; the
    // box is shown only if the caller asked for it.
    if (pnx::mp_hi(r) == 0 || ids[0] == 0) {
        if (report) editor().boxes->error(panel, kMsgNothingSelected);
        s.rc = kNothingSelected;
        return s;
    }
    Access access(panel, list);
    if (access.rc() != pnx::PNX_OK) {
        s.rc = access.rc();
        return s;
    }
    if (!access.first()) {
        s.rc = kListEmpty;
        return s;
    }
    for (const auto* li = access.first(); li; li = li->next) {
        if (li->id != ids[0]) continue;
        s.item = to_item(*li);
        // A row without text returns kListEmpty but still fills `s.item`, which change_list_item
        // depends on.
        s.rc = s.item.text.empty() ? kListEmpty : kOk;
        return s;
    }
    // The number reported as selected is not in the chain.
    s.rc = kNotFound;
    return s;
}

SelectedItems selected_items(std::uint32_t panel, std::uint16_t list, bool report) {
    SelectedItems s;
    const auto all = list_items(panel, list);
    // The extra slot stays available as the zero that ends the search below, and keeps the buffer
    // from being empty for an empty list.
    std::vector<std::uint16_t> ids(all.size() + 1, 0);
    const auto r = send(panel, list, pnx::PNX_QUERYUSERDATA, ids.size(), pnx::mp_ptr(ids.data()));
    if (pnx::mp_lo(r) != pnx::PNX_OK) {
        s.rc = pnx::mp_lo(r);
        return s;
    }
    // Walking the items on the outside gives the result in list order, whatever order the numbers
    // came in.
    for (const auto& it : all)
        for (std::size_t i = 0; i < ids.size() && ids[i]; ++i)
            if (ids[i] == it.id) s.items.push_back(it);
    if (s.items.empty()) {
        if (report) editor().boxes->error(panel, kMsgNothingSelected);
        s.rc = kNothingSelected;
        return s;
    }
    s.rc = kOk;
    return s;
}

std::uint16_t change_list_item(std::uint32_t panel, std::uint16_t list, std::string_view id,
                               std::string_view text) {
    const auto sel = selected_item(panel, list, false);
    // A row whose text is empty may still be changed; its item number tells it apart from a list
    // that has no items.
    if (sel.rc != kOk && !(sel.rc == kListEmpty && sel.item.id != 0)) return sel.rc;
    std::string row(id);
    row += '\t';
    row += text;
    pnx::LIST_ITEM li;
    // Keeping the number aims the update at the existing item, and the attribute and second number
    // are carried over so that only the text changes.
    li.id = sel.item.id;
    li.attribute = sel.item.attribute;
    li.second = sel.item.second;
    li.text = row.data();
    li.style = kItemStyle;
    li.flags = kItemFlags;
    return pnx::mp_lo(send(panel, list, pnx::PNX_UPDATELIST, 0, pnx::mp_ptr(&li)));
}

void replace_list_row(std::uint32_t panel, std::uint16_t list, const std::string& id,
                      const std::string& text) {
    const auto items = list_items(panel, list);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string_view row = items[k].text;
        if (row.substr(0, row.find('\t')) != id) continue;
        // select_item counts from 1, and 0 would pick the last row, hence k + 1. The row is
        // selected because change_list_item works on the selection, so it remains selected
        // afterwards.
        if (select_item(panel, list, std::uint16_t(k + 1)) == kOk)
            change_list_item(panel, list, id, text);
        // Only the first row with this identifier is changed; without a match the list and its
        // selection are left alone.
        return;
    }
}

std::uint16_t delete_one_from_list(std::uint32_t panel, std::uint16_t list, std::uint16_t item) {
    // Deletion uses the same message as adding and changing, but with an item in which only the
    // number is set.
    pnx::LIST_ITEM li;
    li.id = item;
    return pnx::mp_lo(send(panel, list, pnx::PNX_UPDATELIST, 0, pnx::mp_ptr(&li)));
}

std::uint16_t delete_all_from_list(std::uint32_t panel, std::uint16_t list) {
    return pnx::mp_lo(send(panel, list, pnx::PNX_UPDATELIST, 0, 0));
}

std::uint16_t delete_item_from_list(std::uint32_t panel, std::uint16_t list,
                                    const DeleteRoutine& del) {
    const auto sel = selected_item(panel, list, true);
    if (sel.rc != kOk) return sel.rc;
    // The routine runs first, and a nonzero result keeps the row on the panel. The caller then
    // gets 1, not the routine's own value.
    if (del(panel, sel.item.text) != 0) return 1;
    return delete_one_from_list(panel, list, sel.item.id);
}

}  // namespace qneditor
