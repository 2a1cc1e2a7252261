// The entry points by which the editor's screens open one another, and the records that pass
// between them: a notebook page's record (its link kind, its own end, the selected link) and the
// conditions notebook's record.
//
// Each screen's file defines its own entry points below; the caller gives the panel that opens
// the screen (its owner) and the command source of the command that opens it. Every function
// shows its own boxes and returns nothing: what it changes is shown on its panels.
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qneditor {

// Link kinds of the notebook pages.
enum class PageType : std::uint16_t {
    kNone = 0,
    kTriggers = 1,        // message notebook: the messages this message triggers
    kTriggeredBy = 2,     // message notebook: the messages that trigger this message
    kCauseMessages = 3,   // cause notebook: the cause's messages
    kImplies = 4,         // cause notebook: the causes this cause implies
    kImpliedBy = 5,       // cause notebook: the causes that imply this cause
    kFixes = 6,           // cause notebook: the cause's recommended actions
    kMessageCauses = 7,   // message notebook: the message's causes
};

// One end of a link as a page shows it.
struct LinkSide {
    std::string name;               // message or fix identifier, or cause display name "<id>-<name>"
    std::string text;               // its text, with its "%" variables
    std::vector<std::string> vars;  // its variables' values, as many as the engine's row carries
};

// A notebook page's record, kept while its notebook is open.
struct PageRecord {
    PageType type = PageType::kNone;
    std::uint32_t page = 0;  // the page's panel address: (notebook panel << 16) | page number
    std::string key;         // record number of the selected link; empty when none is selected
    LinkSide a;              // the link's first end (message, triggering message, implying cause,
    LinkSide b;              // the cause of a fix link) and its other end
    std::string machine;     // machine role of a message-cause link
    std::string cause_id;    // fixes page: its cause's identifier, for the add-fix list
};

// The conditions notebook's record, kept while it is open.
struct CondRecord {
    PageType type = PageType::kNone;  // the link's page type: 3, 7 message-cause; 1, 2 trigger
    std::string key;                  // the link's record number
    std::string message_id;           // the selected accompanying message, empty when none
    std::string text;                 // its text
    std::vector<std::string> vars;    // its variables' values
};

// Main panel: the three lists.
void open_message_list(std::uint32_t owner, std::uint16_t source);  // panel 210
void open_cause_list(std::uint32_t owner, std::uint16_t source);    // panel 240
void open_fix_list(std::uint32_t owner, std::uint16_t source);      // panel 300

// The find panel (285) for list control `list` of panel `parent`.
void open_find(std::uint32_t parent, std::uint16_t list, std::uint16_t source);

// The add lists. Exactly one of `page` and `cond` is given to the add-message list; the record
// stays the caller's and must outlive the add list (pages and conditions live while their
// notebook is open, and an add list closes with its owner).
void open_add_messages(std::uint32_t parent, PageRecord* page, CondRecord* cond,
                       std::uint16_t source);                                           // 235
void open_add_causes(std::uint32_t parent, PageRecord* page, std::uint16_t source);    // 265
void open_add_fixes(std::uint32_t parent, const std::string& cause_id, PageRecord* page,
                    std::uint16_t source);                                              // 315

// The notebooks: a message's (225) with its identifier and text; a cause's (255) with its
// cause-list row "<id>\t<name>\t<text>".
void open_message_notebook(std::uint32_t owner, const std::string& id, const std::string& text,
                           std::uint16_t source);
void open_cause_notebook(std::uint32_t owner, const std::string& row, std::uint16_t source);

// After a link was added to (or restored on) the page of `page`: reads the page's links again,
// replaces its link list, selects the last row (the new link), loads and shows it.
void refresh_page_after_add(PageRecord& page);

// The add-message list's Add for a conditions record: adds the accompanying message `id`
// (requests 45 or 46) and, on success, loads the conditions again. 0 on success, else the
// request's status (its box shown).
std::uint16_t add_condition_message(CondRecord& cond, const std::string& id, std::uint32_t owner);

}  // namespace qneditor
