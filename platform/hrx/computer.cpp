/*
 * Works out which computer and domain this process is, and where their directories lie under the
 * LAN root. Settings come from the environment at first use or from set_identity; the identity
 * resolved from them, or the code refusing it, is cached under one mutex. Paths are built as root
 * / domain / computer, with both names folded to upper case, after the names have been checked and
 * the root found to be private. check_start runs the same steps in order and turns the first
 * failure into one line of text.
 */
#include "hrx/computer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "internal.h"

namespace hrx {
namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give "", so the rest of the code treats them alike as
// not given.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Trailing carriage returns are removed too, because getline leaves them on lines that end in CR
// LF. A string of blanks becomes empty.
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
        // Another process may make the directory between the stat and the mkdir, so EEXIST is no
        // failure; the second stat then decides what is really there.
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

// Reads key=value lines of the [requester] section into r. Fields the file does not name keep
// their value, and a repeated key takes its last value. For example "  ComputerName = Agent7 \r"
// sets computer to "Agent7".
APIRET read_requester_file(const std::string& file, Requester& r) {
    std::ifstream in(file);
    // Whatever keeps the file from opening, including missing permission, is reported with this
    // one code.
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            // Each header sets the flag afresh, so a following section ends this one. Folding lets
            // [Requester] match in any case.
            in_section = fold_name(line) == "[REQUESTER]";
            continue;
        }
        if (!in_section) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = fold_name(trim(line.substr(0, eq)));
        // The value keeps its case; only the key is folded for the comparison. The split is at the
        // first '=', so a later one belongs to the value.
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
    // The file is opened only if a name is still missing; with both names given, an unreadable
    // file does no harm.
    if ((r.computer.empty() || r.domain.empty()) && !s.requester_file.empty()) {
        Requester f;
        APIRET rc = read_requester_file(s.requester_file, f);
        if (rc != NO_ERROR) return rc;
        if (r.computer.empty()) r.computer = f.computer;
        if (r.domain.empty()) r.domain = f.domain;
    }
    if (r.computer.empty()) {
        char host[256] = {};
        // The last byte of the zeroed buffer is held back, so the name stays terminated even if it
        // was cut short.
        if (::gethostname(host, sizeof host - 1) != 0) return from_errno(errno);
        std::string h(host);
        auto dot = h.find('.');
        // Keeps the first label: "pc7.lan" becomes "PC7" after folding. Names from the settings or
        // the file keep their case here.
        if (dot != std::string::npos) h.resize(dot);
        r.computer = fold_name(h);
    }
    if (r.domain.empty()) r.domain = "DOMAIN";
    // Both names later become directory names, so they are checked whatever their source,
    // including the host name.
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
    // A refusal is kept like a success: later calls return the same code without trying again,
    // until the identity is set or forgotten.
    APIRET rc = NO_ERROR;
};

std::mutex g_identity_mu;
std::optional<Identity> g_identity;  // guarded by g_identity_mu

Identity make_identity(IdentitySettings s) {
    Identity id;
    // Must come before the move below, which empties s.
    id.rc = resolve_requester(s, id.requester);
    id.settings = std::move(s);
    return id;
}

// The identity, made from the environment at first use (g_identity_mu held).
const Identity& identity_locked() {
    if (!g_identity) g_identity = make_identity(identity_from_environment());
    return *g_identity;
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// identity.
IdentitySettings current_settings() {
    std::lock_guard lk(g_identity_mu);
    return identity_locked().settings;
}

}  // namespace

// Accepts 1 to 15 ASCII letters, digits, '-' or '_'. With no '.' or '/' allowed, a valid name is
// always a single path component and can never be "..". Bytes of non-ASCII characters fall outside
// the ranges and fail.
bool valid_computer_name(std::string_view name) {
    if (name.empty() || name.size() > 15) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Changes ASCII a to z and leaves other bytes alone, whatever the locale: 'n' is 13 after 'a' and
// so becomes 'N', 13 after 'A'.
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

// Resolving can read a file and ask for the host name, so it is done before the lock is taken. Bad
// settings are stored as well; their code comes out of the next requester() call.
void set_identity(const IdentitySettings& settings) {
    Identity id = make_identity(settings);
    std::lock_guard lk(g_identity_mu);
    g_identity = std::move(id);
}

// The next use reads the environment again.
void forget_identity() {
    std::lock_guard lk(g_identity_mu);
    g_identity.reset();
}

IdentitySettings identity_settings() { return current_settings(); }

namespace detail {

// Joins the settings and folded names that decide where the own home lies, so spellings that
// differ in case give the same key. All parts are read under one lock and so belong to one
// identity. An unusable identity gives an empty string.
std::string own_home_key() {
    std::lock_guard lk(g_identity_mu);
    const Identity& id = identity_locked();
    if (id.rc != NO_ERROR) return {};
    return id.settings.lan + '\n' + id.settings.runtime_dir + '\n' +
           fold_name(id.requester.computer) + '\n' + fold_name(id.requester.domain);
}

}  // namespace detail

namespace {

// The LAN root the settings name: $QUILLON_LAN, else the default place.
fs::path lan_root_path(const IdentitySettings& s) {
    // With no LAN setting, runtime directory "/run/user/1000" and user id 1000 give
    // "/run/user/1000/quillon-1000". The id in the name keeps users apart when /tmp is the base.
    std::string root = s.lan;
    if (root.empty()) {
        std::string base = s.runtime_dir;
        if (base.empty()) base = "/tmp";
        root = base + "/quillon-" + std::to_string(::getuid());
    }
    return fs::path(root);
}

// Makes the root if needed, then checks owner and mode. The status stays in st even on a refusal,
// so check_start can say which check failed. Mode 0755 is refused because 0755 & 077 leaves 055;
// mode 0700 leaves 0.
APIRET lan_root_checked(fs::path& out, struct stat& st, bool* created) {
    fs::path p = lan_root_path(current_settings());
    // Must run before make_private_dir, after which a new root looks like an old one. With a null
    // created this extra stat is skipped.
    if (created) *created = ::stat(p.c_str(), &st) != 0 && errno == ENOENT;
    APIRET rc = make_private_dir(p, st);
    if (rc != NO_ERROR) return rc;
    // The root is the security boundary: one that another user owns or can reach (say, made
    // beforehand in a shared /tmp) is refused rather than used.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
    out = p;
    return NO_ERROR;
}

// Four octal digits, such as "0755", and the terminator fit the buffer, since the mask removes the
// file type bits.
std::string octal_mode(mode_t m) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(m & 07777));
    return buf;
}

// One line about a name of the identity that is not valid: where it came from and what it
// must be.
std::string bad_name(const char* what, const std::string& name, const std::string& from) {
    return "invalid " + std::string(what) + " name \"" + name + "\" (" + from +
           "): it must be 1 to 15 letters, digits, '-' or '_'";
}

// Where a name of the identity came from: its variable, the requester file or the default.
std::string name_source(const std::string& set, const char* variable, const IdentitySettings& s,
                        const char* otherwise) {
    // Follows the precedence of resolve_requester: a name that was set wins over the file, and the
    // file over the default.
    if (!set.empty()) return variable;
    if (!s.requester_file.empty()) return "requester file " + s.requester_file;
    return otherwise;
}

}  // namespace

APIRET lan_root(fs::path& out) {
    struct stat st {};
    return lan_root_checked(out, st, nullptr);
}

// Results are collected in locals and handed out at the end: place is written only on success and
// problem only on failure, and either may be null. Each later step runs only if rc is still
// NO_ERROR, so the message belongs to the first thing that went wrong.
APIRET check_start(StartPlace* place, std::string* problem) {
    std::string why;
    StartPlace out;
    const IdentitySettings s = current_settings();
    APIRET rc = requester(out.who);
    // requester() returns only a code, so the names are gathered again here to quote the bad one
    // in the message.
    if (rc == ERROR_INVALID_NAME) {
        // The names as the requester configuration would make them, to say which is wrong.
        Requester r;
        r.computer = s.computer;
        r.domain = s.domain;
        if (r.computer.empty() && s.requester_file.empty()) {
            char host[256] = {};
            if (::gethostname(host, sizeof host - 1) == 0) r.computer = fold_name(host);
            r.computer = r.computer.substr(0, r.computer.find('.'));
        }
        if (!s.requester_file.empty()) {
            Requester f;
            if (read_requester_file(s.requester_file, f) == NO_ERROR) {
                if (r.computer.empty()) r.computer = f.computer;
                if (r.domain.empty()) r.domain = f.domain;
            }
        }
        if (r.domain.empty()) r.domain = "DOMAIN";
        // The computer name is tested first; if it is valid, the domain must be the name that was
        // refused.
        if (!valid_computer_name(r.computer))
            why = bad_name("computer", r.computer,
                           name_source(s.computer, "QUILLON_COMPUTERNAME", s, "the host name"));
        else
            why = bad_name("domain", r.domain,
                           name_source(s.domain, "QUILLON_DOMAIN", s, "the default"));
    } else if (rc == ERROR_FILE_NOT_FOUND) {
        why = "requester file " + s.requester_file + " (QUILLON_REQUESTER) cannot be read";
    } else if (rc != NO_ERROR) {
        why = "the computer name cannot be found (host error " + std::to_string(rc) + ")";
    }
    // Worked out separately because out.lan_root stays empty when the check below fails, and the
    // messages need the path.
    const fs::path root = lan_root_path(s);
    struct stat st {};
    if (rc == NO_ERROR &&
        (rc = lan_root_checked(out.lan_root, st, &out.root_created)) != NO_ERROR) {
        const std::string r = root.string();
        const fs::path parent = root.parent_path();
        struct stat ps {};
        // Ownership is reported before the mode: changing the mode would not help with a root that
        // belongs to someone else.
        if (rc == ERROR_ACCESS_DENIED && st.st_uid != ::geteuid())
            why = "LAN root " + r + " belongs to user id " + std::to_string(st.st_uid) +
                  ", not to you (" + std::to_string(::geteuid()) +
                  "): set QUILLON_LAN to a directory of your own";
        else if (rc == ERROR_ACCESS_DENIED && (st.st_mode & 077) != 0)
            why = "LAN root " + r + " has mode " + octal_mode(st.st_mode) +
                  ": it must be owner-only, mode 0700 (chmod 700 " + r + ")";
        else if (!parent.empty() && ::stat(parent.c_str(), &ps) != 0)
            why = "LAN root " + r + " cannot be made: its parent directory " + parent.string() +
                  " does not exist";
        else if (rc == ERROR_PATH_NOT_FOUND)
            why = "LAN root " + r + " is not a directory";
        else
            why = "LAN root " + r + " cannot be made (" + std::strerror(errno) + ")";
    }
    // Makes the domain and computer directories, so it waits until the root has passed its checks.
    if (rc == NO_ERROR && (rc = own_home(out.home)) != NO_ERROR)
        why = "computer home " +
              (out.lan_root / fold_name(out.who.domain) / fold_name(out.who.computer)).string() +
              " cannot be made (host error " + std::to_string(rc) + ")";
    if (rc == NO_ERROR) rc = check_writable_dir(out.home, "computer home", &why);
    if (rc != NO_ERROR) {
        if (problem) *problem = why;
        return rc;
    }
    if (place) *place = out;
    return NO_ERROR;
}

std::string describe_start(const StartPlace& p) {
    return "LAN root " + p.lan_root.string() + (p.root_created ? " (created now)" : "") +
           ", domain " + fold_name(p.who.domain) + ", computer " + fold_name(p.who.computer);
}

// Making an entry in a directory needs both write and search permission, so both are asked for. On
// success problem is left as it was, which lets check_start pass its own text in.
APIRET check_writable_dir(const fs::path& dir, std::string_view what, std::string* problem) {
    struct stat st {};
    std::string why;
    APIRET rc = NO_ERROR;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = std::string(what) + " " + dir.string() + " does not exist or is not a directory";
        rc = ERROR_PATH_NOT_FOUND;
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        why = std::string(what) + " " + dir.string() + " is not writable (mode " +
              octal_mode(st.st_mode) + ")";
        rc = ERROR_ACCESS_DENIED;
    }
    if (rc != NO_ERROR && problem) *problem = why;
    return rc;
}

// Copies the names out under the lock; on a refused identity out is left unchanged.
APIRET requester(Requester& out) {
    std::lock_guard lk(g_identity_mu);
    const Identity& id = identity_locked();
    if (id.rc != NO_ERROR) return id.rc;
    out = id.requester;
    return NO_ERROR;
}

// The given computer lies in this process's own domain: "Server" in domain "dom" gives
// root/DOM/SERVER. The LAN root is made if missing even with create false, which holds back only
// the two directories below it.
APIRET computer_home(std::string_view computer, fs::path& out, bool create) {
    // Checked before the name is used in a path, so a name such as "../x" cannot lead out of the
    // domain directory.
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
            // make_private_dir makes one level, so the domain directory has to come first.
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

// The list is cleared first, so a failure leaves it empty rather than stale. Names come in
// directory order, which is not sorted, and in the case they have on disk.
APIRET domain_computers(std::vector<std::string>& out) {
    out.clear();
    Requester r;
    APIRET rc = requester(r);
    if (rc != NO_ERROR) return rc;
    fs::path root;
    if ((rc = lan_root(root)) != NO_ERROR) return rc;
    std::error_code ec;
    // With the error code passed in, a domain directory that does not exist yet gives an empty
    // list and NO_ERROR instead of an exception.
    for (const auto& e : fs::directory_iterator(root / fold_name(r.domain), ec)) {
        if (e.is_directory(ec)) out.push_back(e.path().filename().string());
    }
    return NO_ERROR;
}

// Compares path text after resolving "." and "..", without following links, so p itself need not
// exist. Under the root, DOM/SERVER/pipe/X gives "SERVER"; the root itself or a bare domain
// directory gives nothing.
std::optional<std::string> computer_of_path(const fs::path& p) {
    fs::path root;
    if (lan_root(root) != NO_ERROR) return std::nullopt;
    fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    // A path outside the root has ".." as its first relative component.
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
