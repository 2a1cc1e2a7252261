/*
 * Turns the rows and texts the editor sends into the engine's values, and stored segments back
 * into display text. A row is cut at its TABs, its header or identifier is taken out, and its text
 * is then scanned into normalised segments with one variable between each two. A parser that fails
 * sends one error reply through the context and stops, so callers pass the failure on without
 * replying again. Fix and cause texts record their variable numbers in a list held by the database
 * object. The row parsers clear that list, but the text parsers only add to it, so direct callers
 * of the latter must clear it first.
 */
#include "editor/textform.h"

#include <algorithm>

#include "factstore/intread.h"

namespace qe {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Gives t.size() when only whitespace is left; callers compare with that to detect the end of the
// text.
std::size_t skip_space(std::string_view t, std::size_t p) {
    while (p < t.size() && is_space(t[p])) ++p;
    return p;
}

}  // namespace

std::optional<std::string> build_ui_string(const std::vector<std::string>& fields) {
    if (fields.empty()) return std::nullopt;
    std::string out = fields[0];
    for (std::size_t k = 1; k < fields.size(); ++k) {
        out.push_back('\t');
        out += fields[k];
    }
    return out;
}

// A row with n TABs gives n + 1 fields, so "a\t\tb" gives "a", "" and "b", and column counts can
// be checked exactly.
std::vector<std::string> parse_ui_string(std::string_view row) {
    std::vector<std::string> out;
    for (;;) {
        const std::size_t tab = row.find('\t');
        if (tab == std::string_view::npos) {
            out.emplace_back(row);
            return out;
        }
        out.emplace_back(row.substr(0, tab));
        // When the TAB is the last character, tab + 1 equals the size, which substr accepts. The
        // next pass then adds the empty last field.
        row = row.substr(tab + 1);
    }
}

// Either test is enough. The integer reading lets "-3" through, while the code range lets "12AB"
// and also "[1" through.
bool alpha_num_chk(std::string_view part) {
    if (part.empty() || qf::read_int_text(part)) return true;
    return std::all_of(part.begin(), part.end(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return (u >= 65 && u <= 122) || is_digit(ch);
    });
}

std::optional<Msg> header_to_msg(Context& c, std::string_view header) {
    // The copy is changed to upper case for the prefix match; the header itself stays as received
    // for the error reply.
    std::string up(header);
    for (char& ch : up)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    for (const PrefixGroup& p : kMsgPrefixes) {
        const std::string_view pre = p.prefix;
        // compare cuts the range at the end of the header, so a header shorter than the prefix is
        // merely unequal.
        if (up.compare(0, pre.size(), pre) != 0) continue;
        std::string number = up.substr(pre.size());
        // A refused number part does not end the search: a later prefix in the table may still
        // match with a different split.
        if (alpha_num_chk(number)) return Msg{std::string(pre), std::move(number)};
    }
    c.reply.error("0011", {std::string(header)});
    return std::nullopt;
}

bool is_space(char ch) { return ch == ' ' || ch == '\t' || (ch >= 10 && ch <= 13); }

// The cast matters where char is signed: bytes from 0x80 up would be negative there and fail the
// comparison.
bool is_letter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
           static_cast<unsigned char>(ch) >= 0x80;
}

// Moves at least one character forward whenever p is inside the text, which the loop in ddeblank
// relies on to finish.
std::size_t token_end(std::string_view t, std::size_t p) {
    const std::size_t n = t.size();
    if (p >= n) return p;
    const char ch = t[p];
    if (is_letter(ch)) {
        ++p;
        while (p < n && (is_letter(t[p]) || is_digit(t[p]) || t[p] == '_')) ++p;
        return p;
    }
    if (!is_digit(ch)) return p + 1;
    // The base prefix counts only when a digit of that base follows. Otherwise "0xg" falls through
    // to the decimal rule and gives the token "0", with "xg" left as a name.
    if (ch == '0' && p + 1 < n) {
        const char x = t[p + 1];
        if ((x == 'x' || x == 'X') && p + 2 < n && is_hex(t[p + 2])) {
            p += 2;
            while (p < n && is_hex(t[p])) ++p;
            return p;
        }
        if ((x == 'o' || x == 'O') && p + 2 < n && is_octal(t[p + 2])) {
            p += 2;
            while (p < n && is_octal(t[p])) ++p;
            return p;
        }
    }
    while (p < n && is_digit(t[p])) ++p;
    // The point belongs to the number only with a digit after it, so "1." ends before the point
    // and the "." becomes a token of its own.
    if (p + 1 < n && t[p] == '.' && is_digit(t[p + 1])) {
        p += 2;
        while (p < n && is_digit(t[p])) ++p;
    }
    if (p < n && (t[p] == 'e' || t[p] == 'E')) {
        // q looks ahead and p moves only once an exponent digit is found. "1.5e-3" is one token,
        // but "2e" ends after "2". Only a minus sign is accepted here.
        std::size_t q = p + 1;
        if (q < n && t[q] == '-') ++q;
        if (q < n && is_digit(t[q])) {
            while (q < n && is_digit(t[q])) ++q;
            p = q;
        }
    }
    return p;
}

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return is_space(ch); });
}

// Copies token after token, with p at the start of a token at the top of each pass. For "a , b" it
// writes "a", a blank, ",", a blank and "b".
std::string ddeblank(std::string_view t) {
    std::string out;
    std::size_t p = skip_space(t, 0);
    if (p == t.size()) return out;
    for (;;) {
        const std::size_t e = token_end(t, p);
        out.append(t.substr(p, e - p));
        const std::size_t q = skip_space(t, e);
        if (q == t.size()) return out;
        if (t[q] == '.') {
            // The "." joins the word before it; a blank follows only where the input had one.
            out.push_back('.');
            // Looks only at the character directly after the point, so "a.b" stays as it is,
            // "a.\nb" becomes "a. b" and "end. " keeps its last blank.
            const bool spaced = q + 1 < t.size() && is_space(t[q + 1]);
            if (spaced) out.push_back(' ');
            p = skip_space(t, q + 1);
            if (p == t.size()) return out;
            continue;
        }
        out.push_back(' ');
        p = q;
    }
}

std::optional<std::string> deblank(std::string_view text) {
    const std::size_t p = skip_space(text, 0);
    if (p == text.size()) return std::nullopt;
    return std::string(text.substr(p));
}

// Row parsers run this on the whole row before splitting it, so a "$" is reported ahead of a wrong
// column count or a bad header.
bool no_dollar(Context& c, std::string_view text) {
    if (text.find('$') == std::string_view::npos) return true;
    return c.reply.error(ids::kDollarInText, {});
}

bool parse_pref_msg(Context& c, std::string_view row, Msg& msg, std::string& text) {
    if (!no_dollar(c, row)) return false;
    if (row.empty()) {
        // The empty row is valid and stands for no message; Msg::none() is true for this value.
        msg = Msg{"0", ""};
        text.clear();
        return true;
    }
    std::vector<std::string> f = parse_ui_string(row);
    if (f.size() != 2) return c.reply.error("0013", {std::string(row)});
    auto m = header_to_msg(c, f[0]);
    // header_to_msg has already replied. The outputs are still untouched here, since they are
    // assigned only after every check has passed.
    if (!m) return false;
    msg = std::move(*m);
    text = std::move(f[1]);
    return true;
}

// The identifier is taken as it stands, without a check of its form or of whether such a fix
// exists.
bool parse_pref_fix(Context& c, std::string_view row, std::string& id, std::string& text) {
    if (!no_dollar(c, row)) return false;
    if (row.empty()) {
        id.clear();
        text.clear();
        return true;
    }
    std::vector<std::string> f = parse_ui_string(row);
    if (f.size() != 2) return c.reply.error("0034", {std::string(row)});
    id = std::move(f[0]);
    text = std::move(f[1]);
    return true;
}

bool parse_pref_cause(Context& c, std::string_view row, std::string& id, std::string& dsc,
                      std::string& text) {
    if (!no_dollar(c, row)) return false;
    if (row.empty()) {
        id.clear();
        dsc.clear();
        text.clear();
        return true;
    }
    std::vector<std::string> f = parse_ui_string(row);
    if (f.size() != 3) return c.reply.error("0033", {std::string(row)});
    id = std::move(f[0]);
    dsc = std::move(f[1]);
    text = std::move(f[2]);
    return true;
}

bool parse_msg(Context& c, std::string_view row, Msg& msg, std::vector<std::string>& segs) {
    std::string text;
    // The text is parsed only if the row was accepted. An empty row continues with an empty text
    // and ends with one empty segment.
    return parse_pref_msg(c, row, msg, text) && parse_msg_text(c, text, segs);
}

bool parse_fix(Context& c, std::string_view row, std::string& id, std::vector<std::string>& segs) {
    std::string text;
    if (!parse_pref_fix(c, row, id, text)) return false;
    // Without this, a number used in an earlier text would be refused here as a repeat.
    c.db.already_have().clear();
    return parse_fix_text(c, text, segs);
}

bool parse_cause(Context& c, std::string_view row, std::string& id, std::string& dsc,
                 std::vector<std::string>& segs) {
    std::string raw_dsc, text;
    if (!parse_pref_cause(c, row, id, raw_dsc, text)) return false;
    // Only the description is normalised here; parse_cause_text normalises the text piece by
    // piece, after finding its variables.
    dsc = ddeblank(raw_dsc);
    c.db.already_have().clear();
    return parse_cause_text(c, text, segs);
}

namespace {

// Selects how a variable is read. Fix and cause differ only in the error sent when nothing follows
// the "%".
enum class VarRule { message, fix, cause };

// A variable number of a fix or cause text: new in this text and an integer from 1 to 3.
bool good_number(Context& c, std::string_view token) {
    auto& seen = c.db.already_have();
    // Compares the tokens as written, not their values, so "01" and "1" may both occur in one
    // text. This test runs before the range test, and only accepted tokens enter the list.
    if (std::find(seen.begin(), seen.end(), token) != seen.end())
        return c.reply.error("0063", {std::string(token)});
    const auto v = qf::read_int_text(token);
    if (!v || *v < 1 || *v > 3) return c.reply.error("0061", {std::string(token)});
    seen.emplace_back(token);
    return true;
}

// Reads the variable at the start of `text` (its "%"); `rest` is the text after it.
bool peel_var(Context& c, VarRule rule, std::string_view text, std::string_view& rest) {
    if (rule == VarRule::message) {
        // Takes exactly one digit directly after the "%", so "%12" is variable 1 followed by the
        // text "2", and "% 1" is an error.
        if (text.size() >= 2 && text[1] >= '1' && text[1] <= '7') {
            rest = text.substr(2);
            return true;
        }
        return c.reply.error("0007", {"%"});
    }
    const std::size_t p = skip_space(text, 1);
    if (p == text.size()) return c.reply.error(rule == VarRule::fix ? "0008" : "0031", {"%"});
    // Here the whole token counts: "%12" is the number 12 and is refused, while "%1b" is variable
    // 1 with "b" left over.
    const std::size_t e = token_end(text, p);
    if (!good_number(c, text.substr(p, e - p))) return false;
    rest = text.substr(e);
    return true;
}

// Each variable closes one segment and the remainder forms the last, so a text with n variables
// gives n + 1 segments. "abc %1 def" is cut at position 4 into "abc", then " def" is left and
// becomes "def". On failure segs keeps the pieces read so far.
bool parse_text(Context& c, VarRule rule, std::string_view text, std::vector<std::string>& segs) {
    segs.clear();
    for (;;) {
        if (blank(text)) {
            segs.emplace_back();
            return true;
        }
        const std::size_t pct = text.find('%');
        if (pct == std::string_view::npos) {
            segs.push_back(ddeblank(text));
            return true;
        }
        segs.push_back(ddeblank(text.substr(0, pct)));
        // text is passed both as the source and as the rest. This works because the source view is
        // taken by value before the rest is assigned.
        if (!peel_var(c, rule, text.substr(pct), text)) return false;
    }
}

}  // namespace

bool parse_msg_text(Context& c, std::string_view text, std::vector<std::string>& segs) {
    return parse_text(c, VarRule::message, text, segs);
}

bool parse_fix_text(Context& c, std::string_view text, std::vector<std::string>& segs) {
    return parse_text(c, VarRule::fix, text, segs);
}

bool parse_cause_text(Context& c, std::string_view text, std::vector<std::string>& segs) {
    return parse_text(c, VarRule::cause, text, segs);
}

std::optional<std::string> text_strs_to_text_str(std::size_t total,
                                                 const std::vector<std::string>& segs) {
    if (segs.empty()) return std::nullopt;
    const std::size_t len = segs.size();
    std::string out = segs[0];
    for (std::size_t i = 1; i < len; ++i) {
        // The variable before segment i + 1 follows the i-th segment.
        const long long number = static_cast<long long>(total) - static_cast<long long>(len - i);
        // The blanks keep the number apart from a segment that starts with a digit: "2 b" after
        // variable 1 is shown as "%1 2 b", not "%12 b".
        out += " %";
        out += std::to_string(number);
        out.push_back(' ');
        out += segs[i];
    }
    return out;
}

std::optional<std::string> build_text_string(const std::vector<std::string>& segs) {
    // With the total equal to the segment count, the number reduces to i, so variables count from
    // 1.
    return text_strs_to_text_str(segs.size(), segs);
}

std::optional<std::int16_t> msg_chk(Context& c, const Msg& m) {
    const qf::Fact* f = c.db.message().find_first({msg_value(m)});
    if (!f) {
        c.reply.error("0005", {msg_to_header(m)});
        return std::nullopt;
    }
    return (*f)[1].i;
}

std::optional<std::vector<std::string>> fix_strs_chk(Context& c, std::string_view id) {
    const qf::Fact* f = c.db.fix_strs().find_str(0, id);
    if (!f) {
        c.reply.error("0006", {std::string(id)});
        return std::nullopt;
    }
    return (*f)[1].as_strings();
}

// Sends no reply when the cause is missing and leaves both outputs as they were; the caller
// decides what the absence means.
bool cause_chk(Context& c, std::string_view id, std::string& dsc, std::vector<std::string>& segs) {
    const qf::Fact* f = c.db.cause().find_str(0, id);
    if (!f) return false;
    dsc = (*f)[1].s;
    segs = (*f)[2].as_strings();
    return true;
}

std::vector<std::string> gen_empty_strs_list(std::size_t n) { return std::vector<std::string>(n); }

namespace {
std::size_t variables_of(const std::vector<std::string>& segs) {
    // The test for empty keeps 0 - 1 from wrapping to a huge count. Three segments give two
    // variables.
    return segs.empty() ? 0 : segs.size() - 1;
}
}  // namespace

std::optional<qf::Term> gen_empty_im(Context& c, const Msg& m) {
    const auto n = msg_chk(c, m);
    if (!n) return std::nullopt;
    // A negative count is treated as zero, since converting it to std::size_t would ask for an
    // enormous list.
    return qf::im_term(m.prefix, m.number, gen_empty_strs_list(*n > 0 ? std::size_t(*n) : 0));
}

std::optional<qf::Term> gen_empty_ic(Context& c, std::string_view id) {
    // cause_chk fills in the description as well, but only the segments matter here.
    std::string dsc;
    std::vector<std::string> segs;
    if (!cause_chk(c, id, dsc, segs)) return std::nullopt;
    return qf::ic_term(std::string(id), gen_empty_strs_list(variables_of(segs)));
}

std::optional<qf::Term> gen_empty_fix(Context& c, std::string_view id) {
    const auto segs = fix_strs_chk(c, id);
    if (!segs) return std::nullopt;
    return qf::fix_term(std::string(id), gen_empty_strs_list(variables_of(*segs)));
}

}  // namespace qe
