// A client's end of a message pipe, owned: opened by name, written whole, asked whether a
// message waits, and read one message at a time into a buffer kept for the purpose (so that a
// large read does not clear a fresh buffer every time).
//
// Threads: one thread uses an end at a time; it locks nothing of its own (the pipe calls lock
// what they share).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "hrx/pipe.h"

namespace hrx {

class PipeEnd {
public:
    PipeEnd() = default;
    ~PipeEnd() { close(); }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    // Opens `name` as open_pipe does, closing the end held before: NO_ERROR or open_pipe's code
    // (the end then holds nothing).
    APIRET open(std::string_view name, PipeAccess access = PipeAccess::ReadWrite);
    // Closes the end held, if any.
    void close();
    HPIPE handle() const { return h_; }

    // Writes `bytes` as one message: write_pipe's code.
    APIRET write(std::string_view bytes);
    // Whether a message waits, as peek_pipe_next tells it: its code; `*out` as it fills it.
    APIRET peek(PipePeek* out);
    // Takes the next message, at most `max` bytes of it, into `out`; `truncated` when it was
    // longer (what did not fit is gone, as read_pipe leaves it). NO_ERROR then, else read_pipe's
    // code.
    APIRET read(std::string& out, std::uint32_t max, bool& truncated);

private:
    HPIPE h_ = 0;
    std::string buf_;
};

}  // namespace hrx
