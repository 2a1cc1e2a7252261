// Test support for tests that run the build's programs in processes of their own: where the
// programs are, reading back what they wrote, bounded waits, and one program run as one computer.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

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
using Env = std::vector<std::pair<std::string, std::string>>;

// One program of the build run as one computer: in a process group of its own, in `dir` (made
// when missing), with QUILLON_COMPUTERNAME and the variables of `env` set, its output appended to
// `dir`/`prog`.out. Ending the test kills the whole group.
class Process {
public:
    Process(const std::string& prog, const std::string& computer, const std::filesystem::path& dir,
            const Env& env = {}, const std::vector<std::string>& args = {}) {
        std::filesystem::create_directories(dir);
        const std::string path = bin(prog);
        const std::string out = (dir / (prog + ".out")).string();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (::chdir(dir.c_str()) != 0) ::_exit(120);
            ::setenv("QUILLON_COMPUTERNAME", computer.c_str(), 1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execv(path.c_str(), argv.data());
            ::_exit(121);
        }
    }
    ~Process() {
        if (pid_ <= 0 || done_) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);  // the child may not have made its group yet
        ::waitpid(pid_, nullptr, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Signals the program (and, with SIGKILL, its whole group); gives its exit code as wait_exit.
    std::optional<int> stop(int sig, std::chrono::seconds limit = std::chrono::seconds(30)) {
        if (pid_ <= 0 || done_) return wait_exit(limit);
        if (sig == SIGKILL) ::kill(-pid_, SIGKILL);
        ::kill(pid_, sig);
        return wait_exit(limit);
    }
    // The exit code (128 + the signal when a signal ended it), once the program has ended within
    // `limit`; nothing when it has not.
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto step = std::chrono::milliseconds(50);
        int st = 0;
        for (auto waited = std::chrono::milliseconds(0); pid_ > 0 && !done_ && waited < limit;
             waited += step) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                done_ = true;
                code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            std::this_thread::sleep_for(step);
        }
        return done_ ? std::optional<int>(code_) : std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = 0;
};

}  // namespace quillon_test
