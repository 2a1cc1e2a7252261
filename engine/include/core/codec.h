// The engine's side of the engine packet text: fields each followed by "$", the packet code
// first, lists as their count and then the elements, a time as six numbers.
//
// Threads: any; the functions keep no state (encode calls `short_event` on the caller's thread).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.h"

namespace qn {

// The short form of a stored event, or nullopt when no event has that id.
using ShortEventFn = std::function<std::optional<ShortEv>(const std::string& id)>;

// The packet text; nullopt for an unresolved or late event whose id names no stored event (or
// when `short_event` is empty).
std::optional<std::string> encode(const OutPacket& p, const ShortEventFn& short_event);

// Pieces of the encoding, each the joining of its fields by "$" (no closing "$"). They cannot
// fail.
std::string concat_strings(const Strings& fields);
std::string encode_sts(const Strings& list);
std::string encode_t(const Time& t);
std::string encode_im(const Im& im);
std::string encode_short_ev(const ShortEv& e);
std::string encode_lc(const Lc& lc);
std::string encode_cnotif(const Cnotif& c);

// A received packet as a term: code "0" a command (its number an integer text), code "1" an
// event. Nullopt for an empty text, another code, a command number that is no 16-bit integer,
// or an event whose value count (negative, or no 16-bit integer) or time fields are not
// readable. The last character is dropped unread (every sender closes its packet with "$").
std::optional<InPacket> decode(std::string_view text);

}  // namespace qn
