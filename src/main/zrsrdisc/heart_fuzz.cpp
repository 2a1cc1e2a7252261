// Fuzzes the reader of the heartbeat setting file "heart.dat": any text gives a setting within
// the allowed interval, without a crash or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "lan_fixture.h"
#include "zrsrdisc/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* lan = new hrx::testing::ScopedLan;
    static const std::string path = (lan->scratch() / "heart.dat").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const zrsrdisc::HeartSetting s = zrsrdisc::read_heart_file(path, 1);
    if (s.interval < zrsrdisc::kMinInterval || s.interval > zrsrdisc::kMaxInterval) std::abort();
    return 0;
}
