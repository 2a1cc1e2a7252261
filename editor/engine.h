// The editing engine's request loop: it connects to the editor pipe, loads the knowledge base
// (errors of that load go out unasked with the code "0"), then polls the pipe every 250 ms and
// answers each request with exactly one reply until it is told to stop.
#pragma once
#include <string>
#include <string_view>

#include "editor/context.h"
#include "editor/pipe_link.h"
#include "editor/replies.h"
#include "editor/stores.h"
#include "factstore/host_files.h"

namespace qe {

// Threads: one thread drives an engine; it takes no locks.
class Engine {
public:
    Engine(EditorPipe& pipe, Pause pause, qf::HostFiles& files);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // init, then the loop until a stop. The exit code: 0 after "100" or a close, 1 when the
    // pipe could not be opened or a success reply could not be written.
    int main();
    // Connects (21 attempts) and loads. False when the pipe could not be opened.
    bool init();
    // One request as read from the pipe (`too_long`: it did not fit the buffers and is refused
    // with an error reply). True when the loop must stop.
    bool process_packet(std::string_view request, bool too_long = false);

    Db& db() { return db_; }
    Replies& replies() { return replies_; }
    Context& context() { return ctx_; }
    int exit_code() const { return exit_code_; }

private:
    PipeLink link_;
    Db db_;
    Replies replies_;
    Context ctx_;
    int exit_code_ = 0;
};

}  // namespace qe
