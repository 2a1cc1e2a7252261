// Where a computer lives: the LAN root and the requester configuration.
//
// Every process belongs to one simulated computer of one domain. The LAN root is a directory
// ($QUILLON_LAN, default ${XDG_RUNTIME_DIR:-/tmp}/quillon-<uid>) of mode 0700; a computer's home
// is <LAN root>/<DOMAIN>/<COMPUTER>/ with both names upper-cased (addressing folds case).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"

namespace hrx {

// 1 to 15 characters of A-Z, a-z, 0-9, '-' and '_'.
bool valid_computer_name(std::string_view name);

// Upper-cases ASCII letters (the addressing form of a computer or domain name).
std::string fold_name(std::string_view name);

// The LAN root, created with mode 0700 when missing; ERROR_ACCESS_DENIED when it exists but
// is not this user's own private directory. The environment is read at every call.
APIRET lan_root(std::filesystem::path& out);

struct Requester {
    std::string computer;  // as configured (case kept)
    std::string domain;
};

// The requester configuration: $QUILLON_COMPUTERNAME and $QUILLON_DOMAIN when set, else the
// [requester] section (computername=, domain=) of the file $QUILLON_REQUESTER, else the host
// name upper-cased and the domain "DOMAIN". An invalid name gives ERROR_INVALID_NAME.
APIRET requester(Requester& out);

// Home of `computer` in this process's domain (created 0700 when `create`).
APIRET computer_home(std::string_view computer, std::filesystem::path& out, bool create = true);
// Home of this process's computer.
APIRET own_home(std::filesystem::path& out);
// All computers of this process's domain that have a home (names as the directories spell them).
APIRET domain_computers(std::vector<std::string>& out);

// The computer whose home holds `p` (a path under the LAN root: the component after the
// domain), or nothing when `p` is not inside a computer home of the LAN root.
std::optional<std::string> computer_of_path(const std::filesystem::path& p);

}  // namespace hrx
