// A small program the host layer's tests start as a second process.
//   hold-mutex NAME   open (or create) the machine-wide mutex NAME, own it, print "held", then
//                     wait for standard input to close and end without releasing it
//   hold-event NAME   create (or open) the machine-wide event NAME, print "open", wait as above
//   print TEXT...     print the texts on standard output and standard error, then end with 7
//   wait              block until a signal ends it
//   wait-ignoring-term   ignore SIGTERM, print "ready", block until killed
//   shm NAME          map the shared segment NAME (64 bytes), print whether it was first and
//                     its first word, add one to that word, then wait for standard input to close
//   start-session     start a session "HRX_TEST_HELPER.EXE wait", print its process id, end
//   take-pipe NAME    create \PIPE\NAME (print "created RC"), take one client, read one
//                     message, print "read TEXT"; then a line "release" disconnects it,
//                     "close" closes the instance without a disconnect (each printing "done"),
//                     anything else waits to be killed
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <atomic>

#include "hrx/pipe.h"
#include "hrx/sem.h"
#include "hrx/session.h"
#include "hrx/shm.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "hold-mutex") == 0) {
        hrx::HMTX h = 0;
        hrx::APIRET rc = hrx::open_mutex_sem(argv[2], &h, hrx::SemScope::Machine);
        if (rc == hrx::ERROR_SEM_NOT_FOUND)
            rc = hrx::create_mutex_sem(argv[2], &h, false, hrx::SemScope::Machine);
        if (rc == hrx::NO_ERROR) rc = hrx::request_mutex_sem(h, hrx::kIndefinite);
        std::printf("%s %u\n", rc == hrx::NO_ERROR ? "held" : "failed", unsigned(rc));
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {}
        _exit(0);
    }
    if (argc >= 3 && std::strcmp(argv[1], "hold-event") == 0) {
        hrx::HEV h = 0;
        hrx::APIRET rc = hrx::create_event_sem(argv[2], &h, false, hrx::SemScope::Machine);
        if (rc == hrx::ERROR_DUPLICATE_NAME)
            rc = hrx::open_event_sem(argv[2], &h, hrx::SemScope::Machine);
        std::printf("%s %u\n", rc == hrx::NO_ERROR ? "open" : "failed", unsigned(rc));
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {}
        _exit(0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "print") == 0) {
        for (int i = 2; i < argc; ++i) {
            std::printf("out %s\n", argv[i]);
            std::fprintf(stderr, "err %s\n", argv[i]);
        }
        return 7;
    }
    if (argc >= 2 && std::strcmp(argv[1], "wait-ignoring-term") == 0) {
        std::signal(SIGTERM, SIG_IGN);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
        for (;;) ::pause();
    }
    if (argc >= 3 && std::strcmp(argv[1], "shm") == 0) {
        void* p = nullptr;
        bool first = false;
        hrx::APIRET rc = hrx::map_shared_mem(argv[2], 64, &p, &first);
        if (rc != hrx::NO_ERROR) {
            std::printf("failed %u\n", unsigned(rc));
            return 1;
        }
        auto* word = static_cast<std::atomic<std::uint32_t>*>(p);
        std::printf("first=%d value=%u\n", first ? 1 : 0, unsigned(word->fetch_add(1)));
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {}
        _exit(0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "start-session") == 0) {
        hrx::SessionId sid = 0;
        int pid = 0;
        hrx::APIRET rc = hrx::start_session({"HRX_TEST_HELPER.EXE", {"wait"}, "child"}, &sid, &pid);
        std::printf("%d %u\n", pid, unsigned(rc));
        std::fflush(stdout);
        _exit(0);
    }
    if (argc >= 3 && std::strcmp(argv[1], "take-pipe") == 0) {
        hrx::HPIPE h = 0;
        hrx::APIRET rc = hrx::create_pipe(std::string("\\PIPE\\") + argv[2], {}, &h);
        std::printf("created %u\n", unsigned(rc));
        std::fflush(stdout);
        if (rc == hrx::NO_ERROR) rc = hrx::connect_pipe(h);
        char buf[256] = {};
        std::uint32_t got = 0;
        if (rc == hrx::NO_ERROR) rc = hrx::read_pipe(h, buf, sizeof buf - 1, &got);
        if (rc != hrx::NO_ERROR) {
            std::printf("failed %u\n", unsigned(rc));
            return 1;
        }
        std::printf("read %s\n", buf);
        std::fflush(stdout);
        char line[32] = {};
        if (!std::fgets(line, sizeof line, stdin))
            for (;;) ::pause();
        if (std::strncmp(line, "release", 7) == 0)
            rc = hrx::disconnect_pipe(h);
        else if (std::strncmp(line, "close", 5) == 0)
            rc = hrx::close_pipe(h);
        else
            for (;;) ::pause();
        std::printf("done %u\n", unsigned(rc));
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return 2;
}
