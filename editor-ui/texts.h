// Text routines of the knowledge-base editor: the "$"-separated fields and counted lists the
// editing engine sends and takes, tab-separated rows, display names, message identifiers and the
// variables of message texts. Nothing here has a length cap: fields are split at "$" only.
//
// Threads: every function may be called from any thread; none locks anything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qneditor {

// The next "$"-ended field at `cursor`: the text before the first "$" (the cursor moves past
// it), or the rest of the text when there is no "$" (the cursor moves to the end).
std::string_view next_field(std::string_view& cursor);

// A counted list at `cursor` ("3$x$y$z"; "0" for none): at most `maximum` items, fewer when the
// data ends early. A count that is no decimal number gives no items and leaves the cursor where
// it was. The cursor moves past what was read, so that several lists can be read in turn.
std::vector<std::string> read_list(std::string_view& cursor,
                                   std::size_t maximum = std::numeric_limits<std::size_t>::max());
// The same on a whole text.
std::vector<std::string> read_list_text(
    std::string_view data, std::size_t maximum = std::numeric_limits<std::size_t>::max());

// A counted list of `items`: "2$x$y", "0" for none.
std::string build_list(const std::vector<std::string>& items);

// A row split at its first tab: the first field and the rest; nothing without a tab.
std::optional<std::pair<std::string, std::string>> split_first_field(std::string_view row);

// The identifier of a cause or fix display name ("KPC0010-Disk full" gives "KPC0010");
// nothing without a "-".
std::optional<std::string> display_id(std::string_view display_name);

// Removes the carriage returns and line feeds at the end of a typed multi-line text.
void trim_line_ends(std::string& text);

// True when a typed text holds a character the engine's wire cannot carry ("$" or a tab).
bool has_wire_separator(std::string_view text);

// A knowledge-base message identifier ("BLF2102"): prefix "BLF", "GEN", "DMV" or "GHW" (upper
// case), then a decimal number 1..9999 and nothing else.
struct MessageId {
    std::string prefix;
    std::uint16_t number = 0;
};
std::optional<MessageId> parse_message_id(std::string_view id);

// The number of distinct variables "%1".."%9" in a message text.
int count_message_vars(std::string_view text);

// The text of a message as its message file gives it, made fit for a list row: a leading
// identifier of the same message ("BLF2102E:") is dropped (the blank after it stays), a line end
// at the end is dropped and the first line break left inside becomes blanks.
std::string clean_message_text(const MessageId& id, std::string text);

}  // namespace qneditor
