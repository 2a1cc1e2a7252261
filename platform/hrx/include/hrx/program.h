// The running program's own file.
//
// Sessions, message files and panel files are looked for beside the running executable; this
// is the one place that asks the system where that is.
#pragma once
#include <filesystem>

namespace hrx {

// The fully qualified name of the running program's file (symbolic links resolved), or an
// empty path when the system does not tell it.
// Threads: any; locks nothing.
std::filesystem::path program_file();

// The directory of `program_file()`, or an empty path when that is unknown.
// Threads: any; locks nothing.
std::filesystem::path program_directory();

}  // namespace hrx
