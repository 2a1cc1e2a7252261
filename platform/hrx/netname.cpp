/*
 * Splits names of the form \\COMPUTER\KIND\NAME into a checked computer and a folded object name,
 * and ties computers to directories that hold Unix sockets. resolve_home turns a computer name
 * into its directory, and bind_in_home binds a socket in the "peer" directory below the caller's
 * own one. computer_of_address goes the other way: it reads the computer back out of a socket
 * path, so it relies on the order root, domain, computer, then something below.
 */
#include "hrx/netname.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "hrx/computer.h"

namespace hrx {
namespace fs = std::filesystem;

// Neither separator is in the allowed set and a leading dot is refused, so an accepted name is one
// plain path component and never "." or "..".
bool valid_object_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.' || c == '$';
        if (!ok) return false;
    }
    return true;
}

APIRET parse_net_name(std::string_view name, std::string_view kind, bool allow_all, NetName* out) {
    std::string s(name);
    for (char& c : s)
        if (c == '/') c = '\\';
    NetName n;
    std::string_view rest = s;
    if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
        rest.remove_prefix(2);
        auto sep = rest.find('\\');
        if (sep == std::string_view::npos) return ERROR_INVALID_NAME;
        n.computer = std::string(rest.substr(0, sep));
        // The separator stays in rest, so names with and without a computer reach the checks below
        // in the same shape.
        rest.remove_prefix(sep);
        if (n.computer == "*") {
            if (!allow_all) return ERROR_INVALID_NAME;
        } else if (!valid_computer_name(n.computer)) {
            return ERROR_INVALID_NAME;
        }
    }
    // rest is "\KIND\NAME"
    if (rest.size() < kind.size() + 3 || rest[0] != '\\') return ERROR_INVALID_NAME;
    if (fold_name(rest.substr(1, kind.size())) != fold_name(kind)) return ERROR_INVALID_NAME;
    if (rest[kind.size() + 1] != '\\') return ERROR_INVALID_NAME;
    // With kind "PIPE", the shortest rest is "\PIPE\A": 7 characters, which is 4 + 3, and the
    // object starts at index 6.
    std::string_view obj = rest.substr(kind.size() + 2);
    if (!valid_object_name(obj)) return ERROR_INVALID_NAME;
    n.object = fold_name(obj);
    *out = std::move(n);
    return NO_ERROR;
}

// Creates the last component only, so the parent must exist.
APIRET make_socket_dir(const fs::path& dir) {
    // An existing directory (the usual case) costs one stat.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // Another process may create the directory between the stat and the mkdir, so EEXIST is no
        // failure; the second stat then shows what is there.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return from_errno(errno);
        if (::stat(dir.c_str(), &st) != 0) return from_errno(errno);
    }
    return S_ISDIR(st.st_mode) ? NO_ERROR : ERROR_PATH_NOT_FOUND;
}

// An empty name, or one that folds to the requester's, means the own computer. Any other
// computer's home must already be a directory, otherwise the result is ERROR_BAD_NETPATH.
APIRET resolve_home(const std::string& computer, fs::path& home, std::string* folded) {
    Requester r;
    APIRET rc = requester(r);
    if (rc != NO_ERROR) return rc;
    const bool own = computer.empty() || fold_name(computer) == fold_name(r.computer);
    const std::string comp = own ? r.computer : computer;
    if ((rc = computer_home(comp, home, own)) != NO_ERROR) return rc;
    if (!own) {
        struct stat st {};
        if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_BAD_NETPATH;
    }
    if (folded) *folded = fold_name(comp);
    return NO_ERROR;
}

APIRET unix_address(const fs::path& p, sockaddr_un* addr, socklen_t* len) {
    const std::string& s = p.native();
    // A path that exactly fills sun_path is refused too, because the terminating zero counted in
    // *len needs a byte.
    if (s.empty() || s.size() >= sizeof addr->sun_path) return ERROR_FILENAME_EXCED_RANGE;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, s.data(), s.size());
    *len = socklen_t(offsetof(sockaddr_un, sun_path) + s.size() + 1);
    return NO_ERROR;
}

// The caller keeps ownership of fd, which stays open on failure; *bound is set only once the bind
// has succeeded.
APIRET bind_in_home(int fd, std::string* bound) {
    static std::atomic<unsigned> counter{0};
    fs::path home;
    APIRET rc = resolve_home("", home, nullptr);
    if (rc != NO_ERROR) return rc;
    fs::path dir = home / "peer";
    if ((rc = make_socket_dir(dir)) != NO_ERROR) return rc;
    // The process id separates processes and the atomic counter separates calls and threads within
    // one, giving names such as "s1234-1".
    fs::path p = dir / ("s" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    sockaddr_un a;
    socklen_t len;
    if ((rc = unix_address(p, &a, &len)) != NO_ERROR) return rc;
    ::unlink(p.c_str());  // left by an ended process that had the same id
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return from_errno(errno);
    *bound = p.native();
    return NO_ERROR;
}

std::optional<std::string> computer_of_address(const sockaddr_un& addr, socklen_t len) {
    const socklen_t off = socklen_t(offsetof(sockaddr_un, sun_path));
    if (len <= off + 1 || addr.sun_path[0] == '\0') return std::nullopt;  // unbound or abstract
    // The length may or may not count a terminating zero, so the scan stops at the first zero or
    // at the end of the given bytes.
    std::string path(addr.sun_path,
                     ::strnlen(addr.sun_path, std::min<size_t>(len - off, sizeof addr.sun_path)));
    Requester r;
    fs::path root;
    if (requester(r) != NO_ERROR || lan_root(root) != NO_ERROR) return std::nullopt;
    // The comparison is purely textual and follows no links. A path outside the root gives an
    // empty result or one starting with "..", which fails the domain check.
    fs::path rel = fs::path(path).lexically_normal().lexically_relative(root.lexically_normal());
    auto it = rel.begin();
    if (it == rel.end() || it->string() != fold_name(r.domain)) return std::nullopt;
    if (++it == rel.end()) return std::nullopt;
    std::string comp = it->string();
    // The path must go on below the computer's directory; the directory alone names no socket.
    if (!valid_computer_name(comp) || ++it == rel.end()) return std::nullopt;
    return comp;
}

}  // namespace hrx
