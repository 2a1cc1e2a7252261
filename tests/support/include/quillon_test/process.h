// Test support for tests that run the build's programs in processes of their own: where the
// programs are, reading back what they wrote, bounded waits, and one program run as one computer
// (started by hrx::testing::Child, the one way tests start programs).
#pragma once
#include <signal.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"

namespace quillon_test {

// A program of the build: in QUILLON_BIN_DIR, or in the current directory when that is not set.
inline std::string bin(const std::string& prog) {
    const char* b = std::getenv("QUILLON_BIN_DIR");
    return std::string(b ? b : ".") + "/" + prog;
}

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How often `what` stands in `text`, overlapping places included.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// `text` cut at its newlines; what follows the last newline is a line too, empty or not.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) return out;
        pos = nl + 1;
    }
}

// What the shell command `cmd` writes to its standard output.
inline std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The file in `dir` whose name is `name` regardless of case; empty when there is none.
inline std::filesystem::path find_file(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (::strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) return e.path();
    return {};
}

// Asks `p` every tenth of a second until it holds, `tenths` times at most and once more at the
// end: a guard against a hang, not a speed goal.
template <class Pred>
bool eventually(Pred p, int tenths = 600) {
    for (int i = 0; i < tenths; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return p();
}

// Environment variables set in a child, in order.
using Env = hrx::testing::Env;

// One program of the build run as one computer: in a process group of its own, in `dir` (made
// when missing), with QUILLON_COMPUTERNAME and the variables of `env` set, its output appended to
// `dir`/`prog`.out. Ending the test kills the whole group.
class Process {
public:
    Process(const std::string& prog, const std::string& computer, const std::filesystem::path& dir,
            const Env& env = {}, const std::vector<std::string>& args = {})
        : child_(bin(prog), options(prog, computer, dir, env, args)) {}

    // Signals the program (and, with SIGKILL, its whole group); gives its exit code as wait_exit.
    std::optional<int> stop(int sig, std::chrono::seconds limit = std::chrono::seconds(30)) {
        if (sig == SIGKILL)
            child_.kill();
        else
            child_.signal(sig);
        return wait_exit(limit);
    }
    // The exit code (128 + the signal when a signal ended it), once the program has ended within
    // `limit`; nothing when it has not.
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
        return child_.wait_exit(limit);
    }

private:
    static hrx::testing::ChildOptions options(const std::string& prog, const std::string& computer,
                                              const std::filesystem::path& dir, const Env& env,
                                              const std::vector<std::string>& args) {
        std::filesystem::create_directories(dir);
        hrx::testing::ChildOptions o;
        o.args = args;
        o.env = {{"QUILLON_COMPUTERNAME", computer}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.dir = dir.string();
        o.own_group = true;
        o.out = hrx::testing::Stream::append((dir / (prog + ".out")).string());
        o.err = hrx::testing::Stream::to_stdout();
        return o;
    }

    hrx::testing::Child child_;
};

}  // namespace quillon_test
