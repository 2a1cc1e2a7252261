// QNEDITOR: starts the editing engine qnedit2 in a session of its own, serves the editor pipe
// to it and shows the main panel. Diagnostics go to standard output.
#include <cstdio>

#include "editor-ui/app.h"
#include "editor-ui/boxes.h"
#include "editor-ui/link.h"
#include "hrx/pipe.h"
#include "hrx/session.h"
#include "pnx24/pnx.h"

int main() {
    using namespace qneditor;
    hrx::SessionId sid = 0;
    int pid = 0;
    std::string failing;
    const auto src = hrx::start_session({"qnedit2.exe", {}, "edit engine"}, &sid, &pid, &failing);
    if (src != hrx::NO_ERROR) {
        std::printf("\nStarting %s failed, usRC : %u\n", "qnedit2.exe", unsigned(src));
        return 1;
    }
    hrx::HPIPE pipe = 0;
    ConnectPolicy policy;
    // The peer the pipe is to expect is the process number that start_session has just filled in,
    // so the session must be started before the pipe is created.
    policy.expected_peer = pid;
    if (const auto rc = create_connect_pipe(&pipe, policy); rc != hrx::NO_ERROR) {
        std::printf("\nCreateConnectPipe, usRC : %u\n", unsigned(rc));
        return 1;
    }
    pnx::HAB hab = 0;
    pnx::HMQ hmq = 0;
    if (const auto rc = pnx::PnxInitializeTask(&hab, &hmq, nullptr); rc != pnx::PNX_OK) {
        std::printf("\nPnxInitializeTask, usRC : %d\n", rc);
        return 1;
    }
    pnx::CLIENT_FILES files;
    files.base = "ZREDITOR";
    files.number = 200;
    pnx::DISPLAY_DATA display{"QNEDITOR", 0};
    pnx::ULCLIENT client = 0;
    // From here on a failure is kept in code instead of returning at once, so that
    // PnxTerminateTask and the final flush still run.
    int code = 0;
    if (const auto rc = pnx::PnxInstallClient(&client, &display, &files); rc != pnx::PNX_OK) {
        std::printf("\nPnxInstallClient, usRC : %d\n", rc);
        code = 1;
    } else {
        // app is built on boxes and channel, so it is declared after them and destroyed before
        // them. The three stay alive until the end of this block, past the removal of the client.
        Boxes boxes(client);
        PipeChannel channel(pipe);
        App app(boxes, channel);
        if (const auto orc = app.open_main(); orc != pnx::PNX_OK) {
            std::printf("\nPnxGetPanel, usRC : %d\n", orc);
            code = 1;
        } else if (const auto mrc = pnx::PnxProcessMessages(hab); mrc != pnx::PNX_OK) {
            std::printf("\nPnxProcessMessages, usRC : %d\n", mrc);
        }
        // Undoes PnxInstallClient, also when the main panel did not open; it is reached only after
        // a successful installation.
        pnx::PnxRemoveClient(client);
    }
    pnx::PnxTerminateTask(hab, hmq);
    std::fflush(stdout);
    return code;
}
