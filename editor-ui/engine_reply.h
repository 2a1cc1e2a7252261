// How the request routines of the cause and fix screens take an engine reply, and the requests
// those screens make alike.
//
// Threads: the windowing task's thread only (boxes are modal to it); locks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor-ui/boxes.h"
#include "editor-ui/link.h"

namespace qneditor {

// Whether a routine takes the engine's warnings (status 2) as questions.
enum class Warnings { kRefused, kAsked };

// The reply's result: kOk for status 0. Status 2 with kAsked: the warning asks (owned by
// `owner`); kOk when confirmed, kNotConfirmed when not. Anything else (status 1, a reply that is
// no answer, a failed transaction, a refused warning): the engine's error box, then 1.
inline std::uint16_t take_reply(const Boxes& boxes, std::uint32_t owner, const Reply& reply,
                                Warnings warnings) {
    if (reply.status == 0) return kOk;
    if (reply.status == 2 && warnings == Warnings::kAsked)
        return ask_engine_warning(boxes, owner, reply.data);
    return show_engine_error(boxes, owner, reply.data);
}

// The result of a request refused with a box whose result is `answer`: never kOk.
inline std::uint16_t refused(std::uint16_t answer) {
    return answer == kOk ? kNotConfirmed : answer;
}

// One page of a list from `start`: request `request` "<list_type>$<page_size>$<start>", its
// reply taken with `warnings`. `*rows` receives the page's rows (none unless the engine answered
// status 0).
std::uint16_t request_list_page(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                std::uint16_t request, Warnings warnings, std::uint16_t list_type,
                                std::uint16_t page_size, std::string_view start,
                                std::vector<std::string>* rows);

// Deletes the object of list row `row` (its first word is the identifier): request `request`;
// when the engine asks (the object is in use) and the user confirms, request `confirmed`, its
// reply taken with `confirmed_warnings`. kNotFound, nothing sent, for a row without an
// identifier; kNotConfirmed when the user declines.
std::uint16_t request_delete_row(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                 std::string_view row, std::uint16_t request,
                                 std::uint16_t confirmed, Warnings confirmed_warnings);

// A new identifier: request `request` "1". kOk only with an identifier in `*id` (kNotFound for
// an empty one); an engine question carries none (it is shown, and the result is never kOk).
std::uint16_t request_new_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::uint16_t request, std::string* id);

}  // namespace qneditor
