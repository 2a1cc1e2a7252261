/*
 * Implements event and mutex semaphores, either private to the process or machine-wide. A handle
 * leads through the registry to a Sem, which handles opened by the same name share. Process-scope
 * state lives in the Sem under its mutex; machine-wide state lives in a lock file, where byte
 * locks show who owns or has it open and a small record holds the rest. Locks are taken in the
 * order registry, Sem, file guard. Waiters on a lock file poll it, since a condition variable
 * cannot be signalled from another process.
 */
#include "hrx/sem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hrx/computer.h"
#include "hrx/unique_fd.h"
#include "internal.h"

namespace hrx {
namespace {

// A post that would take the count above this is refused and leaves the count as it was.
constexpr std::uint32_t kMaxPosts = 65535;
constexpr std::size_t kMaxName = 255;
// A machine-wide wait looks at the lock file at least this often (real time).
constexpr std::int64_t kPollSliceUs = 5000;

// Lock file of a machine-wide semaphore: byte 0 is held exclusively by the owning process of a
// mutex, byte 1 shared by every process that has the semaphore open (so "exists" means someone
// holds it), byte 2 exclusively around changes of the record at kDataOffset.
constexpr off_t kOwnerByte = 0, kOpenByte = 1, kGuardByte = 2, kDataOffset = 64;

// Written to the file as raw bytes, so this layout is the file format, and processes sharing a
// home must agree on it. It takes 16 bytes from offset 64, clear of the lock bytes 0 to 2. An
// owner_pid of 0 means the last owner released the mutex properly.
struct FileData {
    std::uint32_t kind = 0;       // 1 event, 2 mutex
    std::uint32_t posts = 0;      // events
    std::uint32_t owner_pid = 0;  // mutexes: left set by an owner that died
    std::uint32_t owner_tid = 0;
};

// The values are stored in FileData::kind. 0 is left out, so a record that could not be read
// matches neither kind.
enum class Kind : std::uint32_t { Event = 1, Mutex = 2 };

// Shared by the handles this process has for one semaphore. mu guards the changing fields; opens
// is changed with the registry's mutex held as well.
struct Sem {
    Kind kind = Kind::Event;
    std::string name;  // folded; empty when unnamed
    SemScope scope = SemScope::Process;
    int opens = 0;  // handles of this process
    std::mutex mu;
    std::condition_variable_any cv;
    // Threads inside a wait or request. While it is above 0 the last handle cannot be closed,
    // which keeps fd open under a polling waiter.
    int waiters = 0;
    std::uint32_t posts = 0;  // process-scope events
    TID owner =
        0;  // mutexes: owning thread of this process (also while it waits for the file lock)
    // Nesting depth of the owner. An owner with count 0 has merely reserved the mutex in this
    // process and is still trying for the file lock.
    std::uint32_t count = 0;
    bool died = false;  // process-scope mutexes: the last owner ended owning it
    UniqueFd fd;        // machine-wide: the lock file
};

struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Sem>> named;  // key: scope letter + folded name
    std::map<std::uint32_t, std::shared_ptr<Sem>> handles;
    std::uint32_t next = 1;
};

// Allocated once and never destroyed, so threads still running while statics are torn down at exit
// can go on using it.
Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}

// Folds the name and turns slashes into backslashes, so different spellings reach one semaphore.
// The length is checked before the prefix, and the bare 7-character prefix is refused: at least
// one character must follow it.
APIRET check_name(const char* name, std::string* folded) {
    std::string n = fold_name(name);
    if (n.size() > kMaxName) return ERROR_FILENAME_EXCED_RANGE;
    for (char& ch : n)
        if (ch == '/') ch = '\\';
    static const std::string prefix = "\\SEM32\\";
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
        return ERROR_INVALID_NAME;
    *folded = n;
    return NO_ERROR;
}

// The leading letter keeps equal names in the two scopes apart: \SEM32\X becomes M\SEM32\X or
// P\SEM32\X.
std::string key_of(SemScope scope, const std::string& folded) {
    return (scope == SemScope::Machine ? "M" : "P") + folded;
}

// The lock file's path for a machine-wide name: one file per name under <home>/SEM32.
APIRET lock_path(const std::string& folded, std::filesystem::path* out) {
    std::filesystem::path home;
    if (APIRET rc = own_home(home)) return rc;
    std::filesystem::path dir = home / "SEM32";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return from_errno(ec.value());
    // Drops the 7-character prefix and encodes the rest: \SEM32\A\B gives the file A%5CB.sem.
    std::string enc = detail::object_file_name(folded.substr(7));
    *out = dir / (enc + ".sem");
    return NO_ERROR;
}

using detail::ofd_lock;

// True when another open file description holds a lock on `start` that conflicts with `type`.
bool ofd_held(int fd, short type, off_t start) {
    // Zeroed because the kernel demands l_pid 0 for locks tied to an open file description. Such
    // locks do not conflict with others of the same description, so this process's own lock
    // through fd is not reported.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

FileData read_data(int fd) {
    FileData d;
    // A short read, as from a file just created, counts as an empty record of kind 0.
    if (::pread(fd, &d, sizeof d, kDataOffset) != ssize_t(sizeof d)) d = FileData{};
    return d;
}

bool write_data(int fd, const FileData& d) {
    return ::pwrite(fd, &d, sizeof d, kDataOffset) == ssize_t(sizeof d);
}

// Makes a read-change-write of the record atomic between processes. It must end before fd is
// closed, so declare it after the descriptor it uses.
struct Guard {
    int fd;
    explicit Guard(int f) : fd(f) { ofd_lock(fd, F_WRLCK, kGuardByte, true); }
    ~Guard() { ofd_lock(fd, F_UNLCK, kGuardByte, false); }
};

// Waits on `s->cv` until `pred`, the time-out or a stop, looking again at least every
// kPollSliceUs of real time (for state kept in a lock file).
template <class Pred>
Wake poll_wait(Sem* s, std::unique_lock<std::mutex>& lk, Timeout ms, Pred pred) {
    if (!s->fd) return wait_for(s->cv, lk, ms, pred);
    std::stop_token tok = current_stop_token();
    ClockSource& c = clock();
    // Measured on the replaceable clock. A negative ms has no deadline and waits until the
    // predicate holds or a stop comes.
    const std::int64_t deadline = ms > 0 ? c.mono_us() + ms * 1000 : 0;
    for (;;) {
        // The predicate is tested before stop and time-out, so a semaphore that is free is taken
        // even with ms 0, which makes exactly one attempt.
        if (pred()) return Wake::Ready;
        if (tok.stop_requested()) return Wake::Stopped;
        std::int64_t slice = kPollSliceUs;
        if (ms == 0) return Wake::TimedOut;
        if (ms > 0) {
            const std::int64_t rem = deadline - c.mono_us();
            if (rem <= 0) return Wake::TimedOut;
            slice = std::min(slice, c.real_wait_us(rem));
        }
        // Gives up the Sem's mutex for one slice. The predicate is constantly false, so the slice
        // ends by time or by a stop request and the loop then looks at the file again, after about
        // 5 ms at most. The minimum of 1 keeps a slice of 0 from turning this into a busy loop.
        s->cv.wait_for(lk, tok, std::chrono::microseconds(std::max<std::int64_t>(slice, 1)),
                       [] { return false; });
    }
}

// The caller holds r.mu. Numbers count up from 1, so a closed handle's number does not come back
// until the counter wraps; after that, numbers still in use are passed over.
std::uint32_t add_handle(Registry& r, std::shared_ptr<Sem> s) {
    std::uint32_t h = r.next++;
    if (h == 0) h = r.next++;
    while (r.handles.count(h)) h = r.next++;
    r.handles[h] = std::move(s);
    return h;
}

// Returns a shared pointer and lets go of the registry, so a long wait on one semaphore does not
// hold up calls on others, and the Sem outlives a close in another thread. A handle of the other
// kind counts as invalid.
std::shared_ptr<Sem> find(std::uint32_t h, Kind kind) {
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.handles.find(h);
    if (it == r.handles.end() || it->second->kind != kind) return nullptr;
    return it->second;
}

APIRET create_sem(Kind kind, const char* name, std::uint32_t* h, bool initial, SemScope scope) {
    if (!h) return ERROR_INVALID_PARAMETER;
    *h = 0;
    auto s = std::make_shared<Sem>();
    s->kind = kind;
    s->scope = scope;
    s->opens = 1;
    const TID me = current_thread();
    const bool named = name && *name;
    // Without a name no other process could find it, so the requested scope is ignored.
    if (!named) s->scope = SemScope::Process;
    if (named) {
        if (APIRET rc = check_name(name, &s->name)) return rc;
    }
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    // The key does not contain the kind: an event and a mutex of one scope cannot share a name.
    if (named && r.named.count(key_of(s->scope, s->name))) return ERROR_DUPLICATE_NAME;
    if (named && s->scope == SemScope::Machine) {
        std::filesystem::path p;
        if (APIRET rc = lock_path(s->name, &p)) return rc;
        UniqueFd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) return from_errno(errno);
        {
            // Held from the existence test until the record is written. Two processes creating the
            // same name therefore cannot both find it free, and an opener waiting for the guard
            // sees a finished record.
            Guard g(fd.get());
            if (ofd_held(fd.get(), F_WRLCK, kOpenByte)) return ERROR_DUPLICATE_NAME;
            // The file stays on disk after the last close, so a fresh record has to replace what
            // an earlier semaphore left, such as old posts.
            FileData d;
            d.kind = std::uint32_t(kind);
            if (kind == Kind::Event) d.posts = initial ? 1 : 0;
            bool ok = ofd_lock(fd.get(), F_RDLCK, kOpenByte, false);
            if (ok && kind == Kind::Mutex && initial) {
                ok = ofd_lock(fd.get(), F_WRLCK, kOwnerByte, false);
                d.owner_pid = std::uint32_t(::getpid());
                d.owner_tid = me;
            }
            if (!ok || !write_data(fd.get(), d)) return from_errno(errno);
        }
        // Moving the descriptor keeps the same open file description, and with it the locks just
        // taken.
        s->fd = std::move(fd);
    } else if (kind == Kind::Event) {
        s->posts = initial ? 1 : 0;
    }
    if (kind == Kind::Mutex && initial) {
        s->owner = me;
        s->count = 1;
    }
    if (named) r.named[key_of(s->scope, s->name)] = s;
    *h = add_handle(r, s);
    return NO_ERROR;
}

// Looks in this process first: a name already open here gets a new handle to the same Sem, so
// there is one lock file description per name. A name of the wrong kind is reported as not found.
// Unlike create_sem, a failure leaves *h untouched.
APIRET open_sem(Kind kind, const char* name, std::uint32_t* h, SemScope scope) {
    if (!h || !name || !*name) return ERROR_INVALID_PARAMETER;
    std::string folded;
    if (APIRET rc = check_name(name, &folded)) return rc;
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.named.find(key_of(scope, folded));
    if (it != r.named.end()) {
        if (it->second->kind != kind) return ERROR_SEM_NOT_FOUND;
        std::lock_guard sl(it->second->mu);
        ++it->second->opens;
        *h = add_handle(r, it->second);
        return NO_ERROR;
    }
    if (scope == SemScope::Process) return ERROR_SEM_NOT_FOUND;
    std::filesystem::path p;
    if (APIRET rc = lock_path(folded, &p)) return rc;
    // Without O_CREAT, a name that was never created fails with ENOENT.
    UniqueFd fd(::open(p.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ERROR_SEM_NOT_FOUND : from_errno(errno);
    {
        Guard g(fd.get());
        // The file alone proves nothing, as it outlives its semaphore. Testing for an exclusive
        // lock on the open byte reveals the shared lock of any other holder.
        if (!ofd_held(fd.get(), F_WRLCK, kOpenByte) ||
            read_data(fd.get()).kind != std::uint32_t(kind))
            return ERROR_SEM_NOT_FOUND;
        if (!ofd_lock(fd.get(), F_RDLCK, kOpenByte, false)) return from_errno(errno);
    }
    auto s = std::make_shared<Sem>();
    s->kind = kind;
    s->name = folded;
    s->scope = scope;
    s->opens = 1;
    s->fd = std::move(fd);
    r.named[key_of(scope, folded)] = s;
    *h = add_handle(r, s);
    return NO_ERROR;
}

APIRET close_sem(Kind kind, std::uint32_t h) {
    const TID me = current_thread();
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.handles.find(h);
    if (it == r.handles.end() || it->second->kind != kind) return ERROR_INVALID_HANDLE;
    std::shared_ptr<Sem> s = it->second;
    std::lock_guard sl(s->mu);
    // The owning thread cannot close any of the handles, even with others open. For other threads
    // the next test applies just to the last handle, which must have no waiter and no owner.
    if (kind == Kind::Mutex && s->owner == me && s->count > 0) return ERROR_SEM_BUSY;
    if (s->opens == 1 && (s->waiters > 0 || (kind == Kind::Mutex && s->owner != 0)))
        return ERROR_SEM_BUSY;
    r.handles.erase(it);
    if (--s->opens == 0) {
        if (!s->name.empty()) r.named.erase(key_of(s->scope, s->name));
        s->fd.reset();  // drops this process's locks: the last closer anywhere removes it
    }
    return NO_ERROR;
}

}  // namespace

// ---- events ----

APIRET create_event_sem(const char* name, HEV* hev, bool posted, SemScope scope) {
    return create_sem(Kind::Event, name, hev, posted, scope);
}
APIRET open_event_sem(const char* name, HEV* hev, SemScope scope) {
    return open_sem(Kind::Event, name, hev, scope);
}
APIRET close_event_sem(HEV hev) { return close_sem(Kind::Event, hev); }

// Each accepted post counts: the first returns NO_ERROR, the second ERROR_ALREADY_POSTED with the
// count at 2, and with 65535 reached the next is refused.
APIRET post_event_sem(HEV hev) {
    auto s = find(hev, Kind::Event);
    if (!s) return ERROR_INVALID_HANDLE;
    APIRET rc = NO_ERROR;
    {
        std::lock_guard lk(s->mu);
        if (s->fd) {
            Guard g(s->fd.get());
            FileData d = read_data(s->fd.get());
            if (d.posts >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
            if (d.posts > 0) rc = ERROR_ALREADY_POSTED;
            ++d.posts;
            if (!write_data(s->fd.get(), d)) return from_errno(errno);
        } else {
            if (s->posts >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
            if (s->posts > 0) rc = ERROR_ALREADY_POSTED;
            ++s->posts;
        }
    }
    // Reaches waiters of this process; those elsewhere find the new count when they next poll the
    // file.
    s->cv.notify_all();
    return rc;
}

APIRET reset_event_sem(HEV hev, std::uint32_t* post_count) {
    auto s = find(hev, Kind::Event);
    if (!s) return ERROR_INVALID_HANDLE;
    std::lock_guard lk(s->mu);
    std::uint32_t before;
    if (s->fd) {
        Guard g(s->fd.get());
        FileData d = read_data(s->fd.get());
        before = d.posts;
        d.posts = 0;
        // With no posts there is nothing to change, so the write is skipped.
        if (before && !write_data(s->fd.get(), d)) return from_errno(errno);
    } else {
        before = s->posts;
        s->posts = 0;
    }
    if (post_count) *post_count = before;
    return before ? NO_ERROR : ERROR_ALREADY_RESET;
}

APIRET wait_event_sem(HEV hev, Timeout ms) {
    auto s = find(hev, Kind::Event);
    if (!s) return ERROR_INVALID_HANDLE;
    std::unique_lock lk(s->mu);
    ++s->waiters;
    // Leaves the count alone: the event stays posted and lets further waiters through until it is
    // reset.
    Wake w = poll_wait(s.get(), lk, ms,
                       [&] { return (s->fd ? read_data(s->fd.get()).posts : s->posts) > 0; });
    --s->waiters;
    return wake_code(w, ERROR_TIMEOUT);
}

APIRET query_event_sem(HEV hev, std::uint32_t* post_count) {
    auto s = find(hev, Kind::Event);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!post_count) return ERROR_INVALID_PARAMETER;
    std::lock_guard lk(s->mu);
    *post_count = s->fd ? read_data(s->fd.get()).posts : s->posts;
    return NO_ERROR;
}

// ---- mutexes ----

APIRET create_mutex_sem(const char* name, HMTX* hmtx, bool owned, SemScope scope) {
    return create_sem(Kind::Mutex, name, hmtx, owned, scope);
}
APIRET open_mutex_sem(const char* name, HMTX* hmtx, SemScope scope) {
    return open_sem(Kind::Mutex, name, hmtx, scope);
}
APIRET close_mutex_sem(HMTX hmtx) { return close_sem(Kind::Mutex, hmtx); }

// Takes the mutex in two stages: first against the threads of this process through owner, then
// against other processes through the owner byte. The first is needed because threads share one
// file description, whose lock would be granted to each of them.
APIRET request_mutex_sem(HMTX hmtx, Timeout ms) {
    auto s = find(hmtx, Kind::Mutex);
    if (!s) return ERROR_INVALID_HANDLE;
    const TID me = current_thread();
    std::unique_lock lk(s->mu);
    if (s->owner == me && s->count > 0) {
        if (s->count >= 0xFFFF) return ERROR_TOO_MANY_SEM_REQUESTS;
        ++s->count;
        return NO_ERROR;
    }
    const std::int64_t start = clock().mono_us();
    ++s->waiters;
    Wake w = wait_for(s->cv, lk, ms, [&] { return s->owner == 0; });
    if (w != Wake::Ready) {
        --s->waiters;
        return wake_code(w, ERROR_TIMEOUT);
    }
    s->owner = me;  // reserved for this thread while it takes the file lock
    if (s->fd) {
        Timeout left = ms;
        if (ms > 0) {
            // What stage one used is taken off: with ms 100 and 30,400 us gone, 70 ms are left. At
            // 0 the file lock is still tried once.
            left = ms - (clock().mono_us() - start) / 1000;
            if (left < 0) left = 0;
        }
        const int fd = s->fd.get();
        // Tries without blocking in the kernel, where the thread would ignore time-out and stop
        // and keep the Sem's mutex.
        w = poll_wait(s.get(), lk, left, [&] { return ofd_lock(fd, F_WRLCK, kOwnerByte, false); });
        if (w != Wake::Ready) {
            --s->waiters;
            // Gives the reservation back and wakes the others, so another thread of this process
            // can try for the file lock.
            s->owner = 0;
            lk.unlock();
            s->cv.notify_all();
            return wake_code(w, ERROR_TIMEOUT);
        }
        FileData d = read_data(fd);
        // A proper release clears the pid before unlocking. Finding one after getting the lock
        // means that the last owner ended without releasing; the caller owns the mutex all the
        // same. The owner byte protects these fields, so no Guard is taken.
        const bool died = d.owner_pid != 0;
        d.owner_pid = std::uint32_t(::getpid());
        d.owner_tid = me;
        write_data(fd, d);
        --s->waiters;
        s->count = 1;
        s->died = false;
        return died ? ERROR_SEM_OWNER_DIED : NO_ERROR;
    }
    --s->waiters;
    s->count = 1;
    const bool died = s->died;
    s->died = false;
    return died ? ERROR_SEM_OWNER_DIED : NO_ERROR;
}

APIRET release_mutex_sem(HMTX hmtx) {
    auto s = find(hmtx, Kind::Mutex);
    if (!s) return ERROR_INVALID_HANDLE;
    const TID me = current_thread();
    {
        std::lock_guard lk(s->mu);
        if (s->owner != me || s->count == 0) return ERROR_NOT_OWNER;
        if (--s->count > 0) return NO_ERROR;
        if (s->fd) {
            FileData d = read_data(s->fd.get());
            // Cleared before the byte is unlocked. The other way round, the next owner could read
            // the old pid and report a death, or have its own pid wiped.
            d.owner_pid = 0;
            d.owner_tid = 0;
            write_data(s->fd.get(), d);
            ofd_lock(s->fd.get(), F_UNLCK, kOwnerByte, false);
        }
        s->owner = 0;
    }
    s->cv.notify_all();
    return NO_ERROR;
}

APIRET query_mutex_sem(HMTX hmtx, std::uint32_t* pid, TID* tid, std::uint32_t* count) {
    auto s = find(hmtx, Kind::Mutex);
    if (!s) return ERROR_INVALID_HANDLE;
    std::lock_guard lk(s->mu);
    std::uint32_t p = 0, c = 0;
    TID t = 0;
    if (s->owner != 0 && s->count > 0) {
        p = std::uint32_t(::getpid());
        t = s->owner;
        c = s->count;
    } else if (s->fd && ofd_held(s->fd.get(), F_WRLCK, kOwnerByte)) {
        p = read_data(s->fd.get()).owner_pid;
        c = 1;
    }
    if (pid) *pid = p;
    if (tid) *tid = t;
    if (count) *count = c;
    return NO_ERROR;
}

namespace detail {

// Returns false with errno set, which without wait includes the case that someone else holds the
// lock. An interrupted call is repeated, so signals do not look like failures.
bool ofd_lock(int fd, short type, off_t start, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Turns a name into a single file name component. The percent sign is itself escaped, so names
// short enough to stay whole cannot collide.
std::string object_file_name(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string enc;
    for (unsigned char ch : name) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' ||
            ch == '.') {
            enc += char(ch);
        } else {
            enc += '%';
            enc += hex[ch >> 4];
            enc += hex[ch & 15];
        }
    }
    if (enc.size() > 200) {  // file names have 255 bytes at most: keep a prefix and a hash
        std::uint64_t h = 1469598103934665603ull;
        // Runs over the unencoded name in full, so long names with the same first 150 encoded
        // characters still differ by hash. The result has 150 + 1 + 16 = 167 characters.
        for (unsigned char ch : name) h = (h ^ ch) * 1099511628211ull;
        char buf[17];
        for (int i = 15; i >= 0; --i, h >>= 4) buf[i] = hex[h & 15];
        buf[16] = 0;
        enc = enc.substr(0, 150) + "~" + buf;
    }
    return enc;
}

// Frees the mutexes that an ended thread still owned. The list is copied so that the registry is
// not locked while the semaphores are visited. A Sem with two handles is listed twice; the second
// visit finds no owner and does nothing.
void sem_thread_ended(TID tid) {
    std::vector<std::shared_ptr<Sem>> all;
    {
        Registry& r = reg();
        std::lock_guard lk(r.mu);
        for (auto& [h, s] : r.handles)
            if (s->kind == Kind::Mutex) all.push_back(s);
    }
    for (auto& s : all) {
        bool freed = false;
        {
            std::lock_guard lk(s->mu);
            if (s->owner == tid && s->count > 0) {
                s->owner = 0;
                s->count = 0;
                s->died = true;
                // The file keeps this process as owner, so the next owner anywhere learns of it.
                if (s->fd) ofd_lock(s->fd.get(), F_UNLCK, kOwnerByte, false);
                freed = true;
            }
        }
        if (freed) s->cv.notify_all();
    }
}

}  // namespace detail
}  // namespace hrx
