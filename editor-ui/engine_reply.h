// How the request routines of the cause and fix screens take an engine reply.
//
// Threads: the windowing task's thread only (boxes are modal to it); locks nothing.
#pragma once
#include <cstdint>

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

}  // namespace qneditor
