// The text form of the editor pipe: "$"-separated fields, counted lists and the data of error
// and warning replies. Fields have no escape, so no field can hold a "$".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe {

// The most elements a counted list of a request can have: a request holds at most 2048
// characters, so a larger count cannot be meant.
constexpr std::int32_t kMaxListCount = 2048;

// Splits `text` at its first "$": `first` is what comes before it, `rest` what follows it. A
// text without "$" is the first field whole, with an empty rest.
// Threads: any.
void peel_st(std::string_view text, std::string_view& first, std::string_view& rest);

// The empty text gives the empty rest; any other text must begin with "$" and `rest` is what
// follows it. False when it does not begin with "$".
// Threads: any.
bool peel_delim(std::string_view text, std::string_view& rest);

// The first field read as a 16-bit integer (factstore/intread.h); false when it is not one.
// Threads: any.
bool peel_length(std::string_view text, std::int16_t& count, std::string_view& rest);

// A counted list: its count, then that many fields; fields missing at the end read as empty
// texts. False when the count is not an integer or lies outside 0..kMaxListCount.
// Threads: any.
bool peel_sts(std::string_view text, std::vector<std::string>& out, std::string_view& rest);

// The counted list of `items`: the count in decimal, then each item after a "$"; "0" for none.
// Threads: any.
std::string encode_sts(const std::vector<std::string>& items);

// The items joined with "$"; the empty list gives the empty text.
// Threads: any.
std::string concat_strings(const std::vector<std::string>& items);

// The data of an error or warning reply: the message id, the number of inserts and each
// insert, joined with "$".
// Threads: any.
std::string gen_ui_error_msg(std::string_view id, const std::vector<std::string>& inserts);

// A number field: a whole text that reads as a 16-bit integer; nothing otherwise (also for the
// empty text).
// Threads: any.
std::optional<std::int16_t> number_field(std::string_view text);

// The fields of a list-page request "<group>$<count>$<start>$...": the group and the page size
// as numbers, the start key as the third field. Nothing when the first two are not numbers.
// Threads: any.
struct PageRequest {
    std::int16_t group = 0;
    std::int16_t count = 0;
    std::string_view start;
};
std::optional<PageRequest> page_request(std::string_view text);

}  // namespace qe
