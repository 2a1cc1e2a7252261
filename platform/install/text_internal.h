// Small text helpers shared by the machine stand-in's files.
#pragma once
#include <cctype>
#include <string_view>

namespace hrxinst {

// Whether `a` and `b` are the same text when case is ignored (ASCII letters, as the host's names).
// Threads: any.
inline bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace hrxinst
