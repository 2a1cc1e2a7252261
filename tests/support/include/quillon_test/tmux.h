// Test support: a program on the terminal display, run and read back under a tmux server of the
// test's own.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "quillon_test/process.h"

namespace quillon_test {

// Whether tmux can be run here (tests that need it skip without it).
inline bool tmux_installed() { return !run("command -v tmux").empty(); }

// `s` as one word of the shell.
inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How a test drives its terminal.
struct TmuxOptions {
    std::chrono::milliseconds key_pause{0};  // waited after each key, for the program to take it
    int wait_tenths = 300;  // the bound of the waits for the screen, in tenths of a second
};

class Tmux {
public:
    // The server's socket is `dir`/tmux.sock, so that it goes with the test's scratch directory.
    explicit Tmux(const std::filesystem::path& dir, TmuxOptions options = {})
        : sock_((dir / "tmux.sock").string()), options_(options) {}
    ~Tmux() { run(base() + " kill-server 2>/dev/null"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Runs the shell command `cmd` in a new window of `columns` x `rows`.
    void start(const std::string& cmd, int columns = 120, int rows = 40) const {
        run(base() + " new-session -d -x " + std::to_string(columns) + " -y " +
            std::to_string(rows) + " " + shell_quoted(cmd));
    }
    std::string screen() const { return run(base() + " capture-pane -p -t 0"); }
    // Sends tmux key names (as send-keys takes them).
    void keys(const std::string& k) const {
        run(base() + " send-keys -t 0 " + k);
        if (options_.key_pause.count() > 0) std::this_thread::sleep_for(options_.key_pause);
    }
    void resize(int columns, int rows) const {
        run(base() + " resize-window -t 0 -x " + std::to_string(columns) + " -y " +
            std::to_string(rows));
    }
    // Whether the window still runs (it ends with its command).
    bool alive() const {
        return std::system((base() + " has-session -t 0 2>/dev/null").c_str()) == 0;
    }

    // The screen once it satisfies `done`, or as it is when that does not come within the bound.
    template <class Pred>
    std::string wait_until(Pred done) const {
        std::string s;
        eventually([&] { return done(s = screen()); }, options_.wait_tenths);
        return s;
    }
    // The screen once it shows `text` `times` times (or as it is when that does not come).
    std::string wait_for(const std::string& text, std::size_t times = 1) const {
        return wait_until([&](const std::string& s) { return count(s, text) >= times; });
    }

private:
    std::string base() const { return "tmux -S " + shell_quoted(sock_) + " -f /dev/null"; }

    std::string sock_;
    TmuxOptions options_;
};

}  // namespace quillon_test
