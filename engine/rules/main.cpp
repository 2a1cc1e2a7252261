// qnengine: the inference engine. Connects to the server's engine pipe, loads its files from the
// current directory and serves until it is told to stop or the pipe breaks.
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
    qn::Engine engine(store, log, sections, pipe);
    engine.main();
    return 0;
}
