// Test support: the in-memory LAN of discovery (FakeLan) with the server's agent pipe, so that
// one test process can play a server and the agents that send it records.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fake_lan.h"
#include "zrsrdisc/server.h"

namespace zrsrdisc::testing {

class FakeServerLan : public FakeLan {
public:
    // Installs itself as the transport of discovery objects made from now on, and of the
    // agent pipe; `own` is the computer those objects belong to.
    static std::shared_ptr<FakeServerLan> install(const std::string& own = "SERVER");
    void uninstall() override;

    // The agent pipe: hands one message from computer `peer` to a listening instance.
    // False when no instance took it within the bound.
    bool pipe_send(const std::string& peer, const std::string& bytes, bool oversize = false);
    // Pipe instances made and alive.
    int pipe_instances();
    // Makes every later pipe creation fail.
    void fail_pipe_create(bool on);

    // Internals used by the fake pipe; guarded by the LAN's mutex `m`, waited for on `cv`.
    struct Conn {
        std::string peer;
        std::string bytes;
        bool oversize = false;
        bool taken = false;
        // How the server let the agent go: disconnected in order (with that many records
        // pending in the process's journal at that moment) or abandoned.
        bool released = false, abandoned = false;
        std::size_t journal_pending = 0;
    };
    // The connections handed over so far, in order.
    std::vector<std::shared_ptr<Conn>> handed;
    std::deque<std::shared_ptr<Conn>> pending;
    int instances = 0;
    bool pipe_fail = false;
};

}  // namespace zrsrdisc::testing
