// Mailslots on AF_UNIX datagram sockets.
//
// The slot's socket is bound at <home>/mailslot/<NAME>. Each write uses a socket of its own,
// bound in the writer's home and connected to the slot, so that the reader can tell the
// sending computer and a class 1 writer can wait for room (a connected datagram socket polls
// writable only while the peer's queue has room).
#include "lan/mailslot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hrx/computer.h"
#include "hrx/netname.h"
#include "hrx/unique_fd.h"
#include "net/backend.h"

namespace lan {
namespace fs = std::filesystem;
using namespace hrx;

namespace {

struct Slot {
    UniqueFd fd;
    std::string path;
    std::uint32_t max_message = 0;
    std::uint32_t slot_size = 0;
    bool deleted = false;
};

std::mutex g_mu;
std::map<HMAILSLOT, std::shared_ptr<Slot>> g_slots;
HMAILSLOT g_next = 0;

// Does a live socket sit at `path`? (A file left by an ended process refuses.)
bool slot_alive(const std::string& path) {
    sockaddr_un a;
    socklen_t len;
    if (unix_address(path, &a, &len) != NO_ERROR) return false;
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s) return false;
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), len) == 0;
}

// Sends one message to the slot at `path`. `absent` says what a missing slot gives.
APIRET send_one(const std::string& path, const void* buf, std::uint32_t len, std::uint16_t cls,
                std::int64_t deadline_us, Timeout ms, APIRET absent) {
    sockaddr_un a;
    socklen_t alen;
    APIRET rc = unix_address(path, &a, &alen);
    if (rc != NO_ERROR) return rc;
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return from_errno(errno);
    std::string bound;
    if ((rc = bind_in_home(s.get(), &bound)) != NO_ERROR) return rc;
    struct Unlink {
        std::string p;
        ~Unlink() { ::unlink(p.c_str()); }
    } unlink_bound{bound};
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), alen) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return absent;
        return from_errno(errno);
    }
    for (;;) {
        if (::send(s.get(), buf, len, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return NO_ERROR;
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED || errno == ENOENT) return absent;  // deleted meanwhile
        if (errno == EMSGSIZE) return ERROR_INVALID_PARAMETER;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return from_errno(errno);
        if (cls == kSecondClass) return NO_ERROR;  // full: a second-class message is lost
        const std::optional<Timeout> left = time_left(ms, deadline_us);
        if (!left) return ERROR_SEM_TIMEOUT;
        Wake w = wait_fd(s.get(), POLLOUT, *left);
        if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
    }
}

}  // namespace

APIRET make_mailslot(std::string_view name, std::uint32_t max_message, std::uint32_t slot_size,
                     HMAILSLOT* out) {
    if (!out || max_message == 0) return ERROR_INVALID_PARAMETER;
    NetName n;
    APIRET rc = parse_net_name(name, "MAILSLOT", false, &n);
    if (rc != NO_ERROR) return rc;
    if (!n.computer.empty()) return ERROR_INVALID_NAME;  // a slot is made on this computer
    // Other machines' messages reach the slot once the network backend serves this computer.
    if (net::enabled() && (rc = net::serve_mailslots()) != NO_ERROR) return rc;
    fs::path home;
    if ((rc = resolve_home("", home, nullptr)) != NO_ERROR) return rc;
    const fs::path dir = home / "mailslot";
    if ((rc = make_socket_dir(dir)) != NO_ERROR) return rc;
    const std::string path = (dir / n.object).native();
    sockaddr_un a;
    socklen_t alen;
    if ((rc = unix_address(path, &a, &alen)) != NO_ERROR) return rc;

    // One creator at a time per computer, so that removing a stale file never races a bind.
    UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) return from_errno(errno);
    while (::flock(dirfd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return from_errno(errno);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (slot_alive(path)) return ERROR_ALREADY_EXISTS;
        ::unlink(path.c_str());  // left by an ended process
    }
    auto slot = std::make_shared<Slot>();
    slot->fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!slot->fd) return from_errno(errno);
    if (::bind(slot->fd.get(), reinterpret_cast<sockaddr*>(&a), alen) != 0)
        return errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : from_errno(errno);
    slot->path = path;
    slot->max_message = max_message;
    slot->slot_size = slot_size;
    std::lock_guard lk(g_mu);
    do {
        ++g_next;
    } while (g_next == 0 || g_slots.count(g_next));
    g_slots[g_next] = std::move(slot);
    *out = g_next;
    return NO_ERROR;
}

APIRET read_mailslot(HMAILSLOT h, void* buf, std::uint32_t len, std::uint32_t* got,
                     std::string* sender, Timeout ms) {
    if (!got || (len && !buf)) return ERROR_INVALID_PARAMETER;
    *got = 0;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lk(g_mu);
        auto it = g_slots.find(h);
        if (it == g_slots.end()) return ERROR_INVALID_HANDLE;
        slot = it->second;
    }
    const std::int64_t deadline = deadline_us(ms);
    for (;;) {
        {
            std::lock_guard lk(g_mu);
            if (slot->deleted) return ERROR_INVALID_HANDLE;
        }
        sockaddr_un from{};
        iovec iov{buf, len};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        // MSG_TRUNC: the result is the datagram's whole length, however much was copied.
        ssize_t n = ::recvmsg(slot->fd.get(), &m, MSG_DONTWAIT | MSG_TRUNC);
        if (n >= 0) {
            auto comp = computer_of_address(from, m.msg_namelen);
            if (!comp) continue;  // not sent from a computer of this domain: dropped
            if (std::uint64_t(n) > slot->max_message) continue;  // too long for the slot: dropped
            *got = std::min(len, std::uint32_t(n));
            if (sender) *sender = *comp;
            return std::uint32_t(n) > len ? ERROR_MORE_DATA : NO_ERROR;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return from_errno(errno);
        const std::optional<Timeout> left = time_left(ms, deadline);
        if (!left) return ERROR_SEM_TIMEOUT;
        Wake w = wait_fd(slot->fd.get(), POLLIN, *left);
        if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
    }
}

APIRET write_mailslot(std::string_view name, const void* buf, std::uint32_t len,
                      std::uint16_t priority, std::uint16_t cls, Timeout ms) {
    (void)priority;
    if ((len && !buf) || (cls != kFirstClass && cls != kSecondClass))
        return ERROR_INVALID_PARAMETER;
    NetName n;
    APIRET rc = parse_net_name(name, "MAILSLOT", true, &n);
    if (rc != NO_ERROR) return rc;
    const std::int64_t deadline = deadline_us(ms);
    if (net::enabled()) {
        // Each machine holds its own computer: the others are reached over the network, this
        // one (the broadcast included) locally.
        Requester r;
        if ((rc = requester(r)) != NO_ERROR) return rc;
        const bool own = n.computer.empty() || fold_name(n.computer) == fold_name(r.computer);
        if (!own && (rc = net::send_mailslot(n.computer == "*" ? "*" : fold_name(n.computer),
                                             n.object, buf, len, cls)) != NO_ERROR)
            return rc;
        if (!own && n.computer != "*") return NO_ERROR;
        fs::path home;
        if ((rc = resolve_home("", home, nullptr)) != NO_ERROR) return rc;
        const std::string path = (home / "mailslot" / n.object).native();
        struct stat st {};
        if (n.computer == "*" && ::lstat(path.c_str(), &st) != 0) return NO_ERROR;
        rc = send_one(path, buf, len, cls, deadline, ms,
                      n.computer == "*" ? NO_ERROR : ERROR_PATH_NOT_FOUND);
        return n.computer == "*" && rc != ERROR_THREAD_STOPPED ? NO_ERROR : rc;
    }
    if (n.computer != "*") {
        fs::path home;
        if ((rc = resolve_home(n.computer, home, nullptr)) != NO_ERROR) return rc;
        return send_one((home / "mailslot" / n.object).native(), buf, len, cls, deadline, ms,
                        ERROR_PATH_NOT_FOUND);
    }
    std::vector<std::string> computers;
    if ((rc = domain_computers(computers)) != NO_ERROR) return rc;
    for (const auto& comp : computers) {
        if (!valid_computer_name(comp)) continue;
        fs::path home;
        if (resolve_home(comp, home, nullptr) != NO_ERROR) continue;
        const std::string path = (home / "mailslot" / n.object).native();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        rc = send_one(path, buf, len, cls, deadline, ms, NO_ERROR);
        if (rc == ERROR_THREAD_STOPPED) return rc;
    }
    return NO_ERROR;
}

APIRET delete_mailslot(HMAILSLOT h) {
    std::lock_guard lk(g_mu);
    auto it = g_slots.find(h);
    if (it == g_slots.end()) return ERROR_INVALID_HANDLE;
    auto slot = it->second;
    g_slots.erase(it);
    slot->deleted = true;
    ::unlink(slot->path.c_str());
    // Wakes blocked readers; the socket closes with its last user.
    ::shutdown(slot->fd.get(), SHUT_RDWR);
    return NO_ERROR;
}

}  // namespace lan
