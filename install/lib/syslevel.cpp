/*
 * Builds a syslevel file image in memory: a 64-byte header area, then a 132-byte data record.
 */
#include "install/syslevel.h"

#include <cstdint>

namespace inst {

namespace {

// Longer text is cut at width; shorter text leaves the zero bytes behind it.
void put(std::string& out, std::size_t at, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width && i < text.size(); ++i) out[at + i] = text[i];
}

}  // namespace

std::string BuildSyslevel(const SyslevelRecord& r) {
    constexpr std::uint32_t kData = 64;  // where the data record starts
    std::string out(kData + 132, '\0');
    out[0] = out[1] = static_cast<char>(0xFF);
    // Stores the record's offset with the low byte first.
    for (int i = 0; i < 4; ++i) out[33 + i] = static_cast<char>((kData >> (8 * i)) & 0xFF);
    // Two digits share a byte: major 2 and minor1 1 give 0x21.
    out[kData + 3] = static_cast<char>(((r.major & 0xF) << 4) | (r.minor1 & 0xF));
    out[kData + 4] = static_cast<char>(r.minor2 & 0xF);
    put(out, kData + 7, r.service_level, 8);
    put(out, kData + 15, r.previous_level, 8);
    put(out, kData + 23, r.name, 79);
    put(out, kData + 103, r.component_id, 9);
    out[kData + 112] = static_cast<char>(r.refresh & 0xFF);
    return out;
}

}  // namespace inst
