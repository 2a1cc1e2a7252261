#include "lan/mailslot.h"

namespace lan {

APIRET make_mailslot(std::string_view, std::uint32_t, std::uint32_t, HMAILSLOT*) { return hrx::ERROR_INVALID_FUNCTION; }
APIRET read_mailslot(HMAILSLOT, void*, std::uint32_t, std::uint32_t*, std::string*, hrx::Timeout) { return hrx::ERROR_INVALID_FUNCTION; }
APIRET write_mailslot(std::string_view, const void*, std::uint32_t, std::uint16_t, std::uint16_t, hrx::Timeout) { return hrx::ERROR_INVALID_FUNCTION; }
APIRET delete_mailslot(HMAILSLOT) { return hrx::ERROR_INVALID_FUNCTION; }

}  // namespace lan
