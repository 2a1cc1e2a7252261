/*
 * Loads the domain key through one descriptor: it is opened, checked for type, owner and mode,
 * then read into a small stack buffer and decoded as raw bytes or hex digits. Each failure fills
 * the error text and returns false, and the buffer is wiped on every path once reading has begun.
 */
#include "net/key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {
namespace {

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The mask drops the file type bits, so a regular file's 0100640 is shown as "0640".
std::string mode_text(mode_t m) {
    char b[8];
    std::snprintf(b, sizeof b, "%04o", unsigned(m & 07777));
    return b;
}

}  // namespace

bool load_key(const std::string& path, Key* out, std::string* error) {
    if (path.empty()) {
        *error = "no key file is set (keyfile in the network settings, or QUILLON_NET_KEYFILE)";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "the key file " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The checks use the open descriptor, not the path, so they hold for the very file read below
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "the key file " + path + " is not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *error = "the key file " + path + " is not owned by this user (uid " +
                 std::to_string(::geteuid()) + ")";
        return false;
    }
    if (st.st_mode & 077) {
        *error = "the key file " + path + " can be reached by others (mode " +
                 mode_text(st.st_mode) + "); make it readable only by its owner (chmod 600)";
        return false;
    }
    std::uint8_t buf[80];
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "the key file " + path + " cannot be read: " + std::strerror(errno);
            sodium_memzero(buf, sizeof buf);
            return false;
        }
        if (n == 0 || (got += std::size_t(n)) == sizeof buf) break;
    }
    std::size_t len = got;
    bool ok = false;
    // Raw length is tested before trimming, because a raw key may itself end in the byte of a
    // newline.
    if (len == kKeyBytes) {
        std::memcpy(out->data(), buf, kKeyBytes);
        ok = true;
    } else {
        while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) --len;
        if (len == 2 * kKeyBytes) {
            ok = true;
            for (std::size_t i = 0; i < kKeyBytes && ok; ++i) {
                // The high digit comes first: "3f" gives 3 and 15, stored as 63.
                const int hi = hex_digit(buf[2 * i]), lo = hex_digit(buf[2 * i + 1]);
                if (hi < 0 || lo < 0) ok = false;
                (*out)[i] = std::uint8_t(hi << 4 | (lo & 15));
            }
        }
    }
    sodium_memzero(buf, sizeof buf);
    if (!ok) {
        // A bad digit can turn up after earlier bytes were decoded, so the partial key is wiped
        // from the caller's buffer.
        sodium_memzero(out->data(), out->size());
        *error = "the key file " + path +
                 " does not hold a key (32 bytes, raw or as 64 hexadecimal digits)";
    }
    return ok;
}

}  // namespace net
