/*
 * Fetches numbered message texts, shows them in boxes and reduces the user's answers to the
 * editor's result codes. The box methods get their text through retrieve() and pass it to show(),
 * which returns either the button pressed or the library's error code; each caller then maps that
 * value in its own way. The free functions below fetch knowledge-base texts from the message file
 * their identifier names and report failures through the same boxes.
 */
#include "editor-ui/boxes.h"

#include "hrx/msg.h"

namespace qneditor {
namespace {

std::string retrieve(std::string_view file, std::uint32_t number,
                     const std::vector<std::string>& inserts, hrx::APIRET* rc = nullptr) {
    // The pointers borrow from `inserts`, which must stay unchanged until get_message returns.
    std::vector<const char*> ptrs;
    for (const auto& s : inserts) ptrs.push_back(s.c_str());
    std::string out;
    const auto r = hrx::get_message(out, ptrs.data(), ptrs.size(), file, number);
    if (rc) *rc = r;
    trim_line_ends(out);
    return out;
}

// A typed message begins with its 9-character identifier and a blank ("EDT1017W: ").
std::string without_identifier(std::string text) {
    // In "EDT1017W: " the colon is at index 8 and the blank at 9, so 10 characters go. An untyped
    // text such as "The knowledge base is saved." has "l" at index 8 and stays whole.
    if (text.size() > 9 && text[8] == ':') text.erase(0, text[9] == ' ' ? 10 : 9);
    return text;
}

}  // namespace

std::string Boxes::text(std::uint32_t number, const std::vector<std::string>& inserts) const {
    return retrieve(file_, number, inserts);
}

std::string Boxes::caption(std::uint32_t number) const { return without_identifier(text(number)); }

std::uint16_t Boxes::show(std::uint32_t box, std::uint32_t owner, const std::string& text) const {
    pnx::MSGBOX_DATA data;
    data.text = text.c_str();
    pnx::APIRET16 rc = pnx::PNX_OK;
    const auto answer = pnx::PnxMessageBox(client_, box, owner, &data, &rc);
    return rc == pnx::PNX_OK ? answer : rc;
}

std::uint16_t Boxes::error(std::uint32_t owner, std::uint32_t number,
                           const std::vector<std::string>& inserts) const {
    return error_text(owner, text(number, inserts));
}

std::uint16_t Boxes::error_text(std::uint32_t owner, std::string_view text) const {
    const auto answer = show(kErrorBox, owner, std::string(text));
    // Acknowledging an error must not read as success: the affirmative button gives 5, so a caller
    // can return this result as its own failure code.
    return answer == kAffirmative ? kNotConfirmed : answer;
}

std::uint16_t Boxes::question(std::uint32_t owner, std::uint32_t number,
                              const std::vector<std::string>& inserts) const {
    const auto answer = show(kWarningBox, owner, without_identifier(text(number, inserts)));
    // A box that could not be shown also counts as a refusal, since its error code is not
    // kAffirmative.
    return answer == kAffirmative ? kOk : kNotConfirmed;
}

std::uint16_t Boxes::note(std::uint32_t owner, std::uint32_t number) const {
    return show(kNoteBox, owner, text(number)) == kAffirmative ? kOk : kNotConfirmed;
}

bool Boxes::check_typed(std::uint32_t owner, std::string_view text, std::string_view field) const {
    // "$" divides the fields of a request, so a typed one would shift every field after it.
    if (!has_wire_separator(text)) return true;
    error(owner, kMsgBadCharacter, {std::string(field)});
    return false;
}

MessageText message_text(const Boxes& boxes, std::uint32_t owner, std::string_view id, bool quiet) {
    MessageText out;
    const auto parsed = parse_message_id(id);
    if (!parsed) {
        out.rc = quiet ? kNotConfirmed : boxes.error(owner, kMsgBadMessageId, {std::string(id)});
        // A box answer of 0 would look like a fetched text to callers testing rc. The text stays
        // empty on this path.
        if (out.rc == 0) out.rc = kNotConfirmed;  // never success for an identifier that is none
        return out;
    }
    std::string text;
    hrx::APIRET rc = hrx::NO_ERROR;
    // No inserts are given, so markers such as "%1" stay in the text for message_vars to count.
    const std::vector<const char*> none;
    rc = hrx::get_message(text, none.data(), 0, parsed->prefix + ".MSG", parsed->number);
    if (rc != hrx::NO_ERROR) {
        trim_line_ends(text);
        out.rc = static_cast<std::uint16_t>(rc);
        out.text = text;
        if (!quiet) boxes.error_text(owner, text);
        return out;
    }
    out.text = clean_message_text(*parsed, std::move(text));
    return out;
}

int message_vars(const Boxes& boxes, std::uint32_t owner, std::string_view id) {
    const auto t = message_text(boxes, owner, id);
    return t.rc == 0 ? count_message_vars(t.text) : -1;
}

std::vector<std::string> message_rows(const Boxes& boxes, std::uint32_t owner,
                                      std::string_view data, bool* box_shown) {
    std::vector<std::string> rows;
    bool own = false;
    // Refers to the caller's flag if there is one, so a box shown for an earlier page silences
    // later pages; otherwise the limit covers this call only.
    bool& shown = box_shown ? *box_shown : own;
    for (const auto& id : read_list_text(data)) {
        const auto t = message_text(boxes, owner, id, /*quiet=*/true);
        if (t.rc == 0) {
            rows.push_back(id + "\t" + t.text);
            continue;
        }
        if (!shown) {
            shown = true;
            // The quiet result does not tell a malformed identifier from a failed retrieval, so
            // the identifier is parsed again to choose the box.
            if (parse_message_id(id))
                boxes.error_text(owner, t.text);
            else
                boxes.error(owner, kMsgBadMessageId, {id});
        }
        rows.push_back(id + "\t********* " + t.text);
    }
    return rows;
}

}  // namespace qneditor
