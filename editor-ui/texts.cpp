/*
 * Takes apart and builds the texts exchanged with the engine, and checks or cleans texts bound for
 * it or for a list row. Reading works on a cursor, a view that next_field shortens from the front;
 * read_list uses it first for the count and then for each item. The functions keep no state, and
 * malformed input gives an empty result instead of an exception.
 */
#include "editor-ui/texts.h"

#include <cctype>
#include <charconv>

namespace qneditor {

// The returned field points into the caller's text, so it is valid only as long as that text is.
std::string_view next_field(std::string_view& cursor) {
    const auto dollar = cursor.find('$');
    std::string_view field = cursor.substr(0, dollar);
    // Without the test, npos + 1 would wrap to 0 and the cursor would stay put, giving the last
    // field again on the next call.
    cursor.remove_prefix(dollar == std::string_view::npos ? cursor.size() : dollar + 1);
    return field;
}

std::vector<std::string> read_list(std::string_view& cursor, std::size_t maximum) {
    std::vector<std::string> items;
    // The count is read through a copy, so the caller's cursor is still untouched if the count
    // proves bad.
    std::string_view probe = cursor;
    const std::string_view count_text = next_field(probe);
    std::size_t count = 0;
    const auto* end = count_text.data() + count_text.size();
    const auto [ptr, ec] = std::from_chars(count_text.data(), end, count);
    // The whole field must be the number: "12x" stops before the end, and a count too large for
    // size_t sets ec.
    if (count_text.empty() || ec != std::errc() || ptr != end) return items;
    cursor = probe;
    // Items over the maximum stay unread at the cursor: "3$x$y$z" with a maximum of 2 leaves "z"
    // there.
    if (count > maximum) count = maximum;
    // Each item follows a "$"; a list cut short ends where the data does.
    while (items.size() < count && !cursor.empty()) items.emplace_back(next_field(cursor));
    return items;
}

std::vector<std::string> read_list_text(std::string_view data, std::size_t maximum) {
    return read_list(data, maximum);
}

std::string build_list(const std::vector<std::string>& items) {
    // Items are written as they are. One that holds "$" would be read back as two, so it must be
    // kept out beforehand.
    std::string out = std::to_string(items.size());
    for (const auto& item : items) {
        out += '$';
        out += item;
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> split_first_field(std::string_view row) {
    const auto tab = row.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(row.substr(0, tab)), std::string(row.substr(tab + 1))};
}

std::optional<std::string> display_id(std::string_view display_name) {
    const auto dash = display_name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return std::string(display_name.substr(0, dash));
}

void trim_line_ends(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

bool has_wire_separator(std::string_view text) {
    return text.find_first_of("$\t") != std::string_view::npos;
}

std::optional<MessageId> parse_message_id(std::string_view id) {
    // Three letters and at least one digit; this also keeps both substr calls within the text.
    if (id.size() < 4) return std::nullopt;
    const std::string_view prefix = id.substr(0, 3);
    if (prefix != "BLF" && prefix != "GEN" && prefix != "DMV" && prefix != "GHW")
        return std::nullopt;
    const std::string_view digits = id.substr(3);
    unsigned number = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
    // An unsigned from_chars accepts neither sign nor blank, so "BLF-1" fails, while leading zeros
    // pass and "GEN0005" gives 5. The upper limit of 9999 also makes the cast to 16 bits lossless.
    if (ec != std::errc() || ptr != end || number < 1 || number > 9999) return std::nullopt;
    return MessageId{std::string(prefix), static_cast<std::uint16_t>(number)};
}

int count_message_vars(std::string_view text) {
    bool seen[10] = {};
    int count = 0;
    // Writing the bound as i + 1 keeps the look at the next character inside the text and avoids
    // the wrap of size() - 1 on an empty one. Only one digit is looked at, so "%12" counts as
    // "%1".
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        const char d = text[i + 1];
        if (d < '1' || d > '9') continue;
        if (!seen[d - '0']) {
            seen[d - '0'] = true;
            ++count;
        }
    }
    return count;
}

std::string clean_message_text(const MessageId& id, std::string text) {
    // The identifier the message file puts first: the prefix, digits of the same number, the
    // type letter and a colon.
    if (text.compare(0, id.prefix.size(), id.prefix) == 0) {
        std::size_t i = id.prefix.size();
        unsigned number = 0;
        const std::size_t digits_at = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            number = number * 10 + unsigned(text[i++] - '0');
        // Numbers are compared by value, so "GEN0005E:" matches number 5. In "BLF2102E: Not" i is
        // 7, and erasing 9 characters takes the letter and colon too.
        if (i > digits_at && number == id.number && i + 1 < text.size() &&
            std::isalpha(static_cast<unsigned char>(text[i])) && text[i + 1] == ':')
            text.erase(0, i + 2);
    }
    // The end is trimmed first, so that the single replacement below goes to a break inside the
    // text. "one\r\ntwo\r\n" becomes "one  two", with one blank for each of the two characters.
    trim_line_ends(text);
    const auto lf = text.find('\n');
    if (lf != std::string::npos) text[lf] = ' ';
    const auto cr = text.find('\r');
    if (cr != std::string::npos) text[cr] = ' ';
    return text;
}

}  // namespace qneditor
