// The version file "SYSLEVEL.QVD" in the host's system-level format (little-endian).
#pragma once
#include <string>

namespace inst {

struct SyslevelRecord {
    std::string component_id;    // 9 bytes
    std::string service_level;   // up to 8 letters and digits
    std::string previous_level;  // likewise
    std::string name;            // up to 80 characters
    unsigned major = 1, minor1 = 0, minor2 = 0, refresh = 0;
};

// The bytes of a version file holding `record`.
// Threads: any.
std::string BuildSyslevel(const SyslevelRecord& record);

}  // namespace inst
