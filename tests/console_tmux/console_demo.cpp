// Opens the result console on the terminal, adds 25 problem reports (clusters C01..C25) from a
// thread of its own, writes the file named by its argument when they are in, and ends when the
// console is closed.
#include <cstdio>
#include <cstring>
#include <string>

#include "hrx/sem.h"
#include "hrx/thread.h"
#include "zrpmwm/vorn_console.h"

namespace {

// Posted when the console closes and waited for at the end of main, which keeps the process alive
// until then.
hrx::HEV g_closed = 0;
void on_close() { hrx::post_event_sem(g_closed); }

// Copies at most N - 1 bytes over a zeroed field, so the text always ends in a null and a longer
// one is cut.
template <std::size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::memset(dst, 0, N);
    std::memcpy(dst, s.data(), std::min(s.size(), N - 1));
}

// Builds report i with values that differ by number: 23 gives cluster C23, location PC23 and time
// 13:23:09. As i is also the minute, it must stay below 60.
VORN_PACKET report(int i) {
    VORN_PACKET p;
    std::memset(&p, 0, sizeof p);
    p.type = '2';
    char id[16];
    std::snprintf(id, sizeof id, "C%02d", i);
    put(p.result.cluster_id, id);
    p.result.cause_count = 2;
    put(p.result.causes[0].location, "PC" + std::to_string(i));
    put(p.result.causes[0].cause_text, "Cable fault " + std::to_string(i));
    put(p.result.causes[0].fix_text, "Check the cable of PC" + std::to_string(i));
    put(p.result.causes[1].location, "SRV1");
    put(p.result.causes[1].cause_text, "Server down");
    put(p.result.causes[1].fix_text, "Restart the server");
    p.result.event_count = 1;
    auto& e = p.result.events[0];
    put(e.prefix, "BLF");
    put(e.msg_number, "2102");
    e.year = 1993;
    e.month = 9;
    e.day = 1;
    e.hour = 13;
    e.minute = i;
    e.second = 9;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_demo READY-FILE\n");
        return 2;
    }
    // Created before the console, whose close callback posts it.
    hrx::create_event_sem(nullptr, &g_closed, false);
    Vorn_Console console(on_close);
    if (console.rc != 0 || console.DisplayPanel() != 0) return 1;
    hrx::TID adder = 0;
    int failed = 0;
    hrx::create_thread(
        &adder,
        [&] {
            for (int i = 1; i <= 25; ++i) {
                VORN_PACKET p = report(i);
                // Adds 1 for each report the console refuses, as the comparison is made before the
                // addition.
                failed += console.AddResultRec(&p) != 0;
            }
        },
        65536);
    // The thread uses main's locals by reference, and failed is complete only once it has ended.
    // The file written next therefore means that all 25 adds have returned.
    hrx::wait_thread(&adder, true);
    if (FILE* f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "%d\n", failed);
        std::fclose(f);
    }
    hrx::wait_event_sem(g_closed, hrx::kIndefinite);
    return failed ? 1 : 0;
}
