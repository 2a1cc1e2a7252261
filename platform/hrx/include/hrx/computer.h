// Where a computer lives: the LAN root and the requester configuration.
//
// Every process belongs to one simulated computer of one domain. The LAN root is a directory
// ($QUILLON_LAN, default ${XDG_RUNTIME_DIR:-/tmp}/quillon-<uid>) of mode 0700; a computer's home
// is <LAN root>/<DOMAIN>/<COMPUTER>/ with both names upper-cased (addressing folds case).
//
// The process's identity (the variables named below and the requester configuration made from
// them) is read once, at the first call that needs it, so that no thread reads the environment
// while another may change it. A child process learns its identity from its own environment.
//
// Threads: every function may be called from any thread; those that need the identity lock
// one mutex of this file for the time it takes to copy it.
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

// The LAN root, created with mode 0700 when missing. ERROR_ACCESS_DENIED when it exists but is
// not this user's own private directory, ERROR_PATH_NOT_FOUND when it is not a directory, else
// the host code of a failed mkdir or stat.
APIRET lan_root(std::filesystem::path& out);

struct Requester {
    std::string computer;  // as configured (case kept)
    std::string domain;
};

// The requester configuration: $QUILLON_COMPUTERNAME and $QUILLON_DOMAIN when set, else the
// [requester] section (computername=, domain=) of the file $QUILLON_REQUESTER, else the host
// name upper-cased and the domain "DOMAIN". An invalid name gives ERROR_INVALID_NAME, a
// requester file that cannot be opened ERROR_FILE_NOT_FOUND, a failed gethostname its host
// code. The result (or the failure) is made once and given again at every call.
APIRET requester(Requester& out);

// Home of `computer` in this process's domain (created 0700 when `create`). ERROR_INVALID_NAME
// for an invalid `computer`; else the failures of `requester` and `lan_root`, or the host code
// of a failed mkdir.
APIRET computer_home(std::string_view computer, std::filesystem::path& out, bool create = true);
// Home of this process's computer, created when missing (failures as `computer_home`).
APIRET own_home(std::filesystem::path& out);
// All computers of this process's domain that have a home (names as the directories spell
// them); failures of `requester` and `lan_root`. A domain without a directory gives no names.
APIRET domain_computers(std::vector<std::string>& out);

// The computer whose home holds `p` (a path under the LAN root: the component after the
// domain), or nothing when `p` is not inside a computer home of the LAN root.
std::optional<std::string> computer_of_path(const std::filesystem::path& p);

// What the identity is made of, as the environment gives it (an empty field is an unset or
// empty variable).
struct IdentitySettings {
    std::string computer;        // $QUILLON_COMPUTERNAME
    std::string domain;          // $QUILLON_DOMAIN
    std::string requester_file;  // $QUILLON_REQUESTER
    std::string lan;             // $QUILLON_LAN
    std::string runtime_dir;     // $XDG_RUNTIME_DIR
};

// The settings as the environment gives them now (reads it; changes nothing).
// Threads: any, while no thread changes the environment.
IdentitySettings identity_from_environment();

// The settings in use (read from the environment at the first call that needs them).
IdentitySettings identity_settings();

// Where a program runs, as its start-up check found it.
struct StartPlace {
    std::filesystem::path lan_root;
    bool root_created = false;  // the check made the LAN root
    Requester who;
    std::filesystem::path home;  // the computer's home
};

// The start-up check of a program: the identity, the LAN root and the computer's home, making
// the root and the home when missing (as lan_root and own_home do). NO_ERROR with `*place`
// filled; otherwise the host code of the first failure (those of requester, lan_root and
// own_home), with `*problem` one line naming what is wrong, where, and what is needed (the
// variable to set, the mode the root must have).
// Threads: any; locks the identity's mutex while it copies it.
APIRET check_start(StartPlace* place, std::string* problem);

// "LAN root R (created now), domain D, computer C": who and where, for a program's first line.
std::string describe_start(const StartPlace& place);

// Checks that this process may make files in `dir` (`what` names it in the problem, say
// "working directory"). NO_ERROR, or ERROR_PATH_NOT_FOUND (missing or not a directory) or
// ERROR_ACCESS_DENIED with `*problem` one line saying so.
// Threads: any; locks nothing.
APIRET check_writable_dir(const std::filesystem::path& dir, std::string_view what,
                          std::string* problem);

// ---- For tests only ----------------------------------------------------------------------
// Tests switch the process to another identity here instead of changing the environment
// while threads of the layer run. Calls already under way keep the identity they copied.

// Makes `settings` the process's identity from now on (the requester configuration is made
// from them at once; a refusal is kept and given by `requester`).
void set_identity(const IdentitySettings& settings);

// Drops the identity in use: the next call that needs one reads the environment again.
void forget_identity();

}  // namespace hrx
