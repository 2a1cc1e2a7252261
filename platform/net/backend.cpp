// Start of the network backend, its notes, waits, peer table and served ports.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "hrx/clock.h"
#include "hrx/computer.h"
#include "hrx/file.h"
#include "hrx/netname.h"
#include "hrx/remote.h"
#include "internal.h"
#include "net/key.h"

namespace net {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// What start() made. Nothing here is ever freed or destroyed: the backend's threads use it until
// the process ends, also while a returning main() runs static destructors.
std::mutex& g_start_mu = *new std::mutex;
// Null until start() succeeds. It is set after the key, the names and the log path are in place,
// so a non-null pointer means a complete State.
State* g_state = nullptr;
APIRET g_start_rc = hrx::NO_ERROR;
std::string& g_start_why = *new std::string;
// Set before the work begins, so a start that failed is not tried again; later calls get the
// stored outcome.
bool g_started = false;

// The reason the backend does not start, to the standard error once and to net.log.
APIRET refuse_start(const std::string& why) {
    g_start_rc = hrx::ERROR_ACCESS_DENIED;
    g_start_why = "the network backend does not start: " + why;
    std::fprintf(stderr, "quillon: %s\n", g_start_why.c_str());
    return g_start_rc;
}

}  // namespace

// Looks at the settings alone, so it stays true when the network backend is chosen but start() has
// refused.
bool enabled() { return process_settings().backend == Backend::Network; }

// Does its work once per process. The mutex is held throughout, so a second thread calling
// meanwhile waits and then gets the same result.
APIRET start(std::string* why) {
    std::lock_guard lk(g_start_mu);
    if (!g_started) {
        g_started = true;
        std::string err;
        const Settings& s = process_settings(&err);
        if (!err.empty()) {
            refuse_start(err);
        } else if (s.backend != Backend::Network) {
            refuse_start("the settings choose the local backend");
        } else if (sodium_init() < 0) {
            refuse_start("the cryptographic library cannot be started");
        } else {
            auto* st = new State;
            st->settings = s;
            // Comes before load_key(), so that where locking works the key bytes are never in a
            // page that can be swapped out.
            sodium_mlock(st->key.data(), st->key.size());  // best effort: kept out of swap
            hrx::Requester r;
            fs::path home;
            if (!load_key(s.keyfile, &st->key, &err)) {
                refuse_start(err);
            } else if (hrx::requester(r) != hrx::NO_ERROR || hrx::own_home(home) != hrx::NO_ERROR) {
                refuse_start("this computer's name or home is not sound");
            } else {
                st->computer = hrx::fold_name(r.computer);
                st->domain = hrx::fold_name(r.domain);
                st->log_path = (home / "net.log").native();
                g_state = st;
            }
            if (!g_state) {
                // load_key() may have filled the key before a later check refused, so the bytes
                // are wiped while the memory is still owned.
                sodium_memzero(st->key.data(), st->key.size());
                delete st;
            }
        }
        if (!g_state && !g_start_why.empty()) {
            // The note needs a home; without one the standard error has said it.
            fs::path home;
            if (hrx::own_home(home) == hrx::NO_ERROR)
                hrx::append_record((home / "net.log").native(), g_start_why + "\n");
        }
    }
    if (why) *why = g_start_why;
    return g_state ? hrx::NO_ERROR : g_start_rc;
}

Counters counters() {
    Counters c;
    if (!g_state) return c;
    c.datagrams_taken = g_state->datagrams_taken;
    c.datagrams_refused = g_state->datagrams_refused;
    c.replays_refused = g_state->replays_refused;
    c.connections_taken = g_state->connections_taken;
    c.connections_refused = g_state->connections_refused;
    return c;
}

namespace detail {

// May be called only after start() has succeeded; the pointer is not checked.
State& state() { return *g_state; }

// Milliseconds of the wall clock, rounded down: 12 s and 345,678,901 ns give 12345. As that clock
// can be set, two readings may differ by more or less than the time that passed.
std::int64_t real_now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Writes the lines of at most 20 calls per wall-clock second for the whole process and counts the
// rest. With 25 calls in one second, 5 are dropped, and the first note of a later second is
// preceded by "5 more refusals were not noted".
void note(const std::string& line) {
    static std::mutex& mu = *new std::mutex;
    static std::int64_t second = 0;
    static int lines = 0;
    static std::uint64_t left_out = 0;
    if (!g_state) return;
    const std::int64_t now = real_now_ms();
    std::string text;
    {
        std::lock_guard lk(mu);
        // Tests for a different second, not a later one, so a clock set back also opens a new
        // window instead of keeping the notes shut.
        if (now / 1000 != second) {
            if (left_out) text += std::to_string(left_out) + " more refusals were not noted\n";
            second = now / 1000;
            lines = 0;
            left_out = 0;
        }
        if (++lines > 20) {
            ++left_out;
            // No summary is lost here: text is filled only when the second changes, and that also
            // resets lines, so such a call gets past the limit.
            return;
        }
    }
    const hrx::DateTime t = hrx::local_time_from_wall_us(now * 1000);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                  t.hours, t.minutes, t.seconds);
    text += stamp + line + "\n";
    hrx::append_record(g_state->log_path, text);
}

// A negative real_ms waits without bound and can be stopped; zero or more waits against a
// wall-clock deadline, zero being a single look at the descriptor.
Ready wait_real(int fd, short events, std::int64_t real_ms) {
    if (real_ms < 0) {
        // No bound: the layer's wait, which wakes when the thread is asked to stop.
        switch (hrx::wait_fd(fd, events, hrx::kIndefinite)) {
            case hrx::Wake::Ready:
                return Ready::Yes;
            case hrx::Wake::Stopped:
                return Ready::Stopped;
            case hrx::Wake::TimedOut:
                return Ready::Error;
        }
    }
    // A bound of real time (the network's, not the clock's): short, so not woken by a stop.
    const std::int64_t deadline = real_now_ms() + real_ms;
    for (;;) {
        const std::int64_t left = deadline - real_now_ms();
        pollfd p{fd, events, 0};
        // poll() takes a negative timeout as endless, hence the floor of 0. The ceiling of 2^30
        // ms, about 12 days, keeps the value inside int; a longer wait takes several rounds.
        const int n = ::poll(&p, 1, int(std::clamp<std::int64_t>(left, 0, 1 << 30)));
        if (n > 0) return Ready::Yes;
        if (n < 0 && errno != EINTR) return Ready::Error;
        if (n == 0 && left <= 0) return Ready::TimedOut;
    }
}

// Sends without blocking in send() and waits for room through wait_real(). real_ms bounds a single
// wait, not the whole write. After false, part of the data may already have gone out, so the
// buffer cannot simply be sent again on the same stream.
bool write_all(int fd, const std::uint8_t* p, std::size_t len, std::int64_t real_ms) {
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would by
        // default end the process.
        const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (wait_real(fd, POLLOUT, real_ms) != Ready::Yes) return false;
    }
    return true;
}

bool read_exact(int fd, std::uint8_t* p, std::size_t len, std::int64_t real_ms) {
    while (len > 0) {
        const ssize_t n = ::recv(fd, p, len, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= std::size_t(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (wait_real(fd, POLLIN, real_ms) != Ready::Yes) return false;
    }
    return true;
}

namespace {

std::mutex& g_peer_mu = *new std::mutex;
std::map<std::string, PeerAddress>& g_peers = *new std::map<std::string, PeerAddress>;

// <LAN root>/.net/<DOMAIN>/: the peer table of this machine (a name that no domain can have).
bool peer_dir(fs::path* out) {
    fs::path root;
    if (hrx::lan_root(root) != hrx::NO_ERROR) return false;
    *out = root / ".net" / state().domain;
    std::error_code ec;
    fs::create_directories(*out, ec);
    ::chmod((root / ".net").c_str(), 0700);
    ::chmod(out->c_str(), 0700);
    return !ec;
}

std::string peer_text(const PeerAddress& a) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.ip, ip, sizeof ip);
    return std::string(ip) + " " + std::to_string(a.mailslot_port) + " " +
           std::to_string(a.pipe_port) + "\n";
}

bool same(const PeerAddress& a, const PeerAddress& b) {
    return a.ip.s_addr == b.ip.s_addr && a.mailslot_port == b.mailslot_port &&
           a.pipe_port == b.pipe_port;
}

}  // namespace

// Updates memory first, then the file, with the lock released before the disk is touched. An
// unchanged address returns early, so hearing from the same peer repeatedly does not rewrite its
// file.
void learn_peer(const std::string& computer, const PeerAddress& a) {
    {
        std::lock_guard lk(g_peer_mu);
        auto it = g_peers.find(computer);
        if (it != g_peers.end() && same(it->second, a)) return;
        g_peers[computer] = a;
    }
    fs::path dir;
    if (peer_dir(&dir)) hrx::replace_file((dir / computer).native(), peer_text(a));
}

// Asks memory, then the peer's file, then the name service. *out is written only when the result
// is true.
bool resolve_peer(const std::string& computer, PeerAddress* out) {
    {
        std::lock_guard lk(g_peer_mu);
        auto it = g_peers.find(computer);
        if (it != g_peers.end()) {
            *out = it->second;
            return true;
        }
    }
    fs::path dir;
    if (peer_dir(&dir)) {
        std::ifstream in(dir / computer);
        std::string ip;
        // Wider than a port, so a number out of range is seen: 70000 would become 4464 in 16 bits
        // and pass.
        unsigned mport = 0, pport = 0;
        PeerAddress a;
        if (in >> ip >> mport >> pport && ::inet_pton(AF_INET, ip.c_str(), &a.ip) == 1 &&
            mport > 0 && mport < 65536 && pport > 0 && pport < 65536) {
            a.mailslot_port = std::uint16_t(mport);
            a.pipe_port = std::uint16_t(pport);
            std::lock_guard lk(g_peer_mu);
            g_peers[computer] = a;
            *out = a;
            return true;
        }
    }
    // The host's name service: the computer's name as a host name of the machine's network.
    std::string host = computer;
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    addrinfo hints{};
    // IPv4 only, which the cast to sockaddr_in below relies on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    out->ip = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    // The name service gives no ports, so the peer is taken to use the ports of this process's own
    // settings. This answer is not stored, so an entry that learn_peer() adds later is found
    // first.
    out->mailslot_port = state().settings.mailslot_port;
    out->pipe_port = state().settings.pipe_port;
    ::freeaddrinfo(res);
    return true;
}

APIRET bind_as(int fd, const std::string& computer) {
    static std::atomic<unsigned> counter{0};
    fs::path home;
    APIRET rc = hrx::computer_home(computer, home, true);
    if (rc != hrx::NO_ERROR) return rc;
    const fs::path dir = home / "peer";
    if ((rc = hrx::make_socket_dir(dir)) != hrx::NO_ERROR) return rc;
    // Process id and a process-wide count keep the names apart: the second socket of process 812
    // becomes n812-2.
    const fs::path p = dir / ("n" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    sockaddr_un a;
    socklen_t len;
    if ((rc = hrx::unix_address(p, &a, &len)) != hrx::NO_ERROR) return rc;
    ::unlink(p.c_str());  // left by an ended process that had the same id
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return hrx::from_errno(errno);
    ::unlink(p.c_str());  // the address stays with the socket; the file is not needed
    return hrx::NO_ERROR;
}

// Returns at once, with serve running on a detached thread and receiving the bound descriptor. A
// repeated call with the same name does nothing, even while the port is still waiting to be bound.
void serve_port(const char* what, int type, std::uint16_t port, void (*serve)(int fd)) {
    static std::mutex& mu = *new std::mutex;
    static std::map<std::string, bool>& started = *new std::map<std::string, bool>;
    {
        std::lock_guard lk(mu);
        if (started[what]) return;
        started[what] = true;
    }
    // type and port are captured by value because the retry thread's copy runs after this function
    // has returned.
    auto try_bind = [type, port]() -> int {
        Fd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        if (!s) return -1;
        const int one = 1;
        // TCP: a port left in TIME_WAIT by an ended server is taken again at once. UDP gets no
        // address reuse: two processes of a machine must not share unicast datagrams.
        if (type == SOCK_STREAM) ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (type == SOCK_DGRAM) ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr = state().settings.listen;
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
        // With SO_REUSEADDR two sockets can both get through bind() before either listens; the
        // second is then turned away here.
        if (type == SOCK_STREAM && ::listen(s.get(), 64) != 0) return -1;
        if (type == SOCK_DGRAM && state().settings.group) {
            ip_mreq m{};
            m.imr_multiaddr = *state().settings.group;
            m.imr_interface = state().settings.listen;
            if (::setsockopt(s.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
                note(std::string("the multicast group cannot be joined: ") + std::strerror(errno));
                return -1;
            }
        }
        return s.release();
    };
    const int fd = try_bind();
    if (fd >= 0) {
        std::thread(serve, fd).detach();
        return;
    }
    // Another process of this machine serves the port: take it over once that one ends.
    std::thread([try_bind, serve] {
        // Tries once a second, whatever made try_bind() fail. When serve returns, the thread ends
        // and the port is not bound again.
        for (;;) {
            ::usleep(1'000'000);
            const int f = try_bind();
            if (f >= 0) {
                serve(f);
                return;
            }
        }
    }).detach();
}

void tune_stream(int fd) {
    // The first probe goes out after 10 s of silence and the next ones 5 s apart. On Linux the
    // user timeout of 30 s overrides the count of 3 and decides when a peer that acknowledges
    // nothing is given up.
    const int one = 1, idle = 10, intvl = 5, cnt = 3;
    const unsigned user_timeout = 30'000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

}  // namespace detail
}  // namespace net

namespace net {
namespace {

// Pipes of other computers, carried by this backend when the settings choose it.
class NetPipes : public hrx::RemotePipes {
public:
    bool active() override { return enabled(); }
    APIRET open(const std::string& computer, const std::string& name, int* fd) override {
        return net::open_pipe(computer, name, fd);
    }
    APIRET wait(const std::string& computer, const std::string& name, hrx::Timeout ms) override {
        return net::wait_pipe(computer, name, ms);
    }
    APIRET serving() override { return serve_pipes(); }
};

// Installed when the library is loaded (every program that has mailslots links it).
const bool g_installed = [] {
    // Registered whatever the settings say; active() reads them when asked, so this initializer
    // does not depend on them.
    hrx::remote_pipes().set(std::make_shared<NetPipes>());
    return true;
}();

}  // namespace
}  // namespace net
