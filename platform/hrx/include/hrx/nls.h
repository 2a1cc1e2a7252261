// National-language support: the double-byte lead-byte ranges of the process's code page.
//
// Threads: any, while no thread changes the environment (the settings are read at each call).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "hrx/codes.h"

namespace hrx {

struct LeadByteRange {
    std::uint8_t first;
    std::uint8_t last;  // inclusive
};

// The lead-byte ranges: from $QUILLON_DBCS ("81-9F,E0-FC"; empty or "none" for none), else from
// the locale's code set where it is a double-byte one (Shift-JIS, GBK, Big5, EUC-KR), else none.
// A malformed $QUILLON_DBCS gives ERROR_INVALID_PARAMETER and no ranges.
APIRET query_lead_bytes(std::vector<LeadByteRange>& out);

// Parses a range list in the $QUILLON_DBCS form.
APIRET parse_lead_bytes(std::string_view text, std::vector<LeadByteRange>& out);

}  // namespace hrx
