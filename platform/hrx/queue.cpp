#include "hrx/queue.h"

namespace hrx {
APIRET create_queue(HQUEUE*, std::uint32_t, const char*) { return ERROR_INVALID_FUNCTION; }
APIRET open_queue(std::uint32_t*, HQUEUE*, const char*) { return ERROR_INVALID_FUNCTION; }
APIRET close_queue(HQUEUE) { return ERROR_INVALID_FUNCTION; }
APIRET write_queue(HQUEUE, std::uint32_t, std::uint32_t, void*, std::uint32_t) { return ERROR_INVALID_FUNCTION; }
APIRET read_queue(HQUEUE, RequestData*, std::uint32_t*, void**, std::uint32_t, bool, std::uint8_t*, HEV) { return ERROR_INVALID_FUNCTION; }
APIRET peek_queue(HQUEUE, RequestData*, std::uint32_t*, void**, std::uint32_t*, bool, std::uint8_t*, HEV) { return ERROR_INVALID_FUNCTION; }
APIRET purge_queue(HQUEUE) { return ERROR_INVALID_FUNCTION; }
APIRET query_queue(HQUEUE, std::uint32_t*) { return ERROR_INVALID_FUNCTION; }

}  // namespace hrx
