// The server end of the engine pipe on the host layer's pipes.
#include "zrsrdisc/engine.h"

namespace zrsrdisc {

// The host layer's pipes are not available yet: no pipe can be made, and Start_Engine reports
// it and ends the process.
std::unique_ptr<EnginePipe> make_host_engine_pipe() { return nullptr; }

}  // namespace zrsrdisc
