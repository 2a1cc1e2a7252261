#include "hrx/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "path_internal.h"

namespace fs = std::filesystem;

namespace hrx {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool is_sep(char c) { return c == '\\' || c == '/'; }

fs::path machine_dir_from_env() {
    if (const char* m = std::getenv("QUILLON_MACHINE"); m && *m) return fs::path(m);
    fs::path data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        data = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        data = fs::path(h) / ".local" / "share";
    } else {
        data = "/tmp";
    }
    return data / "quillon" / "machine";
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

APIRET parse_drive_line(const std::string& rest, const fs::path& dir, Drive& d) {
    std::istringstream in(rest);
    std::string letter;
    if (!(in >> letter) || letter.size() != 1 ||
        !std::isalpha(static_cast<unsigned char>(letter[0])))
        return ERROR_INVALID_PARAMETER;
    d = Drive{};
    d.letter = upper(letter[0]);
    d.root.clear();
    std::string kv;
    while (in >> kv) {
        auto eq = kv.find('=');
        if (eq == std::string::npos || eq == 0) return ERROR_INVALID_PARAMETER;
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        if (k == "type") {
            if (v == "fixed")
                d.type = DriveType::fixed;
            else if (v == "removable")
                d.type = DriveType::removable;
            else if (v == "cd")
                d.type = DriveType::cd;
            else if (v == "remote")
                d.type = DriveType::remote;
            else if (v == "absent")
                d.type = DriveType::absent;
            else
                return ERROR_INVALID_PARAMETER;
        } else if (k == "fs") {
            d.fs = v;
        } else if (k == "root") {
            if (v.empty()) return ERROR_INVALID_PARAMETER;
            fs::path r(v);
            d.root = r.is_absolute() ? r : dir / r;
        } else if (k == "label") {
            d.label = v;
        } else if (k == "free") {
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || v[0] == '-') return ERROR_INVALID_PARAMETER;
            d.free = n;
        } else {
            return ERROR_INVALID_PARAMETER;
        }
    }
    if (d.root.empty()) d.root = dir / std::string(1, d.letter);
    d.root = d.root.lexically_normal();
    if (!d.root.has_filename() && d.root != d.root.root_path()) d.root = d.root.parent_path();
    return NO_ERROR;
}

// Per-process drive state: the current drive and each drive's current directory (components
// below its root, as spelled on disk). Reset whenever the machine directory changes.
struct DriveState {
    std::mutex mu;
    std::string machine_key;
    bool initialised = false;
    char current = 'C';
    std::map<char, std::vector<std::string>> cwd;
};

DriveState& state() {
    static DriveState s;
    return s;
}

bool under(const fs::path& p, const fs::path& root, std::vector<std::string>* rest) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // trailing separator element
        if (pi == p.end() || *pi != *ri) return false;
    }
    if (rest) {
        rest->clear();
        for (; pi != p.end(); ++pi)
            if (!pi->empty()) rest->push_back(pi->string());
    }
    return true;
}

fs::path real_cwd() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    return ec ? fs::path("/") : p;
}

// The canonical forms of drive roots, worked out once (a dozen system calls each) and used
// again while the root and its canonical form still name the same directory: the same device
// and inode through either path. A root re-pointed (a link changed, the directory replaced or
// removed) gives another directory or none, and its form is worked out again.
class RootForms {
public:
    // The canonical form of `root` (status `st`, followed through links); false when it
    // cannot be worked out.
    bool canonical(const fs::path& root, const struct stat& st, fs::path& out) {
        {
            std::lock_guard lk(mu_);
            auto it = forms_.find(root.native());
            if (it != forms_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
                // A root that is its own canonical form was just looked at through `st`.
                struct stat now {};
                if (it->second.canon == root ||
                    (::stat(it->second.canon.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
                     now.st_ino == st.st_ino)) {
                    out = it->second.canon;
                    return true;
                }
            }
        }
        std::error_code ec;
        fs::path canon = fs::weakly_canonical(root, ec);
        if (ec) return false;
        std::lock_guard lk(mu_);
        if (forms_.size() >= kMaxRoots) forms_.clear();
        forms_.insert_or_assign(root.native(), Form{st.st_dev, st.st_ino, canon});
        out = std::move(canon);
        return true;
    }

private:
    static constexpr std::size_t kMaxRoots = 32;
    struct Form {
        dev_t dev = 0;
        ino_t ino = 0;
        fs::path canon;
    };
    std::mutex mu_;
    std::map<std::string, Form> forms_;
};

RootForms& root_forms() {
    static RootForms f;
    return f;
}

// The drive whose root holds `p` (longest root), or nullptr.
const Drive* drive_holding(const Machine& m, const fs::path& p, std::vector<std::string>* rest) {
    const Drive* best = nullptr;
    std::size_t best_len = 0;
    std::vector<std::string> tmp;
    for (const auto& d : m.drives) {
        std::size_t len = std::distance(d.root.begin(), d.root.end());
        bool in = under(p, d.root, &tmp);
        // The root's canonical form (it may be, or lie under, a symbolic link) is only looked
        // at when the plain comparison fails and the root exists: nothing lies under a missing
        // directory.
        struct stat st {};
        if (!in && ::stat(d.root.c_str(), &st) == 0) {
            fs::path canon;
            in = root_forms().canonical(d.root, st, canon) && under(p, canon, &tmp);
        }
        if (in && (!best || len > best_len)) {
            best = &d;
            best_len = len;
            if (rest) *rest = tmp;
        }
    }
    return best;
}

// Locks the drive state and makes sure it belongs to machine `m`.
std::unique_lock<std::mutex> lock_state(const Machine& m) {
    auto& s = state();
    std::unique_lock<std::mutex> lk(s.mu);
    std::string key = m.dir.string();
    if (!s.initialised || s.machine_key != key) {
        s.initialised = true;
        s.machine_key = key;
        s.cwd.clear();
        s.current = m.boot;
    }
    // The real working directory and the current drive go together: a working directory inside
    // a drive makes that drive current, with the working directory as its current directory.
    std::vector<std::string> rest;
    if (const Drive* d = drive_holding(m, real_cwd(), &rest)) {
        s.current = d->letter;
        s.cwd[d->letter] = rest;
    }
    return lk;
}

const Drive* find_drive(const Machine& m, char letter) {
    for (const auto& d : m.drives)
        if (d.letter == upper(letter)) return &d;
    return nullptr;
}

bool medium_present(const Drive& d) {
    struct stat st {};
    return ::stat(d.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

APIRET usable_drive(const Drive& d) {
    if (medium_present(d)) return NO_ERROR;
    if (d.type == DriveType::fixed || d.type == DriveType::remote) {
        // A fixed disk (or a network drive) is always there: its root is made on first use.
        std::error_code ec;
        fs::create_directories(d.root, ec);
        if (!ec && medium_present(d)) return NO_ERROR;
        return ec ? from_errno(ec.value()) : ERROR_PATH_NOT_FOUND;
    }
    return ERROR_NOT_READY;
}

// The entry names of a few directories, read once and used again while the directory is
// unchanged: the same device, inode, modification and status-change times, and those safely in
// the past (a directory changed within the file system's time step could change again unseen).
// The status-change time cannot be set back, so a restored modification time does not hide a
// change.
class ListingCache {
public:
    // The entries of directory `dir` (status `st`) matching `name` ignoring case, in directory
    // order; false when the directory cannot be read.
    bool matching(const fs::path& dir, const struct stat& st, std::string_view name,
                  std::vector<std::string>& out) {
        out.clear();
        std::unique_lock lk(mu_);
        auto it = entries_.find(dir.native());
        if (it == entries_.end() || !same(it->second, st)) {
            lk.unlock();
            Entry e;
            if (!read(dir, st, e)) return false;
            lk.lock();
            if (!settled(st)) {
                collect(e.names, name, out);
                return true;
            }
            if (entries_.size() >= kMaxDirs) entries_.clear();
            it = entries_.insert_or_assign(dir.native(), std::move(e)).first;
        }
        collect(it->second.names, name, out);
        return true;
    }

    // From a kept listing only: whether `dir` (status `st`) holds `name` exactly and its
    // entries matching ignoring case; false when no valid listing is kept.
    bool kept(const std::string& dir, const struct stat& st, std::string_view name, bool& exact,
              std::vector<std::string>& out) {
        out.clear();
        exact = false;
        std::lock_guard lk(mu_);
        auto it = entries_.find(dir);
        if (it == entries_.end() || !same(it->second, st)) return false;
        for (const auto& n : it->second.names) exact = exact || n == name;
        collect(it->second.names, name, out);
        return true;
    }

private:
    static constexpr std::size_t kMaxDirs = 32;

    struct Entry {
        dev_t dev = 0;
        ino_t ino = 0;
        std::int64_t mtime_ns = 0;
        std::int64_t ctime_ns = 0;
        std::vector<std::string> names;
    };

    static std::int64_t ns(const struct timespec& t) {
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    static bool same(const Entry& e, const struct stat& st) {
        return e.dev == st.st_dev && e.ino == st.st_ino && e.mtime_ns == ns(st.st_mtim) &&
               e.ctime_ns == ns(st.st_ctim);
    }
    bool settled(const struct stat& st) const {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return ns(now) - std::max(ns(st.st_mtim), ns(st.st_ctim)) > settle_ns;
    }
    static bool read(const fs::path& dir, const struct stat& st, Entry& e) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) return false;
        while (dirent* de = ::readdir(d)) e.names.emplace_back(de->d_name);
        ::closedir(d);
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        e.mtime_ns = ns(st.st_mtim);
        e.ctime_ns = ns(st.st_ctim);
        return true;
    }
    static void collect(const std::vector<std::string>& names, std::string_view name,
                        std::vector<std::string>& out) {
        for (const auto& n : names)
            if (detail::ascii_icompare(n, name) == 0) out.push_back(n);
    }

    std::mutex mu_;
    std::map<std::string, Entry> entries_;

public:
    std::atomic<std::int64_t> settle_ns{2'000'000'000};
};

ListingCache& listings() {
    static ListingCache c;
    return c;
}

// Adds component `comp` to the Linux path `p`.
void join(std::string& p, const std::string& comp) {
    if (p.empty() || p.back() != '/') p += '/';
    p += comp;
}

// Adds one component to `p`, using the spelling of an existing entry that matches ignoring
// case; `spelled` receives the component as added.
void append_component(std::string& p, const std::string& comp, std::string& spelled) {
    struct stat st {};
    // A kept listing of the directory answers both questions at the cost of one stat.
    {
        bool exact = false;
        std::vector<std::string> found;
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            listings().kept(p, st, comp, exact, found)) {
            spelled = exact || found.empty() ? comp : found.front();
            join(p, spelled);
            return;
        }
    }
    std::string exact = p;
    join(exact, comp);
    if (::lstat(exact.c_str(), &st) == 0) {
        p = std::move(exact);
        spelled = comp;
        return;
    }
    std::vector<std::string> found;
    if (detail::entries_matching(p, comp, found) && !found.empty()) {
        join(p, found.front());
        spelled = found.front();
        return;
    }
    p = std::move(exact);
    spelled = comp;
}

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (is_sep(c)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Walks `comps` from `base` (components `depth` below the floor), honouring "." and ".." and
// never going above the floor. `above_exact`: the components of `above` are spelled as on disk
// (they come from the real working directory), so they need no lookup.
fs::path walk(const fs::path& base, const std::vector<std::string>& above,
              const std::vector<std::string>& comps, bool above_exact = false) {
    // `base` is the floor; `above` are the components already below it.
    std::vector<std::string> stack;
    std::string p = base.native();
    std::string spelled;
    for (const auto& c : above) {
        if (above_exact) {
            join(p, c);
            stack.push_back(c);
        } else {
            append_component(p, c, spelled);
            stack.push_back(spelled);
        }
    }
    for (const auto& c : comps) {
        if (c == ".") continue;
        if (c == "..") {
            if (!stack.empty()) stack.pop_back();
            p = base.native();
            for (const auto& e : stack) join(p, e);
            continue;
        }
        append_component(p, c, spelled);
        stack.push_back(spelled);
    }
    return fs::path(std::move(p));
}

}  // namespace

namespace {

APIRET load_machine(const fs::path& dir, Machine& out) {
    out = Machine{};
    out.dir = dir;
    fs::path cfg = out.dir / "machine.cfg";
    std::ifstream in(cfg);
    if (!in) {
        Drive c;
        c.letter = 'C';
        c.root = out.dir / "C";
        out.drives.push_back(c);
        out.boot = 'C';
        return NO_ERROR;
    }
    std::string line;
    bool boot_set = false;
    std::set<char> absent;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("drive ", 0) == 0 || line.rfind("drive\t", 0) == 0) {
            Drive d;
            if (APIRET rc = parse_drive_line(line.substr(6), out.dir, d)) return rc;
            if (find_drive(out, d.letter) || absent.count(d.letter)) return ERROR_INVALID_PARAMETER;
            // An absent drive's line only says that the letter has no drive.
            if (d.type == DriveType::absent)
                absent.insert(d.letter);
            else
                out.drives.push_back(std::move(d));
        } else if (line.rfind("boot=", 0) == 0) {
            std::string v = trim(line.substr(5));
            if (v.size() == 2 && v[1] == ':') v.resize(1);
            if (v.size() != 1 || !std::isalpha(static_cast<unsigned char>(v[0])))
                return ERROR_INVALID_PARAMETER;
            out.boot = upper(v[0]);
            boot_set = true;
        } else if (line.rfind("host_version=", 0) == 0) {
            out.host_version = trim(line.substr(13));
        } else {
            return ERROR_INVALID_PARAMETER;
        }
    }
    if (out.drives.empty()) return ERROR_INVALID_PARAMETER;
    if (!boot_set) out.boot = find_drive(out, 'C') ? 'C' : out.drives.front().letter;
    if (!find_drive(out, out.boot)) return ERROR_INVALID_PARAMETER;
    return NO_ERROR;
}

// The parsed machine.cfg of the last machine asked for, kept while the file is unchanged (every
// resolution of a host name needs the drive table).
struct MachineCache {
    std::mutex mu;
    bool loaded = false;
    std::string dir;
    bool have_cfg = false;  // machine.cfg was there; then its identity and stamp:
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    APIRET rc = NO_ERROR;
    std::shared_ptr<const Machine> value = std::make_shared<Machine>();
};

// The machine directory named by the environment, as an absolute normal path. The variables
// are read at every call; the path work is only redone when they change (or when the result
// depends on the working directory).
fs::path machine_dir() {
    auto var = [](const char* n) {
        const char* v = std::getenv(n);
        return std::string(v ? v : "");
    };
    std::string env = var("QUILLON_MACHINE");
    env += '\0';
    env += var("XDG_DATA_HOME");
    env += '\0';
    env += var("HOME");
    static std::mutex mu;
    static std::string last_env;
    static fs::path last_dir;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!last_env.empty() && env == last_env) return last_dir;
    }
    const fs::path raw = machine_dir_from_env();
    fs::path dir = fs::absolute(raw).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    if (raw.is_absolute()) {
        std::lock_guard<std::mutex> lk(mu);
        last_env = env;
        last_dir = dir;
    }
    return dir;
}

// The machine, shared rather than copied (the layer's own lookups run at every file call).
APIRET machine_shared(std::shared_ptr<const Machine>& out) {
    const fs::path dir = machine_dir();
    const std::string cfg = dir.native() + "/machine.cfg";
    struct stat st {};
    const bool have = ::stat(cfg.c_str(), &st) == 0;
    static MachineCache cache;
    std::lock_guard<std::mutex> lk(cache.mu);
    const bool same =
        cache.loaded && cache.dir == dir.native() && cache.have_cfg == have &&
        (!have ||
         (cache.dev == st.st_dev && cache.ino == st.st_ino && cache.size == st.st_size &&
          cache.mtime.tv_sec == st.st_mtim.tv_sec && cache.mtime.tv_nsec == st.st_mtim.tv_nsec));
    if (!same) {
        auto m = std::make_shared<Machine>();
        cache.rc = load_machine(dir, *m);
        cache.value = std::move(m);
        cache.loaded = true;
        cache.dir = dir.native();
        cache.have_cfg = have;
        cache.dev = st.st_dev;
        cache.ino = st.st_ino;
        cache.size = st.st_size;
        cache.mtime = st.st_mtim;
    }
    out = cache.value;
    return cache.rc;
}

}  // namespace

APIRET machine(Machine& out) {
    std::shared_ptr<const Machine> m;
    const APIRET rc = machine_shared(m);
    out = *m;
    return rc;
}

APIRET drive(char letter, Drive& out) {
    std::shared_ptr<const Machine> mp;
    if (APIRET rc = machine_shared(mp)) return rc;
    const Machine& m = *mp;
    const Drive* d = find_drive(m, letter);
    if (!d) return ERROR_INVALID_DRIVE;
    out = *d;
    return NO_ERROR;
}

APIRET drive_ready(char letter) {
    Drive d;
    if (APIRET rc = drive(letter, d)) return rc;
    return usable_drive(d);
}

APIRET drive_label(char letter, std::string& out) {
    out.clear();
    Drive d;
    if (APIRET rc = drive(letter, d)) return rc;
    if (APIRET rc = usable_drive(d)) return rc;
    if (!d.label.empty()) {
        out = d.label;
        return NO_ERROR;
    }
    std::ifstream in(d.root / ".label");
    if (in) {
        std::getline(in, out);
        while (!out.empty() && (out.back() == '\r' || out.back() == ' ')) out.pop_back();
    }
    return NO_ERROR;
}

APIRET current_drive(char& out) {
    std::shared_ptr<const Machine> mp;
    if (APIRET rc = machine_shared(mp)) return rc;
    const Machine& m = *mp;
    auto lk = lock_state(m);
    out = state().current;
    return NO_ERROR;
}

APIRET set_current_drive(char letter) {
    std::shared_ptr<const Machine> mp;
    if (APIRET rc = machine_shared(mp)) return rc;
    const Machine& m = *mp;
    const Drive* d = find_drive(m, letter);
    if (!d) return ERROR_INVALID_DRIVE;
    if (APIRET rc = usable_drive(*d)) return rc;
    auto lk = lock_state(m);
    auto& s = state();
    fs::path target = walk(d->root, {}, s.cwd[d->letter]);
    if (::chdir(target.c_str()) != 0) {
        s.cwd[d->letter].clear();
        if (::chdir(d->root.c_str()) != 0) return from_errno(errno);
    }
    s.current = d->letter;
    return NO_ERROR;
}

APIRET current_dir(char letter, std::string& out) {
    out.clear();
    std::shared_ptr<const Machine> mp;
    if (APIRET rc = machine_shared(mp)) return rc;
    const Machine& m = *mp;
    auto lk = lock_state(m);
    auto& s = state();
    char l = letter ? upper(letter) : s.current;
    const Drive* d = find_drive(m, l);
    if (!d) return ERROR_INVALID_DRIVE;
    std::vector<std::string> comps = s.cwd[l];
    if (l == s.current) {
        std::vector<std::string> rest;
        if (under(real_cwd(), d->root, &rest)) comps = rest;
    }
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (i) out += '\\';
        out += comps[i];
    }
    return NO_ERROR;
}

APIRET set_current_dir(std::string_view host_name) {
    fs::path p;
    if (APIRET rc = resolve_path(host_name, p)) return rc;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    std::shared_ptr<const Machine> mp;
    if (APIRET rc = machine_shared(mp)) return rc;
    const Machine& m = *mp;
    auto lk = lock_state(m);
    auto& s = state();
    std::vector<std::string> rest;
    const Drive* d = drive_holding(m, p, &rest);
    if (d) s.cwd[d->letter] = rest;
    if (!d || d->letter == s.current) {
        if (::chdir(p.c_str()) != 0) return from_errno(errno);
    }
    return NO_ERROR;
}

APIRET resolve_path(std::string_view name, fs::path& out) {
    out.clear();
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    if (name.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
    if (name.front() == '/') {
        out = fs::path(std::string(name));
        return NO_ERROR;
    }
    if (name.size() >= 2 && name[0] == '\\' && is_sep(name[1])) return ERROR_BAD_NETPATH;

    std::shared_ptr<const Machine> mp;
    if (APIRET rc = machine_shared(mp)) return rc;
    const Machine& m = *mp;

    std::optional<char> letter;
    std::string_view rest = name;
    if (name.size() >= 2 && name[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(name[0]))) return ERROR_INVALID_NAME;
        letter = upper(name[0]);
        rest = name.substr(2);
    }
    if (rest.find(':') != std::string_view::npos) return ERROR_INVALID_NAME;
    bool rooted = !rest.empty() && is_sep(rest.front());
    std::vector<std::string> comps = split(rest);

    if (!letter && !rooted) {
        // Relative to the real working directory; ".." stops at the root of the drive holding it.
        fs::path cwd = real_cwd();
        std::vector<std::string> below;
        const Drive* d = drive_holding(m, cwd, &below);
        if (d) {
            out = walk(d->root, below, comps, true);
        } else {
            std::vector<std::string> cw;
            for (const auto& c : cwd)
                if (c != "/" && !c.empty()) cw.push_back(c.string());
            out = walk("/", cw, comps, true);
        }
        return NO_ERROR;
    }

    std::vector<std::string> below;
    const Drive* d = nullptr;
    {
        auto lk = lock_state(m);
        auto& s = state();
        char l = letter ? *letter : s.current;
        d = find_drive(m, l);
        if (!d) return ERROR_INVALID_DRIVE;
        if (!rooted) {
            below = s.cwd[l];
            std::vector<std::string> here;
            if (l == s.current && under(real_cwd(), d->root, &here)) below = here;
        }
    }
    if (APIRET rc = usable_drive(*d)) return rc;
    out = walk(d->root, below, comps);
    return NO_ERROR;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*" || pattern == "*") return true;
    // Iterative match with back-tracking to the last "*".
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // "name.*" also matches "name" (no extension), as the host does.
    if (p + 2 == pattern.size() && pattern[p] == '.' && pattern[p + 1] == '*') return true;
    return p == pattern.size();
}

namespace detail {

void set_listing_settle_ns(std::int64_t ns) { listings().settle_ns = ns; }

bool entries_matching(const fs::path& dir, std::string_view name, std::vector<std::string>& out) {
    out.clear();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return listings().matching(dir, st, name, out);
}

bool drive_current_dir_is(const fs::path& p) {
    std::shared_ptr<const Machine> mp;
    if (machine_shared(mp)) return false;
    const Machine& m = *mp;
    auto lk = lock_state(m);
    auto& s = state();
    for (const auto& d : m.drives) {
        auto it = s.cwd.find(d.letter);
        if (it == s.cwd.end() || it->second.empty()) continue;
        if (walk(d.root, {}, it->second) == p) return true;
    }
    return false;
}

}  // namespace detail

}  // namespace hrx
