// "In use": a running program holds a shared lock on its own executable and on the libraries
// it loaded from the executable's directory, from the moment this library is loaded to its end.
// The file services (file.h) see a file with such a lock as in use: deleting, moving, replacing
// or copying onto it gives ERROR_SHARING_VIOLATION, as the host gives for a running program's
// files, so that the installers stage such files for the next start.
//
// The locks are open-file-description locks (flock) on descriptors closed at exec; a child made
// by fork shares them until it execs or ends.
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void hold(const fs::path& file) {
    int fd;
    do fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    while (::flock(fd, LOCK_SH) != 0)
        if (errno != EINTR) {
            ::close(fd);
            return;
        }
    // Kept open to the end of the process: closing would release the lock.
}

int collect(struct dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name && info->dlpi_name[0] == '/')
        static_cast<std::vector<fs::path>*>(data)->emplace_back(info->dlpi_name);
    return 0;
}

struct HoldOwnFiles {
    HoldOwnFiles() {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        hold(exe);
        std::vector<fs::path> libs;
        ::dl_iterate_phdr(collect, &libs);
        const fs::path dir = exe.parent_path();
        for (const auto& lib : libs) {
            const fs::path real = fs::weakly_canonical(lib, ec);
            if (!ec && real.parent_path() == dir) hold(real);
        }
    }
} hold_own_files;

}  // namespace
