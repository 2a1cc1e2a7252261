// Test helper: prints the double-byte tables as the process finds them when main begins and
// after its own call of initdbcs, one line each: "cp=N lead=RANGES ext=RANGES", the ranges of
// set entries in hexadecimal (the extended table's entries counted from 0x80).
#include <cstdio>
#include <string>

#include "zrdbcs.h"

namespace {

std::string ranges(const unsigned char* table, unsigned first, unsigned count) {
    std::string out;
    char buf[16];
    for (unsigned b = 0; b < count;) {
        if (!table[b]) {
            ++b;
            continue;
        }
        unsigned e = b;
        while (e + 1 < count && table[e + 1]) ++e;
        if (e == b)
            std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : ",", first + b);
        else
            std::snprintf(buf, sizeof buf, "%s%02X-%02X", out.empty() ? "" : ",", first + b,
                          first + e);
        out += buf;
        b = e + 1;
    }
    return out;
}

void show() {
    std::printf("cp=%d lead=%s ext=%s\n", _dbcs_cp.load(),
                ranges(_dbcs_type.load(), 0, 256).c_str(),
                ranges(_extended_dbcs_type.load(), 0x80, 128).c_str());
}

}  // namespace

int main() {
    show();
    initdbcs();
    show();
    return 0;
}
