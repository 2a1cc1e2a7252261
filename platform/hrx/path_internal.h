// Internal helpers shared by the path and file services.
#pragma once
#include <filesystem>
#include <string_view>

namespace hrx::detail {

// Compares two names ignoring the case of ASCII letters only (bytes of double-byte characters
// and of other code sets are compared as they are).
inline int ascii_icompare(std::string_view a, std::string_view b) {
    auto low = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int d = low(static_cast<unsigned char>(a[i])) - low(static_cast<unsigned char>(b[i]));
        if (d) return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// True when `p` is the current directory this process keeps for one of the machine's drives.
bool drive_current_dir_is(const std::filesystem::path& p);

}  // namespace hrx::detail
