// The running program's own file.
//
// Sessions, message files and panel files are looked for beside the running executable; this
// is the one place that asks the system where that is.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hrx {

// The fully qualified name of the running program's file (symbolic links resolved), or an
// empty path when the system does not tell it.
// Threads: any; locks nothing.
std::filesystem::path program_file();

// The directory of `program_file()`, or an empty path when that is unknown.
// Threads: any; locks nothing.
std::filesystem::path program_directory();

// The system's version, as every program's --version gives it.
// Threads: any; locks nothing.
const char* system_version();

// The value of the process's environment variable `name`, or nothing when it is unset.
// Threads: any, while no thread changes the environment; locks nothing.
std::optional<std::string> environment_value(const std::string& name);

// The options every program of the system takes, looked for in argv[1]: "--help" (or "-h")
// writes `usage` to standard output, "--version" writes "<name> <version>" there; either gives
// the exit code 0. Nothing (and nothing written) for any other command line.
// Threads: the main thread, before it starts others; writes to standard output.
std::optional<int> common_options(int argc, char** argv, std::string_view name,
                                  std::string_view usage);

}  // namespace hrx
