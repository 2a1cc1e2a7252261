// Internal helpers shared by the path and file services.
#pragma once
#include <filesystem>

namespace hrx::detail {

// True when `p` is the current directory this process keeps for one of the machine's drives.
bool drive_current_dir_is(const std::filesystem::path& p);

}  // namespace hrx::detail
