/*
 * Builds the reply texts of a request and writes them through the link, at most one per request.
 * Plain and success texts go through send, errors and warnings through issue. Both check sent_
 * first and set it before writing, so a write that fails still uses up the request's reply, and
 * nothing more goes out until record_ft clears the mark.
 */
#include "editor/replies.h"

#include "editor/wire.h"

namespace qe {

std::string cut_text(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t n = max;
    // Back over continuation bytes to the lead byte of the cut character, and drop it too.
    auto cont = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // A cut just before a lead byte splits nothing and stays. For bytes 61 C3 A9 and max 2, byte 2
    // is a continuation, so the lead C3 goes too and only 61 is left.
    if (n < text.size() && cont(n)) {
        while (n > 0 && cont(n - 1)) --n;
        if (n > 0 && static_cast<unsigned char>(text[n - 1]) >= 0xC0) --n;
    }
    return std::string(text.substr(0, n));
}

bool Replies::send(const std::string& text) {
    if (sent_) return true;
    // sent_ must still be false here, or issue would return without writing the error.
    if (text.size() > kReplyMax) return issue('1', ids::kReplyTooLong, {});
    sent_ = true;
    return link_.write_with_retries(text);
}

bool Replies::send_success(const std::vector<std::string>& data) {
    std::vector<std::string> parts{code_, "0"};
    parts.insert(parts.end(), data.begin(), data.end());
    return !send(concat_strings(parts));
}

bool Replies::issue(char status, std::string_view id, std::vector<std::string> inserts) {
    if (sent_) return true;
    std::string head = code_ + "$" + status + "$";
    std::string reply = head + gen_ui_error_msg(id, inserts);
    if (reply.size() > kReplyMax && !inserts.empty()) {
        // Long inserts (a file line, a row) share the room that is left, in equal parts.
        std::vector<std::string> empty(inserts.size());
        const std::size_t fixed = head.size() + gen_ui_error_msg(id, empty).size();
        // With a fixed part of 120 bytes and two inserts, each gets (5120 - 120) / 2 = 2500 bytes.
        const std::size_t room = kReplyMax > fixed ? (kReplyMax - fixed) / inserts.size() : 0;
        for (std::string& s : inserts) s = cut_text(s, room);
        reply = head + gen_ui_error_msg(id, inserts);
    }
    sent_ = true;
    return link_.write_with_retries(reply.substr(0, kReplyMax));
}

bool Replies::error(std::string_view id, std::vector<std::string> inserts) {
    issue('1', id, std::move(inserts));
    return false;
}

bool Replies::warn(std::string_view id, std::vector<std::string> inserts) {
    issue('2', id, std::move(inserts));
    return false;
}

bool Replies::runtime_error(int number) { return error("0015", {std::to_string(number)}); }

}  // namespace qe
