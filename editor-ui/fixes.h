// The fix (recommended action) screens: the fix list (panel 300), the create-fix (310) and
// change-fix (305) panels and the add-fix list (315), and the engine requests behind them.
//
// A fix-list row is "<id>\t<text>" as the engine sends it. Every request routine shows its own
// boxes (owned by `owner`) and returns kOk or the result of the reply check: kNotConfirmed when
// an engine question was declined, 1 after an engine error (its box shown), or the box's result
// of an input the routine refused before sending anything (never kOk).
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

// Panels and controls of the fix screens.
enum : std::uint32_t {
    kFixListPanel = 300,
    kFixChangePanel = 305,
    kFixCreatePanel = 310,
    kFixAddPanel = 315,
};
enum : std::uint16_t {
    kFixList = 260,  // list of panel 300; its own command opens the change panel
    kFixSaveButton = 269,
    kFixAddList = 255,  // list of panel 315
    kFixAddButton = 264,
    kFixIdField = 257,  // panels 305 and 310
    kFixTextField = 264,
    kFixDoButton = 271,     // create or change
    kFixClearButton = 272,  // clear or undo
};
// Menu items of the fix list and of the add-fix list.
enum : std::uint16_t {
    kFixMenuChange = 252,
    kFixMenuCreate = 253,
    kFixMenuDelete = 254,
    kFixMenuFind = 255,
    kFixMenuReload = 258,
    kFixMenuSave = 259,
    kFixAddMenuCreate = 252,
    kFixAddMenuFind = 253,
};
// Messages of the fix screens.
enum : std::uint32_t {
    kMsgFixNoText = 1008,
    kMsgFixNoId = 1010,
};

// One page of the fix list from `start` (a whole row; empty: from the first fix): request 81
// "0$<page_size>$<start>". `*rows` receives the page's rows (none after a question).
std::uint16_t get_fixl_list(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::uint16_t page_size, std::string_view start,
                            std::vector<std::string>* rows);

// Deletes the fix of list row `row` (its first word is the identifier): request 82; when the
// engine asks (causes use the fix) and the user confirms, request 83. kNotFound, nothing sent,
// for a row without an identifier.
std::uint16_t set_fixl_del_fix(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                               std::string_view row);

// A new fix identifier: request 84 "1". kOk only with an identifier in `*id`.
std::uint16_t get_new_fix_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::string* id);

// Stores a fix, new or changed: request 85 "<id>\t<text>". Refused before anything is sent: an
// empty identifier (message 1010), an empty text (1008), "$" or a tab in the text (1028).
std::uint16_t set_fixl_crt(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                           std::string_view id, std::string_view text);

// Reads a fix's text back: request 86 with the identifier; an empty identifier gives message
// 1010 and sends nothing. `*text` is left empty on any failure.
std::uint16_t get_fix_txt(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                          std::string_view id, std::string* text);

// Links fix `fix` to cause `cause`: request 80 "<cause>$<fix>".
std::uint16_t set_csnb_append_fix(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                  std::string_view cause, std::string_view fix);

}  // namespace qneditor
