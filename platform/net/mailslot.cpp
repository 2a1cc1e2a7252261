// Mailslots between machines: sealed UDP datagrams, handed on arrival to the local slot.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "hrx/computer.h"
#include "hrx/netname.h"
#include "internal.h"

namespace net {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// The process's sending socket, bound to the listen address so that datagrams leave from it.
int send_socket() {
    static std::once_flag once;
    static int fd = -1;
    std::call_once(once, [] {
        Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!s) return;
        const int one = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        const unsigned char ttl = 1, loop = 1;  // the group stays on the subnet
        ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        const in_addr ifa = state().settings.listen;
        if (ifa.s_addr != INADDR_ANY)
            ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = ifa;
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        fd = s.release();
    });
    return fd;
}

// Sockets bound in the homes of senders, one per sender, for handing datagrams to local slots.
class Deliverers {
public:
    int for_sender(const std::string& sender) {
        auto it = fds_.find(sender);
        if (it != fds_.end()) return it->second.get();
        if (fds_.size() >= 256) fds_.clear();  // a bound; they are made again when needed
        Fd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s || bind_as(s.get(), sender) != hrx::NO_ERROR) return -1;
        return (fds_[sender] = std::move(s)).get();
    }

private:
    std::map<std::string, Fd> fds_;  // used by the listening thread only
};

// Hands one message to this computer's slot `slot`: a first-class message waits a while for
// room, a second-class one is lost when the slot is full. A missing slot drops it.
void deliver(Deliverers& d, const Datagram& m) {
    fs::path home;
    if (hrx::own_home(home) != hrx::NO_ERROR) return;
    const fs::path slot = home / "mailslot" / m.slot;
    sockaddr_un a;
    socklen_t len;
    if (hrx::unix_address(slot, &a, &len) != hrx::NO_ERROR) return;
    // No slot of that name here (a broadcast for the others): nothing is made for its sender.
    struct stat st {};
    if (::lstat(slot.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    const int fd = d.for_sender(m.sender);
    if (fd < 0) return;
    const std::int64_t until = real_now_ms() + (m.cls == 1 ? 1000 : 0);
    for (;;) {
        if (::sendto(fd, m.payload.data(), m.payload.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&a), len) >= 0)
            return;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || real_now_ms() >= until) return;
        ::usleep(1000);
    }
}

std::string from_text(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Checks one received datagram and hands it on; notes why one is refused.
void take(Deliverers& d, const std::uint8_t* buf, std::size_t n, const sockaddr_in& from) {
    State& st = state();
    Datagram m;
    Nonce nonce;
    Refusal rf = open_datagram(st.key, std::span(buf, n), &m, &nonce);
    std::string why;
    if (rf != Refusal::Ok) {
        why = refusal_name(rf);
    } else if (hrx::fold_name(m.domain) != st.domain) {
        why = "of another domain";
    } else if (!hrx::valid_computer_name(m.sender)) {
        why = "from an invalid computer name";
    } else if (hrx::fold_name(m.sender) == st.computer) {
        // This computer's own messages are handed over locally when sent; one arriving from the
        // network is our own broadcast coming back, or someone speaking for us.
        return;
    } else if (m.target != "*" && hrx::fold_name(m.target) != st.computer) {
        why = "for another computer";
    } else if (!hrx::valid_object_name(m.slot)) {
        why = "for an invalid slot name";
    } else if (Freshness f = st.datagram_replays.take(nonce, m.time_ms, real_now_ms());
               f != Freshness::Fresh) {
        why = freshness_name(f);
        if (f == Freshness::Replayed) ++st.replays_refused;
    }
    if (!why.empty()) {
        ++st.datagrams_refused;
        note("datagram from " + from_text(from) + " refused: " + why);
        return;
    }
    ++st.datagrams_taken;
    learn_peer(hrx::fold_name(m.sender), PeerAddress{from.sin_addr, m.mailslot_port, m.pipe_port});
    m.slot = hrx::fold_name(m.slot);
    deliver(d, m);
}

void serve_datagrams(int fd) {
    Fd sock(fd);
    Deliverers d;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(sock.get(), buf.data(), buf.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            if (errno == EINTR) continue;
            note(std::string("the mailslot port fails: ") + std::strerror(errno));
            return;
        }
        take(d, buf.data(), std::min<std::size_t>(std::size_t(n), buf.size()), from);
    }
}

}  // namespace

APIRET serve_mailslots() {
    if (APIRET rc = start(); rc != hrx::NO_ERROR) return rc;
    serve_port("mailslot", SOCK_DGRAM, state().settings.mailslot_port, serve_datagrams);
    return hrx::NO_ERROR;
}

APIRET send_mailslot(const std::string& target, const std::string& slot, const void* buf,
                     std::uint32_t len, std::uint16_t cls) {
    if (APIRET rc = start(); rc != hrx::NO_ERROR) return rc;
    State& st = state();
    if (len > kMaxDatagramPayload) return hrx::ERROR_INVALID_PARAMETER;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (target == "*") {
        if (st.settings.group)
            to.sin_addr = *st.settings.group;
        else if (st.settings.broadcast)
            to.sin_addr = *st.settings.broadcast;
        else
            return hrx::NO_ERROR;  // no subnet configured: the broadcast stays on this machine
        to.sin_port = htons(st.settings.mailslot_port);
    } else {
        PeerAddress p;
        if (!resolve_peer(target, &p)) return hrx::ERROR_BAD_NETPATH;
        to.sin_addr = p.ip;
        to.sin_port = htons(p.mailslot_port);
    }
    Datagram d;
    d.time_ms = std::uint64_t(real_now_ms());
    d.sender = st.computer;
    d.domain = st.domain;
    d.target = target;
    d.slot = slot;
    d.cls = std::uint8_t(cls);
    d.mailslot_port = st.settings.mailslot_port;
    d.pipe_port = st.settings.pipe_port;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    d.payload.assign(p, p + len);
    const Bytes frame = seal_datagram(st.key, d);
    if (frame.empty()) return hrx::ERROR_INVALID_PARAMETER;
    const int fd = send_socket();
    if (fd < 0) return hrx::ERROR_BAD_NETPATH;
    for (;;) {
        if (::sendto(fd, frame.data(), frame.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) >= 0)
            return hrx::NO_ERROR;
        if (errno == EINTR) continue;
        // A machine cut off or a full queue: a datagram is never acknowledged, so the message
        // is lost as on a busy network.
        if (errno == ENETUNREACH || errno == EHOSTUNREACH || errno == ECONNREFUSED ||
            errno == ENOBUFS || errno == EAGAIN || errno == EPERM)
            return hrx::NO_ERROR;
        return hrx::from_errno(errno);
    }
}

}  // namespace net
