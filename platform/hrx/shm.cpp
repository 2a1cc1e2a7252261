/*
 * Provides named memory shared between processes, each segment being a file under the home
 * directory that is mapped with MAP_SHARED. The three public mapping calls go through map_segment
 * and differ only in whether the segment must be new, must exist or may be either. Byte locks on
 * the file tell whether another process has it mapped, and a registry under one mutex counts the
 * references within this process. free_shared_mem gives back one reference, and the last one
 * unmaps the memory and closes the file.
 */
#include "hrx/shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "hrx/computer.h"
#include "hrx/unique_fd.h"
#include "internal.h"

namespace hrx {
namespace {

// As for machine-wide semaphores: byte 1 is held shared by every process that maps the
// segment, byte 2 exclusively while one process decides whether it is the first.
constexpr off_t kOpenByte = 1, kGuardByte = 2;

// size is what this process mapped, which can be less than the file if another process has grown
// it since.
struct Mapping {
    void* addr = nullptr;
    std::size_t size = 0;
    UniqueFd fd;  // the segment's file, holding this process's open lock
    int refs = 0;
};

// by_addr leads from an address back to its name for free_shared_mem. Both maps change together
// under mu.
struct Registry {
    std::mutex mu;
    std::map<std::string, Mapping> by_name;
    std::map<void*, std::string> by_addr;
};

Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}

bool held_elsewhere(int fd, off_t start) {
    // The OFD lock commands require l_pid to be zero, which the empty braces ensure.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    // Asks whether an exclusive lock would fit, so even a shared lock held through another open
    // file conflicts. The kernel sets l_type to F_UNLCK when nothing does.
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

enum class Mode { Alloc, Get, Any };

APIRET map_segment(Mode mode, const char* name, std::size_t size, void** addr, bool* first) {
    if (!addr) return ERROR_INVALID_PARAMETER;
    *addr = nullptr;
    if (first) *first = false;
    if (!name) return ERROR_INVALID_NAME;
    std::string n = fold_name(name);
    // Either slash may be used, so both spellings lead to one registry key and one file.
    for (char& ch : n)
        if (ch == '/') ch = '\\';
    static const std::string prefix = "\\SHAREMEM\\";
    // At least one character must follow the prefix, so "\SHAREMEM\" alone is refused.
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
        return ERROR_INVALID_NAME;
    if (mode != Mode::Get && size == 0) return ERROR_INVALID_PARAMETER;

    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.by_name.find(n);
    // Already mapped in this process: the same address is returned with one more reference. The
    // mapping is not enlarged, so asking for 512 bytes of a 256-byte one fails, while size 0 takes
    // it as it is.
    if (it != r.by_name.end()) {
        if (mode == Mode::Alloc) return ERROR_ALREADY_EXISTS;
        if (size > it->second.size) return ERROR_INVALID_PARAMETER;
        ++it->second.refs;
        *addr = it->second.addr;
        return NO_ERROR;
    }

    std::filesystem::path home;
    if (APIRET rc = own_home(home)) return rc;
    std::filesystem::path dir = home / "SHAREMEM";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return from_errno(ec.value());
    std::filesystem::path path = dir / (detail::object_file_name(n.substr(prefix.size())) + ".shm");
    // The file may be left from an earlier run or be created by this very call, so its presence
    // proves nothing. The lock on the open byte decides whether the segment exists.
    UniqueFd owned(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!owned) return from_errno(errno);
    const int fd = owned.get();  // closed with `owned` on every failure (which drops the locks)
    // The guard is held from the test until the open byte is locked. Otherwise two processes could
    // both find no other and both clear the file.
    detail::ofd_lock(fd, F_WRLCK, kGuardByte, true);
    const bool others = held_elsewhere(fd, kOpenByte);
    if (mode == Mode::Alloc && others) return ERROR_ALREADY_EXISTS;
    if (mode == Mode::Get && !others) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return from_errno(errno);
    std::size_t len = size;
    if (!others) {
        // The first mapper starts from zeroes, whatever an earlier run left in the file.
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t(size)) != 0) return from_errno(errno);
        if (first) *first = true;
    } else if (size == 0) {
        // With size 0 the caller accepts whatever length the segment already has.
        len = std::size_t(st.st_size);
        if (len == 0) return ERROR_INVALID_PARAMETER;
    } else if (std::size_t(st.st_size) < size) {
        // Grows the file for a larger request, say from 256 to 512 bytes. Existing contents stay,
        // and earlier mappers keep their 256.
        if (::ftruncate(fd, off_t(size)) != 0) return from_errno(errno);
    }
    // The shared lock must be in place before the guard is released, so that the next process sees
    // this one.
    if (!detail::ofd_lock(fd, F_RDLCK, kOpenByte, false)) return from_errno(errno);
    detail::ofd_lock(fd, F_UNLCK, kGuardByte, false);
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return from_errno(errno);
    // The descriptor moves into the registry and stays open, because closing it would drop the
    // open lock.
    r.by_name[n] = Mapping{p, len, std::move(owned), 1};
    r.by_addr[p] = n;
    *addr = p;
    return NO_ERROR;
}

}  // namespace

APIRET alloc_shared_mem(const char* name, std::size_t size, void** addr) {
    return map_segment(Mode::Alloc, name, size, addr, nullptr);
}

APIRET get_shared_mem(const char* name, std::size_t size, void** addr) {
    return map_segment(Mode::Get, name, size, addr, nullptr);
}

APIRET map_shared_mem(const char* name, std::size_t size, void** addr, bool* first) {
    return map_segment(Mode::Any, name, size, addr, first);
}

// Each successful mapping call needs one free. Until the last one the address stays valid for the
// other holders in this process.
APIRET free_shared_mem(void* addr) {
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto a = r.by_addr.find(addr);
    if (a == r.by_addr.end()) return ERROR_INVALID_PARAMETER;
    auto it = r.by_name.find(a->second);
    if (--it->second.refs == 0) {
        ::munmap(it->second.addr, it->second.size);
        // Erasing the entry closes its descriptor and so drops the open lock; if no other process
        // holds one, the segment then counts as gone.
        r.by_name.erase(it);
        r.by_addr.erase(a);
    }
    return NO_ERROR;
}

}  // namespace hrx
