// Frames of the network backend: what goes on the wire between computers of one domain.
//
// Every frame is sealed with the domain's key (XChaCha20-Poly1305 from libsodium): a frame
// without the key, or altered on the way, does not open. What a frame says about its sender
// (computer and domain) is inside the sealed part, so a receiver that opened a frame knows which
// computer of its domain sent it.
//
// Mailslot datagram (one UDP datagram):
//     "QND1" | nonce (24) | sealed(ad = "QND1", body)
//     body: version 1 | time (u64, Unix ms) | sender | domain | target ("*" or a computer)
//           | slot | class (u8) | mailslot port (u16) | pipe port (u16) | payload (u16 length)
// Pipe hello (client to server, first bytes of a TCP connection):
//     "QNP1" | nonce (24) | length (u16) | sealed(ad = "QNP1" | length, body)
//     body: version 1 | time | sender | domain | target | pipe | operation (u8: 1 open, 2 wait)
//           | wait (i64, ms of clock time) | access (u8)
// Pipe answer (server to client):
//     "QNP2" | nonce (24) | length (u16) | sealed(ad = "QNP2" | length | hello nonce, body)
//     body: version 1 | time | server computer | result (u32, a host code) | stream header (24)
// After a NO_ERROR answer to an open, each direction is a libsodium secret stream whose keys
// are derived from the domain key and both nonces (so a recorded connection played again opens
// with other keys and fails); its header comes first (the server's is in the answer), then one
// frame per pipe message: length (u32) | sealed message. The server's release of the
// instance (its disconnect) is a frame of its own: an empty message sealed with the stream's
// final tag, the last frame from the server.
//
// Names are a length byte and ASCII; numbers are little-endian. Decoders check every length and
// field before they give anything back, and never read outside the bytes they were given.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace net {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kStreamHeaderBytes = 24;
inline constexpr std::size_t kStreamTagBytes = 17;  // a secret stream message's overhead
// The longest mailslot message carried (the host's slot holds 4000 bytes in all).
inline constexpr std::size_t kMaxDatagramPayload = 4000;
// The longest pipe message carried between computers.
inline constexpr std::size_t kMaxPipeMessage = 65536;
// A hello or answer is never longer than this (the sealed part included).
inline constexpr std::size_t kMaxHelloBytes = 512;

using Key = std::array<std::uint8_t, kKeyBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;
using Bytes = std::vector<std::uint8_t>;

// Why a frame was refused; Ok when it opened and every field is sound.
enum class Refusal {
    Ok,
    Short,     // fewer bytes than the smallest frame of its kind
    Long,      // more bytes than the largest
    Magic,     // not a frame of this kind
    Unsealed,  // does not open with the domain key (no key, another key, altered)
    Version,   // opened, but of a version this build does not speak
    Garbled,   // opened, but a field is out of range or bytes are left over
};
// A short text for notes ("not sealed with the domain key"). Threads: any.
const char* refusal_name(Refusal r);

struct Datagram {
    std::uint64_t time_ms = 0;
    std::string sender;  // computer name as the sender spells it
    std::string domain;
    std::string target;  // "*" for the domain broadcast
    std::string slot;    // NAME, upper-cased
    std::uint8_t cls = 2;
    std::uint16_t mailslot_port = 0;  // where the sender takes datagrams
    std::uint16_t pipe_port = 0;      // where the sender takes pipe connections
    Bytes payload;
};

// A fresh random nonce.
// Threads: any.
Nonce random_nonce();

// Seals `d` with `key` under a fresh random nonce (`nonce` receives it when not null).
// Empty when a field does not fit its frame (a name too long, a payload over the limit).
// Threads: any.
Bytes seal_datagram(const Key& key, const Datagram& d, Nonce* nonce = nullptr);
// Opens one datagram. On Ok, `out` holds its fields and `nonce` its nonce.
// Threads: any.
Refusal open_datagram(const Key& key, std::span<const std::uint8_t> frame, Datagram* out,
                      Nonce* nonce);

enum class PipeOp : std::uint8_t { Open = 1, Wait = 2 };

struct Hello {
    std::uint64_t time_ms = 0;
    std::string sender, domain, target, pipe;
    PipeOp op = PipeOp::Open;
    std::int64_t wait_ms = 0;
    std::uint8_t access = 0;
};

struct Answer {
    std::uint64_t time_ms = 0;
    std::string server;
    std::uint32_t result = 0;
    std::array<std::uint8_t, kStreamHeaderBytes> stream_header{};
};

// Length of the hello or answer whose first bytes are `head` (at least kHelloHeadBytes of them):
// the whole frame's size, or 0 when the head is not one of that kind or declares an impossible
// length. Lets a reader take exactly one frame from a stream.
inline constexpr std::size_t kHelloHeadBytes = 4 + kNonceBytes + 2;
// Threads: any.
std::size_t hello_frame_size(std::span<const std::uint8_t> head, bool answer);

// Seals a hello under a fresh nonce (given back in `nonce`); empty when a name does not fit.
// Threads: any.
Bytes seal_hello(const Key& key, const Hello& h, Nonce* nonce);
// Opens one hello: Ok with its fields and nonce, else why it is refused.
// Threads: any.
Refusal open_hello(const Key& key, std::span<const std::uint8_t> frame, Hello* out, Nonce* nonce);
// The answer is sealed under a nonce the caller chose (random_nonce()), since the stream keys
// it announces are derived from that nonce. Empty when the server name does not fit.
// Threads: any.
Bytes seal_answer(const Key& key, const Answer& a, const Nonce& hello_nonce, const Nonce& nonce);
// Opens the answer to the hello of `hello_nonce` (an answer to another hello does not open).
// Threads: any.
Refusal open_answer(const Key& key, std::span<const std::uint8_t> frame, const Nonce& hello_nonce,
                    Answer* out, Nonce* nonce);

// The two stream keys of a connection: client to server and server to client.
// Threads: any.
void stream_keys(const Key& key, const Nonce& hello_nonce, const Nonce& answer_nonce, Key* c2s,
                 Key* s2c);

// One direction of a connection's stream. Push seals messages in order; Pull opens them and
// refuses one altered, replayed, reordered or cut.
// Threads: one thread per object at a time.
class StreamPush {
public:
    // Starts the stream; `header` receives what the other end needs to open it.
    explicit StreamPush(const Key& k, std::array<std::uint8_t, kStreamHeaderBytes>* header);
    ~StreamPush();
    StreamPush(const StreamPush&) = delete;
    StreamPush& operator=(const StreamPush&) = delete;
    // One frame (length + sealed message) for `msg`; empty when `msg` is longer than
    // kMaxPipeMessage.
    Bytes seal(std::span<const std::uint8_t> msg);
    // The release frame; nothing is sealed after it.
    Bytes seal_release();

private:
    alignas(16) std::uint8_t state_[64];  // crypto_secretstream_xchacha20poly1305_state
};

class StreamPull {
public:
    // False when the header does not start a stream under `k`.
    bool start(const Key& k, std::span<const std::uint8_t, kStreamHeaderBytes> header);
    ~StreamPull();
    // The length of the sealed message announced by a frame's first 4 bytes; 0 when it is out
    // of range (the connection is then refused).
    static std::size_t sealed_length(std::span<const std::uint8_t, 4> head);
    // Opens one sealed message (without its length prefix) into `out`. With `release`, a
    // release frame opens too (Ok, `out` empty, `*release` true) and ends the stream: nothing
    // opens after it. Without it a release frame is Garbled, as is any other tag.
    Refusal open(std::span<const std::uint8_t> sealed, Bytes* out, bool* release = nullptr);

private:
    alignas(16) std::uint8_t state_[64];
    bool started_ = false;
};

}  // namespace net
