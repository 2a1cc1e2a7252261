// The server end of the engine pipe on the host layer's pipes.
#include <algorithm>
#include <vector>

#include "hrx/pipe.h"
#include "zrsrdisc/engine.h"

namespace zrsrdisc {
namespace {

// Room for the longest message the engine may write: a result of 20 causes with their texts
// stays far below it. A longer message gives ERROR_MORE_DATA rather than a misread one.
constexpr std::uint32_t kReadRoom = 64 * 1024;

class HostEnginePipe : public EnginePipe {
public:
    // A handle of 0 means create() was not called or gave no pipe, so there is nothing to close.
    ~HostEnginePipe() override {
        if (h_) hrx::close_pipe(h_);
    }
    // Must succeed before the other methods are used, since they all work on h_. With one
    // instance, a single engine can be connected at a time.
    hrx::APIRET create() override {
        hrx::PipeOptions o;
        o.direction = hrx::PipeDirection::Duplex;
        o.wait = true;
        o.instances = 1;
        o.out_buffer = kPacketMax;
        o.in_buffer = kPacketMax;
        o.default_wait = 50;
        return hrx::create_pipe(kEnginePipeName, o, &h_);
    }
    hrx::APIRET connect() override { return hrx::connect_pipe(h_); }
    hrx::APIRET disconnect() override { return hrx::disconnect_pipe(h_); }
    hrx::APIRET peer_pid(int* pid) override {
        hrx::PipePeer peer;
        // The pid is stored even when the call fails, so the caller must look at the return code
        // before using it.
        const hrx::APIRET rc = hrx::pipe_peer(h_, &peer);
        *pid = int(peer.pid);
        return rc;
    }
    hrx::APIRET peek(bool* connected, bool* waiting) override {
        hrx::PipePeek pk;
        char none = 0;
        // A peek with no room takes nothing out of the pipe; it only fetches the state and the
        // counts.
        const hrx::APIRET rc = hrx::peek_pipe(h_, &none, 0, &pk);
        *connected = pk.state == hrx::NP_STATE_CONNECTED;
        *waiting = pk.bytes_waiting > 0 || pk.message_bytes > 0;
        return rc;
    }
    hrx::APIRET read(std::string& message) override {
        hrx::PipePeek pk;
        char none = 0;
        std::uint32_t room = kReadRoom;
        // The peek is only for sizing, so its failure is not returned and the read reports the
        // error itself. A waiting message of 70000 bytes gets a buffer of 70000, one of 2000 gets
        // the usual 65536.
        if (hrx::peek_pipe(h_, &none, 0, &pk) == hrx::NO_ERROR)
            room = std::max(room, pk.message_bytes);
        std::vector<char> buf(room);
        std::uint32_t got = 0;
        const hrx::APIRET rc = hrx::read_pipe(h_, buf.data(), room, &got);
        // On an error the caller's string keeps its old content.
        if (rc == hrx::NO_ERROR) message.assign(buf.data(), got);
        return rc;
    }
    hrx::APIRET flow(bool* all_read, std::uint32_t* waiting_bytes) override {
        *waiting_bytes = 0;
        if (hrx::APIRET rc = hrx::pipe_written_all_read(h_, all_read)) return rc;
        // While the engine still has something to read, the waiting count is left at 0 and not
        // looked up. Otherwise it is taken after the reading was seen, so it includes messages
        // that arrived between the two calls.
        if (!*all_read) return hrx::NO_ERROR;
        hrx::PipePeek pk;
        char none = 0;
        if (hrx::APIRET rc = hrx::peek_pipe(h_, &none, 0, &pk)) return rc;
        *waiting_bytes = pk.bytes_waiting;
        return hrx::NO_ERROR;
    }
    hrx::APIRET write(std::string_view message) override {
        std::uint32_t written = 0;
        return hrx::write_pipe(h_, message.data(), std::uint32_t(message.size()), &written);
    }

private:
    hrx::HPIPE h_ = 0;
};

}  // namespace

std::unique_ptr<EnginePipe> make_host_engine_pipe() { return std::make_unique<HostEnginePipe>(); }

}  // namespace zrsrdisc
