// The notebook pages: one page per kind of link (a message's causes, the messages it triggers
// and those that trigger it; a cause's messages, its fixes, the causes it implies and those
// that imply it). A page lists the links of its notebook's item, loads the selected link's
// other end and variable mapping, and sets, resets, removes, adds and undeletes links.
//
// Pages are addressed through their notebook: (notebook panel << 16) | page number, so that
// the message notebook and the cause notebook can be open at once. A page's record lives from
// the page's set-up until its notebook closes (page_close() drops it).
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor-ui/boxes.h"
#include "editor-ui/link.h"
#include "editor-ui/lists.h"
#include "editor-ui/screens.h"
#include "pnx24/pnx.h"

namespace qneditor {

// Panels of the notebooks and their helpers.
enum : std::uint32_t {
    kMessageNotebook = 225,
    kCauseNotebook = 255,
    kUndeletePanel = 290,
    kConditionsPanel = 295,
};
constexpr std::uint32_t page_address(std::uint32_t notebook, std::uint32_t page) {
    return (notebook << 16) | page;
}

// Controls of every page.
enum : std::uint16_t {
    kPageCaptionA = 258,
    kPageCaptionB = 300,
    kPageCaptionList = 368,
    kPageNameA = 265,
    kPageTextA = 272,
    kPageNameB = 307,
    kPageTextB = 314,
    kPageMachine = 347,
    kPageLinks = 382,
    kPageSet = 357,
    kPageReset = 358,
    kPageConditions = 359,
    kPageAdd = 401,
    kPageRemove = 402,
    kPageUndelete = 403,
};
// A page shows up to seven variables of each side (the most a message can have).
constexpr int kMaxShownVars = 7;
enum class Side { kA, kB };
// The k-th (from 1) variable field of a side; nothing beyond kMaxShownVars.
std::optional<std::uint16_t> variable_field(Side side, int k);

// The machine roles of a message-cause link, exactly as the engine names them.
const std::vector<std::string>& machine_roles();
bool is_machine_role(std::string_view text);

// What tells the page kinds apart.
struct PageKind {
    PageType type;
    std::uint32_t notebook;  // kMessageNotebook or kCauseNotebook
    std::uint16_t page;      // page number in its notebook
    Side own;                // the side that is the notebook's item
    std::uint16_t rows;      // request listing the item's links
    std::uint16_t read, set, reset, remove, deleted, undelete;  // link requests
    std::uint32_t caption_a, caption_b, caption_list;           // EDITOR.MSG captions
};
// The kind of a page type; null for kNone.
const PageKind* page_kind(PageType type);
// The kind of page `page` of `notebook`; null when it has none.
const PageKind* page_kind_at(std::uint32_t notebook, std::uint16_t page);

// The identifier of the page's own end as the engine takes it: a message identifier, or the
// identifier part of a cause display name.
std::string own_id(const PageRecord& rec);
// A cause display name: "<id>-<name>".
std::string cause_display_name(std::string_view id, std::string_view name);

// The choice list of the side-B variable fields: "<qualifier> %k" for each side-A variable,
// then "?". The qualifier is the cause identifier on the cause-to-cause and cause-fix pages,
// else side A's name cut to 19 characters.
std::vector<std::string> reference_choices(const PageRecord& rec);
// The choices of one side-B field holding `value`, and the entry it shows: an empty value shows
// "?"; a value of its own (neither "?" nor a reference, whose second-to-last character is "%")
// is added after "?" for this field only.
struct FieldChoices {
    std::vector<std::string> entries;
    std::string shown;
};
FieldChoices field_choices(const std::vector<std::string>& references, const std::string& value);
// A side-B value as sent: "?" is sent empty.
std::string value_to_send(const std::string& shown);

// A link's variable values as the engine's read and reset replies carry them.
struct LinkVars {
    std::vector<std::string> a, b;
    std::string machine;
};
// Parses a read or reset reply: side A's counted values, side B's, then the machine.
LinkVars parse_link_vars(std::string_view data);
// The links of the item `id` for page type `type` ("<other end>\t<record>" rows): 0 with
// them; the request's status after its error box (owned by `owner`); 1 for kNone. Request 62
// is sent with mode 11 and, when the engine warns (its warning shown), again with mode 12; an
// error to the first gives 0 and no rows without a box. The cause's messages keep their first
// 40, its fixes their first 10.
std::uint32_t read_page_rows(PageType type, const std::string& id, std::uint32_t owner,
                             std::vector<std::string>* rows);
// The most rows of `type` that are kept (0: all).
std::size_t page_rows_limit(PageType type);

// Sets up page `page` of `notebook` (its window procedure and its content) for the notebook's
// item: for the message notebook `id` and `text` are the message's, for the cause notebook
// `id`, `name` and `text` the cause's; `rows` are the item's links for this page. Returns the
// page's record, null when the page cannot be had.
PageRecord* setup_page(std::uint32_t notebook, std::uint16_t page, const std::string& id,
                       const std::string& name, const std::string& text,
                       const std::vector<std::string>& rows);
// The record of the page at `address`, null when it is not set up.
PageRecord* page_record(std::uint32_t address);
// Drops the records of every page of `notebook` (its notebook closes).
void page_close(std::uint32_t notebook);

// Replaces the page's link list with `rows`, selects the first row (or the last, with
// `select_last`), loads and shows it. The same routine fills a page when it is set up and
// after a link was added or restored.
void fill_page_links(PageRecord& rec, const std::vector<std::string>& rows, bool select_last);
// Loads the link selected on the page and shows it.
void load_selected_link(PageRecord& rec);

// Sends `msg` to `object` of `panel` (the editor's client).
pnx::MRESULT send_to(std::uint32_t panel, std::uint32_t object, std::uint32_t msg, pnx::MPARAM mp1,
                     pnx::MPARAM mp2);
// The selected item of list `list`; with `report`, box 1021 (owned by `panel`) when none.
std::optional<ListItem> selected_row(std::uint32_t panel, std::uint16_t list, bool report);
// Replaces the items of record list `list` of `panel` with `texts` (emptied when there are none).
void replace_record_list(std::uint32_t panel, std::uint16_t list,
                         const std::vector<std::string>& texts);
// The text of any control (a choice field's shown entry); nothing when there is no such control.
std::optional<std::string> control_text(std::uint32_t panel, std::uint16_t control);
// Replaces a choice field's entries and shows entry `shown` (added when it is none of them).
void set_choices(std::uint32_t panel, std::uint16_t control,
                 const std::vector<std::string>& entries, const std::string& shown);

}  // namespace qneditor
