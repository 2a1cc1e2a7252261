/*
 * Closes the descriptor a UniqueFd owns, quietly on reset or with an error code on close.
 */
#include "hrx/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace hrx {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

APIRET UniqueFd::close() noexcept {
    const int fd = release();
    if (fd < 0 || ::close(fd) == 0) return NO_ERROR;
    return from_errno(errno);
}

}  // namespace hrx
