// The other process of the LAN tests: one step as another computer of the test's LAN root (the
// computer named in QUILLON_COMPUTERNAME); the exit code tells which check failed (0: none).
//
//   lan_peer serve-busy      serving \PIPE\ONE, which the test serves, is refused as busy
//   lan_peer pipe-client     writes "record" to \\SERVER\PIPE\VORNPIPE; reading is refused
//   lan_peer mailslot        makes \MAILSLOT\VORNSERV as itself and as SERVER, then broadcasts
#include <cstdlib>
#include <string>

#include "hrx/computer.h"
#include "hrx/pipe.h"
#include "lan/mailslot.h"

namespace {

using namespace hrx;

PipeOptions nowait() {
    PipeOptions o;
    o.wait = false;
    return o;
}

int serve_busy() {
    HPIPE h = 0;
    return create_pipe("\\PIPE\\ONE", nowait(), &h) == ERROR_PIPE_BUSY ? 0 : 1;
}

int pipe_client() {
    HPIPE c = 0;
    APIRET rc;
    while ((rc = open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &c, PipeAccess::Write)) ==
           ERROR_PIPE_BUSY) {
        if (wait_pipe("\\\\SERVER\\PIPE\\VORNPIPE", kIndefinite) != NO_ERROR) return 2;
    }
    if (rc != NO_ERROR) return 3;
    std::uint32_t n = 0;
    if (write_pipe(c, "record", 6, &n) != NO_ERROR) return 4;
    char b[4];
    if (read_pipe(c, b, sizeof b, &n) != ERROR_ACCESS_DENIED) return 5;
    close_pipe(c);
    return 0;
}

// Switches this process to another computer of the same LAN root.
void become(const std::string& computer) {
    IdentitySettings s = identity_settings();
    s.computer = computer;
    set_identity(s);
}

int mailslot() {
    const std::string self = identity_settings().computer;
    lan::HMAILSLOT dup = 0;
    if (lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &dup) != NO_ERROR) return 1;
    become("SERVER");
    if (lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &dup) != ERROR_ALREADY_EXISTS)
        return 2;
    become(self);
    if (lan::write_mailslot("\\\\*\\MAILSLOT\\VORNSERV", "CONNECT", 7, 0, lan::kSecondClass) !=
        NO_ERROR)
        return 3;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    if (!std::getenv("QUILLON_COMPUTERNAME")) return 120;
    if (step == "serve-busy") return serve_busy();
    if (step == "pipe-client") return pipe_client();
    if (step == "mailslot") return mailslot();
    return 121;
}
