#include "hrx/session.h"

namespace hrx {
APIRET start_session(const SessionStart&, SessionId*, int*, std::string*) { return ERROR_INVALID_FUNCTION; }
APIRET stop_session(SessionId, std::int64_t) { return ERROR_INVALID_FUNCTION; }
bool session_ended(SessionId, int*) { return true; }
APIRET session_log_path(std::string_view, std::string*) { return ERROR_INVALID_FUNCTION; }

}  // namespace hrx
