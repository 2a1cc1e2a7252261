// Test support: the one way tests and benchmarks start another program. A Child is a program
// started with posix_spawn (never fork alone, so that a threaded test process does not copy its
// locks into the child), with its arguments, environment, working directory, process group and
// standard streams chosen by the caller; it is killed and reaped at the end of its Child.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hrx::testing {

// Where one standard stream of the child goes.
struct Stream {
    enum class Kind {
        Inherit,  // this process's own stream
        Pipe,     // a pipe to this process (Child::write / read_line / read_all)
        File,     // `path`: read for standard input, made or emptied for output
        Append,   // `path`, made when missing and appended to (output only)
        Stdout,   // where standard output goes (standard error only)
    };
    Kind kind = Kind::Inherit;
    std::string path;

    static Stream inherit() { return {}; }
    static Stream pipe() { return {Kind::Pipe, {}}; }
    static Stream file(std::string p) { return {Kind::File, std::move(p)}; }
    static Stream append(std::string p) { return {Kind::Append, std::move(p)}; }
    static Stream to_stdout() { return {Kind::Stdout, {}}; }
};

// Environment variables set in a child, in order; a later one wins.
using Env = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
    std::vector<std::string> args;   // after argv[0], which is the program's path
    Env env;                         // set in the child, over this process's environment
    std::vector<std::string> unset;  // names removed from this process's environment
    std::string dir;                 // working directory; empty: this process's
    bool own_group = false;          // a process group of its own, ended whole by kill()
    Stream in, out, err;             // standard input, output and error
};

class Child {
public:
    // Starts `path` with `args` and pipes to its standard input and output; the rest as this
    // process. Throws std::runtime_error when the program cannot be started.
    Child(const std::string& path, const std::vector<std::string>& args = {});
    // Starts `path` as `opts` says. Throws std::runtime_error when a pipe or a file cannot be
    // opened or the program cannot be started.
    Child(const std::string& path, const ChildOptions& opts);
    // Closes the pipes; a child that has not been reaped is killed (with its group when it has
    // one) and reaped.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `text` to the child's standard input pipe; false when it could not all be written
    // (no pipe, or the child closed its end).
    bool write(const std::string& text);
    // Closes the child's standard input pipe, so that it reads end of file. Idempotent.
    void close_input();
    // One line of the child's standard output pipe, without its newline; "" at end of file or
    // without a pipe. Blocks until a newline or end of file.
    std::string read_line();
    // Everything left on the child's standard output pipe, up to end of file.
    std::string read_all();

    // Sends `sig` to the child alone; nothing once it has been reaped.
    void signal(int sig);
    // Sends SIGKILL to the child, and to its whole group when it has one of its own; nothing
    // once it has been reaped.
    void kill();
    // The raw wait status once the child has ended, waiting `limit` at most (polling); nothing
    // when it is still running then. A child already reaped gives its status again.
    std::optional<int> wait_status(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // As wait_status, as an exit code: the program's exit status, or 128 + the signal that
    // ended it.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits for the child's end without a limit; gives the raw wait status.
    int wait();

    // Threads: a Child is used by one thread at a time; it locks nothing. Starting one is safe
    // while other threads run (posix_spawn).

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool own_group_ = false;
    std::optional<int> status_;
};

// Runs `path` as `opts` says (its standard output taken through a pipe when `out` is given) to
// its end; gives its exit code as Child::wait_exit, or -1 when it could not be started or did
// not end within `limit` (it is killed then).
int run_child(const std::string& path, ChildOptions opts, std::string* out = nullptr,
              std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace hrx::testing
