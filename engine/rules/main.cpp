// qnengine: the inference engine. Connects to the server's engine pipe, loads its files from the
// current directory and serves until it is told to stop or the pipe breaks.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "rules/engine.h"
#include "rules/vornpipe.h"

int main() {
    qn::Store store;
    qn::LogFiles files;
    qn::EngineLog log(store, files);
    qn::SectionFiles sections(store, log);
    // A file that says nothing is also shown to whoever runs the engine by hand.
    sections.on_unusable_file = [](const std::string& text) {
        std::cerr << "qnengine: " << text << std::endl;
    };
    auto io = qn::host_pipe_io();
    qn::VornPipe pipe(*io, files);
    // The reload and log-size tasks look at the files on every pass of the task list.
    qn::EngineEnv env;
    qn::Engine engine(store, log, sections, pipe, env);
    engine.main();
    // Everything is saved by now: the held state is left to the system rather than freed fact
    // by fact, which takes as long as a tenth of the run with many problems held.
    std::fflush(nullptr);
    std::_Exit(0);
}
