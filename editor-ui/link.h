// The editor's side of the editor pipe: the server end of "\pipe\pnxvn", the wait for the
// engine this editor started, and one transaction at a time.
//
// Every operation is one request ("<code>" or "<code>$<arguments>") and one reply
// ("<code>$<status>$<data>"; status 0 success, 1 error, 2 warning). Replies with code "0" answer
// no request (the engine's load errors): before every request the pipe is drained, and such a
// reply, whenever it arrives, is handed to the unasked-reply hook and never taken as an answer.
// A reply that does not come within the bounded wait is reported and the editor stays usable: a
// late answer is drained before the next request, so the editor never gets out of step.
//
// Threads: one thread (the windowing task's) uses a link; nothing is locked.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "hrx/codes.h"
#include "hrx/pipe.h"

namespace qneditor {

// One message out, one message in.
class Channel {
public:
    virtual ~Channel() = default;
    // Writes one message: NO_ERROR or the host's code.
    virtual hrx::APIRET send(std::string_view message) = 0;
    // The next message, whole, waiting at most `wait_ms` of clock time (0: only what is there):
    // NO_ERROR with it, ERROR_TIMEOUT when none came, the host's code when the channel failed.
    virtual hrx::APIRET receive(std::string* message, std::int64_t wait_ms) = 0;
    // True while the other end is there (or a message of it is still waiting).
    virtual bool connected() = 0;
};

// A channel over a connected pipe end; polls every 10 ms of clock time while it waits.
class PipeChannel : public Channel {
public:
    explicit PipeChannel(hrx::HPIPE h) : h_(h) {}
    hrx::APIRET send(std::string_view message) override;
    hrx::APIRET receive(std::string* message, std::int64_t wait_ms) override;
    bool connected() override;

private:
    hrx::HPIPE h_;
};

// How the server end waits for its client.
struct ConnectPolicy {
    int attempts = 19;
    std::int64_t pause_ms = 2000;  // clock time after each failed attempt
    pid_t expected_peer = 0;       // the engine's process; 0 takes any client of this user
};

// Creates "\pipe\pnxvn" (one instance) and waits for the engine; the client must be the
// expected process of this user, any other is dropped and counts as a failed attempt.
// NO_ERROR with `*out` connected; the host's code when creation fails; ERROR_BROKEN_PIPE when
// the client left before the connection was made; ERROR_TIMEOUT after the last attempt.
// Diagnostics go to standard output. Threads: any.
hrx::APIRET create_connect_pipe(hrx::HPIPE* out, const ConnectPolicy& policy,
                                std::string_view name = "\\pipe\\pnxvn");

// A reply's data part and its status: 0, 1 or 2 as the engine sent it; 1 for a reply that does
// not echo the request's code; the host's code when the transaction failed (ERROR_TIMEOUT when
// no reply came in time).
struct Reply {
    std::uint32_t status = 0;
    std::string data;
};

// The failure texts put in a reply's data.
inline constexpr std::string_view kTransactionFailed = "Problems were detected in WriteAndReadPipe";
inline constexpr std::string_view kUnexpectedReply = "Unexpected reply was received from pipe";

class EngineLink {
public:
    struct Hooks {
        std::function<void(std::string_view data)> unasked;  // a code "0" reply's data
        std::function<void()> failure;                       // a transaction failed (box 1016)
    };
    EngineLink(Channel& channel, Hooks hooks, std::int64_t reply_wait_ms = 60000)
        : channel_(channel), hooks_(std::move(hooks)), wait_ms_(reply_wait_ms) {}

    // One transaction: code alone, or code, "$" and `arguments`.
    Reply transact(std::uint16_t code, std::optional<std::string_view> arguments = std::nullopt);
    // Shows what is waiting unasked (drains the pipe) without sending anything.
    void drain();
    // Writes `request` as it stands and waits for no reply (the stop request "100").
    hrx::APIRET send_raw(std::string_view request);

private:
    // Hands an unasked reply to its hook; true when `message` was one.
    bool unasked(const std::string& message);

    Channel& channel_;
    Hooks hooks_;
    std::int64_t wait_ms_;
    int late_ = 0;  // requests whose answer did not come in time and may still come
};

// An engine error or warning reply's data: the engine's message number, its inserts.
struct EngineMessage {
    int id = 0;
    std::vector<std::string> inserts;
};
// Reads "<id>$<count>$<insert>$<insert>..."; values that cannot be read stay 0 (so a failure
// text reads as message 0 without inserts). Inserts are split at "$" only.
EngineMessage parse_engine_message(std::string_view data);

// The EDITOR.MSG number of the engine's message `id`: 1030 + id, except for the ids whose
// 1030 + id would fall among the captions (1100..1122, ids 70..92): those are 2030 + id.
std::uint32_t engine_message_number(int id);

class Boxes;
// Shows an engine error reply as error box engine_message_number(id); returns 1.
std::uint16_t show_engine_error(const Boxes& boxes, std::uint32_t owner, std::string_view data);
// Asks with an engine warning reply (warning box engine_message_number(id)): 0 for the affirmative
// answer, else 5.
std::uint16_t ask_engine_warning(const Boxes& boxes, std::uint32_t owner, std::string_view data);

}  // namespace qneditor
