// The cause screens: the cause list (panel 240), the create-cause (250) and change-cause (245)
// panels and the add-cause list (265), and the engine requests behind them.
//
// A cause-list row is "<id>\t<name>\t<text>" as the engine sends it. Every request routine
// shows its own boxes (owned by `owner`) and returns kOk or the result of the reply check:
// kNotConfirmed when an engine question was declined, 1 after an engine error (its box shown),
// or the box's result of a text the routine refused before sending anything.
//
// Threads: the windowing task's thread only (window procedures, modal boxes); locks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor-ui/boxes.h"
#include "editor-ui/link.h"
#include "editor-ui/screens.h"

namespace qneditor {

// Panels and controls of the cause screens.
enum : std::uint32_t {
    kCauseListPanel = 240,
    kCauseChangePanel = 245,
    kCauseCreatePanel = 250,
    kCauseNotebookPanel = 255,
    kCauseAddPanel = 265,
};
enum : std::uint16_t {
    kCauseList = 266,  // list of panel 240
    kCauseOpenButton = 276,
    kCauseSaveButton = 282,
    kCauseAddList = 254,  // list of panel 265
    kCauseAddButton = 264,
    kCauseIdField = 257,  // panels 245 and 250
    kCauseNameField = 264,
    kCauseTextField = 271,
    kCauseDoButton = 278,     // create or change
    kCauseClearButton = 279,  // clear or undo
};
// Menu items of the cause list and of the add-cause list.
enum : std::uint16_t {
    kCauseMenuOpen = 252,
    kCauseMenuChange = 254,
    kCauseMenuCreate = 255,
    kCauseMenuDelete = 256,
    kCauseMenuFind = 257,
    kCauseMenuSortByName = 261,
    kCauseMenuSortById = 262,
    kCauseMenuReload = 264,
    kCauseMenuSave = 265,
    kCauseAddMenuFind = 252,
};
// Captions of the cause notebook's tabs: messages, fixes and implies pages (any other tab is
// the implied-by page).
enum : std::uint32_t {
    kCaptionCauseMessages = 1120,
    kCaptionCauseFixes = 1121,
    kCaptionCauseImplies = 1122,
};
// Messages of the cause screens.
enum : std::uint32_t {
    kMsgCauseNoName = 1005,
    kMsgCauseNoText = 1006,
    kMsgNotOnThisPage = 1026,
    kMsgLinkToItself = 1027,
};

// A cause's name and text as the engine stores them.
struct CauseDsc {
    std::string name;
    std::string text;
};

// One page of the cause list from `start` (the first field of a row; empty: from the first
// cause): request 15 "0$<page_size>$<start>". `*rows` receives the page's rows; engine
// questions are refused (shown as errors).
std::uint16_t get_cause_list(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::uint16_t page_size, std::string_view start,
                             std::vector<std::string>* rows);

// Deletes the cause of list row `row` (its first word is the identifier): request 14; when the
// engine asks (the cause is linked) and the user confirms, request 19. kNotFound, nothing sent,
// for a row without an identifier.
std::uint16_t set_causl_del_cause(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                  std::string_view row);

// Sorts the engine's cause list: request 98 with `order` (1 by name, 0 by identifier).
std::uint16_t set_causl_sort_causes(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                    int order);

// A new cause identifier: request 17 "1". kOk only with an identifier in `*id`; an engine
// question carries none (it is shown, and the result is never kOk).
std::uint16_t get_new_cause_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                               std::string* id);

// Stores a cause: request 18 (create) or 20 (change) with "<id>\t<name>\t<text>". Refused
// before anything is sent: an empty name (message 1005), an empty text (1006), "$" or a tab in
// either (1028); the result is then that box's result, never kOk.
std::uint16_t set_cause_dsc(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::uint16_t request, std::string_view id, std::string_view name,
                            std::string_view text);

// Reads a cause back: request 161 with the identifier; `*dsc` receives name and text (left
// empty on any failure or engine question).
std::uint16_t get_cause_dsc(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::string_view id, CauseDsc* dsc);

// Links cause `chosen` on a cause notebook's implication page: on the implies page (type 4)
// the page's own cause implies it, on the implied-by page (type 5) it implies the page's own
// cause; request 65 "<implying>$<implied>". On the implied-by page the own cause itself is
// refused with message 1027 and nothing is sent; another page type gets message 1026.
std::uint16_t set_csnb_append_cause(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                    const PageRecord& page, std::string_view chosen);

// The identifier of a cause page's own cause: the page's cause identifier when it keeps one,
// else the identifier part of its own end's display name.
std::string own_cause_id(const PageRecord& page);

}  // namespace qneditor
