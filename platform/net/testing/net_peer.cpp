// One machine of the network backend's process tests: a computer whose mailslots and pipes are
// driven by commands on standard input, one a line, each answered by one line:
//     slot NAME              make \MAILSLOT\NAME                 -> rc N
//     read MS                next message within MS              -> msg SENDER TEXT | rc N
//     send TARGET TEXT       write TARGET ("\\X\MAILSLOT\N")    -> rc N
//     serve NAME COUNT       COUNT instances of \PIPE\NAME, each answering every message M
//                            with "echo:M" and printing "pipe PEER M" on its own line
//     hold NAME              one instance of \PIPE\NAME that takes a client and keeps it
//     take NAME HOW          one instance of \PIPE\NAME that takes a client, reads one message
//                            M, prints "took PEER M" and then, by HOW: "release" disconnects,
//                            "close" closes the instance, "keep" keeps the client  -> rc N
//     await MS               await_pipe_release on the current pipe   -> rc N IN_ORDER
//     open TARGET            open a pipe (kept as the current one)  -> rc N
//     write TEXT / readp     on the current pipe                     -> rc N [TEXT]
//     close                  the current pipe                        -> rc N
//     wait TARGET MS         wait_pipe                                -> rc N
//     quit
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "hrx/pipe.h"
#include "lan/mailslot.h"

namespace {

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard lk(g_out);
    std::cout << line << std::endl;
}

void serve_instance(hrx::HPIPE h) {
    for (;;) {
        if (hrx::connect_pipe(h) != hrx::NO_ERROR) return;
        hrx::PipePeer peer;
        hrx::pipe_peer(h, &peer);
        for (;;) {
            char buf[70000];
            std::uint32_t got = 0;
            if (hrx::read_pipe(h, buf, sizeof buf, &got) != hrx::NO_ERROR) break;
            const std::string m(buf, got);
            say("pipe " + (peer.computer.empty() ? "?" : peer.computer) + " " +
                (m.size() > 64 ? "long:" + std::to_string(m.size()) : m));
            const std::string e = "echo:" + m;
            std::uint32_t w = 0;
            hrx::write_pipe(h, e.data(), std::uint32_t(e.size()), &w);
        }
        hrx::disconnect_pipe(h);
    }
}

}  // namespace

int main() {
    lan::HMAILSLOT slot = 0;
    hrx::HPIPE cur = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, a, b;
        in >> cmd;
        if (cmd == "slot") {
            in >> a;
            say("rc " + std::to_string(lan::make_mailslot("\\MAILSLOT\\" + a, 4000, 4000, &slot)));
        } else if (cmd == "read") {
            long ms = 0;
            in >> ms;
            char buf[4096];
            std::uint32_t got = 0;
            std::string sender;
            const auto rc = lan::read_mailslot(slot, buf, sizeof buf, &got, &sender, ms);
            say(rc == 0 ? "msg " + sender + " " + std::string(buf, got)
                        : "rc " + std::to_string(rc));
        } else if (cmd == "send") {
            in >> a;
            std::getline(in >> std::ws, b);
            say("rc " + std::to_string(lan::write_mailslot(a, b.data(), std::uint32_t(b.size()), 0,
                                                           lan::kSecondClass)));
        } else if (cmd == "serve" || cmd == "hold") {
            unsigned count = 1;
            in >> a >> count;
            if (cmd == "hold") count = 1;
            hrx::PipeOptions o;
            o.instances = count ? count : 1;
            std::string rcs = "rc";
            for (unsigned i = 0; i < o.instances; ++i) {
                hrx::HPIPE h = 0;
                const auto rc = hrx::create_pipe("\\PIPE\\" + a, o, &h);
                rcs += " " + std::to_string(rc);
                if (rc != hrx::NO_ERROR) continue;
                if (cmd == "serve")
                    std::thread(serve_instance, h).detach();
                else
                    std::thread([h] { hrx::connect_pipe(h); }).detach();
            }
            say(rcs);
        } else if (cmd == "take") {
            in >> a >> b;
            hrx::HPIPE h = 0;
            const auto rc = hrx::create_pipe("\\PIPE\\" + a, hrx::PipeOptions{}, &h);
            say("rc " + std::to_string(rc));
            if (rc == hrx::NO_ERROR)
                std::thread([h, how = b] {
                    if (hrx::connect_pipe(h) != hrx::NO_ERROR) return;
                    hrx::PipePeer peer;
                    hrx::pipe_peer(h, &peer);
                    char buf[4096];
                    std::uint32_t got = 0;
                    if (hrx::read_pipe(h, buf, sizeof buf, &got) != hrx::NO_ERROR) return;
                    say("took " + peer.computer + " " + std::string(buf, got));
                    if (how == "release") hrx::disconnect_pipe(h);
                    if (how == "close") hrx::close_pipe(h);
                }).detach();
        } else if (cmd == "await") {
            long ms = 0;
            in >> ms;
            bool in_order = false;
            const auto rc = hrx::await_pipe_release(cur, ms, &in_order);
            say("rc " + std::to_string(rc) + " " + (in_order ? "1" : "0"));
        } else if (cmd == "open") {
            in >> a;
            say("rc " + std::to_string(hrx::open_pipe(a, &cur)));
        } else if (cmd == "write") {
            std::getline(in >> std::ws, b);
            if (b.rfind("long:", 0) == 0) b.assign(std::stoul(b.substr(5)), 'L');
            std::uint32_t w = 0;
            say("rc " +
                std::to_string(hrx::write_pipe(cur, b.data(), std::uint32_t(b.size()), &w)));
        } else if (cmd == "readp") {
            char buf[64];
            std::uint32_t got = 0;
            const auto rc = hrx::read_pipe(cur, buf, sizeof buf, &got);
            say("rc " + std::to_string(rc) + " " + std::string(buf, got));
        } else if (cmd == "close") {
            say("rc " + std::to_string(hrx::close_pipe(cur)));
            cur = 0;
        } else if (cmd == "wait") {
            long ms = 0;
            in >> a >> ms;
            say("rc " + std::to_string(hrx::wait_pipe(a, ms)));
        } else if (cmd == "quit") {
            break;
        } else {
            say("? " + line);
        }
    }
    std::fflush(stdout);
    ::_exit(0);  // threads of served pipes still block; nothing to unwind
}
