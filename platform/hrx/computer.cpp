#include "hrx/computer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "internal.h"

namespace hrx {
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string trim(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// Makes `dir` (one level) with mode 0700 when missing; checks that it is a directory and
// leaves its status in `st`. An existing directory (the usual case) costs one stat.
APIRET make_private_dir(const fs::path& dir, struct stat& st) {
    if (::stat(dir.c_str(), &st) != 0) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return from_errno(errno);
        if (::stat(dir.c_str(), &st) != 0) return from_errno(errno);
    }
    if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return NO_ERROR;
}

APIRET make_private_dir(const fs::path& dir) {
    struct stat st {};
    return make_private_dir(dir, st);
}

APIRET read_requester_file(const std::string& file, Requester& r) {
    std::ifstream in(file);
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            in_section = fold_name(line) == "[REQUESTER]";
            continue;
        }
        if (!in_section) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = fold_name(trim(line.substr(0, eq)));
        std::string val = trim(line.substr(eq + 1));
        if (key == "COMPUTERNAME")
            r.computer = val;
        else if (key == "DOMAIN")
            r.domain = val;
    }
    return NO_ERROR;
}

// Resolves the requester configuration from `s`: the names given, else the file's, else the
// host name and "DOMAIN".
APIRET resolve_requester(const IdentitySettings& s, Requester& out) {
    Requester r;
    r.computer = s.computer;
    r.domain = s.domain;
    if ((r.computer.empty() || r.domain.empty()) && !s.requester_file.empty()) {
        Requester f;
        APIRET rc = read_requester_file(s.requester_file, f);
        if (rc != NO_ERROR) return rc;
        if (r.computer.empty()) r.computer = f.computer;
        if (r.domain.empty()) r.domain = f.domain;
    }
    if (r.computer.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return from_errno(errno);
        std::string h(host);
        auto dot = h.find('.');
        if (dot != std::string::npos) h.resize(dot);
        r.computer = fold_name(h);
    }
    if (r.domain.empty()) r.domain = "DOMAIN";
    if (!valid_computer_name(r.computer) || !valid_computer_name(r.domain))
        return ERROR_INVALID_NAME;
    out = r;
    return NO_ERROR;
}

// The process's identity: its settings and the requester configuration made from them, or
// the code that refused them. Made once, at first use, unless a test sets it.
struct Identity {
    IdentitySettings settings;
    Requester requester;
    APIRET rc = NO_ERROR;
};

std::mutex g_identity_mu;
std::optional<Identity> g_identity;  // guarded by g_identity_mu

Identity make_identity(IdentitySettings s) {
    Identity id;
    id.rc = resolve_requester(s, id.requester);
    id.settings = std::move(s);
    return id;
}

// The identity, made from the environment at first use (g_identity_mu held).
const Identity& identity_locked() {
    if (!g_identity) g_identity = make_identity(identity_from_environment());
    return *g_identity;
}

IdentitySettings current_settings() {
    std::lock_guard lk(g_identity_mu);
    return identity_locked().settings;
}

}  // namespace

bool valid_computer_name(std::string_view name) {
    if (name.empty() || name.size() > 15) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string fold_name(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

IdentitySettings identity_from_environment() {
    IdentitySettings s;
    s.computer = env("QUILLON_COMPUTERNAME");
    s.domain = env("QUILLON_DOMAIN");
    s.requester_file = env("QUILLON_REQUESTER");
    s.lan = env("QUILLON_LAN");
    s.runtime_dir = env("XDG_RUNTIME_DIR");
    return s;
}

void set_identity(const IdentitySettings& settings) {
    Identity id = make_identity(settings);
    std::lock_guard lk(g_identity_mu);
    g_identity = std::move(id);
}

void forget_identity() {
    std::lock_guard lk(g_identity_mu);
    g_identity.reset();
}

IdentitySettings identity_settings() { return current_settings(); }

namespace detail {

std::string own_home_key() {
    std::lock_guard lk(g_identity_mu);
    const Identity& id = identity_locked();
    if (id.rc != NO_ERROR) return {};
    return id.settings.lan + '\n' + id.settings.runtime_dir + '\n' +
           fold_name(id.requester.computer) + '\n' + fold_name(id.requester.domain);
}

}  // namespace detail

APIRET lan_root(fs::path& out) {
    const IdentitySettings s = current_settings();
    std::string root = s.lan;
    if (root.empty()) {
        std::string base = s.runtime_dir;
        if (base.empty()) base = "/tmp";
        root = base + "/quillon-" + std::to_string(::getuid());
    }
    fs::path p(root);
    struct stat st {};
    APIRET rc = make_private_dir(p, st);
    if (rc != NO_ERROR) return rc;
    // The root is the security boundary: one that another user owns or can reach (say, made
    // beforehand in a shared /tmp) is refused rather than used.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
    out = p;
    return NO_ERROR;
}

APIRET requester(Requester& out) {
    std::lock_guard lk(g_identity_mu);
    const Identity& id = identity_locked();
    if (id.rc != NO_ERROR) return id.rc;
    out = id.requester;
    return NO_ERROR;
}

APIRET computer_home(std::string_view computer, fs::path& out, bool create) {
    if (!valid_computer_name(computer)) return ERROR_INVALID_NAME;
    Requester r;
    APIRET rc = requester(r);
    if (rc != NO_ERROR) return rc;
    fs::path root;
    rc = lan_root(root);
    if (rc != NO_ERROR) return rc;
    fs::path dom = root / fold_name(r.domain);
    fs::path home = dom / fold_name(computer);
    if (create) {
        // An existing home implies its domain directory.
        struct stat st {};
        if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if ((rc = make_private_dir(dom)) != NO_ERROR) return rc;
            if ((rc = make_private_dir(home)) != NO_ERROR) return rc;
        }
    }
    out = home;
    return NO_ERROR;
}

APIRET own_home(fs::path& out) {
    Requester r;
    APIRET rc = requester(r);
    if (rc != NO_ERROR) return rc;
    return computer_home(r.computer, out, true);
}

APIRET domain_computers(std::vector<std::string>& out) {
    out.clear();
    Requester r;
    APIRET rc = requester(r);
    if (rc != NO_ERROR) return rc;
    fs::path root;
    if ((rc = lan_root(root)) != NO_ERROR) return rc;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / fold_name(r.domain), ec)) {
        if (e.is_directory(ec)) out.push_back(e.path().filename().string());
    }
    return NO_ERROR;
}

std::optional<std::string> computer_of_path(const fs::path& p) {
    fs::path root;
    if (lan_root(root) != NO_ERROR) return std::nullopt;
    fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    auto it = rel.begin();
    if (it == rel.end()) return std::nullopt;
    ++it;  // domain
    if (it == rel.end()) return std::nullopt;
    std::string comp = it->string();
    if (!valid_computer_name(comp)) return std::nullopt;
    return comp;
}

}  // namespace hrx
