#include "editor/pipe_link.h"

#include "hrx/clock.h"
#include "hrx/pipe.h"
#include "hrx/process.h"

namespace qe {

namespace {

class HostEditorPipe : public EditorPipe {
public:
    explicit HostEditorPipe(std::string name) : name_(std::move(name)) {}
    ~HostEditorPipe() override {
        if (h_) hrx::close_pipe(h_);
    }
    std::uint32_t open() override {
        if (h_) {
            hrx::close_pipe(h_);
            h_ = 0;
        }
        hrx::HPIPE h = 0;
        const auto rc = hrx::open_pipe(name_, &h, hrx::PipeAccess::ReadWrite);
        if (rc != hrx::NO_ERROR) return rc;
        // Only the editor that started this engine may drive it: the pipe's server must be
        // the parent process, of the same user.
        hrx::PipePeer peer;
        const auto prc = hrx::pipe_peer(h, &peer);
        if (prc != hrx::NO_ERROR || peer.pid != hrx::parent_process_id() ||
            peer.uid != hrx::process_user_id()) {
            hrx::close_pipe(h);
            return prc != hrx::NO_ERROR ? prc : std::uint32_t(hrx::ERROR_ACCESS_DENIED);
        }
        h_ = h;
        return hrx::NO_ERROR;
    }
    std::uint32_t peek(std::uint32_t& waiting, bool& connected) override {
        char buf[1];
        hrx::PipePeek p;
        const auto rc = hrx::peek_pipe(h_, buf, 0, &p);
        waiting = p.bytes_waiting;
        connected = p.state == hrx::NP_STATE_CONNECTED;
        return rc;
    }
    std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) override {
        if (buf_.size() < max) buf_.resize(max);
        std::uint32_t got = 0;
        auto rc = hrx::read_pipe(h_, buf_.data(), max, &got);
        truncated = rc == hrx::ERROR_MORE_DATA;
        if (truncated) rc = hrx::NO_ERROR;
        out.assign(buf_.data(), got < max ? got : max);
        return rc;
    }
    std::uint32_t write(const std::string& bytes) override {
        std::uint32_t n = 0;
        return hrx::write_pipe(h_, bytes.data(), std::uint32_t(bytes.size()), &n);
    }

private:
    std::string name_;
    hrx::HPIPE h_ = 0;
    std::string buf_;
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
        pause(100);
        if (WriteToPipe(text) == LINK_OK) return true;
    }
    return false;
}

}  // namespace qe
