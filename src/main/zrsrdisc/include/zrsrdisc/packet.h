// The engine packet encoder and decoder.
//
// A packet is one message on the engine pipe: the type digit, "$", then fields each closed by
// "$"; numbers in decimal; a counted list is its count and then its elements; a time is six
// numbers (year, month, day, hour, minute, second). There is no escaping, so the encoder writes
// a "$" found inside a text field as kDollarStandIn (and traces it).
//
// Threads: every function may be called from any thread; they share nothing and lock nothing
// (reports go through diag()).
#pragma once
#include <cstddef>
#include <string_view>

#include "zrsrdisc/vorn_packet.h"

namespace zrsrdisc {

inline constexpr char kDollarStandIn = '?';

// Zero-fills a record.
void clear(SFM_PACKET& p);
void clear(VORN_PACKET& p);

// Writes the packet text of `p` into `out` (kPacketMax bytes, zero-filled by the caller).
// 0: the text is there; 1: nothing may be sent (reported).
int EncodeSFM(const SFM_PACKET& p, char* out);

// Decodes one packet text from the engine (NUL-terminated) into `p` (zero-filled by the
// caller). 0: `p` holds the packet; 1: a bad packet (reported; `p` keeps its type and what was
// decoded before the failure). Counts above the record's slots keep the first ones; texts longer
// than their field are cut; both are reported.
int DecodeEvent(VORN_PACKET& p, const char* text);
// The same for a text of a given length (it ends at its first NUL, if any).
int DecodeEvent(VORN_PACKET& p, std::string_view text);

}  // namespace zrsrdisc
