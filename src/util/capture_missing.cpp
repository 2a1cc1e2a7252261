// Stand-in for the capture package's submit call while the package is not part of the build:
// every probe is refused.
#include "gthpsi32/probe.h"
#include "hrx/codes.h"

namespace gthpsi32 {
std::uint32_t submit_probe(const void*, std::uint32_t) { return hrx::ERROR_INVALID_FUNCTION; }
}  // namespace gthpsi32
