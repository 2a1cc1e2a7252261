// Pieces shared by the network backend's files (not part of its interface).
#pragma once
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "hrx/codes.h"
#include "hrx/unique_fd.h"
#include "net/backend.h"
#include "net/frame.h"
#include "net/replay.h"
#include "net/settings.h"

namespace net::detail {

// Descriptors are owned as everywhere in the layer.
using Fd = hrx::UniqueFd;

// What the started backend knows; fixed once start() has succeeded.
struct State {
    Settings settings;
    Key key{};
    std::string computer;  // this process's computer, folded
    std::string domain;    // folded
    std::string log_path;  // <own home>/net.log
    ReplayFilter datagram_replays;
    ReplayFilter hello_replays;
    std::atomic<std::uint64_t> datagrams_taken{0}, datagrams_refused{0}, replays_refused{0},
        connections_taken{0}, connections_refused{0};
};

// The started backend (start() returned NO_ERROR).
State& state();

// Unix time in ms of the real clock (frames carry it; the replay window is real time).
std::int64_t real_now_ms();

// Notes `line` in net.log with the time: at most 20 lines a second, then one line saying how
// many were left out. Never given a key or a frame's content.
void note(const std::string& line);

// Waits up to `real_ms` of real time until `fd` is ready for `events`. Without a limit
// (negative) the wait also ends when the calling thread is asked to stop (Stopped); a bounded
// one is short and runs out.
enum class Ready { Yes, TimedOut, Stopped, Error };
Ready wait_real(int fd, short events, std::int64_t real_ms);

// Writes all of `len` bytes to a stream socket within the bound. False on failure.
bool write_all(int fd, const std::uint8_t* p, std::size_t len, std::int64_t real_ms);
// Reads exactly `len` bytes within the bound. False on end of stream, failure or time-out.
bool read_exact(int fd, std::uint8_t* p, std::size_t len, std::int64_t real_ms);

// Where a computer takes datagrams and pipe connections.
struct PeerAddress {
    in_addr ip{};
    std::uint16_t mailslot_port = 0;
    std::uint16_t pipe_port = 0;
};
// Learns where `computer` (folded) is from one of its authenticated datagrams; kept for the
// machine in <LAN root>/.net/<DOMAIN>/<COMPUTER> so that its other processes know it too.
void learn_peer(const std::string& computer, const PeerAddress& a);
// Where `computer` is: as learnt, else through the host's name service with this machine's
// ports. False when it cannot be resolved.
bool resolve_peer(const std::string& computer, PeerAddress* out);

// A socket bound to a fresh address in the peer directory of the home of `computer` (made when
// missing): what the local pipes and slots read as a message or client of that computer.
APIRET bind_as(int fd, const std::string& computer);

// Keeps trying to bind a listening socket of `type` to `port` on the listen address, once now
// and then every second while the process runs, and calls `serve(fd)` on its own thread with
// the socket once bound. Each `what` ("mailslot", "pipe") is started once per process.
void serve_port(const char* what, int type, std::uint16_t port, void (*serve)(int fd));

// Sets the options every TCP connection of the backend carries: no delay, keep-alive probes
// that find a vanished peer within about half a minute.
void tune_stream(int fd);

}  // namespace net::detail
