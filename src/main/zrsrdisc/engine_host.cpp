// The engine link's host services from the host layer.
#include "hrx/session.h"
#include "hrx/thread.h"
#include "zrsrdisc/engine.h"

namespace zrsrdisc {
namespace {

// Passes the engine link's requests on to the host layer and returns its codes unchanged. It keeps
// no state, so nothing here depends on call order.
class HostEngineHost : public EngineHost {
public:
    hrx::APIRET start_session(hrx::SessionId* sid, int* pid) override {
        hrx::SessionStart what;
        what.program = kEngineProgram;
        what.title = kEngineTitle;
        return hrx::start_session(what, sid, pid);
    }
    hrx::APIRET stop_session(hrx::SessionId sid) override { return hrx::stop_session(sid); }
    hrx::APIRET start_thread(std::function<void()> body, std::uint32_t stack) override {
        // The thread id is dropped: the caller learns whether the thread started, and must find
        // out by its own means when body has ended.
        hrx::TID tid = 0;
        return hrx::create_thread(&tid, std::move(body), stack);
    }
    std::unique_ptr<EnginePipe> make_pipe() override { return make_host_engine_pipe(); }
    void exit_process(int code) override { hrx::exit_process(code); }
};

}  // namespace

std::shared_ptr<EngineHost> make_host_engine_host() { return std::make_shared<HostEngineHost>(); }

}  // namespace zrsrdisc
