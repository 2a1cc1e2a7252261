#include "hrx/signal.h"

namespace hrx {
int linux_signal(HostSignal) { return 0; }
APIRET install_signal(HostSignal) { return ERROR_INVALID_FUNCTION; }
APIRET uninstall_signal(HostSignal) { return ERROR_INVALID_FUNCTION; }
APIRET wait_signal(HostSignal*, Timeout) { return ERROR_INVALID_FUNCTION; }
APIRET wait_signal_or_thread(HostSignal*, TID*, Timeout) { return ERROR_INVALID_FUNCTION; }
APIRET enter_must_complete(std::uint32_t*) { return ERROR_INVALID_FUNCTION; }
APIRET exit_must_complete(std::uint32_t*) { return ERROR_INVALID_FUNCTION; }
std::uint32_t open_must_complete() { return 0; }

}  // namespace hrx
