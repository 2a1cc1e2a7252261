#include "install/run_state.h"

namespace inst {

RunState& run() {
    static RunState* r = new RunState;  // lives to the end of the process
    return *r;
}

const std::string& ShownProgramName() {
    const RunState& r = run();
    return r.program_name.empty() ? r.default_name : r.program_name;
}

}  // namespace inst
