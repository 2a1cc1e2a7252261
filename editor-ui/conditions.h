// The conditions notebook (panel 295): the accompanying messages of a message-cause or trigger
// link, the variable values of the selected one, and adding, removing and undeleting them.
//
// One conditions notebook is open at a time; its record lives until the panel closes.
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor-ui/screens.h"

namespace qneditor {

// Controls of panel 295.
enum : std::uint16_t {
    kCondTitle = 250,
    kCondLink = 257,
    kCondList = 318,
    kCondMessage = 272,
    kCondText = 279,
    kCondSet = 307,
    kCondReset = 308,
    kCondAdd = 326,
    kCondRemove = 327,
    kCondUndelete = 328,
    kCondSave = 329,
    kCondCancel = 330,
};
// The k-th (from 1) variable field of the selected accompanying message; 0 beyond seven.
std::uint16_t condition_field(int k);

// True for the link types whose conditions use the message-cause requests (3, 7); the trigger
// types (1, 2) use the even ones.
bool is_message_cause(PageType type);
// The request of a message-cause link (`mc`) or a trigger link (`mc` + 1) for `type`.
std::uint16_t condition_request(PageType type, std::uint16_t mc);

// Opens the conditions notebook for the link `key` of page type `type` between `a_name` and
// `b_name`, owned by `owner` (the page).
void open_conditions(std::uint32_t owner, PageType type, const std::string& key,
                     const std::string& a_name, const std::string& b_name, std::uint16_t source);
// The description of the link: "<A> caused by  <B>" or "<A> Triggers <B>".
std::string condition_link_text(PageType type, std::string_view a_name, std::string_view b_name);
// Loads the link's accompanying messages again (after an add or an undelete).
void reload_conditions(CondRecord& cond);
// The open conditions notebook's record, null when it is not open.
CondRecord* condition_record();

}  // namespace qneditor
