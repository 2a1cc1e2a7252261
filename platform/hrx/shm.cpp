#include "hrx/shm.h"

namespace hrx {
APIRET alloc_shared_mem(const char*, std::size_t, void**) { return ERROR_INVALID_FUNCTION; }
APIRET get_shared_mem(const char*, std::size_t, void**) { return ERROR_INVALID_FUNCTION; }
APIRET map_shared_mem(const char*, std::size_t, void**, bool*) { return ERROR_INVALID_FUNCTION; }
APIRET free_shared_mem(void*) { return ERROR_INVALID_FUNCTION; }

}  // namespace hrx
