/*
 * Exchanges "$"-delimited text packets with a peer over a pipe, and logs each exchange. Callers
 * connect first, then send with WriteToPipe and receive with WaitOnPipe; the two setters build a
 * packet and send it through WriteToPipe. All pipe access goes through a PipeIo, of which the
 * host-backed version is defined here, and the waits can be replaced by a callback. Methods report
 * failure by a small result code, while the host's own error number goes to the log.
 */
#include "rules/vornpipe.h"

#include <cstring>

#include "hrx/clock.h"
#include "hrx/pipe_end.h"

namespace qn {

namespace {

// Returns the count before the increment, and wraps from 32767 to -32768 by an explicit test, so
// no out-of-range value is ever narrowed to 16 bits.
std::int16_t bump(std::int16_t& counter) {
    const std::int16_t v = counter;
    counter = counter == 32767 ? std::int16_t(-32768) : std::int16_t(counter + 1);
    return v;
}

class HostPipeIo : public PipeIo {
public:
    explicit HostPipeIo(std::string name) : name_(std::move(name)) {}
    std::uint32_t open() override { return end_.open(name_); }
    std::uint32_t write(const std::string& bytes) override { return end_.write(bytes); }
    std::uint32_t peek(std::uint32_t& waiting, bool& connected, std::uint16_t& state) override {
        hrx::PipePeek p;
        const auto rc = end_.peek(&p);
        waiting = p.bytes_waiting;
        state = p.state;
        connected = p.state == hrx::NP_STATE_CONNECTED;
        return rc;
    }
    std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) override {
        return end_.read(out, max, truncated);
    }

private:
    std::string name_;
    hrx::PipeEnd end_;
};

}  // namespace

std::unique_ptr<PipeIo> host_pipe_io(std::string name) {
    return std::make_unique<HostPipeIo>(std::move(name));
}

// The request is always 12 bytes, padded with NULs: 30 gives "10$30" and seven NULs. The longest
// text, "10$-32768", has 9 characters, so the number is never cut.
std::string wakeup_request(std::int16_t seconds) {
    std::string r(12, '\0');
    const std::string t = "10$" + std::to_string(seconds);
    std::memcpy(r.data(), t.data(), t.size() < 12 ? t.size() : 12);
    return r;
}

VornPipe::VornPipe(PipeIo& io, LogFiles& files, std::function<void(int ms)> pause)
    : io_(io), files_(files), pause_(std::move(pause)) {}

void VornPipe::pause(int ms) {
    if (pause_)
        pause_(ms);
    else
        hrx::sleep_ms(ms);
}

std::int16_t VornPipe::ConnectToPipe() {
    std::uint32_t rc = 0;
    // Up to 201 attempts with 50 ms after each, the successful one included, so giving up takes at
    // least about 10 seconds. Only the last attempt's code is logged.
    for (int k = 0; k < 201; ++k) {
        rc = io_.open();
        pause(50);
        if (rc == 0) return 0;
    }
    files_.LogError(1, std::int32_t(rc), "open_pipe", "", "Engine(ConnectToPipe):");
    return 1;
}

std::int16_t VornPipe::WriteToPipe(const std::string& text) {
    const auto rc = io_.write(text);
    if (rc != 0) {
        files_.LogError(1, std::int32_t(rc), "write_pipe", "", "Engine(WriteToPipe)");
        return 1;
    }
    // Only successful writes reach this point, so a failed one neither advances the counter nor
    // waits the 100 ms.
    files_.AddToFile(2, 14, 2, std::to_string(bump(written_)), std::to_string(text.size()), "",
                     "Engine(WriteToPipe)");
    files_.AddToFile1(2, text);
    pause(100);
    return 0;
}

// Returns 0 for a message, 1 for a failure and 2 when the wake-up answer "10" arrives. `target` is
// left untouched for 1 and 2.
std::int16_t VornPipe::WaitOnPipe(std::int16_t seconds, std::string& target) {
    std::int16_t result = 1;
    std::uint32_t waiting = 0;
    bool connected = false;
    std::uint16_t state = 0;
    const auto prc = io_.peek(waiting, connected, state);
    if (prc != 0 || !connected) {
        files_.LogError(62, std::int32_t(prc), "peek_pipe", std::to_string(state),
                        "Engine(WaitOnPipe):");
    } else {
        if (waiting == 0) {
            // Written directly instead of through WriteToPipe, so the request is not counted in
            // `written_`.
            const auto wrc = io_.write(wakeup_request(seconds));
            if (wrc != 0)
                files_.LogError(63, std::int32_t(wrc), "write_pipe", std::to_string(seconds),
                                "Engine(WaitOnPipe):");
            else
                files_.AddToFile(3, 15, 1, std::to_string(seconds), "", "", "Engine(WaitOnPipe)");
        }
        std::string msg;
        bool truncated = false;
        const auto rrc = io_.read(msg, kBuffer, truncated);
        if (rrc != 0) {
            files_.LogError(1, std::int32_t(rrc), "read_pipe", "", "Engine(WaitOnPipe):");
        } else if (truncated) {
            // An over-long message cannot be a whole packet: it is reported and dropped, and
            // the engine reads on.
            files_.LogError(1, std::int32_t(hrx::ERROR_MORE_DATA), "read_pipe",
                            std::to_string(msg.size()), "Engine(WaitOnPipe):");
            target.clear();
            result = 0;
        } else {
            const auto nul = msg.find('\0');
            // Cutting at the first NUL lets a padded answer compare equal to "10"; the size logged
            // below is the size after the cut.
            if (nul != std::string::npos) msg.resize(nul);
            if (msg == "10") {
                files_.AddToFile(3, 17, 0, "", "", "", "Engine(WaitOnPipe)");
                result = 2;
            } else {
                files_.AddToFile(2, 16, 2, std::to_string(bump(read_)), std::to_string(msg.size()),
                                 "", "Engine(WaitOnPipe)");
                files_.AddToFile1(2, msg);
                target = std::move(msg);
                result = 0;
            }
        }
    }
    pause(100);
    return result;
}

void VornPipe::SetOutputLevel(std::int16_t level) {
    const std::string packet = "8$" + std::to_string(level) + "$";
    const auto rc = WriteToPipe(packet);
    if (rc != 0)
        files_.LogError(64, rc, "WriteToPipe", packet, "Engine(SetOutputLevel)");
    else
        files_.AddToFile(3, 18, 1, std::to_string(level), "", "", "Engine(SetOutputLevel):");
    // Assigned last, so the logging calls above run with the former level still in `files_`; it is
    // assigned even when the send failed.
    files_.OutputLevel = level;
}

void VornPipe::SetLogPath(const std::string& dir) {
    // Assigned before the send, so the logging calls below already find the new path in `files_`;
    // it stays in place if the send fails.
    files_.LogPath = dir;
    const std::string packet = "9$" + files_.LogPath + "$";
    const auto rc = WriteToPipe(packet);
    if (rc != 0)
        files_.LogError(65, rc, "WriteToPipe", packet, "Engine(SetLogPath):");
    else
        files_.AddToFile(3, 19, 1, dir, "", "", "Engine(SetLogPath)");
}

}  // namespace qn
