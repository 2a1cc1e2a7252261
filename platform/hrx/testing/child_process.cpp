/*
 * Starts a program with posix_spawn and keeps its pid, the parent's pipe ends and, once reaped,
 * its wait status. The constructor turns the options into file actions, attributes, arguments and
 * environment, spawns, and then takes the parent's pipe ends from Streams. Reads and writes go
 * straight to those descriptors without buffering. An empty status means the child has not been
 * reaped, and signalling, waiting and the destructor depend on that. run_child puts these steps
 * together for a program that needs no input from a pipe.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hrx::testing {

namespace {

// This process's environment less the names of `unset`, then `env` (a later item replacing an
// earlier one of the same name).
std::vector<std::string> child_environment(const ChildOptions& opts) {
    // The '=' must follow the name directly: PATH matches "PATH=/bin" but not "PATHS=x". The size
    // test comes first so that the index stays in range.
    auto named = [](const std::string& item, const std::string& name) {
        return item.size() > name.size() && item.compare(0, name.size(), name) == 0 &&
               item[name.size()] == '=';
    };
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string item = *e;
        bool drop = false;
        for (const auto& n : opts.unset) drop = drop || named(item, n);
        if (!drop) out.push_back(item);
    }
    for (const auto& kv : opts.env) {
        const std::string& n = kv.first;  // a plain name: clang 14 captures no bindings
        // Removes the inherited or earlier entry first, so A=1 followed by A=2 leaves only A=2.
        std::erase_if(out, [&](const std::string& item) { return named(item, n); });
        out.push_back(n + "=" + kv.second);
    }
    return out;
}

// The file actions and parent ends of the child's standard streams.
class Streams {
public:
    Streams() { posix_spawn_file_actions_init(&fa_); }
    ~Streams() {
        posix_spawn_file_actions_destroy(&fa_);
        // Still filled only when the start failed before started() emptied it.
        for (int fd : child_ends_) ::close(fd);
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // Sets up standard stream `fd` (0, 1 or 2) as `s` says.
    void add(int fd, const Stream& s) {
        switch (s.kind) {
            case Stream::Kind::Inherit:
                return;
            case Stream::Kind::Pipe: {
                if (fd == 2) throw std::runtime_error("no pipe for standard error");
                int p[2];
                // Close-on-exec keeps the original descriptors out of the started program, which
                // gets only the dup2 copy. A child holding the write end of its own input would
                // never read end of file.
                if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
                // The child reads from p[0] for standard input and writes to p[1] for output; the
                // parent keeps the other end.
                const int child = fd == 0 ? p[0] : p[1];
                (fd == 0 ? in_ : out_) = fd == 0 ? p[1] : p[0];
                child_ends_.push_back(child);
                posix_spawn_file_actions_adddup2(&fa_, child, fd);
                return;
            }
            case Stream::Kind::File:
            case Stream::Kind::Append: {
                const int flags = fd == 0                          ? O_RDONLY
                                  : s.kind == Stream::Kind::Append ? O_WRONLY | O_CREAT | O_APPEND
                                                                   : O_WRONLY | O_CREAT | O_TRUNC;
                // The file is opened in the child while it is being spawned, so a failure comes
                // back as the error of posix_spawn.
                posix_spawn_file_actions_addopen(&fa_, fd, s.path.c_str(), flags, 0600);
                return;
            }
            case Stream::Kind::Stdout:
                if (fd != 2)
                    throw std::runtime_error("only standard error goes to standard output");
                // Actions run in the order they were added, so descriptor 1 must already be set up
                // when it is copied here.
                posix_spawn_file_actions_adddup2(&fa_, 1, 2);
                return;
        }
    }
    void chdir(const std::string& dir) {
        if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa_, dir.c_str());
    }
    const posix_spawn_file_actions_t* actions() const { return &fa_; }
    // Closes the child's ends once it runs; hands over the parent's ends.
    void started(int* in, int* out) {
        // While this process held the write end of the child's output, read_all would never see
        // end of file.
        for (int fd : child_ends_) ::close(fd);
        child_ends_.clear();
        *in = std::exchange(in_, -1);
        *out = std::exchange(out_, -1);
    }

private:
    posix_spawn_file_actions_t fa_;
    std::vector<int> child_ends_;
    int in_ = -1, out_ = -1;
};

ChildOptions piped(const std::vector<std::string>& args) {
    ChildOptions o;
    o.args = args;
    o.in = Stream::pipe();
    o.out = Stream::pipe();
    return o;
}

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& args)
    : Child(path, piped(args)) {}

Child::Child(const std::string& path, const ChildOptions& opts) : own_group_(opts.own_group) {
    Streams streams;
    streams.add(0, opts.in);
    streams.add(1, opts.out);
    streams.add(2, opts.err);
    // Added after the streams, so relative file paths still resolve against this process's
    // directory.
    streams.chdir(opts.dir);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK;
    sigset_t none;
    sigemptyset(&none);
    // An empty mask, so that signals blocked in the calling thread do not stay blocked in the
    // child.
    posix_spawnattr_setsigmask(&attr, &none);
    if (opts.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Zero makes a group whose id is the child's pid, which is what kill() relies on.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> all{path};
    all.insert(all.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change or move before the
    // spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(opts);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The error is the return value, not errno.
    const int err =
        posix_spawn(&pid_, path.c_str(), streams.actions(), &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        pid_ = -1;
        // No destructor runs for a Child whose constructor throws; the local Streams closes the
        // pipe ends.
        throw std::runtime_error("posix_spawn " + path + ": " + std::strerror(err));
    }
    streams.started(&in_, &out_);
}

Child::~Child() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !status_) {
        kill();
        wait();
    }
}

bool Child::write(const std::string& text) {
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is tried again from `done`.
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return in_ >= 0;
}

void Child::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::string Child::read_line() {
    std::string line;
    char c;
    // Reads one byte at a time so that nothing past the newline is taken from a later read_line or
    // read_all.
    for (ssize_t n; out_ >= 0 && (n = ::read(out_, &c, 1)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (c == '\n') break;
        line += c;
    }
    return line;
}

std::string Child::read_all() {
    std::string text;
    char buf[4096];
    for (ssize_t n; out_ >= 0 && (n = ::read(out_, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            // A read error ends the text like end of file, keeping what came before.
            break;
        }
        text.append(buf, std::size_t(n));
    }
    return text;
}

void Child::signal(int sig) {
    // After reaping, the system may give the pid to another process, so nothing is sent then.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void Child::kill() {
    // A negative pid addresses the whole process group.
    if (pid_ > 0 && !status_) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

std::optional<int> Child::wait_status(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so later calls answer from the stored status.
    if (pid_ <= 0 || status_) return status_;
    const auto step = std::chrono::milliseconds(10);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = st;
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        // Checked after the poll, so a limit of zero still looks once.
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(step);
    }
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
    const auto st = wait_status(limit);
    if (!st) return std::nullopt;
    // An exit with 7 gives 7; an end by SIGKILL (9) gives 137.
    return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
}

int Child::wait() {
    while (pid_ > 0 && !status_) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, 0);
        if (r == pid_)
            status_ = st;
        else if (r < 0 && errno != EINTR)
            break;
    }
    // Gives 0 too when no status could be had, as when waitpid failed.
    return status_.value_or(0);
}

int run_child(const std::string& path, ChildOptions opts, std::string* out,
              std::chrono::milliseconds limit) {
    if (out) opts.out = Stream::pipe();
    try {
        Child c(path, opts);
        // With a piped input, the child reads end of file instead of waiting for text.
        c.close_input();
        // Emptied before waiting, since a child blocked on a full pipe would never end.
        if (out) *out = c.read_all();
        const auto code = c.wait_exit(limit);
        // On a timeout the destructor of `c` kills and reaps the child.
        return code ? *code : -1;
    } catch (const std::runtime_error&) {
        return -1;
    }
}

}  // namespace hrx::testing
