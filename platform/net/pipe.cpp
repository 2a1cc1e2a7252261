// Pipes between machines: a TCP connection per pipe client, sealed with the domain key.
//
// The client's end is a local SOCK_SEQPACKET socket pair: the host layer uses one end as any
// client socket of a pipe, and a relay carries each message over the connection. On the server's
// machine the gateway connects to the local pipe as a client bound in the home of the
// authenticated remote computer, so instances, busy and broken states and the server's checks
// are those of the local pipes; the gateway only carries their answers back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "hrx/computer.h"
#include "hrx/netname.h"
#include "hrx/pipe.h"
#include "internal.h"

namespace net {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// After its local end has closed, a relay waits this long (real ms) for the far end to close.
constexpr std::int64_t kLingerMs = 10'000;
constexpr int kMaxHandshakes = 64;  // connections of the gateway still in their first frame

// One pipe connection being carried: `local` is a SEQPACKET end, `remote` the TCP stream.
struct Relay {
    Fd local, remote;
    std::unique_ptr<StreamPush> push;
    StreamPull pull;
    std::atomic<bool> local_closed{false};
    std::string peer;  // for notes
    // The client's machine: the stream from the server may end with its release.
    bool client = false;
};

// Local messages to the stream, until the local end closes. On the server's machine the local
// end is a pipe client that takes credentials, so the server's release (an empty message, the
// only one with credentials and no bytes) is told from the end and goes on as its own frame.
void relay_out(std::shared_ptr<Relay> r) {
    std::vector<std::uint8_t> buf(kMaxPipeMessage + 1);
    for (;;) {
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(r->local.get(), &m, MSG_DONTWAIT | MSG_TRUNC);
        if (n == 0 && !r->client && CMSG_FIRSTHDR(&m)) {
            const Bytes f = r->push->seal_release();
            write_all(r->remote.get(), f.data(), f.size(), -1);
            break;
        }
        if (n > 0) {
            if (std::size_t(n) > kMaxPipeMessage) {
                note("pipe message to " + r->peer + " longer than " +
                     std::to_string(kMaxPipeMessage) + " bytes: connection ended");
                break;
            }
            const Bytes f = r->push->seal(std::span(buf.data(), std::size_t(n)));
            if (!write_all(r->remote.get(), f.data(), f.size(), -1)) break;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (wait_real(r->local.get(), POLLIN, -1) != Ready::Yes) break;
    }
    r->local_closed = true;
    ::shutdown(r->remote.get(), SHUT_WR);
}

// Stream messages to the local end, until the stream ends or fails.
void relay_in(std::shared_ptr<Relay> r) {
    Bytes sealed, msg;
    for (;;) {
        std::uint8_t head[4];
        // Once the local end has closed, the far end is given a while to close too.
        const std::int64_t bound = r->local_closed ? kLingerMs : -1;
        if (wait_real(r->remote.get(), POLLIN, bound) != Ready::Yes) break;
        if (!read_exact(r->remote.get(), head, 4, kLingerMs)) break;
        const std::size_t len =
            StreamPull::sealed_length(std::span<const std::uint8_t, 4>(head, 4));
        if (len == 0) {
            ++state().connections_refused;
            note("pipe connection from " + r->peer + " refused: frame length out of range");
            break;
        }
        sealed.resize(len);
        if (!read_exact(r->remote.get(), sealed.data(), len, kLingerMs)) break;
        bool release = false;
        if (Refusal rf = r->pull.open(sealed, &msg, r->client ? &release : nullptr);
            rf != Refusal::Ok) {
            ++state().connections_refused;
            note("pipe connection from " + r->peer + " refused: " + refusal_name(rf));
            break;
        }
        if (release) {  // handed to the client as the local pipes do: one empty message
            ::send(r->local.get(), nullptr, 0, MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        }
        if (msg.empty()) continue;
        bool sent = false;
        for (;;) {
            const ssize_t n =
                ::send(r->local.get(), msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                sent = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) break;
            if (wait_real(r->local.get(), POLLOUT, -1) != Ready::Yes) break;
        }
        if (!sent) break;
    }
    // The far end has gone: what was carried can still be read, further writes are refused.
    ::shutdown(r->local.get(), SHUT_RDWR);
    ::shutdown(r->remote.get(), SHUT_RDWR);
}

void start_relay(std::shared_ptr<Relay> r) {
    std::thread(relay_out, r).detach();
    std::thread(relay_in, std::move(r)).detach();
}

// A TCP connection to `p`'s pipe port within the connect time: an fd, or -1 with `*rc`.
int connect_to(const PeerAddress& p, APIRET* rc) {
    State& st = state();
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) {
        *rc = hrx::from_errno(errno);
        return -1;
    }
    if (st.settings.listen.s_addr != INADDR_ANY) {
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr = st.settings.listen;
        ::bind(s.get(), reinterpret_cast<sockaddr*>(&me), sizeof me);
    }
    tune_stream(s.get());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = p.ip;
    a.sin_port = htons(p.pipe_port);
    *rc = hrx::ERROR_BAD_NETPATH;
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) return -1;
        const Ready w = wait_real(s.get(), POLLOUT, st.settings.connect_ms);
        if (w == Ready::Stopped) *rc = hrx::ERROR_THREAD_STOPPED;
        if (w != Ready::Yes) return -1;
        int err = 0;
        socklen_t el = sizeof err;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) return -1;
    }
    *rc = hrx::NO_ERROR;
    return s.release();
}

// Reads one hello or answer frame from `fd` within `real_ms`.
bool read_hello_frame(int fd, bool answer, Bytes* out, std::int64_t real_ms) {
    out->resize(kHelloHeadBytes);
    if (!read_exact(fd, out->data(), kHelloHeadBytes, real_ms)) return false;
    const std::size_t n = hello_frame_size(*out, answer);
    if (n == 0) return false;
    out->resize(n);
    return read_exact(fd, out->data() + kHelloHeadBytes, n - kHelloHeadBytes, real_ms);
}

// Connects, says hello and takes the answer. NO_ERROR with the connection in `*conn` and the
// nonces and answer filled; else the code.
APIRET handshake(const std::string& computer, const std::string& pipe, PipeOp op,
                 hrx::Timeout wait_ms, Fd* conn, Nonce* hello_nonce, Nonce* answer_nonce,
                 Answer* answer) {
    State& st = state();
    PeerAddress p;
    if (!resolve_peer(computer, &p)) return hrx::ERROR_BAD_NETPATH;
    APIRET rc;
    Fd s(connect_to(p, &rc));
    if (!s) return rc;
    Hello h;
    h.time_ms = std::uint64_t(real_now_ms());
    h.sender = st.computer;
    h.domain = st.domain;
    h.target = computer;
    h.pipe = pipe;
    h.op = op;
    h.wait_ms = wait_ms < 0 ? -1 : wait_ms;
    const Bytes hello = seal_hello(st.key, h, hello_nonce);
    if (hello.empty()) return hrx::ERROR_INVALID_NAME;
    if (!write_all(s.get(), hello.data(), hello.size(), st.settings.connect_ms))
        return hrx::ERROR_BAD_NETPATH;
    // An open is answered at once; a wait when the server's machine has its answer, however
    // long that is (keep-alive probes end it when that machine has gone).
    if (op == PipeOp::Wait) {
        const Ready w = wait_real(s.get(), POLLIN, -1);
        if (w == Ready::Stopped) return hrx::ERROR_THREAD_STOPPED;
    }
    Bytes frame;
    if (!read_hello_frame(s.get(), true, &frame, st.settings.connect_ms))
        return op == PipeOp::Wait ? hrx::ERROR_PATH_NOT_FOUND : hrx::ERROR_BAD_NETPATH;
    Refusal rf = open_answer(st.key, frame, *hello_nonce, answer, answer_nonce);
    if (rf == Refusal::Ok && hrx::fold_name(answer->server) != computer) rf = Refusal::Garbled;
    if (rf != Refusal::Ok) {
        ++st.connections_refused;
        note("answer of " + computer + " refused: " + refusal_name(rf));
        return hrx::ERROR_BAD_NETPATH;
    }
    *conn = std::move(s);
    return hrx::NO_ERROR;
}

// Is a process of this machine serving the local pipe `name`? (Its lock file is held.)
bool pipe_served(const fs::path& home, const std::string& name) {
    Fd fd(::open((home / "pipelock" / name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd.get(), F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Connects to this computer's pipe `name` as a client of the computer `as`, with the answers
// of the local pipes' open: NO_ERROR, ERROR_PATH_NOT_FOUND, ERROR_PIPE_BUSY.
APIRET connect_local_as(const std::string& as, const std::string& name, Fd* out) {
    fs::path home;
    APIRET rc = hrx::own_home(home);
    if (rc != hrx::NO_ERROR) return rc;
    const fs::path path = home / "pipe" / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return hrx::ERROR_PATH_NOT_FOUND;
    // The file says no instance listens: busy, without connecting (as the local open).
    if (!(st.st_mode & S_IXUSR))
        return pipe_served(home, name) ? hrx::ERROR_PIPE_BUSY : hrx::ERROR_PATH_NOT_FOUND;
    Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return hrx::from_errno(errno);
    if ((rc = bind_as(s.get(), as)) != hrx::NO_ERROR) return rc;
    // With credentials on every message, the server's empty release is told from the end.
    const int one = 1;
    if (::setsockopt(s.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0)
        return hrx::from_errno(errno);
    sockaddr_un a;
    socklen_t len;
    if ((rc = hrx::unix_address(path, &a, &len)) != hrx::NO_ERROR) return rc;
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), len) != 0) {
        switch (errno) {
            case EAGAIN:
                return hrx::ERROR_PIPE_BUSY;
            case ENOENT:
            case ENOTDIR:
                return hrx::ERROR_PATH_NOT_FOUND;
            case ECONNREFUSED:
                return pipe_served(home, name) ? hrx::ERROR_PIPE_BUSY : hrx::ERROR_PATH_NOT_FOUND;
            default:
                return hrx::from_errno(errno);
        }
    }
    *out = std::move(s);
    return hrx::NO_ERROR;
}

// Waits for the local pipe for a remote client, and gives up when that client goes away: a
// watcher asks the waiting thread to stop then.
APIRET wait_local_for(int conn, const std::string& name, hrx::Timeout ms) {
    std::stop_source me = hrx::current_stop_source();
    Fd done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::thread watch([&] {
        pollfd p[2] = {{conn, POLLRDHUP, 0}, {done.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (p[1].revents) return;
            if (p[0].revents) {
                me.request_stop();
                return;
            }
        }
    });
    const APIRET rc = hrx::wait_pipe("\\PIPE\\" + name, ms);
    const std::uint64_t one = 1;
    if (::write(done.get(), &one, sizeof one) < 0) {}
    watch.join();
    return rc;
}

// One connection to the gateway: hello, answer, then the relay.
void serve_connection(int fd, sockaddr_in from) {
    static std::atomic<int> handshakes{0};
    Fd s(fd);
    State& st = state();
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    const std::string where = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
    if (++handshakes > kMaxHandshakes) {
        --handshakes;
        return;  // too many connections at their first frame: this one is dropped unanswered
    }
    Bytes frame;
    Hello h;
    Nonce hn;
    const bool got = read_hello_frame(s.get(), false, &frame, st.settings.connect_ms);
    --handshakes;
    std::string why;
    Refusal rf = got ? open_hello(st.key, frame, &h, &hn) : Refusal::Short;
    if (rf != Refusal::Ok) {
        why = refusal_name(rf);
    } else if (hrx::fold_name(h.domain) != st.domain) {
        why = "of another domain";
    } else if (hrx::fold_name(h.target) != st.computer) {
        why = "for another computer";
    } else if (!hrx::valid_computer_name(h.sender) || hrx::fold_name(h.sender) == st.computer) {
        why = "from a computer that cannot be this one's peer";
    } else if (!hrx::valid_object_name(h.pipe)) {
        why = "for an invalid pipe name";
    } else if (Freshness f = st.hello_replays.take(hn, h.time_ms, real_now_ms());
               f != Freshness::Fresh) {
        why = freshness_name(f);
        if (f == Freshness::Replayed) ++st.replays_refused;
    }
    if (!why.empty()) {
        ++st.connections_refused;
        note("pipe connection from " + where + " refused: " + why);
        return;
    }
    ++st.connections_taken;
    const std::string sender = hrx::fold_name(h.sender);
    const std::string pipe = hrx::fold_name(h.pipe);
    Answer a;
    a.time_ms = std::uint64_t(real_now_ms());
    a.server = st.computer;
    auto r = std::make_shared<Relay>();
    if (h.op == PipeOp::Wait) {
        a.result = wait_local_for(s.get(), pipe, h.wait_ms);
    } else {
        a.result = connect_local_as(sender, pipe, &r->local);
    }
    const Nonce an = random_nonce();
    if (a.result != hrx::NO_ERROR || h.op == PipeOp::Wait) {
        const Bytes ans = seal_answer(st.key, a, hn, an);
        write_all(s.get(), ans.data(), ans.size(), st.settings.connect_ms);
        return;
    }
    // The stream keys follow from both nonces; the answer carries the server stream's header.
    Key c2s, s2c;
    stream_keys(st.key, hn, an, &c2s, &s2c);
    r->push = std::make_unique<StreamPush>(s2c, &a.stream_header);
    const Bytes ans = seal_answer(st.key, a, hn, an);
    if (!write_all(s.get(), ans.data(), ans.size(), st.settings.connect_ms)) return;
    std::uint8_t header[kStreamHeaderBytes];
    if (!read_exact(s.get(), header, sizeof header, st.settings.connect_ms) ||
        !r->pull.start(c2s, std::span<const std::uint8_t, kStreamHeaderBytes>(header))) {
        ++st.connections_refused;
        note("pipe connection from " + where + " refused: no stream header");
        return;
    }
    r->remote = std::move(s);
    r->peer = sender + " (" + where + ")";
    // This connection's own thread carries what comes in; one more carries what goes out.
    std::thread(relay_out, r).detach();
    relay_in(std::move(r));
}

void serve_connections(int fd) {
    Fd listener(fd);
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const int c = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &fl,
                                SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM) {
                if (errno != EINTR && errno != ECONNABORTED) ::usleep(10'000);
                continue;
            }
            note(std::string("the pipe port fails: ") + std::strerror(errno));
            return;
        }
        tune_stream(c);
        std::thread(serve_connection, c, from).detach();
    }
}

}  // namespace

APIRET serve_pipes() {
    if (APIRET rc = start(); rc != hrx::NO_ERROR) return rc;
    serve_port("pipe", SOCK_STREAM, state().settings.pipe_port, serve_connections);
    return hrx::NO_ERROR;
}

APIRET open_pipe(const std::string& computer, const std::string& pipe, int* fd) {
    if (APIRET rc = start(); rc != hrx::NO_ERROR) return rc;
    State& st = state();
    Fd conn;
    Nonce hn, an;
    Answer a;
    APIRET rc = handshake(computer, pipe, PipeOp::Open, 0, &conn, &hn, &an, &a);
    if (rc != hrx::NO_ERROR) return rc;
    if (a.result != hrx::NO_ERROR) return a.result;
    Key c2s, s2c;
    stream_keys(st.key, hn, an, &c2s, &s2c);
    auto r = std::make_shared<Relay>();
    std::array<std::uint8_t, kStreamHeaderBytes> header;
    r->push = std::make_unique<StreamPush>(c2s, &header);
    if (!r->pull.start(s2c, a.stream_header) ||
        !write_all(conn.get(), header.data(), header.size(), st.settings.connect_ms))
        return hrx::ERROR_BAD_NETPATH;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return hrx::from_errno(errno);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    r->local.reset(pair[1]);
    r->remote = std::move(conn);
    r->peer = computer;
    r->client = true;
    start_relay(std::move(r));
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    *fd = pair[0];
    return hrx::NO_ERROR;
}

APIRET wait_pipe(const std::string& computer, const std::string& pipe, hrx::Timeout ms) {
    if (APIRET rc = start(); rc != hrx::NO_ERROR) return rc;
    Fd conn;
    Nonce hn, an;
    Answer a;
    APIRET rc = handshake(computer, pipe, PipeOp::Wait, ms, &conn, &hn, &an, &a);
    if (rc != hrx::NO_ERROR) return rc;
    return a.result;
}

}  // namespace net
