/*
 * Owns one pipe handle, 0 when none is held; the other calls pass it on and return the pipe API's
 * code.
 */
#include "hrx/pipe_end.h"

namespace hrx {

APIRET PipeEnd::open(std::string_view name, PipeAccess access) {
    close();
    HPIPE h = 0;
    const auto rc = open_pipe(name, &h, access);
    // On failure h_ stays 0, since the old end is already closed.
    if (rc == NO_ERROR) h_ = h;
    return rc;
}

void PipeEnd::close() {
    if (h_) close_pipe(h_);
    h_ = 0;
}

APIRET PipeEnd::write(std::string_view bytes) {
    std::uint32_t n = 0;
    return write_pipe(h_, bytes.data(), std::uint32_t(bytes.size()), &n);
}

APIRET PipeEnd::peek(PipePeek* out) {
    char none[1];
    return peek_pipe_next(h_, none, 0, out);
}

APIRET PipeEnd::read(std::string& out, std::uint32_t max, bool& truncated) {
    if (buf_.size() < max) buf_.resize(max);
    std::uint32_t got = 0;
    auto rc = read_pipe(h_, buf_.data(), max, &got);
    truncated = rc == ERROR_MORE_DATA;
    // A cut message counts as success: "abcdefgh" read with max 4 gives "abcd" and truncated set.
    if (truncated) rc = NO_ERROR;
    // Clamped, so a count above max never copies past the bytes requested.
    out.assign(buf_.data(), got < max ? got : max);
    return rc;
}

}  // namespace hrx
