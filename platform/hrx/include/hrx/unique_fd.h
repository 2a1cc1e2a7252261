// An owned file descriptor of the host layer.
//
// The layer's sockets, lock files, pipes and event descriptors are held in a UniqueFd, so that
// every path out of a function closes what it opened. -1 stands for "none".
#pragma once
#include "hrx/codes.h"

namespace hrx {

// Move-only owner of one descriptor; closes it when destroyed or reset.
// Threads: one object is used by one thread at a time (or under its owner's lock); locks
// nothing.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor (-1 when none); it stays owned.
    int get() const noexcept { return fd_; }
    // True when a descriptor is owned.
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives up the descriptor without closing it; -1 when none was owned.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor owned (if any) and owns `fd` instead. A failed close is ignored.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor owned now: NO_ERROR, or the host code of a failed close(2) (a file
    // whose last data could not be written). Owns none afterwards either way; NO_ERROR when
    // none was owned.
    APIRET close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace hrx
