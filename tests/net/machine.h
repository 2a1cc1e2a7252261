// Test support of the network backend's tests: one machine played by the program net_peer,
// driven line by line, with an environment of its own (optionally inside a network namespace).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "quillon_test/process.h"

namespace net_test {

class Machine {
public:
    // Runs `argv` (net_peer, or a command that runs it) with exactly the variables of `env`.
    Machine(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& err_file) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        std::vector<std::string> args = argv, vars;
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        std::vector<char*> av, ev;
        for (auto& a : args) av.push_back(a.data());
        for (auto& v : vars) ev.push_back(v.data());
        av.push_back(nullptr);
        ev.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Machine() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Sends one command and gives its answer line ("" when none comes within the bound).
    std::string ask(const std::string& command, int seconds = 30) {
        const std::string l = command + "\n";
        if (::write(in_, l.data(), l.size()) != ssize_t(l.size())) return "";
        return line(seconds);
    }
    // The next line of output within `seconds` ("" when none).
    std::string line(int seconds = 30) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string out = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char b[4096];
            const ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0) return "";
            buf_.append(b, std::size_t(n));
        }
    }
    // Lines until one starts with `prefix` (given back), within the bound.
    std::string line_starting(const std::string& prefix, int seconds = 30) {
        for (int i = 0; i < 1000; ++i) {
            std::string l = line(seconds);
            if (l.empty() || l.rfind(prefix, 0) == 0) return l;
        }
        return "";
    }
    bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
};

}  // namespace net_test
