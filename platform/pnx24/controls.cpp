// Controls of the windowing model: their items, selection, the messages a window procedure
// sends them, focus order and cell texts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model.h"
#include "model_parts.h"

namespace pnx::detail {

// Builds the runtime state of a control and carries out the messages addressed to it, with helpers
// that list the focus order of a panel and format container cells as text. control_message is the
// centre: it switches on the message, finds items by id, changes the control and returns a code
// with an answer in the high half. Selection changes go through set_item_selected or set_radio,
// which append to a caller-supplied list of notices instead of calling a window procedure. A
// change to the item list ends with the cursor and choice pulled back into range, because later
// queries index the items with them directly. Snapshots for PNX_ACCESSOBJECT live in a map keyed
// by the address of the caller's block until released or replaced.
std::unique_ptr<Control> make_control(const ControlDef& d, Panel* p) {
    auto c = std::make_unique<Control>();
    c->def = &d;
    c->hwnd = model().handle();
    c->panel = p;
    c->text = d.text;
    c->enabled = !d.disabled;
    model().controls_by_hwnd[c->hwnd] = c.get();
    return c;
}

// Linear search that stops at the first match. `index` is written on a hit and left untouched on a
// miss, so callers preset it to -1. The pointer refers into c->items and must not be used after an
// insert or erase there.
Item* find_item(Control* c, std::uint16_t id, int* index) {
    for (std::size_t i = 0; i < c->items.size(); ++i)
        if (c->items[i].id == id) {
            if (index) *index = static_cast<int>(i);
            return &c->items[i];
        }
    return nullptr;
}

namespace {

// Decides whether an item number in a message means anything. For other kinds the property
// messages ignore it and act on the control itself.
bool has_items(const Control* c) {
    return c->def->kind == ControlKind::List || c->def->kind == ControlKind::Container ||
           c->def->kind == ControlKind::Choice;
}

// Brings the indexes back into range after rows were removed: with 3 items left, a cursor of 5
// becomes 2, and an empty list gives 0. The choice index gets the same upper limit, so a Choice
// with items can be indexed by it without a further check.
void clamp_cursor(Control* c) {
    int n = static_cast<int>(c->items.size());
    if (c->cursor >= n) c->cursor = n ? n - 1 : 0;
    if (c->cursor < 0) c->cursor = 0;
    if (c->def->kind == ControlKind::Choice) c->choice = std::min(c->choice, n ? n - 1 : 0);
}

}  // namespace

// Changes the selected bit of one item and records a notice for each real change. In a
// single-selection control the item that loses the selection is reported before the one that gains
// it. The notice packs control and item into one parameter: control 5 and item 7 give 0x00070005.
void set_item_selected(Control* c, Item* it, bool on, std::vector<Notice>& notices) {
    if (on && !c->multiple()) {
        for (auto& o : c->items)
            if (&o != it && (o.attribute & PNX_PROP_SELECTED)) {
                o.attribute &= ~PNX_PROP_SELECTED;
                notices.push_back({c->panel->hwnd, PNX_SELECT, mp_shorts(c->def->id, o.id), 0});
            }
    }
    // The old state is read before the bit is changed, so selecting an item that is already
    // selected adds no notice for it.
    bool was = it->attribute & PNX_PROP_SELECTED;
    if (on)
        it->attribute |= PNX_PROP_SELECTED;
    else
        it->attribute &= ~PNX_PROP_SELECTED;
    if (was != on)
        notices.push_back(
            {c->panel->hwnd, PNX_SELECT, mp_shorts(c->def->id, it->id), on ? 1u : 0u});
}

// Selects one radio button and clears the others of the same group on the same panel. The cleared
// ones get no notice of their own; one notice is added for `c`, and not even that if it was
// selected already.
void set_radio(Control* c, std::vector<Notice>& notices) {
    for (auto& o : c->panel->controls)
        if (o.get() != c && o->def->kind == ControlKind::Radio && o->def->group == c->def->group)
            o->selected = false;
    if (!c->selected) notices.push_back({c->panel->hwnd, PNX_SELECT, c->def->id, 1});
    c->selected = true;
}

namespace {

std::string entry_text(const Control* c) { return c->text; }

// Keeps the texts next to the items that point into them. Once the links are set neither vector
// may grow or change, or the pointers handed to the caller would dangle.
struct AccessSnap {
    std::vector<LIST_ITEM> items;
    std::vector<std::string> texts;
};
// The map is allocated once and not destroyed, so snapshots remain reachable while other static
// objects are torn down at exit. The key is the address of the caller's ACCESS_BLOCK, so the same
// block must be passed to release it.
std::map<ACCESS_BLOCK*, std::unique_ptr<AccessSnap>>& snaps() {
    static auto* s = new std::map<ACCESS_BLOCK*, std::unique_ptr<AccessSnap>>;
    return *s;
}

}  // namespace

// `item_hi` is the high half of the object number: an item for lists, containers and choices, a
// page number for the text messages of a notebook. A refused message returns its error code in the
// low half with an answer of 0.
MRESULT control_message(Control* c, std::uint16_t item_hi, std::uint32_t msg, MPARAM mp1,
                        MPARAM mp2, std::vector<Notice>& notices) {
    Model& m = model();
    const ControlKind k = c->def->kind;
    switch (msg) {
        case PNX_UPDATELIST: {
            if (!has_items(c)) return mr_make(PNXERR_BAD_MESSAGE);
            // A zero parameter empties the control. The indexes are reset along with the items and
            // no deselection notices are produced.
            if (mp2 == 0) {
                c->items.clear();
                c->cursor = c->top = c->choice = 0;
            } else if (k == ControlKind::Container) {
                // New rows are collected apart and put in front of the existing ones in chain
                // order: rows 1, 2 updated with new records 7, 8 become 7, 8, 1, 2. A list does
                // the opposite and appends.
                std::vector<Item> fresh;
                std::size_t guard = 0;
                // The parameter is the address of a variable that holds the first record, hence
                // the extra dereference. The guard ends the walk after 65536 records, so a chain
                // linked back onto itself cannot loop forever.
                for (CONTAINER_RECORD* r = *mp_to<CONTAINER_RECORD*>(mp2); r && guard < 65536;
                     r = r->next, ++guard) {
                    int idx = -1;
                    Item* old = find_item(c, r->id, &idx);
                    // A record without columns removes the row with that id. If there is no such
                    // row the record is skipped.
                    if (r->columns == 0) {
                        if (old) c->items.erase(c->items.begin() + idx);
                        continue;
                    }
                    Item it;
                    it.id = r->id;
                    it.attribute = r->attribute;
                    for (std::uint16_t i = 0; i < r->columns && r->column; ++i) {
                        Cell cell;
                        const CONTAINER_COLUMN& col = r->column[i];
                        // Remembers whether a text was supplied at all, which the cell text alone
                        // could not tell from an empty string.
                        cell.has_text = col.text != nullptr;
                        if (col.text) cell.text = col.text;
                        cell.icon = col.icon;
                        // The union is stored as its raw 32 bits. cell_text copies them back into
                        // a date or time once the column definition says which one it is.
                        cell.value = col.value.raw;
                        it.cells.push_back(std::move(cell));
                    }
                    // A known id is replaced in place and keeps its position. The whole row is
                    // exchanged, so its attribute bits and cells come from the record, not from
                    // the old row.
                    if (old)
                        *old = std::move(it);
                    else
                        fresh.push_back(std::move(it));
                }
                c->items.insert(c->items.begin(), std::make_move_iterator(fresh.begin()),
                                std::make_move_iterator(fresh.end()));
            } else {
                std::size_t guard = 0;
                // Here the parameter points straight at the first item. The walk ends at a null
                // link, at an item with id 0 or at the guard limit.
                for (LIST_ITEM* li = mp_to<LIST_ITEM>(mp2); li && li->id && guard < 65536;
                     li = li->next, ++guard) {
                    int idx = -1;
                    Item* old = find_item(c, li->id, &idx);
                    // A null text stands for removal of the item with this id; an empty string is
                    // a normal text and keeps it.
                    if (!li->text) {
                        if (old) c->items.erase(c->items.begin() + idx);
                        continue;
                    }
                    Item it;
                    it.id = li->id;
                    it.attribute = li->attribute;
                    it.second = li->second;
                    it.text = li->text;
                    if (old)
                        *old = std::move(it);
                    else
                        c->items.push_back(std::move(it));
                }
            }
            // Must follow the removals and precede the focus scan, which may then move the cursor
            // to a row that exists.
            clamp_cursor(c);
            // A row that carries the focus bit takes the cursor; if several do, the last one wins.
            // The choice index is not changed by this.
            for (std::size_t i = 0; i < c->items.size(); ++i)
                if (c->items[i].attribute & PNX_PROP_FOCUS) c->cursor = static_cast<int>(i);
            return mr_make(PNX_OK);
        }
        case PNX_SETOBJECTPROPERTY: {
            std::uint16_t mask = mp_lo(mp2), vals = mp_hi(mp2);
            // The item in the object number takes precedence, and mp1 is read when that half is 0.
            // A result of 0 means the control itself.
            std::uint16_t item = item_hi ? item_hi : static_cast<std::uint16_t>(mp1);
            if (item && has_items(c)) {
                int idx = -1;
                Item* it = find_item(c, item, &idx);
                if (!it) return mr_make(PNXERR_BAD_OBJECT);
                // Setting the focus bit moves the cursor to the item. Clearing it leaves the
                // cursor where it is.
                if (mask & PNX_PROP_FOCUS && vals & PNX_PROP_FOCUS) c->cursor = idx;
                if (mask & PNX_PROP_SELECTED)
                    set_item_selected(c, it, vals & PNX_PROP_SELECTED, notices);
                if (k == ControlKind::Choice && (mask & PNX_PROP_SELECTED) &&
                    (vals & PNX_PROP_SELECTED))
                    c->choice = c->cursor = idx;  // the arrows step on from the one shown
                // Copies the masked bits except the selected bit, which set_item_selected has
                // already stored. With attribute 32, mask 8 and values 8 the result is 40,
                // selected with the cursor on it.
                it->attribute =
                    static_cast<std::uint16_t>((it->attribute & ~(mask & ~PNX_PROP_SELECTED)) |
                                               (vals & mask & ~PNX_PROP_SELECTED));
                return mr_make(PNX_OK);
            }
            if (mask & PNX_PROP_ENABLED) c->enabled = vals & PNX_PROP_ENABLED;
            if (mask & PNX_PROP_HIDDEN) c->hidden = vals & PNX_PROP_HIDDEN;
            if (mask & PNX_PROP_SELECTED) {
                // Selecting a radio button has to go through set_radio to clear its group.
                // Clearing one, or changing a check box, just stores the state and adds no notice.
                if (k == ControlKind::Radio && (vals & PNX_PROP_SELECTED))
                    set_radio(c, notices);
                else if (k == ControlKind::Radio || k == ControlKind::Check)
                    c->selected = vals & PNX_PROP_SELECTED;
            }
            // Focus is held as an index into the focus order of the top panel, so a control on a
            // notebook page is looked up through the notebook's panel. This runs after the hidden
            // bit is applied, so one message can unhide a control and focus it. A hidden or static
            // control is not in the order and leaves the focus unchanged.
            if (mask & PNX_PROP_FOCUS && vals & PNX_PROP_FOCUS) {
                Panel* top = c->panel->notebook_panel ? c->panel->notebook_panel : c->panel;
                auto order = focus_order(top);
                for (std::size_t i = 0; i < order.size(); ++i)
                    if (order[i] == c) top->focus = static_cast<int>(i);
            }
            return mr_make(PNX_OK);
        }
        case PNX_QUERYOBJECTPROPERTY: {
            std::uint16_t mask = mp_lo(mp2);
            std::uint16_t item = item_hi ? item_hi : static_cast<std::uint16_t>(mp1);
            std::uint16_t v = 0;
            if (item && has_items(c)) {
                Item* it = find_item(c, item);
                if (!it) return mr_make(PNXERR_BAD_OBJECT);
                v = it->attribute;
            } else {
                // The control's own answer is assembled from its flags and carries no focus bit,
                // whereas an item returns its stored attribute, focus included.
                v = static_cast<std::uint16_t>((c->enabled ? PNX_PROP_ENABLED : 0) |
                                               (c->hidden ? PNX_PROP_HIDDEN : 0) |
                                               (c->selected ? PNX_PROP_SELECTED : 0));
            }
            return mr_make(PNX_OK, v & mask);
        }
        case PNX_QUERYOBJECTTEXT: {
            if (!mp2 || !mp1) return mr_make(PNXERR_BAD_MESSAGE);
            std::string t = c->text;
            // For a notebook the high half selects a page title. An unknown page number gives an
            // empty text and still PNX_OK.
            if (k == ControlKind::Notebook && item_hi) {
                t.clear();
                for (auto& pg : c->panel->pages)
                    if (pg->notebook == c && pg->number == item_hi) t = pg->title;
            } else if (has_items(c) && !c->items.empty()) {
                // A choice answers with the item it shows, the others with the item under the
                // cursor. clamp_cursor keeps both indexes inside a non-empty list.
                int idx = k == ControlKind::Choice ? c->choice : c->cursor;
                t = c->items[static_cast<std::size_t>(idx)].text;
            }
            std::size_t n = copy_text(mp_to<char>(mp2), static_cast<std::size_t>(mp1), t);
            // The answer is the count returned by copy_text, which may be less than the text's
            // length. It is capped because it has to fit in 16 bits.
            return mr_make(PNX_OK, static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)));
        }
        case PNX_SETOBJECTTEXT: {
            const char* t = mp_to<const char>(mp2);
            if (k == ControlKind::Notebook && item_hi) {
                for (auto& pg : c->panel->pages)
                    if (pg->notebook == c && pg->number == item_hi) pg->title = t ? t : "";
                return mr_make(PNX_OK);
            }
            c->text = t ? t : "";
            return mr_make(PNX_OK);
        }
        case PNX_SETUSERDATA: {
            auto* ud = mp_to<USER_DATA>(mp2);
            if (!ud) return mr_make(PNXERR_BAD_MESSAGE);
            c->user_data = ud->data;
            // For text kinds the data is a pointer to the new text, and null empties it. For the
            // other kinds it is an opaque value that PNX_QUERYUSERDATA returns unchanged.
            if (k == ControlKind::Entry || k == ControlKind::MultiLine || k == ControlKind::Static)
                c->text = ud->data ? reinterpret_cast<const char*>(ud->data) : "";
            return mr_make(PNX_OK);
        }
        case PNX_QUERYUSERDATA: {
            if (!mp2) return mr_make(PNXERR_BAD_MESSAGE);
            if (has_items(c)) {
                auto* ids = mp_to<std::uint16_t>(mp2);
                // mp1: the array's size in ids; without it, a container's array holds one per row
                // and the end mark, a list's at most 20 ids and the end mark.
                std::size_t cap = mp1 ? static_cast<std::size_t>(mp1)
                                      : (k == ControlKind::Container ? c->items.size() + 1 : 21);
                std::size_t n = 0;
                // A choice reports the item it shows, whatever the selected bits say, and the
                // other kinds report the items with the bit set.
                if (k == ControlKind::Choice) {
                    if (!c->items.empty() && cap > 1)
                        ids[n++] = c->items[static_cast<std::size_t>(c->choice)].id;
                } else {
                    // One slot is held back for the end mark: with a capacity of 21 at most 20 ids
                    // are written and ids[n] stays inside the array. Further selected items are
                    // dropped silently.
                    for (auto& it : c->items)
                        if ((it.attribute & PNX_PROP_SELECTED) && n + 1 < cap) ids[n++] = it.id;
                }
                if (cap) ids[n] = 0;
                return mr_make(PNX_OK, static_cast<std::uint16_t>(n));
            }
            auto* ud = mp_to<USER_DATA>(mp2);
            if (k == ControlKind::Entry || k == ControlKind::MultiLine ||
                k == ControlKind::Static) {
                std::string t = entry_text(c);
                // A numeric field returns its value in the data word itself, so no buffer is
                // needed. strtoul stops at the first non-digit: "12a" gives 12 and an empty text
                // gives 0.
                if (c->def->numeric) {
                    ud->data = static_cast<std::uintptr_t>(std::strtoul(t.c_str(), nullptr, 10));
                    return mr_make(PNX_OK);
                }
                // The answer is the full text length, not the count copied, so a caller can notice
                // truncation: a 10-character text and a size of 5 copy at most 4 characters but
                // answer 10. With no buffer or size 0 just the length is returned.
                if (ud->data && ud->size) copy_text(reinterpret_cast<char*>(ud->data), ud->size, t);
                return mr_make(PNX_OK,
                               static_cast<std::uint16_t>(std::min<std::size_t>(t.size(), 0xFFFF)));
            }
            ud->data = c->user_data;
            return mr_make(PNX_OK);
        }
        case PNX_SETCOLOR: {
            auto* cb = mp_to<COLOR_BLOCK>(mp2);
            if (!cb) return mr_make(PNXERR_BAD_MESSAGE);
            c->color = cb->foreground;
            return mr_make(PNX_OK);
        }
        case PNX_QUERYLIST: {
            if (!has_items(c) || !mp2) return mr_make(PNXERR_BAD_MESSAGE);
            auto* out = mp_to<LIST_ITEM>(mp2);
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(mp1), c->items.size());
            for (std::size_t i = 0; i < n; ++i) {
                // Resetting the slot leaves its text null: ids, attributes and second numbers are
                // returned, but no texts. The links run through the caller's own array and end at
                // the last item written.
                out[i] = LIST_ITEM{};
                out[i].id = c->items[i].id;
                out[i].attribute = c->items[i].attribute;
                out[i].second = c->items[i].second;
                out[i].next = i + 1 < n ? &out[i + 1] : nullptr;
            }
            return mr_make(PNX_OK, static_cast<std::uint16_t>(n));
        }
        case PNX_SETOBJECTATTR:
            c->attr = mp_lo(mp2);
            return mr_make(PNX_OK);
        case PNX_PAGESELECTED: {
            if (k != ControlKind::Notebook) return mr_make(PNXERR_BAD_MESSAGE);
            std::size_t i = 0;
            for (auto& pg : c->panel->pages) {
                if (pg->number == mp_hi(mp1)) {
                    // Stores the position of the page, not its number; focus_order indexes the
                    // pages with it.
                    c->page = i;
                    return mr_make(PNX_OK);
                }
                ++i;
            }
            return mr_make(PNXERR_BAD_OBJECT);
        }
        case PNX_ACCESSOBJECT: {
            auto* b = mp_to<ACCESS_BLOCK>(mp2);
            if (!b) return mr_make(PNXERR_BAD_MESSAGE);
            // Releasing a block that holds no snapshot does nothing and still answers PNX_OK.
            // Other values of mp1 fill the block.
            if (mp1 == 2) {
                snaps().erase(b);
                return mr_make(PNX_OK);
            }
            auto s = std::make_unique<AccessSnap>();
            s->texts.reserve(c->items.size());
            s->items.resize(c->items.size());
            for (std::size_t i = 0; i < c->items.size(); ++i) {
                s->texts.push_back(c->items[i].text);
                s->items[i].id = c->items[i].id;
                s->items[i].attribute = c->items[i].attribute;
                s->items[i].second = c->items[i].second;
            }
            // Pointers are taken in a second pass, when the vector of texts is complete. A short
            // string may keep its characters inside the string object, so moving it would
            // invalidate an address taken earlier.
            for (std::size_t i = 0; i < s->items.size(); ++i) {
                s->items[i].text = s->texts[i].data();
                s->items[i].next = i + 1 < s->items.size() ? &s->items[i + 1] : nullptr;
            }
            b->hwnd = c->hwnd;
            b->kind = static_cast<std::uint16_t>(k);
            b->count = static_cast<std::uint16_t>(s->items.size());
            b->first = s->items.empty() ? nullptr : s->items.data();
            // Moving the unique_ptr does not move the snapshot, so b->first stays valid. Filling
            // the same block again frees its previous snapshot.
            snaps()[b] = std::move(s);
            return mr_make(PNX_OK);
        }
        default:
            (void)m;
            return mr_make(PNXERR_BAD_MESSAGE);
    }
}

// ---- focus --------------------------------------------------------------------------------------

std::vector<Control*> focus_order(Panel* p) {
    // Collects the controls in panel order, with the controls of the current page directly after
    // their notebook: a field, a notebook and a button give field, notebook, page controls,
    // button. Disabled controls are kept; hidden and static ones are left out. Pages are expanded
    // one level deep.
    std::vector<Control*> out;
    auto add = [&](Panel* q) {
        for (auto& c : q->controls) {
            if (c->hidden || c->def->kind == ControlKind::Static) {
                continue;
            }
            out.push_back(c.get());
            if (c->def->kind == ControlKind::Notebook && !q->pages.empty()) {
                // The stored page index is limited to the last page, so an index beyond the end
                // still picks an existing one.
                Panel* pg = q->pages[std::min(c->page, q->pages.size() - 1)].get();
                for (auto& pc : pg->controls)
                    if (!pc->hidden && pc->def->kind != ControlKind::Static)
                        out.push_back(pc.get());
            }
        }
    };
    add(p);
    return out;
}

std::string cell_text(const ColumnDef& col, const Cell& cell, const Model& m) {
    char buf[32];
    switch (col.kind) {
        case ColKind::Date: {
            DATE_VALUE d;
            // Copying the bytes reads the raw value as a date without breaking aliasing rules. The
            // remainders bound the width, so day 5, month 3, year 2024 gives "2024-03-05" and the
            // buffer cannot overflow.
            std::memcpy(&d, &cell.value, sizeof d);
            std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned(d.year) % 10000u,
                          unsigned(d.month) % 100u, unsigned(d.day) % 100u);
            return buf;
        }
        case ColKind::Time: {
            TIME_VALUE t;
            std::memcpy(&t, &cell.value, sizeof t);
            std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.hours) % 100u,
                          unsigned(t.minutes) % 100u, unsigned(t.seconds) % 100u);
            return buf;
        }
        case ColKind::Icon: {
            // An icon cell is shown as the string stored for its handle, and an unknown handle as
            // an empty text.
            auto it = m.icons.find(cell.icon);
            return it == m.icons.end() ? "" : it->second;
        }
        case ColKind::Text:
            break;
    }
    return cell.text;
}

}  // namespace pnx::detail
