// What a command works on while it serves one request: the engine's state, the request's one
// reply, the file services and the pipe link (for the close command's own reply and pause).
#pragma once
#include "editor/pipe_link.h"
#include "editor/replies.h"
#include "editor/stores.h"
#include "factstore/host_files.h"

namespace qe {

struct Context {
    Db& db;
    Replies& reply;
    qf::HostFiles& files;
    PipeLink& link;
    // Set by a command that ends the program once its request is done (the close command).
    bool end = false;
};

}  // namespace qe
