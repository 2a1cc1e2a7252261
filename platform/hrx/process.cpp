/*
 * Hands out the parent's process id and the real user id.
 */
#include "hrx/process.h"

#include <unistd.h>

namespace hrx {

pid_t parent_process_id() { return ::getppid(); }

uid_t process_user_id() { return ::getuid(); }

}  // namespace hrx
