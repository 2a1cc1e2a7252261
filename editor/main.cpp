// qnedit2: the knowledge-base editing engine. Started by the editor, whose editor pipe it
// opens as the client; serves the editor's requests on the knowledge-base file of the current
// directory until it is told to stop.
#include "editor/engine.h"
#include "editor/pipe_link.h"

int main() {
    auto pipe = qe::host_editor_pipe();
    qe::Engine engine(*pipe, qe::host_pause(), qf::host_files());
    return engine.main();
}
