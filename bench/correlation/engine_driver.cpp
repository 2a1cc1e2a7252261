// correlation_engine: the engine as qnengine runs it (files from the current directory, the real
// engine pipe), with two differences for the measurement: its clock is the reported time of the
// last event packet read, so that trigger waits and aging run on the workload's time as the peer
// correlator's windows run on its input, and the fixed pauses of the pipe link are left out.
#include <optional>

#include "core/codec.h"
#include <cstdio>
#include <cstdlib>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "rules/engine.h"
#include "rules/vornpipe.h"

namespace {

// The host pipe, with the clock set from each event packet read.
class ClockedPipe : public qn::PipeIo {
public:
    ClockedPipe(qn::PipeIo& io, qn::Time& clock) : io_(io), clock_(clock) {}
    std::uint32_t open() override { return io_.open(); }
    std::uint32_t write(const std::string& b) override { return io_.write(b); }
    std::uint32_t peek(std::uint32_t& waiting, bool& connected, std::uint16_t& state) override {
        return io_.peek(waiting, connected, state);
    }
    std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) override {
        const auto rc = io_.read(out, max, truncated);
        if (rc == 0 && out.size() > 2 && out[0] == '1' && out[1] == '$')
            if (const auto p = qn::decode(out))
                if (const auto* e = std::get_if<qn::SfmEv>(&*p)) clock_ = e->time;
        return rc;
    }

private:
    qn::PipeIo& io_;
    qn::Time& clock_;
};

}  // namespace

int main() {
    qn::Time clock{2026, 12, 21, 10, 0, 0};
    qn::Store store;
    qn::LogFiles files;
    qn::EngineLog log(store, files);
    qn::SectionFiles sections(store, log);
    auto host = qn::host_pipe_io();
    ClockedPipe io(*host, clock);
    qn::VornPipe pipe(io, files, [](int) {});
    qn::EngineEnv env;
    env.now = [&] { return std::optional<qn::Time>(clock); };
    env.pause = [](int) {};
    qn::Engine engine(store, log, sections, pipe, env);
    engine.main();
    // Everything is saved by now: the held state is left to the system rather than freed fact
    // by fact, which takes as long as a tenth of the run with many problems held.
    std::fflush(nullptr);
    std::_Exit(0);
}
