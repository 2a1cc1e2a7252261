// Fuzzes the decoder of packets that arrive on the engine pipe: any text either decodes or is
// refused, without a crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)qn::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
