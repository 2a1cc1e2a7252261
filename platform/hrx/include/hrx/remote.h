// Pipes of computers on other machines: the seam through which a network backend carries them.
//
// With the local backend (the default) every computer is a home under this machine's LAN root
// and this seam stays idle. A network backend, when its library is loaded, installs itself here;
// pipe calls naming a computer other than this process's own then go through it, while pipes of
// this computer stay local.
#pragma once
#include <string>

#include "hrx/codes.h"
#include "hrx/seam.h"
#include "hrx/wait.h"

namespace hrx {

class RemotePipes {
public:
    virtual ~RemotePipes() = default;
    // True when pipes of other computers go through this backend (its settings chose it).
    // Threads: any.
    virtual bool active() = 0;
    // Opens the pipe `name` (upper-cased) of the other computer `computer` (folded). On
    // NO_ERROR `*fd` is a connected SOCK_SEQPACKET socket whose messages are the pipe's, owned
    // by the caller. Otherwise the pipe's codes: ERROR_PATH_NOT_FOUND, ERROR_PIPE_BUSY,
    // ERROR_BAD_NETPATH (the computer cannot be resolved or reached), ERROR_ACCESS_DENIED (the
    // backend cannot start), ERROR_THREAD_STOPPED.
    // Threads: any.
    virtual APIRET open(const std::string& computer, const std::string& name, int* fd) = 0;
    // As wait_pipe for a pipe of the other computer `computer`.
    // Threads: any.
    virtual APIRET wait(const std::string& computer, const std::string& name, Timeout ms) = 0;
    // This process has begun to serve a pipe: other machines may now reach it. NO_ERROR, or
    // ERROR_ACCESS_DENIED when the backend cannot start.
    // Threads: any.
    virtual APIRET serving() = 0;
};

// The backend of pipes by computer name; its default is idle (active() false).
Seam<RemotePipes>& remote_pipes();

}  // namespace hrx
