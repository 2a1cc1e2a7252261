// Runs an installer of the build as a person would: its own environment, standard input from a
// pipe the test writes to, standard output and error kept in files.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace install_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline fs::path bin_dir() {
    const char* b = std::getenv("QUILLON_BIN_DIR");
    return b ? fs::path(b) : fs::current_path();
}

using Env = std::vector<std::pair<std::string, std::string>>;

class Run {
public:
    // `file_limit` (bytes, 0 for none) makes every file the program and its children write stop
    // growing there, as on a full drive.
    Run(const fs::path& program, const std::vector<std::string>& args, const Env& env,
        const fs::path& dir, rlim_t file_limit = 0) {
        out_ = dir / "stdout.txt";
        err_ = dir / "stderr.txt";
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        int in[2];
        if (::pipe(in) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(120);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            if (file_limit) {
                ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
                const struct rlimit lim { file_limit, file_limit };
                ::setrlimit(RLIMIT_FSIZE, &lim);
            }
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
        ::close(in[0]);
        stdin_ = in[1];
    }
    ~Run() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void type(const std::string& keys) { (void)!::write(stdin_, keys.data(), keys.size()); }
    void close_input() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status once the program has ended within `limit` (a guard against a hang).
    std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!code_ && std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_)
                code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return code_;
    }
    // Waits until `pred` holds on the standard output (bounded).
    bool await_output(const std::function<bool(const std::string&)>& pred,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (pred(out())) return true;
            int st = 0;
            if (!code_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
                code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return pred(out());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred(out());
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> code_;
    fs::path out_, err_;
};

// How often `what` stands in `text`.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace install_test
