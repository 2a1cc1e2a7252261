// The one reply of each request: the request being served (its code and whether its reply has
// gone out), success, error and warning replies, and the bound on a reply's length.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor/pipe_link.h"

namespace qe {

// Message ids of our own, beside those the editor's message file already has.
namespace ids {
constexpr const char* kNotCarriedOut = "0065";   // the request could not be carried out
constexpr const char* kFileUnreadable = "0067";  // the knowledge-base file cannot be read
constexpr const char* kDollarInText = "0069";    // a text or value holds a "$"
constexpr const char* kReplyTooLong = "0071";    // the answer does not fit the editor's buffer
}  // namespace ids

class Replies {
public:
    // The editor reads a reply into this many bytes; no longer reply is sent.
    static constexpr std::size_t kReplyMax = 5120;

    explicit Replies(PipeLink& link) : link_(link) {}

    // Replaces the request state: the code being served and whether its reply has gone out.
    void record_ft(std::string code, bool sent) {
        code_ = std::move(code);
        sent_ = sent;
    }
    const std::string& code() const { return code_; }
    bool sent() const { return sent_; }

    // Sends `text` unless a reply already went out for this request (then true at once). The
    // reply counts as sent from its first try on. False when every try failed. A text longer
    // than kReplyMax is not sent; the error reply kReplyTooLong goes in its place.
    bool send(const std::string& text);

    // The success reply: the code, "0" and the data, if any.
    // Returns the stop flag: true when the reply could not be written.
    bool send_success(const std::vector<std::string>& data);

    // The error (status "1") or warning (status "2") reply of the current request, unless a
    // reply already went out. Always false: the step that raises it fails. Inserts are cut,
    // when need be, so that the reply fits kReplyMax.
    bool error(std::string_view id, std::vector<std::string> inserts);
    bool warn(std::string_view id, std::vector<std::string> inserts);
    // Error "0015" with the run-time error number. False.
    bool runtime_error(int number);

private:
    // Writes an error or warning reply unless one went out; false when every try failed.
    bool issue(char status, std::string_view id, std::vector<std::string> inserts);
    PipeLink& link_;
    std::string code_ = "0";
    bool sent_ = false;
};

// `text` cut to at most `max` bytes without splitting a UTF-8 sequence.
// Threads: any.
std::string cut_text(std::string_view text, std::size_t max);

}  // namespace qe
