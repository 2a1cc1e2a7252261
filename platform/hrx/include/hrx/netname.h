// Names and addresses shared by the layer's pipes and the LAN mailslots.
//
// An object name is "\KIND\NAME" (this computer) or "\\COMPUTER\KIND\NAME"; both separators are
// taken and the prefix folds case. Sockets of a computer live in its home; every socket that
// talks to another end binds an address inside its own computer's home first, so that the other
// end can tell which computer of the domain it is talking to.
//
// Threads: any; nothing here locks (the names of the computer come from hrx/computer.h).
#pragma once
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hrx/codes.h"

namespace hrx {

struct NetName {
    std::string computer;  // "" this computer, "*" every computer (when allowed), else as given
    std::string object;    // NAME, upper-cased
};

// 1 to 64 characters of A-Z, a-z, 0-9, '_', '-', '.' and '$', not starting with '.'.
bool valid_object_name(std::string_view name);

// Splits `name` of the kind `kind` ("PIPE", "MAILSLOT"). ERROR_INVALID_NAME for anything that
// is not of that form, for a bad computer name, and for "*" unless `allow_all`.
APIRET parse_net_name(std::string_view name, std::string_view kind, bool allow_all, NetName* out);

// The home of `computer` ("" = this computer, created when missing). Another computer must
// already have a home in this domain: ERROR_BAD_NETPATH otherwise. `folded` receives the
// computer name upper-cased.
APIRET resolve_home(const std::string& computer, std::filesystem::path& home, std::string* folded);

// Makes `dir` with mode 0700 when missing.
APIRET make_socket_dir(const std::filesystem::path& dir);

// Fills a Unix socket address for `p`; ERROR_FILENAME_EXCED_RANGE when it does not fit.
APIRET unix_address(const std::filesystem::path& p, sockaddr_un* addr, socklen_t* len);

// Binds `fd` to a fresh address in <own home>/peer/ ; `bound` receives its path, which the
// caller removes when the socket is connected or no longer used.
APIRET bind_in_home(int fd, std::string* bound);

// The computer (as its home directory spells it) whose home holds the socket address
// `addr`, when that is inside a computer home of this process's domain; nothing otherwise
// (unbound, abstract, outside the LAN root, another domain).
std::optional<std::string> computer_of_address(const sockaddr_un& addr, socklen_t len);

}  // namespace hrx
