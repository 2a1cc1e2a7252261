// The editor's lists: filling the message, cause and fix lists from the engine in pages of 30,
// the mark of the item created last, the record lists of notebook pages, and selecting, reading,
// changing and deleting items. List contents live in the windowing library; nothing is copied.
//
// Every function takes the panel and the list control it works on (a list, or a choice field
// for the value lists; a notebook page as (notebook << 16) | page); results are the shared codes
// of boxes.h (kOk, kNoMemory, kListEmpty, kNotFound, kNothingSelected), an engine request's
// status or the windowing library's code. The boxes and the engine link are the editor's
// (panels.h).
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "editor-ui/boxes.h"

namespace qneditor {

// What a paged list holds; the engine request that fills it: 8, 15 or 81.
enum class ListKind : std::uint16_t { kMessages = 0, kCauses = 1, kFixes = 2 };

inline constexpr std::uint16_t kPageSize = 30;

// The identifiers of the message, cause and fix created last (empty: none). An item of a refilled
// list whose text is such an identifier followed by a tab is marked (attribute 40: selected, the
// cursor on it). Each stays set until another object of its kind is created.
struct NewItemMarks {
    std::string message;
    std::string cause;
    std::string fix;
};
NewItemMarks& new_item_marks();
// The attribute an item with text `text` gets: 40 when it begins with one of the marks and a tab,
// else 0.
std::uint16_t new_item_attribute(std::string_view text);

// A message-list row as a request carries it (delete, the start of a page): the identifier, a
// tab and the text with each "$" and tab made a blank. The engine reads only the identifier and
// refuses a "$"; a host text may hold either.
std::string message_row_request(std::string_view row);

// Refills paged list `list` of panel `panel` from the engine. `page_size` 0 fetches the whole
// list in pages of 30 (a page of fewer than 30 ends it; the next page starts after the 30th item
// of the last: for causes its identifier, for messages its row); any other size fetches one page
// of that size. `list_type` is the request's first field. Message identifiers become message-list
// rows (message_rows of boxes.h; one box for the texts of the whole fill that cannot be had).
// kOk; kNoMemory; a request's status (its error box shown, the items of earlier pages stay);
// PNXERR_BAD_OBJECT when the panel has no list `list`.
std::uint16_t update_large_list(std::uint32_t panel, std::uint16_t list, std::uint16_t page_size,
                                std::uint16_t list_type, ListKind kind);

// Adds `items` to list `list` in one update: item numbers from `first` (from 1 when the count
// plus `first` exceeds 30000), second numbers from `second`, the new-item mark as above.
// kOk or the library's code.
std::uint16_t add_some_to_list(std::uint32_t panel, std::uint16_t list,
                               const std::vector<std::string>& items, std::uint16_t first,
                               std::uint16_t second);

// Replaces the content of record list `list` (a notebook page's links, a value list) by `items`
// in one update. Item numbers continue after the list's last one, or start at `list` + 2 in an
// empty list; at 2 when they would pass 30000. Second numbers start at `list` + 1001. Nothing is
// done when `items` is empty. kOk or the library's code.
std::uint16_t update_record_list(std::uint32_t panel, std::uint16_t list,
                                 const std::vector<std::string>& items);

// Selects the n-th item of list `list` (counting from 1), or the last one for n 0. A list shorter
// than n is left as it is. kOk; kListEmpty when nothing was selected; the library's code.
std::uint16_t select_item(std::uint32_t panel, std::uint16_t list, std::uint16_t n);

// Selects item number `id` of list `list` (the cursor goes to it); kOk or the library's code
// (PNXERR_BAD_OBJECT for no such item).
std::uint16_t select_item_by_id(std::uint32_t panel, std::uint16_t list, std::uint16_t id);

// An item of a list.
struct ListItem {
    std::uint16_t id = 0;
    std::uint16_t attribute = 0;
    std::uint16_t second = 0;
    std::string text;
};

// The selected item of single-selection list `list`: rc kOk with the item; kNothingSelected
// (after error box 1021 owned by `panel` when `report`); kListEmpty when the list is empty or the
// item's text is empty; kNotFound when no item has the selected number; the library's code.
struct Selected {
    std::uint16_t rc = kNothingSelected;
    ListItem item;
};
Selected selected_item(std::uint32_t panel, std::uint16_t list, bool report);

// The selected items of multiple-selection list `list`, in list order: rc kOk with at least
// one; kNothingSelected (box 1021 when `report`); the library's code.
struct SelectedItems {
    std::uint16_t rc = kNothingSelected;
    std::vector<ListItem> items;
};
SelectedItems selected_items(std::uint32_t panel, std::uint16_t list, bool report);

// The items of list `list` in list order (empty when there are none or the list is no list).
std::vector<ListItem> list_items(std::uint32_t panel, std::uint16_t list);

// Replaces the text of the selected item by `id`, a tab and `text`, keeping its number and
// attribute. kOk; kNothingSelected (no box); kNotFound; the library's code.
std::uint16_t change_list_item(std::uint32_t panel, std::uint16_t list, std::string_view id,
                               std::string_view text);

// Replaces the text of the item whose identifier (its text before the first tab) is `id` by
// `id`, a tab and `text`, as change_list_item does; the item is selected first. The item is
// found by its identifier, not by the selection, which the user may have moved meanwhile.
// Nothing is done when no item has that identifier.
void replace_list_row(std::uint32_t panel, std::uint16_t list, const std::string& id,
                      const std::string& text);

// Removes item `item` of list `list`; kOk or the library's code.
std::uint16_t delete_one_from_list(std::uint32_t panel, std::uint16_t list, std::uint16_t item);
// Empties list `list`; kOk or the library's code.
std::uint16_t delete_all_from_list(std::uint32_t panel, std::uint16_t list);

// The delete routine of a kind of object: deletes through the engine the object of list row
// `row` (asking and showing boxes owned by `owner` itself); 0 when it was deleted.
using DeleteRoutine = std::function<std::uint16_t(std::uint32_t owner, const std::string& row)>;

// Deletes the object of the selected item of list `list` with `del` and, on success, removes its
// item. kOk; kNothingSelected (box 1021 shown, nothing sent); 1 when `del` failed (the item stays);
// the library's code. Callers then select the first item.
std::uint16_t delete_item_from_list(std::uint32_t panel, std::uint16_t list,
                                    const DeleteRoutine& del);

}  // namespace qneditor
