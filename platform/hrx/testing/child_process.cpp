#include "child_process.h"

#include <stdexcept>

extern char** environ;

namespace hrx::testing {

Child::Child(const std::string& path, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (err != 0) throw std::runtime_error("posix_spawn " + path);
}

Child::~Child() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (!waited_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

std::string Child::read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

void Child::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

int Child::wait() {
    int st = 0;
    if (!waited_) ::waitpid(pid_, &st, 0);
    waited_ = true;
    return st;
}

}  // namespace hrx::testing
