#include "hrx/program.h"

#include <system_error>

namespace hrx {

std::filesystem::path program_file() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

std::filesystem::path program_directory() { return program_file().parent_path(); }

}  // namespace hrx
