#include "hrx/sem.h"

namespace hrx {
APIRET create_event_sem(const char*, HEV*, bool, SemScope) { return ERROR_INVALID_FUNCTION; }
APIRET open_event_sem(const char*, HEV*, SemScope) { return ERROR_INVALID_FUNCTION; }
APIRET close_event_sem(HEV) { return ERROR_INVALID_FUNCTION; }
APIRET post_event_sem(HEV) { return ERROR_INVALID_FUNCTION; }
APIRET reset_event_sem(HEV, std::uint32_t*) { return ERROR_INVALID_FUNCTION; }
APIRET wait_event_sem(HEV, Timeout) { return ERROR_INVALID_FUNCTION; }
APIRET query_event_sem(HEV, std::uint32_t*) { return ERROR_INVALID_FUNCTION; }
APIRET create_mutex_sem(const char*, HMTX*, bool, SemScope) { return ERROR_INVALID_FUNCTION; }
APIRET open_mutex_sem(const char*, HMTX*, SemScope) { return ERROR_INVALID_FUNCTION; }
APIRET close_mutex_sem(HMTX) { return ERROR_INVALID_FUNCTION; }
APIRET request_mutex_sem(HMTX, Timeout) { return ERROR_INVALID_FUNCTION; }
APIRET release_mutex_sem(HMTX) { return ERROR_INVALID_FUNCTION; }
APIRET query_mutex_sem(HMTX, std::uint32_t*, TID*, std::uint32_t*) { return ERROR_INVALID_FUNCTION; }

}  // namespace hrx
