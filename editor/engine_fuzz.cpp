// Fuzzes the editing engine's two readers of outside input: the knowledge-base file it loads at
// start-up, and the requests the editor writes to the pipe. Each input is the file's text, a
// line "%%", then one request a line (an input without that line is requests only, on an empty
// file). The engine starts on the file and serves each request as its loop does, on an editor
// pipe and files in memory.
//
// Beyond a crash, a leak or undefined behaviour it finds: a request answered with no reply or
// more than one, a reply that is not the request's code and status or is longer than the
// editor's buffer, and a saved knowledge base that does not load again as it was saved (but for
// the CRs the file form drops).
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/rig_test.h"

namespace {

using qe::testing::Rig;

constexpr const char* kFile = "YQVORN.kb";
// Requests served from one input at most, so that one input stays quick.
constexpr std::size_t kMaxRequests = 64;

// Serves one request; false when the engine stopped (it then takes no further request).
bool serve(Rig& rig, std::string_view request) {
    rig.pipe.replies.clear();
    std::string_view code = request.substr(0, request.find('$'));
    const bool stop =
        rig.engine.process_packet(request, request.size() > qe::PipeLink::kRequestMax);
    const auto& replies = rig.pipe.replies;
    if (code == "100") {
        if (!replies.empty() || !stop) std::abort();  // ends at once, without a reply
        return false;
    }
    if (replies.size() != 1) std::abort();
    const std::string& r = replies[0];
    if (r.size() > qe::Replies::kReplyMax) std::abort();
    if (r.compare(0, code.size(), code) != 0 || r.size() < code.size() + 2 ||
        r[code.size()] != '$' || r[code.size() + 1] < '0' || r[code.size() + 1] > '2')
        std::abort();
    return !stop;
}

// Saves the base: the file's text, or nothing when the save was refused.
std::optional<std::string> saved(Rig& rig) {
    rig.pipe.replies.clear();
    rig.engine.process_packet("99");
    if (rig.pipe.replies != std::vector<std::string>{"99$0"}) return std::nullopt;
    return rig.files.files[kFile];
}

std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view requests = input;
    Rig rig;
    rig.files.files[kFile] = "";
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        std::string_view line = input.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "%%") {
            rig.files.files[kFile] = std::string(input.substr(0, at));
            requests = end < input.size() ? input.substr(end + 1) : std::string_view();
            break;
        }
        at = end + 1;
    }
    if (!rig.engine.init()) std::abort();
    std::size_t served = 0;
    for (std::size_t at = 0; at < requests.size() && served < kMaxRequests; ++served) {
        const std::size_t end = std::min(requests.find('\n', at), requests.size());
        if (!serve(rig, requests.substr(at, end - at))) return 0;
        at = end + 1;
    }
    // What the engine saves, it loads again as it was: no line of it refused, saved the same.
    const std::optional<std::string> first = saved(rig);
    if (!first) return 0;
    Rig again;
    again.files.files[kFile] = *first;
    if (!again.engine.init() || !again.pipe.replies.empty()) std::abort();
    // The file form drops every CR when it is read (a CR in a text does not survive a save),
    // so the two saves are compared without them.
    const auto second = saved(again);
    if (!second || without_cr(*second) != without_cr(*first)) {
        std::fprintf(stderr, "saved:\n%s\nloaded and saved again:\n%s\n", first->c_str(),
                     second ? second->c_str() : "(refused)");
        std::abort();
    }
    return 0;
}
