// Host return codes of the machine's services that hrx/codes.h does not hold (the host's own
// numbers).
#pragma once
#include "hrx/codes.h"

namespace hrxinst {

enum : hrx::APIRET {
    ERROR_DISK_CHANGE = 107,     // the medium was changed since the last query
    ERROR_PROC_NOT_FOUND = 127,  // a module has no entry of that name
    ERROR_BAD_EXE_FORMAT = 193,  // a module file cannot be loaded
};

}  // namespace hrxinst
