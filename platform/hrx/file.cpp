/*
 * Implements file, directory and search calls on Linux system calls and answers with APIRET codes
 * instead of errno. Names first go through resolve_path to become host paths, while a handle is
 * the file descriptor itself. Deny modes are flock locks: file_open takes them, and in_use probes
 * for them before a file is deleted, moved or replaced. file_copy and replace_file share
 * replace_with, which builds the new contents in a temporary file beside the target and renames it
 * into place. Searches live in one table under a mutex, from find_first until find_close.
 */
#include "hrx/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <csignal>
#include <vector>

#include "hrx/path.h"
#include "hrx/unique_fd.h"
#include "path_internal.h"

namespace fs = std::filesystem;

namespace hrx {

namespace {

// O_CLOEXEC is added to each open: a program started later would otherwise inherit the descriptor,
// and with it any flock lock, which lasts until the last copy of the descriptor is closed.
int retry_open(const char* p, int flags, mode_t mode = 0666) {
    int fd;
    do fd = ::open(p, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The host tells a missing file (2) from a missing directory on the way (3).
APIRET missing_code(const fs::path& p) {
    struct stat st {};
    fs::path parent = p.parent_path();
    // A bare name lies in the current directory, so only the file itself can be missing.
    if (parent.empty()) return ERROR_FILE_NOT_FOUND;
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Only ENOENT needs `p`, which must be the path whose call failed. The error comes in by value
// because the stat in missing_code may overwrite errno.
APIRET errno_code(int err, const fs::path& p) {
    if (err == ENOENT) return missing_code(p);
    return from_errno(err);
}

// Converts to local time. std::tm counts years from 1900 and months from 0, so tm_year 126 with
// tm_mon 2 becomes year 2026, month 3.
FileStamp stamp_of(time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    FileStamp s;
    s.year = tm.tm_year + 1900;
    s.month = tm.tm_mon + 1;
    s.day = tm.tm_mday;
    s.hours = tm.tm_hour;
    s.minutes = tm.tm_min;
    s.seconds = tm.tm_sec;
    return s;
}

// Directories keep the size FileInfo starts with. Read-only is judged by the owner's write bit
// alone: a file of mode 0464 counts as read-only though its group may write.
FileInfo info_of(const std::string& name, const struct stat& st) {
    FileInfo fi;
    fi.name = name;
    if (S_ISDIR(st.st_mode)) {
        fi.attributes = ATTR_DIRECTORY;
    } else {
        fi.attributes = ATTR_ARCHIVE;
        fi.size = static_cast<std::uint64_t>(st.st_size);
    }
    if (!(st.st_mode & S_IWUSR)) fi.attributes |= ATTR_READONLY;
    fi.written = stamp_of(st.st_mtime);
    return fi;
}

// "In use": some opener holds a deny mode (an advisory lock) on the file.
bool in_use(const fs::path& p) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so a link does not count as in use,
    // whatever holds its target. O_NONBLOCK keeps the open of a pipe from waiting for a writer.
    UniqueFd fd(retry_open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return false;
    // An exclusive request conflicts with shared and exclusive locks alike, so either kind of deny
    // mode shows. flock locks belong to the open file and not to the process, so a handle held by
    // this same process counts too.
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Loops because write may take fewer bytes than asked: of 100 bytes, 60 may go first and 40 in the
// next round. On failure `written` tells how much went out before it.
APIRET write_all(int fd, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return from_errno(errno);
        }
        if (n == 0) return ERROR_WRITE_FAULT;
        written += static_cast<std::size_t>(n);
    }
    return NO_ERROR;
}

// Temporary names beside `target`: ".<name>.<pid>-<n>.tmp". The process id in the name lets a
// later replace of the same file remove what a process that died mid-save left behind.
std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + "."; }

// For "dir/heart.dat" in process 4321 the first name is "dir/.heart.dat.4321-0.tmp". The atomic
// counter keeps the threads of one process apart.
fs::path temp_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%ld-%u.tmp", static_cast<long>(::getpid()), counter++);
    return target.parent_path() / (temp_prefix(target) + suffix);
}

// Removes the temporary files of `target` whose process no longer runs.
void remove_stale_temps(const fs::path& target) {
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string prefix = temp_prefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() <= prefix.size() + 4 || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - 4, 4, ".tmp") != 0)
            continue;
        char* end_pid = nullptr;
        const long pid = std::strtol(n.c_str() + prefix.size(), &end_pid, 10);
        // The dash test spares other targets' files: for target "a", the name ".a.7.4321-0.tmp"
        // belongs to "a.7" but also starts with ".a."; strtol reads 7 and stops at a dot. Zero and
        // negative ids are refused because kill would take them as process groups.
        if (pid <= 0 || *end_pid != '-') continue;
        // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM means
        // a live process of another user, whose file must stay.
        if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)
            ::unlink(it->path().c_str());
    }
}

// A temporary file beside `target`, created exclusively and never through a link.
APIRET make_temp(const fs::path& target, fs::path& tmp, UniqueFd& fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = temp_name(target);
        fd.reset(retry_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        if (fd) return NO_ERROR;
        // Only a name already taken is worth another try, with the next counter value. Other
        // errors are judged against `target`, so a missing directory comes back as path not found.
        if (errno != EEXIST) return errno_code(errno, target);
    }
    return ERROR_OPEN_FAILED;
}

// A temporary file beside `target` that has no name (O_TMPFILE), so that nothing of it outlives
// the process when the process dies before it is linked in place. False where the file system
// has no unnamed files; errno then tells why.
bool make_unnamed_temp(const fs::path& target, UniqueFd& fd) {
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // O_EXCL must stay out of these flags: together with O_TMPFILE it would forbid giving the file
    // a name later, which link_temp does.
    fd.reset(retry_open(dir.c_str(), O_WRONLY | O_TMPFILE, 0666));
    return bool(fd);
}

// Gives the unnamed file `fd` a temporary name beside `target` (in `tmp`), for the rename that
// puts it in place: a link cannot replace a name. The name lives only between the two calls; a
// process killed between them leaves it to remove_stale_temps.
APIRET link_temp(const fs::path& target, int fd, fs::path& tmp) {
    // The /proc entry is a link to the open file; AT_SYMLINK_FOLLOW below makes linkat name that
    // file and not the entry.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = temp_name(target);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return NO_ERROR;
        if (errno != EEXIST) return errno_code(errno, target);
    }
    return ERROR_OPEN_FAILED;
}

// Flushes the directory itself, which makes a rename in it durable. Errors are ignored: by then
// the new file is already in place.
void sync_dir(const fs::path& dir) {
    UniqueFd fd(retry_open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd) ::fsync(fd.get());
}

// Writes a whole new file beside `target` and renames it over `target`. `fill` writes the
// contents into the temporary file. On failure nothing of the old file changes.
template <class Fill>
APIRET replace_with(const fs::path& target, Fill fill, const struct stat* like) {
    // A symbolic link at the name is replaced like a missing file: what it points to lends
    // neither its mode nor its kind.
    struct stat st {};
    bool exists = ::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (exists && in_use(target)) return ERROR_SHARING_VIOLATION;
    // The new contents go to an unnamed file where the file system has them, else to a named
    // one; the unnamed file gets its name only once complete, just before the rename.
    remove_stale_temps(target);
    fs::path tmp;
    UniqueFd fd;
    const bool unnamed = make_unnamed_temp(target, fd);
    if (!unnamed) {
        if (APIRET rc = make_temp(target, tmp, fd)) return rc;
    }
    // The first error stays in `rc` and makes the later steps skip, except for the close. The old
    // file stays in place until the rename.
    APIRET rc = fill(fd.get());
    if (!rc && exists) {
        ::fchmod(fd.get(), st.st_mode & 07777);
    } else if (!rc && like && (like->st_mode & 0111)) {
        // A new copy of a program stays a program: the source's execute bits, for each class
        // that may read the new file.
        struct stat now {};
        // Read bits shifted right by two fall on the execute bits. With a new file of 0640 and a
        // source of 0755, 0440 >> 2 gives 0110, so the copy ends as 0750.
        if (::fstat(fd.get(), &now) == 0)
            ::fchmod(fd.get(),
                     (now.st_mode & 0777) | (like->st_mode & 0111 & ((now.st_mode & 0444) >> 2)));
    }
    // The times are set after `fill`, since writing moves the last-write time forward.
    if (!rc && like) {
        struct timespec times[2] = {like->st_atim, like->st_mtim};
        ::futimens(fd.get(), times);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the name
    // on a file whose data never arrived.
    if (!rc && ::fsync(fd.get()) != 0) rc = from_errno(errno);
    if (!rc && unnamed) rc = link_temp(target, fd.get(), tmp);
    if (APIRET closed = fd.close(); closed && !rc) rc = closed;
    if (!rc && ::rename(tmp.c_str(), target.c_str()) != 0) rc = from_errno(errno);
    if (rc) {
        // `tmp` is still empty when an unnamed file failed before link_temp; such a file vanishes
        // with its descriptor.
        if (!tmp.empty()) ::unlink(tmp.c_str());
        return rc;
    }
    sync_dir(target.parent_path());
    return NO_ERROR;
}

// One directory search: a sorted snapshot of the matches, and the index of the entry that
// find_next hands out next.
struct Search {
    std::vector<FileInfo> entries;
    std::size_t next = 0;
};

// Must be held for access to g_searches and g_next_hdir.
std::mutex g_search_mu;
std::map<HDIR, Search> g_searches;
// Handles start at 1, because find_first sets the handle to 0 when it fails.
HDIR g_next_hdir = 1;

// Process ids whose working directory is `p` (only processes this user may look at).
bool someone_works_in(const fs::path& p) {
    std::error_code ec;
    // The cwd entries in /proc hold absolute paths with links resolved, so `p` must be brought to
    // the same form before comparing.
    fs::path target = fs::weakly_canonical(p, ec);
    if (ec) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* e = ::readdir(proc)) {
        if (!std::all_of(e->d_name, e->d_name + std::strlen(e->d_name), ::isdigit)) continue;
        std::string link = std::string("/proc/") + e->d_name + "/cwd";
        char buf[4096];
        // readlink adds no final zero, so one byte of the buffer is kept for it. A process this
        // user may not inspect gives a negative result and is passed over.
        ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = '\0';
        if (target == fs::path(buf)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

// Maps access and action to open flags, then takes the deny mode as a lock. `out` receives the
// descriptor only at the very end; until then `fd` owns it, so an early return leaves no handle
// with the caller.
APIRET file_open(std::string_view name, Access access, OpenAction action, HFILE& out, Share share) {
    out = INVALID_HFILE;
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    int flags = 0;
    switch (access) {
        case Access::read:
            flags = O_RDONLY;
            break;
        case Access::write:
            flags = O_WRONLY;
            break;
        case Access::read_write:
            flags = O_RDWR;
            break;
        case Access::append:
            flags = O_WRONLY | O_APPEND;
            break;
    }
    switch (action) {
        case OpenAction::open_existing:
            break;
        case OpenAction::create_new:
            flags |= O_CREAT | O_EXCL;
            break;
        case OpenAction::open_or_create:
            flags |= O_CREAT;
            break;
        case OpenAction::create_or_truncate:
            flags |= O_CREAT | O_TRUNC;
            break;
    }
    if (access == Access::read && (action == OpenAction::create_or_truncate)) {
        // Truncation needs write access on Linux; the host allows it with read access.
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    struct stat st {};
    // Linux would open a directory for reading without complaint, so directories are refused
    // first.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    UniqueFd fd(retry_open(p.c_str(), flags));
    if (!fd) {
        int err = errno;
        if (err == EEXIST) return ERROR_FILE_EXISTS;
        return errno_code(err, p);
    }
    if (share != Share::deny_none) {
        // deny_write takes a shared lock, so several such openers can coexist; the other deny
        // modes take an exclusive one. LOCK_NB turns a conflict into an immediate error instead of
        // a wait. With deny_none no lock is taken or tested.
        int op = (share == Share::deny_write ? LOCK_SH : LOCK_EX) | LOCK_NB;
        if (::flock(fd.get(), op) != 0) {
            int err = errno;
            return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : from_errno(err);
        }
    }
    out = fd.release();
    return NO_ERROR;
}

// Makes one read, repeated only after a signal, so it may deliver fewer bytes than asked. NO_ERROR
// with `got` at 0 for a non-zero `size` means the end of the file.
APIRET file_read(HFILE h, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (h < 0) return ERROR_INVALID_HANDLE;
    ssize_t n;
    do n = ::read(h, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EIO ? ERROR_READ_FAULT : from_errno(errno);
    got = static_cast<std::size_t>(n);
    return NO_ERROR;
}

APIRET file_write(HFILE h, const void* data, std::size_t size, std::size_t& written) {
    written = 0;
    if (h < 0) return ERROR_INVALID_HANDLE;
    return write_all(h, static_cast<const char*>(data), size, written);
}

APIRET file_seek(HFILE h, std::int64_t offset, Seek from, std::int64_t& new_pos) {
    new_pos = 0;
    if (h < 0) return ERROR_INVALID_HANDLE;
    int whence = from == Seek::begin ? SEEK_SET : from == Seek::current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(h, offset, whence);
    if (r < 0) return from_errno(errno);
    new_pos = r;
    return NO_ERROR;
}

APIRET file_size(HFILE h, std::uint64_t& size) {
    size = 0;
    if (h < 0) return ERROR_INVALID_HANDLE;
    struct stat st {};
    if (::fstat(h, &st) != 0) return from_errno(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return NO_ERROR;
}

APIRET file_set_size(HFILE h, std::uint64_t size) {
    if (h < 0) return ERROR_INVALID_HANDLE;
    int r;
    do r = ::ftruncate(h, static_cast<off_t>(size));
    while (r != 0 && errno == EINTR);
    return r == 0 ? NO_ERROR : from_errno(errno);
}

APIRET file_flush(HFILE h) {
    if (h < 0) return ERROR_INVALID_HANDLE;
    return ::fsync(h) == 0 ? NO_ERROR : from_errno(errno);
}

APIRET file_close(HFILE h) {
    if (h < 0) return ERROR_INVALID_HANDLE;
    // The temporary UniqueFd takes over the descriptor, so the caller must not use `h` again.
    return UniqueFd(h).close();
}

// Follows symbolic links for size, attributes and time. The name comes from the resolved path, so
// its spelling can differ from the one the caller gave.
APIRET file_info(std::string_view name, FileInfo& out) {
    out = FileInfo{};
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return errno_code(errno, p);
    out = info_of(p.filename().string(), st);
    return NO_ERROR;
}

// True for directories too; any error, not only a missing file, gives false.
bool file_exists(std::string_view name) {
    FileInfo fi;
    return file_info(name, fi) == NO_ERROR;
}

APIRET file_delete(std::string_view name) {
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    struct stat st {};
    // lstat looks at the entry itself, so a link is deleted even when its target is missing, and
    // the target stays.
    if (::lstat(p.c_str(), &st) != 0) return errno_code(errno, p);
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (in_use(p)) return ERROR_SHARING_VIOLATION;
    if (::unlink(p.c_str()) != 0) return errno_code(errno, p);
    return NO_ERROR;
}

APIRET file_move(std::string_view from, std::string_view to) {
    fs::path src, dst;
    if (APIRET rc = resolve_path(from, src)) return rc;
    if (APIRET rc = resolve_path(to, dst)) return rc;
    struct stat ss {
    }, ds{};
    if (::lstat(src.c_str(), &ss) != 0) return errno_code(errno, src);
    if (!S_ISDIR(ss.st_mode) && in_use(src)) return ERROR_SHARING_VIOLATION;
    if (::lstat(dst.c_str(), &ds) == 0) {
        if (ds.st_dev != ss.st_dev || ds.st_ino != ss.st_ino) return ERROR_ACCESS_DENIED;
        // The same entry under another case: rename to the spelling asked for.
        auto comps = std::string(to);
        auto cut = comps.find_last_of("\\/");
        // `dst` carries the stored spelling, so the wanted one is cut from `to`: "logs\A.LOG"
        // gives "A.LOG", and a drive without a separator, as in "C:A.LOG", is dropped too.
        std::string last = cut == std::string::npos ? comps : comps.substr(cut + 1);
        if (last.size() >= 2 && last[1] == ':') last = last.substr(2);
        dst = dst.parent_path() / last;
        if (::rename(src.c_str(), dst.c_str()) != 0) return errno_code(errno, dst);
        return NO_ERROR;
    }
    // RENAME_NOREPLACE covers a destination created since the lstat above, which a plain rename
    // would overwrite.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return NO_ERROR;
    int err = errno;
    if (err == EEXIST) return ERROR_ACCESS_DENIED;
    // A rename cannot cross file systems, so a regular file is copied, and the source is removed
    // only once the copy is in place.
    if (err == EXDEV && S_ISREG(ss.st_mode)) {
        if (APIRET rc = file_copy(src.string(), dst.string(), true)) return rc;
        if (::unlink(src.c_str()) != 0) return from_errno(errno);
        return NO_ERROR;
    }
    // The source was there a moment ago, so ENOENT is taken to mean the destination's directory.
    return errno_code(err, err == ENOENT ? dst : src);
}

APIRET file_copy(std::string_view from, std::string_view to, bool fail_if_exists) {
    fs::path src, dst;
    if (APIRET rc = resolve_path(from, src)) return rc;
    if (APIRET rc = resolve_path(to, dst)) return rc;
    UniqueFd in(retry_open(src.c_str(), O_RDONLY));
    if (!in) return errno_code(errno, src);
    struct stat ss {};
    if (::fstat(in.get(), &ss) != 0 || S_ISDIR(ss.st_mode)) return ERROR_ACCESS_DENIED;
    struct stat ds {};
    if (::stat(dst.c_str(), &ds) == 0) {
        if (fail_if_exists) return ERROR_FILE_EXISTS;
        // Copying a file onto itself is refused, also when one name is a link to the other.
        if (ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) return ERROR_ACCESS_DENIED;
    }
    APIRET rc = replace_with(
        dst,
        [&](int out) -> APIRET {
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(in.get(), buf, sizeof buf);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return ERROR_READ_FAULT;
                }
                if (n == 0) return NO_ERROR;
                std::size_t w;
                if (APIRET r = write_all(out, buf, static_cast<std::size_t>(n), w)) return r;
            }
        },
        &ss);
    in.reset();
    // Some steps of replace_with map errors without a path; missing_code then tells a missing
    // directory from a missing file.
    if (rc == ERROR_FILE_NOT_FOUND) rc = missing_code(dst);
    return rc;
}

APIRET dir_create(std::string_view name) {
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    if (::mkdir(p.c_str(), 0777) != 0) return errno_code(errno, p);
    return NO_ERROR;
}

APIRET dir_remove(std::string_view name) {
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : from_errno(errno);
    if (!S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    // Linux would remove an empty directory that a process is working in, so both checks must come
    // before rmdir.
    if (detail::drive_current_dir_is(p) || someone_works_in(p)) return ERROR_CURRENT_DIRECTORY;
    if (::rmdir(p.c_str()) != 0) return errno_code(errno, p);
    return NO_ERROR;
}

// Reads the bytes as they are, with no line-end conversion. `out` is emptied first and again on a
// read error, so the caller does not get half a file.
APIRET read_text_file(std::string_view name, std::string& out) {
    out.clear();
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    UniqueFd fd(retry_open(p.c_str(), O_RDONLY));
    if (!fd) return errno_code(errno, p);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return ERROR_READ_FAULT;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return NO_ERROR;
}

APIRET replace_file(std::string_view name, std::string_view contents) {
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    APIRET rc = replace_with(
        p,
        [&](int fd) {
            std::size_t w;
            return write_all(fd, contents.data(), contents.size(), w);
        },
        nullptr);
    if (rc == ERROR_FILE_NOT_FOUND) rc = missing_code(p);
    return rc;
}

APIRET append_record(std::string_view name, std::string_view record) {
    fs::path p;
    if (APIRET rc = resolve_path(name, p)) return rc;
    // O_APPEND places each write at the end of the file as it is at that moment, which lets
    // several writers share a log without a lock. The record must be passed on in one piece: split
    // over two calls, it could have another writer's record in between.
    UniqueFd fd(retry_open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT));
    if (!fd) return errno_code(errno, p);
    std::size_t w;
    APIRET rc = write_all(fd.get(), record.data(), record.size(), w);
    if (APIRET closed = fd.close(); closed && !rc) rc = closed;
    return rc;
}

// Reads the whole directory at once, so later changes do not show in find_next. Without a match no
// handle is stored and there is nothing to close.
APIRET find_first(std::string_view pattern, std::uint32_t attributes, HDIR& handle, FileInfo& out) {
    handle = 0;
    out = FileInfo{};
    std::string pat(pattern);
    auto cut = pat.find_last_of("\\/");
    std::string dir_part, mask;
    // "logs\*.log" splits into "logs\" and "*.log", "C:*.log" into "C:" and "*.log", and "*.log"
    // alone searches ".". The separator stays on so that "\*.log" keeps the root as its directory.
    if (cut == std::string::npos) {
        if (pat.size() >= 2 && pat[1] == ':') {
            dir_part = pat.substr(0, 2);
            mask = pat.substr(2);
        } else {
            dir_part = ".";
            mask = pat;
        }
    } else {
        dir_part = pat.substr(0, cut + 1);
        mask = pat.substr(cut + 1);
    }
    if (mask.empty()) return ERROR_NO_MORE_FILES;
    if (dir_part.size() == 2 && dir_part[1] == ':') dir_part += ".";
    fs::path dir;
    if (APIRET rc = resolve_path(dir_part, dir)) return rc;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : from_errno(errno);
    Search s;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (!wildcard_match(mask, n)) continue;
        struct stat st {};
        if (::stat((dir / n).c_str(), &st) != 0) continue;  // dangling link or gone meanwhile
        // Directories come only when asked for; the other attribute bits do not affect the result.
        // The next test leaves out pipes, devices and sockets.
        if (S_ISDIR(st.st_mode) && !(attributes & ATTR_DIRECTORY)) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        s.entries.push_back(info_of(n, st));
    }
    ::closedir(d);
    if (s.entries.empty()) return ERROR_NO_MORE_FILES;
    // Compares without case first, then by bytes, so that two names differing only in case still
    // have a fixed order.
    std::sort(s.entries.begin(), s.entries.end(), [](const FileInfo& a, const FileInfo& b) {
        int c = detail::ascii_icompare(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    out = s.entries[0];
    s.next = 1;
    std::lock_guard<std::mutex> lk(g_search_mu);
    handle = g_next_hdir++;
    if (g_next_hdir <= 0) g_next_hdir = 1;
    g_searches[handle] = std::move(s);
    return NO_ERROR;
}

APIRET find_next(HDIR handle, FileInfo& out) {
    std::lock_guard<std::mutex> lk(g_search_mu);
    auto it = g_searches.find(handle);
    if (it == g_searches.end()) return ERROR_INVALID_HANDLE;
    // The handle stays valid at the end of the list; find_close frees the entries.
    if (it->second.next >= it->second.entries.size()) return ERROR_NO_MORE_FILES;
    out = it->second.entries[it->second.next++];
    return NO_ERROR;
}

APIRET find_close(HDIR handle) {
    std::lock_guard<std::mutex> lk(g_search_mu);
    return g_searches.erase(handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

}  // namespace hrx
