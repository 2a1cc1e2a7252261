/*
 * Carries the editor's talk with the engine: create_connect_pipe yields a connected handle,
 * PipeChannel moves whole messages over it, and EngineLink builds request and reply transactions
 * on a Channel. A transaction drains leftovers, sends, then reads until a message is neither
 * unasked nor late. `late_`, shared by drain and transact, counts the timed-out answers that may
 * still turn up. The last functions split an engine message into number and inserts and put it in
 * a box.
 */
#include "editor-ui/link.h"

#include <charconv>
#include <cstdio>

#include "editor-ui/boxes.h"
#include "editor-ui/texts.h"
#include "hrx/clock.h"
#include "hrx/process.h"

namespace qneditor {
namespace {

constexpr std::int64_t kPollMs = 10;

// The whole field has to be a number: "0017" gives 17, while "", "12x" and a value too large for
// int give 0.
int read_int(std::string_view field) {
    int v = 0;
    const auto* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, v);
    return ec == std::errc() && ptr == end ? v : 0;
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

hrx::APIRET PipeChannel::send(std::string_view message) {
    std::uint32_t written = 0;
    return hrx::write_pipe(h_, message.data(), std::uint32_t(message.size()), &written);
}

hrx::APIRET PipeChannel::receive(std::string* message, std::int64_t wait_ms) {
    // `waited` adds up the sleeps, and the pipe is looked at before the limit is tested. A wait of
    // 0 therefore looks once, and a wait of 25 looks at 0, 10, 20 and 30 before it times out.
    for (std::int64_t waited = 0;; waited += kPollMs) {
        char probe[1];
        hrx::PipePeek p;
        const auto rc = hrx::peek_pipe(h_, probe, 0, &p);
        if (rc != hrx::NO_ERROR) return rc;
        // Tested before the state, so a last message from a client that has already gone is still
        // delivered; only the next call reports the broken pipe.
        if (p.message_bytes > 0) {
            // Read the message whole, whatever its length.
            message->assign(p.message_bytes, '\0');
            std::uint32_t got = 0;
            const auto r = hrx::read_pipe(h_, message->data(), p.message_bytes, &got);
            message->resize(got);
            return r;
        }
        if (p.state != hrx::NP_STATE_CONNECTED) return hrx::ERROR_BROKEN_PIPE;
        if (waited >= wait_ms) return hrx::ERROR_TIMEOUT;
        hrx::sleep_ms(kPollMs);
    }
}

bool PipeChannel::connected() {
    char probe[1];
    hrx::PipePeek p;
    return hrx::peek_pipe(h_, probe, 0, &p) == hrx::NO_ERROR &&
           (p.state == hrx::NP_STATE_CONNECTED || p.message_bytes > 0);
}

hrx::APIRET create_connect_pipe(hrx::HPIPE* out, const ConnectPolicy& policy,
                                std::string_view name) {
    hrx::PipeOptions opt;
    // connect_pipe is not to block: the loop below does the waiting, with its own pause and
    // attempt count.
    opt.wait = false;
    opt.instances = 1;
    opt.in_buffer = opt.out_buffer = 5120;
    opt.default_wait = 100;
    hrx::HPIPE h = 0;
    auto rc = hrx::create_pipe(name, opt, &h);
    if (rc != hrx::NO_ERROR) {
        std::printf("Can't create named pipe: usRet=%u\n", unsigned(rc));
        std::fflush(stdout);
        return rc;
    }
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        rc = hrx::connect_pipe(h);
        if (rc == hrx::NO_ERROR) {
            // Only the engine this editor started may drive it.
            hrx::PipePeer peer;
            const auto prc = hrx::pipe_peer(h, &peer);
            if (prc == hrx::NO_ERROR && peer.uid == hrx::process_user_id() &&
                (policy.expected_peer == 0 || peer.pid == policy.expected_peer)) {
                say("\nConnected Pipe successfully\n");
                *out = h;
                return hrx::NO_ERROR;
            }
            std::printf("Pipe client refused: process %d\n", int(peer.pid));
            std::fflush(stdout);
            // Drops the client but keeps the pipe, so the next attempt can take another one.
            hrx::disconnect_pipe(h);
        } else if (rc == hrx::ERROR_BROKEN_PIPE) {
            say("Pipe closed by client before we connected\n");
            hrx::disconnect_pipe(h);
            hrx::close_pipe(h);
            return rc;
        } else if (rc != hrx::ERROR_PIPE_NOT_CONNECTED) {
            std::printf("Pipe connection failed: usRet=%u\n", unsigned(rc));
            std::fflush(stdout);
            hrx::close_pipe(h);
            return rc;
        }
        // Reached when no client has come yet or one was refused. The pause follows the last
        // attempt too, so the default policy gives up after about 19 * 2000 ms = 38 s.
        hrx::sleep_ms(policy.pause_ms);
    }
    say("Pipe connection failed: the engine did not connect\n");
    hrx::close_pipe(h);
    return hrx::ERROR_TIMEOUT;
}

bool EngineLink::unasked(const std::string& message) {
    std::string_view rest = message;
    if (next_field(rest) != "0") return false;
    next_field(rest);  // the status
    // From "0$1$0001$1$A.KB" the hook gets "0001$1$A.KB". The view points into `message`, so a
    // hook must copy what it wants to keep.
    if (hooks_.unasked) hooks_.unasked(rest);
    return true;
}

// Waits for nothing: the first receive that brings no message ends the loop, whether the pipe is
// empty or has failed.
void EngineLink::drain() {
    std::string message;
    // Unasked replies are shown; a late answer to an earlier request that timed out is dropped.
    while (channel_.receive(&message, 0) == hrx::NO_ERROR)
        if (!unasked(message) && late_ > 0) --late_;
}

hrx::APIRET EngineLink::send_raw(std::string_view request) { return channel_.send(request); }

Reply EngineLink::transact(std::uint16_t code, std::optional<std::string_view> arguments) {
    drain();
    std::string request = std::to_string(code);
    if (arguments) {
        request += '$';
        request += *arguments;
    }
    Reply reply;
    auto fail = [&](hrx::APIRET rc) {
        if (hooks_.failure) hooks_.failure();
        reply.status = rc;
        reply.data = kTransactionFailed;
        return reply;
    };
    auto rc = channel_.send(request);
    if (rc != hrx::NO_ERROR) return fail(rc);
    std::string message;
    for (;;) {
        rc = channel_.receive(&message, wait_ms_);
        // Only a timeout leaves an answer owed; after a failed send or a broken channel none is
        // counted.
        if (rc == hrx::ERROR_TIMEOUT) ++late_;
        if (rc != hrx::NO_ERROR) return fail(rc);
        if (unasked(message)) continue;  // a load error met while waiting: the wait goes on
        std::string_view probe = message;
        // With request 8 timed out, `late_` is 1: while 77 waits, "8$0$0" is skipped and the next
        // message is judged afresh. With `late_` at 0 a foreign code leaves the loop and becomes
        // kUnexpectedReply.
        if (next_field(probe) != std::to_string(code) && late_ > 0) {
            --late_;  // the late answer to an earlier request
            continue;
        }
        break;
    }
    std::string_view rest = message;
    const std::string_view echo = next_field(rest);
    if (echo != std::to_string(code)) {
        reply.status = 1;
        reply.data = kUnexpectedReply;
        return reply;
    }
    reply.status = std::uint32_t(read_int(next_field(rest)));
    // Whatever follows the status stays unsplit, "$" included; "101$0" leaves it empty.
    reply.data = std::string(rest);
    return reply;
}

EngineMessage parse_engine_message(std::string_view data) {
    EngineMessage m;
    m.id = read_int(next_field(data));
    const int count = read_int(next_field(data));
    // The count is an upper bound, capped at 9: "0043$3$77" ends with one insert because the data
    // runs out.
    for (int i = 0; i < count && i < 9 && !data.empty(); ++i)
        m.inserts.emplace_back(next_field(data));
    return m;
}

std::uint32_t engine_message_number(int id) {
    constexpr int kCaptionsFirst = 1100 - kMsgEngineBase;  // 70
    constexpr int kCaptionsLast = 1122 - kMsgEngineBase;   // 92
    // Both ends belong to the moved range: 69 gives 1099, 70 gives 2100, 92 gives 2122 and 93
    // gives 1123.
    if (id >= kCaptionsFirst && id <= kCaptionsLast) return kMsgEngineMoved + std::uint32_t(id);
    return kMsgEngineBase + std::uint32_t(id);
}

std::uint16_t show_engine_error(const Boxes& boxes, std::uint32_t owner, std::string_view data) {
    const auto m = parse_engine_message(data);
    boxes.error(owner, engine_message_number(m.id), m.inserts);
    return 1;
}

std::uint16_t ask_engine_warning(const Boxes& boxes, std::uint32_t owner, std::string_view data) {
    const auto m = parse_engine_message(data);
    return boxes.question(owner, engine_message_number(m.id), m.inserts);
}

}  // namespace qneditor
