#include "hrx/file_watch.h"

#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "hrx/path.h"
#include "path_internal.h"

namespace fs = std::filesystem;

namespace hrx {

namespace {

// What changes a directory's entry (or the directory itself); for the directories above the
// entry's own, writes to files do not matter.
constexpr std::uint32_t kAboveMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_MASK_ADD;
constexpr std::uint32_t kOwnMask = kAboveMask | IN_MODIFY | IN_CLOSE_WRITE;
constexpr std::size_t kMaxKept = 32;

std::atomic<bool> g_forked{false};

// A directory watched for the entry `child` (compared ignoring case) and for itself.
struct Dep {
    int wd = -1;
    std::string child;
};

struct Kept {
    std::string key;
    bool valid = false;
    // A name whose answers cannot be kept (see the header): file_info answers it, without the
    // checks being made again (a refusal only costs time, never a wrong answer).
    bool refused = false;
    APIRET rc = NO_ERROR;
    FileInfo info;
    std::vector<Dep> deps;
    // The Linux path the name resolved to, still the one it resolves to while `resolved`: only
    // the entry's own contents, times or attributes changed (a log file written), so a stat of
    // the path gives the answer again.
    std::string path;
    bool resolved = false;
    std::size_t own = 0;  // the dep of the entry's own directory
};

// Notices that change an entry's contents, times or attributes, not which entry a name finds.
constexpr std::uint32_t kContentOnly = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ISDIR;

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Whether `name` is a name whose answers may be kept; `relative` tells which kind.
bool keepable(std::string_view name, bool& relative) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    relative = name.front() != '/';
    if (relative && (is_sep(name.front()) || name.find(':') != std::string_view::npos))
        return false;
    std::size_t b = relative ? 0 : 1;
    while (b <= name.size()) {
        std::size_t e = b;
        while (e < name.size() && (relative ? !is_sep(name[e]) : name[e] != '/')) ++e;
        const std::string_view c = name.substr(b, e - b);
        if (c == "." || c == "..") return false;
        if (c.empty() && !relative) return false;  // "//" or a trailing "/": not normal form
        b = e + 1;
    }
    return true;
}

bool canonical_dir(const std::string& dir) {
    char buf[PATH_MAX];
    return ::realpath(dir.c_str(), buf) && dir == buf;
}

// A local file system, on which every change gives its notice.
bool local_fs(const std::string& dir) {
    struct statfs sf {};
    if (::statfs(dir.c_str(), &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
        case EXT4_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

std::string parent_of(const std::string& p) {
    const auto s = p.rfind('/');
    return s == 0 || s == std::string::npos ? std::string("/") : p.substr(0, s);
}

class Watch {
public:
    // Answers each of `names` in turn, as if at one instant: the time zone, the working
    // directory and the settings that find the machine directory are read once, and the
    // notices drained once, for all of them.
    void infos(std::span<const std::string_view> names, FileInfo* out, APIRET* rc) {
        if (g_forked.exchange(false)) {
            std::lock_guard lk(mu_);
            reset();
        }
        std::lock_guard lk(mu_);
        // The last-write stamp is local time: an answer is kept for one time zone setting.
        std::string tz;
        if (const char* z = std::getenv("TZ")) tz = z;
        std::string rel;  // what a relative name also depends on
        enum { unread, read, unreadable } rel_state = unread;
        enum { undrained, drained, failed } notices = undrained;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string_view name = names[i];
            bool relative = false;
            if (!keepable(name, relative)) {
                rc[i] = file_info(name, out[i]);
                continue;
            }
            if (relative && rel_state == unread) {
                char cwd[PATH_MAX];
                rel_state = ::getcwd(cwd, sizeof cwd) ? read : unreadable;
                if (rel_state == read) {
                    rel += '\0';
                    rel += cwd;
                    for (const char* v : {"QUILLON_MACHINE", "XDG_DATA_HOME", "HOME"}) {
                        rel += '\0';
                        if (const char* x = std::getenv(v)) rel += x;
                    }
                }
            }
            if (relative && rel_state == unreadable) {
                rc[i] = file_info(name, out[i]);
                continue;
            }
            if (notices == undrained) {
                notices = (fd_ >= 0 || open()) && drain() ? drained : failed;
                if (notices == failed) reset();
            }
            if (notices == failed) {
                rc[i] = file_info(name, out[i]);
                continue;
            }
            key_.assign(name);
            key_ += '\0';
            key_ += tz;
            if (relative) key_ += rel;
            rc[i] = answer(name, relative, out[i]);
        }
    }

private:
    // The kept answer for `name` (key_ holds its key), or a new one; the notices are drained.
    APIRET answer(std::string_view name, bool relative, FileInfo& out) {
        Kept* k = nullptr;
        for (auto& e : kept_)
            if (e.key == key_) k = &e;
        if (k && k->refused) return file_info(name, out);
        if (k && k->valid) {
            out = k->info;
            return k->rc;
        }
        if (k && k->resolved) {
            k->rc = file_info(k->path, k->info);
            k->valid = true;
            out = k->info;
            return k->rc;
        }
        if (!k) {
            if (kept_.size() >= kMaxKept) {
                reset();
                if (!open()) return file_info(name, out);
            }
            k = &kept_.emplace_back();
            k->key = key_;
        }
        return fill(*k, name, relative, out);
    }

    bool open() {
        static std::once_flag once;
        std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { g_forked = true; }); });
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd_ >= 0;
    }

    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        kept_.clear();
    }

    // Reads every notice queued and forgets the answers they touch. False when the notices
    // cannot be read.
    bool drain() {
        constexpr std::size_t kEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
        alignas(struct inotify_event) char buf[16 * kEvent];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN;
            }
            if (n == 0) return false;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
                at += ssize_t(sizeof(struct inotify_event) + ev->len);
                if (ev->mask & IN_Q_OVERFLOW) {
                    for (auto& k : kept_) k.valid = k.resolved = false;
                    continue;
                }
                const std::string_view nm =
                    ev->len ? std::string_view(ev->name, ::strnlen(ev->name, ev->len))
                            : std::string_view();
                const bool content = !nm.empty() && (ev->mask & ~kContentOnly) == 0;
                for (auto& k : kept_) {
                    if (!k.valid && !k.resolved) continue;
                    for (std::size_t i = 0; i < k.deps.size(); ++i) {
                        const Dep& d = k.deps[i];
                        if (d.wd != ev->wd ||
                            (!nm.empty() && detail::ascii_icompare(nm, d.child) != 0))
                            continue;
                        k.valid = false;
                        if (!(content && i == k.own)) k.resolved = false;
                    }
                }
            }
            // A read that left room for another notice emptied the queue.
            if (std::size_t(n) + kEvent <= sizeof buf) return true;
        }
    }

    // Watches every directory from "/" down to the one holding the absolute path `p`, each
    // for the next component of `p`.
    bool watch_chain(const std::string& p, std::vector<Dep>& deps) {
        std::size_t b = 1;
        std::string dir = "/";
        while (b < p.size()) {
            std::size_t e = p.find('/', b);
            const bool last = e == std::string::npos;
            if (last) e = p.size();
            const int wd = ::inotify_add_watch(fd_, dir.c_str(), last ? kOwnMask : kAboveMask);
            if (wd < 0) return false;
            deps.push_back({wd, p.substr(b, e - b)});
            if (dir.size() > 1) dir += '/';
            dir.append(p, b, e - b);
            b = e + 1;
        }
        return true;
    }

    // The watches are set before the answer is read, so no change after the read goes unseen;
    // what is checked about the directories is checked after the watches are set for the same
    // reason.
    APIRET fill(Kept& k, std::string_view name, bool relative, FileInfo& out) {
        k.valid = k.resolved = false;
        k.deps.clear();
        fs::path p1;
        if (resolve_path(name, p1) != NO_ERROR) return file_info(name, out);
        const std::string p = p1.native();
        if (p.size() < 2 || p.front() != '/') return file_info(name, out);
        std::string machine_cfg;
        if (relative) {
            Machine m;
            if (machine(m) != NO_ERROR) return file_info(name, out);
            machine_cfg = m.dir.native() + "/machine.cfg";
        }
        const bool chain = watch_chain(p, k.deps);
        k.own = k.deps.empty() ? 0 : k.deps.size() - 1;
        if (!chain || (relative && !watch_chain(machine_cfg, k.deps))) {
            k.refused = true;
            return file_info(name, out);
        }
        fs::path p2;
        struct stat st {};
        const std::string dir = parent_of(p);
        const bool keep =
            resolve_path(name, p2) == NO_ERROR && p2.native() == p && canonical_dir(dir) &&
            local_fs(dir) && !(::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) &&
            (!relative ||
             (canonical_dir(parent_of(machine_cfg)) && local_fs(parent_of(machine_cfg)) &&
              !(::lstat(machine_cfg.c_str(), &st) == 0 && S_ISLNK(st.st_mode))));
        if (!keep) {
            k.refused = p2.native() == p;  // a name that resolved otherwise is tried again
            return file_info(name, out);
        }
        // An absolute Linux name is looked up as it stands: the answer for the name's path.
        k.rc = file_info(p, k.info);
        k.valid = k.resolved = true;
        k.path = p;
        out = k.info;
        return k.rc;
    }

    std::mutex mu_;
    int fd_ = -1;
    std::vector<Kept> kept_;
    std::string key_;
};

Watch& watch() {
    static Watch w;
    return w;
}

}  // namespace

APIRET watched_file_info(std::string_view name, FileInfo& out) {
    APIRET rc = NO_ERROR;
    watch().infos({&name, 1}, &out, &rc);
    return rc;
}

void watched_file_infos(std::span<const std::string_view> names, FileInfo* out, APIRET* rc) {
    watch().infos(names, out, rc);
}

}  // namespace hrx
