// Named pipes on AF_UNIX SOCK_SEQPACKET sockets.
//
// Each pipe served by this process has one socket file at <home>/pipe/<NAME> and a lock file
// at <home>/pipelock/<NAME> held while the process serves it. How many clients the socket
// takes follows the number L of listening instances:
//   - L == 0: the file is a socket that refuses every connection (mode 0600), so a client is
//     told "busy" at once;
//   - L >= 1: the file is a listening socket (mode 0700) whose backlog admits exactly L
//     clients not yet taken by an instance.
// A listening socket that has been shut down can never listen again, so each change from 0 to
// 1 binds a fresh socket under a temporary name and renames it over the file: a client sees
// either the old socket or the new one, never no file. Waiting clients watch the directory for
// that change (the mode bit tells which kind of socket the file is).
//
// The file in order:
//   1. The registry      the pipes this process serves, their ends (handles), g_mu
//   2. Listening         placing, parking and re-arming the socket as instances come and go;
//                        taking a client (try_accept)
//   3. Lookup and I/O    pipe names to socket paths, "is it served", the socket of an end
//   4. Server end        create_pipe, connect_pipe, disconnect_pipe, set_pipe_wait
//   5. Both ends         peek_pipe, peek_pipe_next, read_pipe, write_pipe, transact_pipe,
//                        pipe_peer, close_pipe
//   6. Client end        the spare client socket, open_pipe, await_pipe_release, wait_pipe
// Everything that touches the registry or an end's state holds g_mu; blocking waits happen
// without it, on a shared reference to the socket.
#include "hrx/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hrx/computer.h"
#include "hrx/netname.h"
#include "hrx/remote.h"
#include "hrx/unique_fd.h"
#include "internal.h"

namespace hrx {
namespace fs = std::filesystem;

namespace {

// ---- 1. The registry ----------------------------------------------------------------------------

// A socket shared by the calls that use it at the same time (closed by the last).
using Sock = UniqueFd;
using SockPtr = std::shared_ptr<Sock>;

// A pipe served by this process (all its instances).
struct Pipe {
    std::string path;  // the socket file
    fs::path dir;
    std::string name;  // NAME, upper-cased
    UniqueFd lock;     // the lock file, write-locked while this process serves the pipe
    unsigned max = 1, count = 0, listening = 0;
    SockPtr live;    // the listening socket while listening > 0
    SockPtr parked;  // the refusing socket while listening == 0
    // Shut sockets still holding clients that connected before the shutdown: taken first.
    std::vector<SockPtr> leftover;
    PipeDirection direction = PipeDirection::Duplex;
};

struct End {
    bool server = false;
    std::shared_ptr<Pipe> pipe;  // server ends
    PipeState state = NP_STATE_DISCONNECTED;
    SockPtr conn;
    bool wait = true;
    bool closed = false;
    bool released = false;                      // client ends: the server's release was read
    std::string peer_computer;                  // client ends: the computer named in the pipe name
    PipeAccess access = PipeAccess::ReadWrite;  // client ends
    SockPtr kick;  // server ends: readable once the end was disconnected or closed
};

// Wakes a connect that waits on `e` (g_mu held).
void kick_end(End& e) {
    if (!e.kick) return;
    std::uint64_t one = 1;
    ssize_t r = ::write(e.kick->get(), &one, sizeof one);
    (void)r;
}

// Waits until `fd` is readable, `kick` is readable, or the calling thread is asked to stop.
Wake wait_either(int fd, int kick) {
    auto st = detail::current_state();
    for (;;) {
        if (st->stop.stop_requested()) return Wake::Stopped;
        pollfd p[3] = {{fd, POLLIN, 0}, {kick, POLLIN, 0}, {st->stop_fd.get(), POLLIN, 0}};
        int n = ::poll(p, st->stop_fd ? 3 : 2, -1);
        if (n < 0 && errno != EINTR) return Wake::TimedOut;
        if (st->stop.stop_requested()) return Wake::Stopped;
        if (n > 0 && (p[0].revents || p[1].revents)) return Wake::Ready;
    }
}

std::mutex g_mu;
std::map<HPIPE, std::shared_ptr<End>> g_ends;
std::map<std::string, std::shared_ptr<Pipe>> g_pipes;
HPIPE g_next = 0;

std::shared_ptr<End> find_end(HPIPE h) {
    auto it = g_ends.find(h);
    return it == g_ends.end() ? nullptr : it->second;
}

HPIPE add_end(std::shared_ptr<End> e) {
    do {
        ++g_next;
    } while (g_next == 0 || g_ends.count(g_next));
    g_ends[g_next] = std::move(e);
    return g_next;
}

APIRET io_code(int err) {
    switch (err) {
        case EPIPE:
        case ECONNRESET:
            return ERROR_BROKEN_PIPE;
        case ENOTCONN:
            return ERROR_PIPE_NOT_CONNECTED;
        case EMSGSIZE:
            return ERROR_INVALID_PARAMETER;
        default:
            return from_errno(err);
    }
}

// ---- 2. Listening -------------------------------------------------------------------------------

// Binds a new socket under a temporary name beside `p.path`, listening with `backlog` when
// `listening` (else refusing), and renames it over the pipe's file.
APIRET place_socket(Pipe& p, bool listening, int backlog, SockPtr* out) {
    static std::atomic<unsigned> counter{0};
    auto s =
        std::make_shared<Sock>(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!*s) return from_errno(errno);
    const int fd = s->get();
    // Short, so that it fits a socket address wherever the pipe's own name fits.
    fs::path tmp = p.dir / (".t" + std::to_string(::getpid()) + "." + std::to_string(++counter));
    sockaddr_un a;
    socklen_t len;
    APIRET rc = unix_address(tmp, &a, &len);
    if (rc != NO_ERROR) return rc;
    ::unlink(tmp.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return from_errno(errno);
    if ((listening && ::listen(fd, backlog) != 0) ||
        ::chmod(tmp.c_str(), listening ? 0700 : 0600) != 0 ||
        ::rename(tmp.c_str(), p.path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return from_errno(err);
    }
    *out = std::move(s);
    return NO_ERROR;
}

// Closes clients waiting on a socket that no instance will take (they see a broken pipe).
void drop_pending(const SockPtr& s) {
    for (;;) {
        UniqueFd c(::accept4(s->get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) return;
    }
}

bool has_client(const SockPtr& s) {
    pollfd pf{s->get(), POLLIN, 0};
    return ::poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN);
}

// One more instance listens (g_mu held).
APIRET add_listener(Pipe& p) {
    if (p.listening == 0) {
        SockPtr s;
        APIRET rc = place_socket(p, true, 0, &s);
        if (rc != NO_ERROR) return rc;
        p.live = std::move(s);
        // A client that connected to the old socket before it was shut is still served.
        if (p.parked && has_client(p.parked)) p.leftover.push_back(p.parked);
        p.parked.reset();
    } else {
        ::listen(p.live->get(), int(p.listening));
    }
    ++p.listening;
    return NO_ERROR;
}

// The socket stops taking clients (g_mu held, the pipe's last listener leaving). `marked`: the
// file already says so.
void park_listener(Pipe& p, bool drop, bool marked = false) {
    ::shutdown(p.live->get(), SHUT_RD);
    if (!marked) ::chmod(p.path.c_str(), 0600);
    if (drop) drop_pending(p.live);
    p.parked = std::move(p.live);
    p.live.reset();
}

// One instance stops listening without taking a client (g_mu held).
void remove_listener(Pipe& p) {
    if (p.listening == 0) return;
    if (--p.listening == 0)
        park_listener(p, true);
    else
        ::listen(p.live->get(), int(p.listening) - 1);
}

// One listening end of `p` took a client from a left-over socket and no longer listens
// (g_mu held).
void stop_listening(Pipe& p) {
    if (p.listening == 1) {
        ::chmod(p.path.c_str(), 0600);
        p.listening = 0;
        park_listener(p, false, true);
    } else {
        ::listen(p.live->get(), int(p.listening) - 2);
        --p.listening;
    }
}

// Takes a waiting client for the listening end `e` (g_mu held): NO_ERROR when connected,
// ERROR_NO_DATA when no client waits.
APIRET try_accept(End& e) {
    Pipe& p = *e.pipe;
    while (!p.leftover.empty()) {
        const SockPtr& old = p.leftover.front();
        int c = has_client(old)
                    ? ::accept4(old->get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)
                    : -1;
        if (c < 0) {
            p.leftover.erase(p.leftover.begin());
            continue;
        }
        e.conn = std::make_shared<Sock>(c);
        e.state = NP_STATE_CONNECTED;
        stop_listening(p);
        // More may wait there: the other listeners look again.
        for (auto& [h, other] : g_ends)
            if (other->pipe.get() == &p && other->state == NP_STATE_LISTENING) kick_end(*other);
        return NO_ERROR;
    }
    if (!has_client(p.live)) return ERROR_NO_DATA;
    const bool last = p.listening == 1;
    // Another listener lowers the queue's room before it takes its client: a client connecting
    // in between finds the queue full (and is told busy) rather than slipping in above the
    // number of instances left listening.
    if (!last) ::listen(p.live->get(), int(p.listening) - 2);
    // The last listener shuts the socket before it takes the client, so that no further
    // client slips into the queue between the two steps. The file is marked first, so that a
    // client refused meanwhile waits for the next listener instead of seeing this one (its
    // queue is full, so nobody new gets in before the shutdown).
    if (last) {
        ::chmod(p.path.c_str(), 0600);
        ::shutdown(p.live->get(), SHUT_RD);
    }
    int c = ::accept4(p.live->get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
        const int err = errno;
        if (!last) ::listen(p.live->get(), int(p.listening) - 1);
        if (last) {
            // Nobody was there after all: put a fresh listening socket in its place (which
            // marks the file listening again).
            SockPtr s;
            APIRET rc = place_socket(p, true, 0, &s);
            if (rc != NO_ERROR) return rc;
            p.parked = std::move(p.live);
            p.live = std::move(s);
            p.parked.reset();
        }
        return (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) ? ERROR_NO_DATA
                                                                            : from_errno(err);
    }
    e.conn = std::make_shared<Sock>(c);
    e.state = NP_STATE_CONNECTED;
    if (last) {
        p.listening = 0;
        park_listener(p, false, true);
    } else {
        --p.listening;
    }
    return NO_ERROR;
}

// Ends the server end's link to its client or its listening (g_mu held).
void drop_server_link(End& e) {
    if (e.state == NP_STATE_LISTENING) remove_listener(*e.pipe);
    kick_end(e);
    if (e.conn) ::shutdown(e.conn->get(), SHUT_RDWR);
    e.conn.reset();
    e.state = NP_STATE_DISCONNECTED;
}

// ---- 3. Lookup and I/O --------------------------------------------------------------------------

bool peer_gone(int fd) {
    pollfd pf{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&pf, 1, 0) > 0 && (pf.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// Is a process serving the pipe `name` of the computer at `home`?
bool pipe_served(const fs::path& home, const std::string& name) {
    fs::path lock = home / "pipelock" / name;
    UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd.get(), F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

struct Target {
    fs::path home;
    std::string computer;  // upper-cased
    std::string name;      // upper-cased
    std::string path;
};

APIRET resolve_target(std::string_view pipe_name, Target* t) {
    NetName n;
    APIRET rc = parse_net_name(pipe_name, "PIPE", false, &n);
    if (rc != NO_ERROR) return rc;
    if ((rc = resolve_home(n.computer, t->home, &t->computer)) != NO_ERROR) return rc;
    t->name = n.object;
    t->path = (t->home / "pipe" / n.object).native();
    sockaddr_un a;
    socklen_t len;
    return unix_address(t->path, &a, &len);
}

// Takes the end's connected socket for I/O, or the code that says why there is none.
APIRET io_socket(HPIPE h, bool writing, SockPtr* s, bool* wait, std::shared_ptr<End>* end) {
    std::lock_guard lk(g_mu);
    auto e = find_end(h);
    if (!e) return ERROR_INVALID_HANDLE;
    if (e->server && e->pipe) {
        const PipeDirection d = e->pipe->direction;
        if ((writing && d == PipeDirection::Inbound) || (!writing && d == PipeDirection::Outbound))
            return ERROR_ACCESS_DENIED;
    }
    if (!e->server && e->access != PipeAccess::ReadWrite &&
        (e->access == PipeAccess::Write) != writing)
        return ERROR_ACCESS_DENIED;
    if (!e->conn) return ERROR_PIPE_NOT_CONNECTED;
    *s = e->conn;
    *wait = e->wait;
    if (end) *end = e;
    return NO_ERROR;
}

// The code of a wake-up while an end waited on `s`: its handle may have gone meanwhile.
APIRET after_wake(HPIPE h, const SockPtr& s) {
    std::lock_guard lk(g_mu);
    auto e = find_end(h);
    if (!e) return ERROR_INVALID_HANDLE;
    if (e->conn != s) return ERROR_PIPE_NOT_CONNECTED;
    return NO_ERROR;
}

}  // namespace

// ---- 4. Server end ------------------------------------------------------------------------------

APIRET create_pipe(std::string_view name, const PipeOptions& options, HPIPE* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    if (options.instances < 1 || options.instances > kUnlimitedInstances)
        return ERROR_INVALID_PARAMETER;
    NetName n;
    APIRET rc = parse_net_name(name, "PIPE", false, &n);
    if (rc != NO_ERROR) return rc;
    if (!n.computer.empty()) return ERROR_INVALID_NAME;  // a server end is always local
    // Other machines reach the pipe once the network backend serves this computer.
    if (RemotePipes& remote = remote_pipes().get(); remote.active())
        if ((rc = remote.serving()) != NO_ERROR) return rc;
    fs::path home;
    if ((rc = resolve_home("", home, nullptr)) != NO_ERROR) return rc;
    const fs::path dir = home / "pipe";
    const std::string path = (dir / n.object).native();
    {
        sockaddr_un a;
        socklen_t len;
        if ((rc = unix_address(path, &a, &len)) != NO_ERROR) return rc;
    }
    auto kick = std::make_shared<Sock>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (kick->get() < 0) return from_errno(errno);
    std::lock_guard lk(g_mu);
    std::shared_ptr<Pipe> p;
    auto it = g_pipes.find(path);
    if (it != g_pipes.end()) {
        p = it->second;
        if (p->max != kUnlimitedInstances && p->count >= p->max) return ERROR_PIPE_BUSY;
    } else {
        if ((rc = make_socket_dir(dir)) != NO_ERROR) return rc;
        const fs::path lockdir = home / "pipelock";
        if ((rc = make_socket_dir(lockdir)) != NO_ERROR) return rc;
        const fs::path lock = lockdir / n.object;
        UniqueFd lfd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lfd) return from_errno(errno);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(lfd.get(), F_OFD_SETLK, &fl) != 0) {
            const int err = errno;
            return (err == EAGAIN || err == EACCES) ? ERROR_PIPE_BUSY : from_errno(err);
        }
        p = std::make_shared<Pipe>();
        p->path = path;
        p->dir = dir;
        p->name = n.object;
        p->lock = std::move(lfd);
        p->max = options.instances;
        p->direction = options.direction;
        if ((rc = place_socket(*p, false, 0, &p->parked)) != NO_ERROR) return rc;
        g_pipes[path] = p;
    }
    auto e = std::make_shared<End>();
    e->server = true;
    e->pipe = p;
    e->wait = options.wait;
    e->kick = std::move(kick);
    ++p->count;
    *out = add_end(std::move(e));
    return NO_ERROR;
}

APIRET connect_pipe(HPIPE h) {
    for (;;) {
        SockPtr listener, kick;
        {
            std::lock_guard lk(g_mu);
            auto e = find_end(h);
            if (!e) return ERROR_INVALID_HANDLE;
            if (!e->server) return ERROR_BAD_PIPE;
            if (e->state == NP_STATE_CONNECTED) {
                if (e->conn && peer_gone(e->conn->get()))
                    e->state = NP_STATE_CLOSING;
                else
                    return NO_ERROR;
            }
            if (e->state == NP_STATE_CLOSING) return ERROR_BROKEN_PIPE;
            if (e->state == NP_STATE_DISCONNECTED) {
                // A kick left by an earlier disconnect of this end is stale: drop it, or the
                // wait below would wake at once for nothing.
                std::uint64_t n;
                while (::read(e->kick->get(), &n, sizeof n) > 0) {}
                APIRET rc = add_listener(*e->pipe);
                if (rc != NO_ERROR) return rc;
                e->state = NP_STATE_LISTENING;
            }
            APIRET rc = try_accept(*e);
            if (rc == NO_ERROR) return NO_ERROR;
            if (rc != ERROR_NO_DATA) return rc;
            if (!e->wait) return ERROR_PIPE_NOT_CONNECTED;
            listener = e->pipe->live;
            kick = e->kick;
        }
        Wake w = wait_either(listener->get(), kick->get());
        if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
        std::lock_guard lk(g_mu);
        auto e = find_end(h);
        if (!e) return ERROR_INVALID_HANDLE;
        std::uint64_t n;
        while (::read(kick->get(), &n, sizeof n) > 0) {}
        if (e->state == NP_STATE_DISCONNECTED)
            return ERROR_PIPE_NOT_CONNECTED;  // disconnected meanwhile
    }
}

APIRET disconnect_pipe(HPIPE h) {
    std::lock_guard lk(g_mu);
    auto e = find_end(h);
    if (!e) return ERROR_INVALID_HANDLE;
    if (!e->server) return ERROR_BAD_PIPE;
    // The release: an empty message, queued behind everything written. No data message is
    // ever empty, and the end of the pipe is no message, so the client can tell all three
    // apart. It is never waited for: a client whose queue is full sees no release.
    if (e->conn) ::send(e->conn->get(), nullptr, 0, MSG_DONTWAIT | MSG_NOSIGNAL);
    drop_server_link(*e);
    return NO_ERROR;
}

APIRET set_pipe_wait(HPIPE h, bool wait) {
    std::lock_guard lk(g_mu);
    auto e = find_end(h);
    if (!e) return ERROR_INVALID_HANDLE;
    e->wait = wait;
    return NO_ERROR;
}

// ---- 5. Both ends -------------------------------------------------------------------------------

namespace {

// peek_pipe and peek_pipe_next; `count_all`: bytes_waiting counts every queued message.
APIRET peek(HPIPE h, void* buf, std::uint32_t len, PipePeek* out, bool count_all) {
    if (!out || (len && !buf)) return ERROR_INVALID_PARAMETER;
    *out = PipePeek{};
    SockPtr s;
    {
        std::lock_guard lk(g_mu);
        auto e = find_end(h);
        if (!e) return ERROR_INVALID_HANDLE;
        if (!e->conn) {
            out->state = e->state;
            return NO_ERROR;
        }
        s = e->conn;
    }
    // One poll tells whether anything is queued and whether the other end has gone; the
    // counts are only fetched when something is there.
    pollfd pf{s->get(), POLLIN | POLLRDHUP, 0};
    const short ev = ::poll(&pf, 1, 0) > 0 ? pf.revents : 0;
    // The count over all messages is an ioctl that walks the whole queue; without
    // `count_all` the next message's length stands in for it unless that message is empty.
    const auto peek_next = [&] {
        // MSG_TRUNC: the result is the next message's whole length, however much was copied.
        const ssize_t n = ::recv(s->get(), buf, len, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) {
            out->message_bytes = std::uint32_t(n);
            out->bytes_read = std::min(len, out->message_bytes);
        }
        return n;
    };
    const auto count_queued = [&] {
        int waiting = 0;
        if (::ioctl(s->get(), SIOCINQ, &waiting) == 0 && waiting > 0)
            out->bytes_waiting = std::uint32_t(waiting);
    };
    if (ev & POLLIN) {
        if (count_all) {
            count_queued();
            if (out->bytes_waiting) peek_next();
        } else if (peek_next() > 0) {
            out->bytes_waiting = out->message_bytes;
        } else {
            count_queued();
        }
    }
    out->state = (ev & (POLLHUP | POLLRDHUP | POLLERR)) ? NP_STATE_CLOSING : NP_STATE_CONNECTED;
    std::lock_guard lk(g_mu);
    auto e = find_end(h);
    if (e && e->conn == s && out->state == NP_STATE_CLOSING) e->state = NP_STATE_CLOSING;
    return NO_ERROR;
}

}  // namespace

APIRET peek_pipe(HPIPE h, void* buf, std::uint32_t len, PipePeek* out) {
    return peek(h, buf, len, out, true);
}

APIRET peek_pipe_next(HPIPE h, void* buf, std::uint32_t len, PipePeek* out) {
    return peek(h, buf, len, out, false);
}

APIRET read_pipe(HPIPE h, void* buf, std::uint32_t len, std::uint32_t* got) {
    if (!got || (len && !buf)) return ERROR_INVALID_PARAMETER;
    *got = 0;
    SockPtr s;
    bool wait = true;
    std::shared_ptr<End> e;
    APIRET rc = io_socket(h, false, &s, &wait, &e);
    if (rc != NO_ERROR) return rc;
    for (;;) {
        iovec iov{buf, len};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        ssize_t n = ::recvmsg(s->get(), &m, MSG_DONTWAIT);
        if (n > 0 || (n == 0 && (m.msg_flags & MSG_TRUNC))) {
            *got = std::uint32_t(n);
            return (m.msg_flags & MSG_TRUNC) ? ERROR_MORE_DATA : NO_ERROR;
        }
        if (n == 0) {  // the other end has gone, or let the instance go (its empty release)
            std::lock_guard lk(g_mu);
            if (e->conn == s && e->state == NP_STATE_CONNECTED) e->state = NP_STATE_CLOSING;
            if (e->closed) return ERROR_INVALID_HANDLE;
            return ERROR_BROKEN_PIPE;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return io_code(errno);
        if (!wait) return ERROR_NO_DATA;
        if (wait_fd(s->get(), POLLIN, kIndefinite) == Wake::Stopped) return ERROR_THREAD_STOPPED;
        if ((rc = after_wake(h, s)) != NO_ERROR) return rc;
    }
}

APIRET write_pipe(HPIPE h, const void* buf, std::uint32_t len, std::uint32_t* written) {
    if (!written || (len && !buf)) return ERROR_INVALID_PARAMETER;
    *written = 0;
    SockPtr s;
    bool wait = true;
    APIRET rc = io_socket(h, true, &s, &wait, nullptr);
    if (rc != NO_ERROR) return rc;
    if (len == 0) return NO_ERROR;
    for (;;) {
        ssize_t n = ::send(s->get(), buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            *written = std::uint32_t(n);
            return NO_ERROR;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return io_code(errno);
        if (!wait) return NO_ERROR;  // no-wait mode: nothing written while the pipe is full
        if (wait_fd(s->get(), POLLOUT, kIndefinite) == Wake::Stopped) return ERROR_THREAD_STOPPED;
        if ((rc = after_wake(h, s)) != NO_ERROR) return rc;
    }
}

APIRET pipe_written_all_read(HPIPE h, bool* all_read) {
    if (!all_read) return ERROR_INVALID_PARAMETER;
    *all_read = false;
    SockPtr s;
    {
        std::lock_guard lk(g_mu);
        auto e = find_end(h);
        if (!e) return ERROR_INVALID_HANDLE;
        if (!e->conn) return ERROR_PIPE_NOT_CONNECTED;
        s = e->conn;
    }
    // A local pipe's messages stay charged to the writing socket until the reader takes them,
    // so its output count is 0 exactly when the peer has read everything written.
    sockaddr_storage a{};
    socklen_t al = sizeof a;
    if (::getsockname(s->get(), reinterpret_cast<sockaddr*>(&a), &al) != 0) return io_code(errno);
    if (a.ss_family != AF_UNIX) return ERROR_INVALID_FUNCTION;
    int unread = 0;
    if (::ioctl(s->get(), SIOCOUTQ, &unread) != 0) return io_code(errno);
    *all_read = unread == 0;
    return NO_ERROR;
}

APIRET transact_pipe(HPIPE h, const void* in, std::uint32_t in_len, void* out,
                     std::uint32_t out_len, std::uint32_t* got) {
    if (!got) return ERROR_INVALID_PARAMETER;
    *got = 0;
    std::uint32_t written = 0;
    APIRET rc = write_pipe(h, in, in_len, &written);
    if (rc != NO_ERROR) return rc;
    if (written != in_len) return ERROR_NO_DATA;  // no-wait mode and the pipe is full
    return read_pipe(h, out, out_len, got);
}

APIRET pipe_peer(HPIPE h, PipePeer* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    *out = PipePeer{};
    SockPtr s;
    bool server = false;
    std::string computer;
    {
        std::lock_guard lk(g_mu);
        auto e = find_end(h);
        if (!e) return ERROR_INVALID_HANDLE;
        if (!e->conn) return ERROR_PIPE_NOT_CONNECTED;
        s = e->conn;
        server = e->server;
        computer = e->peer_computer;
    }
    ucred cred{};
    socklen_t cl = sizeof cred;
    if (::getsockopt(s->get(), SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0) return io_code(errno);
    out->pid = cred.pid;
    out->uid = cred.uid;
    if (server) {
        sockaddr_un a{};
        socklen_t al = sizeof a;
        if (::getpeername(s->get(), reinterpret_cast<sockaddr*>(&a), &al) == 0) {
            if (auto c = computer_of_address(a, al)) out->computer = *c;
        }
    } else {
        out->computer = computer;
    }
    return NO_ERROR;
}

APIRET close_pipe(HPIPE h) {
    std::lock_guard lk(g_mu);
    auto e = find_end(h);
    if (!e) return ERROR_INVALID_HANDLE;
    g_ends.erase(h);
    e->closed = true;
    if (!e->server) {
        if (e->conn) ::shutdown(e->conn->get(), SHUT_RDWR);
        e->conn.reset();
        return NO_ERROR;
    }
    drop_server_link(*e);
    auto p = e->pipe;
    e->pipe.reset();
    if (--p->count == 0) {
        ::unlink(p->path.c_str());  // before the lock goes, so no newer server loses its file
        if (p->live) drop_pending(p->live);
        if (p->parked) drop_pending(p->parked);
        for (const auto& s : p->leftover) drop_pending(s);
        p->live.reset();
        p->parked.reset();
        p->leftover.clear();
        p->lock.reset();
        g_pipes.erase(p->path);
    }
    return NO_ERROR;
}

// ---- 6. Client end ------------------------------------------------------------------------------

namespace {

// A client socket, bound in this computer's home, whose connect found the pipe busy: kept for
// the thread's next open, so that retries on a busy pipe do not bind (create a file for) a new
// socket each time. It only serves the same process and the same computer.
struct SpareClient {
    void drop() { fd.reset(); }
    UniqueFd fd;
    pid_t pid = 0;
    std::string key;
};
thread_local SpareClient t_spare;

// A client socket bound in this computer's home: the spare when it fits, else a new one.
APIRET client_socket(SockPtr* out, std::string* key) {
    *key = detail::own_home_key();
    if (t_spare.fd) {
        if (t_spare.pid == ::getpid() && !key->empty() && t_spare.key == *key) {
            *out = std::make_shared<Sock>(std::move(t_spare.fd));
            return NO_ERROR;
        }
        t_spare.drop();  // another computer now, or a copy inherited from the parent process
    }
    auto s =
        std::make_shared<Sock>(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!*s) return from_errno(errno);
    std::string bound;
    if (APIRET rc = bind_in_home(s->get(), &bound); rc != NO_ERROR) return rc;
    ::unlink(bound.c_str());  // the address stays with the socket; the file is not needed
    *out = std::move(s);
    return NO_ERROR;
}

// Keeps an unconnected client socket for the thread's next open.
void keep_spare(SockPtr& s, const std::string& key) {
    if (key.empty()) return;
    t_spare.fd = std::move(*s);
    t_spare.pid = ::getpid();
    t_spare.key = key;
}

}  // namespace

namespace {

// The pipe `name` names another computer's pipe that the network backend carries: its folded
// computer and pipe in `t`.
bool remote_target(std::string_view name, Target* t) {
    RemotePipes& remote = remote_pipes().get();
    if (!remote.active()) return false;
    NetName n;
    Requester r;
    if (parse_net_name(name, "PIPE", false, &n) != NO_ERROR || n.computer.empty() ||
        requester(r) != NO_ERROR || fold_name(n.computer) == fold_name(r.computer))
        return false;
    t->computer = fold_name(n.computer);
    t->name = n.object;
    return true;
}

}  // namespace

APIRET open_pipe(std::string_view name, HPIPE* out, PipeAccess access) {
    if (!out) return ERROR_INVALID_PARAMETER;
    Target t;
    if (remote_target(name, &t)) {
        int fd = -1;
        if (APIRET rc = remote_pipes().get().open(t.computer, t.name, &fd); rc != NO_ERROR)
            return rc;
        auto e = std::make_shared<End>();
        e->state = NP_STATE_CONNECTED;
        e->conn = std::make_shared<Sock>(fd);
        e->peer_computer = t.computer;
        e->access = access;
        std::lock_guard lk(g_mu);
        *out = add_end(std::move(e));
        return NO_ERROR;
    }
    APIRET rc = resolve_target(name, &t);
    if (rc != NO_ERROR) return rc;
    // A served pipe whose file says that no instance listens refuses every client: tell the
    // caller so without binding a client socket first (what a refused connect would have told).
    {
        struct stat st {};
        if (::lstat(t.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !(st.st_mode & S_IXUSR) &&
            pipe_served(t.home, t.name))
            return ERROR_PIPE_BUSY;
    }
    SockPtr s;
    std::string key;
    if ((rc = client_socket(&s, &key)) != NO_ERROR) return rc;
    sockaddr_un a;
    socklen_t len;
    unix_address(t.path, &a, &len);
    int r = ::connect(s->get(), reinterpret_cast<sockaddr*>(&a), len);
    const int err = errno;
    if (r != 0) {
        // A refused or full pipe leaves the socket unconnected, fit for another try.
        if (err == EAGAIN || err == ECONNREFUSED) keep_spare(s, key);
        switch (err) {
            case EAGAIN:
                return ERROR_PIPE_BUSY;
            case ENOENT:
            case ENOTDIR:
                return ERROR_PATH_NOT_FOUND;
            case ECONNREFUSED:
                return pipe_served(t.home, t.name) ? ERROR_PIPE_BUSY : ERROR_PATH_NOT_FOUND;
            default:
                return from_errno(err);
        }
    }
    auto e = std::make_shared<End>();
    e->state = NP_STATE_CONNECTED;
    e->conn = std::move(s);
    e->peer_computer = t.computer;
    e->access = access;
    std::lock_guard lk(g_mu);
    *out = add_end(std::move(e));
    return NO_ERROR;
}

APIRET await_pipe_release(HPIPE h, Timeout ms, bool* in_order) {
    if (!in_order) return ERROR_INVALID_PARAMETER;
    *in_order = false;
    SockPtr s;
    std::shared_ptr<End> e;
    {
        std::lock_guard lk(g_mu);
        e = find_end(h);
        if (!e) return ERROR_INVALID_HANDLE;
        if (e->server) return ERROR_BAD_PIPE;
        if (e->released) {
            *in_order = true;
            return NO_ERROR;
        }
        if (!e->conn) return ERROR_PIPE_NOT_CONNECTED;
        s = e->conn;
    }
    // With credentials passed, every message read carries them, the end of the pipe none:
    // that is what tells the empty release message from the end. The kernel adds them when
    // the message is read, so the release may already be queued.
    const int one = 1;
    if (::setsockopt(s->get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0)
        return io_code(errno);
    const std::int64_t deadline = deadline_us(ms);
    const auto ended = [&](bool released) {
        *in_order = released;
        std::lock_guard lk(g_mu);
        if (e->conn == s) {
            e->state = NP_STATE_CLOSING;
            e->released = released;
        }
        return e->closed ? ERROR_INVALID_HANDLE : NO_ERROR;
    };
    for (;;) {
        char byte;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{&byte, 1};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(s->get(), &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n == 0) {
            const cmsghdr* cm = CMSG_FIRSTHDR(&m);
            return ended(cm && cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_CREDENTIALS);
        }
        if (n > 0) continue;  // a message ahead of the release, unread: dropped
        if (errno == EINTR) continue;
        if (errno == ECONNRESET || errno == EPIPE) return ended(false);
        if (errno != EAGAIN && errno != EWOULDBLOCK) return io_code(errno);
        const std::optional<Timeout> left = time_left(ms, deadline);
        if (!left) return ERROR_SEM_TIMEOUT;
        const Wake w = wait_fd(s->get(), POLLIN, *left);
        if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
        if (APIRET rc = after_wake(h, s); rc != NO_ERROR) return rc;
    }
}

APIRET wait_pipe(std::string_view name, Timeout ms) {
    Target t;
    if (remote_target(name, &t)) return remote_pipes().get().wait(t.computer, t.name, ms);
    APIRET rc = resolve_target(name, &t);
    if (rc != NO_ERROR) return rc;
    const fs::path dir = t.home / "pipe";
    const std::int64_t deadline = deadline_us(ms);
    // The directory is watched only once a wait is needed; after arming, the pipe is looked
    // at again before the first wait, so a change in between is not missed.
    bool armed = false;
    for (;;) {
        struct stat st {};
        if (::lstat(t.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        if (st.st_mode & S_IXUSR) return NO_ERROR;  // a listening socket
        if (!pipe_served(t.home, t.name)) return ERROR_PATH_NOT_FOUND;
        const std::optional<Timeout> left = time_left(ms, deadline);
        if (!left) return ERROR_SEM_TIMEOUT;
        if (!armed) {
            bool watch_failed = false;
            rc = arm_watch(dir, WatchFor::Entries, &watch_failed);
            if (rc != NO_ERROR) return watch_failed ? ERROR_PATH_NOT_FOUND : rc;
            armed = true;
            continue;
        }
        if (wait_watch(*left) == Wake::Stopped) return ERROR_THREAD_STOPPED;
    }
}

}  // namespace hrx
