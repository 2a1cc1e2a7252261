#include <cstdlib>
#include "hrx/thread.h"

namespace hrx {
APIRET create_thread(TID*, std::function<void()>, std::uint32_t) { return ERROR_INVALID_FUNCTION; }
APIRET set_priority(Priority, int, TID) { return ERROR_INVALID_FUNCTION; }
APIRET query_priority(TID, Priority*, int*) { return ERROR_INVALID_FUNCTION; }
TID current_thread() { return 0; }
APIRET wait_thread(TID*, bool) { return ERROR_INVALID_FUNCTION; }
bool thread_ended(TID) { return true; }
APIRET kill_thread(TID, std::int64_t) { return ERROR_INVALID_FUNCTION; }
[[noreturn]] void exit_process(int) { std::abort(); }

}  // namespace hrx
