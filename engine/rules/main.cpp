// qnengine: the inference engine. Connects to the server's engine pipe, loads its files from the
// current directory and serves until it is told to stop or the pipe breaks.
//
// SIGTERM (also what the engine gets when the server that started it dies), SIGINT and SIGQUIT
// close the engine as the server's stop command does: the pending waits are ended, the
// statistics saved and the closing entry logged; the exit status is 0.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "hrx/clock.h"
#include "hrx/codes.h"
#include "hrx/computer.h"
#include "hrx/pipe.h"
#include "hrx/program.h"
#include "hrx/signal.h"
#include "rules/engine.h"
#include "rules/vornpipe.h"

namespace {

constexpr const char* kEnginePipe = "\\pipe\\sfmvn";
// How long the engine looks for the server's pipe before it says that no server started it.
// The server makes the pipe right after it starts the engine.
constexpr std::int64_t kNoServerMs = 10000;

constexpr const char* kUsage =
    "usage: qnengine [--help | --version]\n"
    "The inference engine. It is started by the server (keshmain) as a session of its own, in\n"
    "the server computer's working directory, and connects to the server's engine pipe; it reads\n"
    "YQVORN.cfg, YQVORN.kb and YQVORN.stt there and writes its logs and statistics.\n"
    "Run by hand without a server it says so and exits with status 3.\n"
    "SIGTERM or SIGINT closes it in order (statistics saved, closing entry logged, status 0).\n";

// The engine's pipe, with a stopping signal turned into the server's stop command: the read
// that the signal ends gives the packet of command 3, so that the engine closes exactly as the
// server would have it close.
class StopOnSignalIo : public qn::PipeIo {
public:
    explicit StopOnSignalIo(std::unique_ptr<qn::PipeIo> io) : io_(std::move(io)) {}
    std::uint32_t open() override { return io_->open(); }
    std::uint32_t write(const std::string& bytes) override { return io_->write(bytes); }
    std::uint32_t peek(std::uint32_t& waiting, bool& connected, std::uint16_t& state) override {
        return io_->peek(waiting, connected, state);
    }
    std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) override {
        const std::uint32_t rc = io_->read(out, max, truncated);
        if (rc == hrx::ERROR_THREAD_STOPPED && hrx::stop_signal() != 0 && !stopped_) {
            stopped_ = true;  // once: a later read is the failed read that it is
            truncated = false;
            out = "0$3$";
            return hrx::NO_ERROR;
        }
        return rc;
    }

private:
    std::unique_ptr<qn::PipeIo> io_;
    bool stopped_ = false;
};

// True when the server's engine pipe appears within kNoServerMs (or a signal ends the wait).
bool server_pipe_exists() {
    const std::int64_t step = 100;
    for (std::int64_t waited = 0; waited < kNoServerMs; waited += step) {
        if (hrx::wait_pipe(kEnginePipe, 0) != hrx::ERROR_PATH_NOT_FOUND) return true;
        if (hrx::sleep_ms(step) == hrx::ERROR_THREAD_STOPPED) return true;
    }
    return hrx::wait_pipe(kEnginePipe, 0) != hrx::ERROR_PATH_NOT_FOUND;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto code = hrx::common_options(argc, argv, "qnengine", kUsage)) return *code;
    if (argc > 1) {
        std::fprintf(stderr, "qnengine: unknown option \"%s\" (see qnengine --help)\n", argv[1]);
        return 2;
    }
    if (hrx::stop_on_signals({hrx::SIG_BREAK, hrx::SIG_INTERRUPT, hrx::SIG_TERMINATE}) !=
        hrx::NO_ERROR)
        std::fprintf(stderr, "qnengine: the stopping signals cannot be caught\n");
    if (!server_pipe_exists()) {
        hrx::Requester who;
        hrx::requester(who);
        std::fprintf(stderr,
                     "qnengine: no server's engine pipe %s on computer %s after %lld s: qnengine "
                     "is started by the server (keshmain), not by hand\n",
                     kEnginePipe, hrx::fold_name(who.computer).c_str(),
                     static_cast<long long>(kNoServerMs / 1000));
        return 3;
    }
    qn::Store store;
    qn::LogFiles files;
    qn::EngineLog log(store, files);
    qn::SectionFiles sections(store, log);
    // A file that says nothing is also shown to whoever runs the engine by hand.
    sections.on_unusable_file = [](const std::string& text) {
        std::cerr << "qnengine: " << text << std::endl;
    };
    StopOnSignalIo io(qn::host_pipe_io(kEnginePipe));
    qn::VornPipe pipe(io, files);
    // The reload and log-size tasks look at the files on every pass of the task list.
    qn::EngineEnv env;
    qn::Engine engine(store, log, sections, pipe, env);
    engine.main();
    // Everything is saved by now: the held state is left to the system rather than freed fact
    // by fact, which takes as long as a tenth of the run with many problems held.
    std::fflush(nullptr);
    std::_Exit(0);
}
