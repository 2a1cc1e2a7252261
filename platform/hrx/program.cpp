/*
 * Tells a program where its own file lies, which version it has and what its environment holds,
 * and answers the help and version options.
 */
#include "hrx/program.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0"
#endif

namespace hrx {

std::filesystem::path program_file() {
    // The error code overload keeps a failed read of the link from throwing; callers get an empty
    // path instead.
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

std::filesystem::path program_directory() { return program_file().parent_path(); }

const char* system_version() { return QUILLON_VERSION; }

std::optional<std::string> environment_value(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// Looks at the first argument only. A value is the exit status of an option already answered;
// nullopt means that the program should carry on.
std::optional<int> common_options(int argc, char** argv, std::string_view name,
                                  std::string_view usage) {
    if (argc < 2 || !argv[1]) return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << usage;
        if (!usage.empty() && usage.back() != '\n') std::cout << '\n';
        std::cout.flush();
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::cout << name << ' ' << QUILLON_VERSION << std::endl;
        return 0;
    }
    return std::nullopt;
}

}  // namespace hrx
