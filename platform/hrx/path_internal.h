// Internal helpers shared by the path and file services.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The entries of directory `dir` whose names match `name` ignoring case, in directory order;
// false when `dir` is not a readable directory. Listings are kept while a directory is
// unchanged, so repeated lookups do not read it again.
bool entries_matching(const std::filesystem::path& dir, std::string_view name,
                      std::vector<std::string>& out);

// How long after its last change a directory's listing may be kept (2 s; tests shorten it).
void set_listing_settle_ns(std::int64_t ns);

// True when `p` is the current directory this process keeps for one of the machine's drives.
bool drive_current_dir_is(const std::filesystem::path& p);

}  // namespace hrx::detail
