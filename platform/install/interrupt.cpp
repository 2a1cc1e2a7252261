/*
 * On SIGINT, writes a prepared message to a standard stream and up to two logs, sends SIGTERM to a
 * running child, stores the exit code in a file if one was named, and exits. A signal handler may
 * not allocate or take locks, so what it needs is laid down beforehand in static storage: the code
 * file's name by install_interrupt_handler, the text, logs and code by set_interrupt_plan. Plans
 * alternate between two slots, and an atomic index tells the handler which one is complete.
 */
#include "hrxinst/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exit_internal.h"
#include "hrxinst/exit.h"

namespace hrxinst {

namespace {

constexpr std::size_t kTextSize = 2048;
constexpr std::size_t kPathSize = 4096;

// One plan in fixed storage; the handler reads the slot that `active` names, the main thread
// fills the other one and then publishes it.
struct Slot {
    char text[kTextSize];
    std::size_t text_len;
    int fd;
    char logs[2][kPathSize];
    int log_count;
    std::uint16_t code;
};

Slot slots[2];
// -1 until the first plan is published; until then the handler has no text to write and falls back
// on its built-in code.
std::atomic<int> active{-1};
char code_file[kPathSize];
bool have_code_file = false;
std::atomic<int> running_child{0};

// A lock-based atomic could deadlock if the signal arrived while the interrupted thread held its
// lock.
static_assert(std::atomic<int>::is_always_lock_free);

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Appends to a log as the installers' logs are written: over a final Ctrl+Z, else at the end.
void append_log(const char* path, const char* text, std::size_t len) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0) {
        char last = 0;
        if (::lseek(fd, end - 1, SEEK_SET) == end - 1 && ::read(fd, &last, 1) == 1 && last == 26)
            ::lseek(fd, end - 1, SEEK_SET);
        else
            ::lseek(fd, 0, SEEK_END);
    }
    write_all(fd, text, len);
    ::close(fd);
}

void on_interrupt(int) {
    std::uint16_t code = 0x1604;
    const int i = active.load(std::memory_order_acquire);
    if (i >= 0) {
        const Slot& s = slots[i];
        write_all(s.fd, s.text, s.text_len);
        for (int l = 0; l < s.log_count; ++l) append_log(s.logs[l], s.text, s.text_len);
        code = s.code;
    }
    // Only a positive pid is signalled: kill with 0 would reach the whole process group.
    if (const int child = running_child.load(std::memory_order_acquire); child > 0)
        ::kill(child, SIGTERM);
    if (have_code_file) {
        const int fd = ::open(code_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[6];
            detail::format_code(code, text);
            write_all(fd, text, 5);
            ::close(fd);
        }
    }
    ::_exit(exit_status(code));
}

void copy_cut(char* dst, std::size_t size, const std::string& src) {
    const std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace

namespace detail {
void set_running_child(int pid) { running_child.store(pid, std::memory_order_release); }
}  // namespace detail

hrx::APIRET install_interrupt_handler() {
    have_code_file = false;
    if (const char* f = std::getenv("QUILLON_EXITCODE_FILE");
        f && *f && std::strlen(f) < kPathSize) {
        copy_cut(code_file, kPathSize, f);
        have_code_file = true;
    }
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // stays installed after each delivery
    if (::sigaction(SIGINT, &sa, nullptr) != 0) return hrx::from_errno(errno);
    return hrx::NO_ERROR;
}

void set_interrupt_plan(const InterruptPlan& plan) {
    // From -1 or 1 slot 0 is filled, from 0 slot 1, so a signal in the middle of the copying still
    // finds the previous plan whole.
    const int next = active.load(std::memory_order_acquire) == 0 ? 1 : 0;
    Slot& s = slots[next];
    const std::size_t n = plan.text.size() < kTextSize ? plan.text.size() : kTextSize;
    std::memcpy(s.text, plan.text.data(), n);
    // Cut at 2048 bytes and not terminated; the handler goes by the length.
    s.text_len = n;
    s.fd = plan.to_stderr ? 2 : 1;
    s.log_count = 0;
    for (const auto& p : plan.logs) {
        if (s.log_count == 2) break;
        // A path too long for its buffer is left out, since a cut one would name another file.
        if (p.native().size() >= kPathSize) continue;
        copy_cut(s.logs[s.log_count++], kPathSize, p.native());
    }
    s.code = plan.code;
    active.store(next, std::memory_order_release);
}

}  // namespace hrxinst
