// The texts the engine and the editor exchange inside requests and replies: rows of
// TAB-separated columns, message headers, the rows in which the editor sends a message, a fix
// or a cause, and texts with variables, which the knowledge base keeps as the segments between
// the variables. Also the normalisation of texts, and existence checks with the empty value
// lists that new link records start with.
//
// Procedures that send an error reply return false (or nothing) right after it; the first reply
// of a request is the one the editor sees (replies.h).
// Threads: the engine's one thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/context.h"

namespace qe {

// Rows ----------------------------------------------------------------------------------------

// The fields joined by one TAB; nothing for the empty list.
std::optional<std::string> build_ui_string(const std::vector<std::string>& fields);
// The fields of a row split at every TAB; the empty row gives one empty field.
std::vector<std::string> parse_ui_string(std::string_view row);

// Message headers ------------------------------------------------------------------------------

// The identifier of a header: upper-cased, a prefix of the table (in table order) followed by a
// number part that alpha_num_chk accepts. Otherwise error "0011" with the header as received.
std::optional<Msg> header_to_msg(Context& c, std::string_view header);
// A number part that reads as an integer, is empty, or has only digits and the characters
// with codes 65 ("A") to 122 ("z").
bool alpha_num_chk(std::string_view part);

// Tokens and normalisation -------------------------------------------------------------------

// Blank, TAB and codes 10 to 13 separate tokens.
bool is_space(char c);
// A to Z, a to z and every byte from 0x80 up, so that UTF-8 and double-byte texts pass whole.
bool is_letter(char c);
// The end of the token that starts at `pos` (a character that is not whitespace): a name
// (a letter, then letters, digits and "_"), a number (digits; "0x" hexadecimal, "0o" octal;
// a decimal one with a fraction or an exponent directly after it), or one other character.
std::size_t token_end(std::string_view text, std::size_t pos);
// True for a text of whitespace only (the empty text included).
bool blank(std::string_view text);
// Tokens separated by exactly one blank; a "." token is joined to the token before it and is
// followed by a blank only where whitespace followed it in the input; whitespace before the
// first token and after the last one is dropped (but for the blank after a last ".").
std::string ddeblank(std::string_view text);
// The text from its first token on; nothing when it has no token.
std::optional<std::string> deblank(std::string_view text);

// Rows of items sent by the editor ----------------------------------------------------------

// A text or value that holds a "$" cannot be stored: the replies would split at it. Error
// "0069" (no inserts) and false when `text` holds one.
bool no_dollar(Context& c, std::string_view text);

// The empty row gives the empty identifier and text; otherwise exactly two columns (error
// "0013" with the row), the first a valid header ("0011"). A "$" gives "0069".
bool parse_pref_msg(Context& c, std::string_view row, Msg& msg, std::string& text);
// The empty row gives two empty texts; otherwise exactly two columns ("0034" with the row).
bool parse_pref_fix(Context& c, std::string_view row, std::string& id, std::string& text);
// The empty row gives three empty texts; otherwise exactly three columns ("0033" with the row).
bool parse_pref_cause(Context& c, std::string_view row, std::string& id, std::string& dsc,
                      std::string& text);
// The rows with their texts parsed (the cause description normalised).
bool parse_msg(Context& c, std::string_view row, Msg& msg, std::vector<std::string>& segs);
bool parse_fix(Context& c, std::string_view row, std::string& id, std::vector<std::string>& segs);
bool parse_cause(Context& c, std::string_view row, std::string& id, std::string& dsc,
                 std::vector<std::string>& segs);

// Texts with variables ------------------------------------------------------------------------

// A blank text gives one empty segment. Otherwise the normalised piece before each "%" is a
// segment and the variable after it is read by the kind's rule:
//   message: "%" and one digit 1 to 7, else error "0007" with "%";
//   fix, cause: "%", optional whitespace and a token that reads as the integer 1, 2 or 3, each
//   token at most once in one text: no token "0008" (fix) or "0031" (cause) with "%", a token
//   met before "0063" with the token, any other token "0061" with the token.
// The parsers of fix and cause texts keep the tokens they accept in Db::already_have, which the
// row parsers empty first.
bool parse_msg_text(Context& c, std::string_view text, std::vector<std::string>& segs);
bool parse_fix_text(Context& c, std::string_view text, std::vector<std::string>& segs);
bool parse_cause_text(Context& c, std::string_view text, std::vector<std::string>& segs);

// The display form of a text's segments: segment 1, then for each variable k " %k " and
// segment k + 1; nothing for the empty list.
std::optional<std::string> build_text_string(const std::vector<std::string>& segs);
// The same, numbering the variable after the i-th of the L segments total - (L - i).
std::optional<std::string> text_strs_to_text_str(std::size_t total,
                                                 const std::vector<std::string>& segs);

// Existence checks and empty value lists ------------------------------------------------------

// The variable count that `message` holds for the identifier; error "0005" with its header.
std::optional<std::int16_t> msg_chk(Context& c, const Msg& m);
// The segments of the first fix_strs fact of the id; error "0006" with the id.
std::optional<std::vector<std::string>> fix_strs_chk(Context& c, std::string_view id);
// The description and segments of the first cause of the id; nothing (no reply) when missing.
bool cause_chk(Context& c, std::string_view id, std::string& dsc, std::vector<std::string>& segs);
// im, ic and fix values with one empty value per variable (a stored text of no segments has
// none). Their failures are those of the checks above.
std::optional<qf::Term> gen_empty_im(Context& c, const Msg& m);
std::optional<qf::Term> gen_empty_ic(Context& c, std::string_view id);
std::optional<qf::Term> gen_empty_fix(Context& c, std::string_view id);
std::vector<std::string> gen_empty_strs_list(std::size_t n);

}  // namespace qe
