// Test support: runs a program with pipes to its standard input and output.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace hrx::testing {

class Child {
public:
    // Starts `path` with `args` (argv[0] is `path`); the environment is this process's.
    Child(const std::string& path, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // One line of the child's standard output, without its newline ("" at end of file).
    std::string read_line();
    // Closes the child's standard input.
    void close_input();
    // Waits for the child's end; gives the raw wait status.
    int wait();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool waited_ = false;
};

}  // namespace hrx::testing
