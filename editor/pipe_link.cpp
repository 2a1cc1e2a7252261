/*
 * Implements the client end of the editor pipe in two layers: a thin class over the host's named
 * pipe, and the link logic, which turns host codes into link states and adds pauses and retries.
 * The link reaches the pipe and the clock only through what its constructor was given, so both can
 * be replaced.
 */
#include "editor/pipe_link.h"

#include "hrx/clock.h"
#include "hrx/pipe_end.h"
#include "hrx/process.h"

namespace qe {

namespace {

class HostEditorPipe : public EditorPipe {
public:
    explicit HostEditorPipe(std::string name) : name_(std::move(name)) {}
    std::uint32_t open() override {
        if (const auto rc = end_.open(name_); rc != hrx::NO_ERROR) return rc;
        // Only the editor that started this engine may drive it: the pipe's server must be
        // the parent process, of the same user.
        hrx::PipePeer peer;
        const auto prc = hrx::pipe_peer(end_.handle(), &peer);
        // The peer can be asked for only once the end is open, so a refusal has to close it again.
        // A wrong process or user comes with a code of success, which must not be returned as it
        // is: the caller would take 0 for an open pipe.
        if (prc != hrx::NO_ERROR || peer.pid != hrx::parent_process_id() ||
            peer.uid != hrx::process_user_id()) {
            end_.close();
            return prc != hrx::NO_ERROR ? prc : std::uint32_t(hrx::ERROR_ACCESS_DENIED);
        }
        return hrx::NO_ERROR;
    }
    std::uint32_t peek(std::uint32_t& waiting, bool& connected) override {
        hrx::PipePeek p;
        const auto rc = end_.peek(&p);
        waiting = p.bytes_waiting;
        connected = p.state == hrx::NP_STATE_CONNECTED;
        return rc;
    }
    std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) override {
        return end_.read(out, max, truncated);
    }
    std::uint32_t write(const std::string& bytes) override { return end_.write(bytes); }

private:
    std::string name_;
    hrx::PipeEnd end_;
};

}  // namespace

std::unique_ptr<EditorPipe> host_editor_pipe(std::string name) {
    return std::make_unique<HostEditorPipe>(std::move(name));
}

Pause host_pause() {
    return [](int ms) { hrx::sleep_ms(ms); };
}

std::int16_t PipeLink::ConnectToPipe() {
    pause(5000);
    return pipe_.open() == 0 ? LINK_OK : LINK_FAILED;
}

bool PipeLink::connect_to_pipe() {
    // ConnectToPipe itself waits 5 s before each attempt, so 21 failures take 21 * 5000 + 20 * 100
    // ms, about 107 s.
    for (int k = 0; k < kOpenAttempts; ++k) {
        if (k) pause(100);
        if (ConnectToPipe() == LINK_OK) return true;
    }
    return false;
}

std::int16_t PipeLink::ReadFromPipe(std::string& request, bool& too_long) {
    too_long = false;
    std::uint32_t waiting = 0;
    bool connected = false;
    if (pipe_.peek(waiting, connected) != 0 || !connected) return LINK_FAILED;
    if (waiting == 0) return LINK_NOTHING;
    std::string msg;
    bool truncated = false;
    if (pipe_.read(msg, kReadBuffer, truncated) != 0) return LINK_FAILED;
    // Cut before the length is tested: 3000 bytes with a NUL at 100 are a request of 100 bytes and
    // not too long. A truncated read counts as too long in either case.
    if (const auto nul = msg.find('\0'); nul != std::string::npos) msg.resize(nul);
    pause(50);
    too_long = truncated || msg.size() > kRequestMax;
    request = std::move(msg);
    return LINK_OK;
}

std::int16_t PipeLink::WriteToPipe(const std::string& text) {
    return pipe_.write(text) == 0 ? LINK_OK : LINK_FAILED;
}

bool PipeLink::write_with_retries(const std::string& text) {
    for (int k = 0; k < kWriteTries; ++k) {
        // The first try waits too; 20 failures take at least 2 s.
        pause(100);
        if (WriteToPipe(text) == LINK_OK) return true;
    }
    return false;
}

}  // namespace qe
