// Facts about the running process that its peers are checked against.
#pragma once
#include <sys/types.h>

namespace hrx {

// The process id of this process's parent: the process that started it, as long as that one
// runs (after its end, whatever process took over as the parent).
// Threads: any; takes no lock.
pid_t parent_process_id();

// The user id this process runs as.
// Threads: any; takes no lock.
uid_t process_user_id();

}  // namespace hrx
