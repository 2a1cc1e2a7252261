#include "hrx/pipe.h"

namespace hrx {

APIRET create_pipe(std::string_view, const PipeOptions&, HPIPE*) { return ERROR_INVALID_FUNCTION; }
APIRET connect_pipe(HPIPE) { return ERROR_INVALID_FUNCTION; }
APIRET disconnect_pipe(HPIPE) { return ERROR_INVALID_FUNCTION; }
APIRET set_pipe_wait(HPIPE, bool) { return ERROR_INVALID_FUNCTION; }
APIRET peek_pipe(HPIPE, void*, std::uint32_t, PipePeek*) { return ERROR_INVALID_FUNCTION; }
APIRET read_pipe(HPIPE, void*, std::uint32_t, std::uint32_t*) { return ERROR_INVALID_FUNCTION; }
APIRET write_pipe(HPIPE, const void*, std::uint32_t, std::uint32_t*) { return ERROR_INVALID_FUNCTION; }
APIRET transact_pipe(HPIPE, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*) { return ERROR_INVALID_FUNCTION; }
APIRET pipe_peer(HPIPE, PipePeer*) { return ERROR_INVALID_FUNCTION; }
APIRET close_pipe(HPIPE) { return ERROR_INVALID_FUNCTION; }
APIRET open_pipe(std::string_view, HPIPE*) { return ERROR_INVALID_FUNCTION; }
APIRET wait_pipe(std::string_view, Timeout) { return ERROR_INVALID_FUNCTION; }

}  // namespace hrx
