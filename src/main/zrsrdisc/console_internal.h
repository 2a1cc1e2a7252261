// Internals that the files of the discovery console share (console.cpp, console_heartbeat.cpp,
// console_window.cpp); not part of the library's interface.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "hrx/clock.h"
#include "pnx24/pnx.h"
#include "zrsrdisc/console.h"

namespace zrsrdisc {

namespace detail {

// The source name of the console's error reports.
inline constexpr const char* kSource = "ZRDISCWM";

// A date and time as the status columns show it: "YYYY-MM-DD hh:mm:ss".
std::string time_text(const hrx::DateTime& t);

// Forgets the panel windows of console `c`: kind 1 the main panel, 2 the heartbeat setting
// panel, 0 both. Threads: any; locks the window list.
void remove_windows(Discovery_Console* c, int kind);

}  // namespace detail

// A row's texts handed to the window thread: kept alive until both sides are done with it.
struct Discovery_Console::Copy {
    pnx::CONTAINER_RECORD* first = nullptr;  // the variable the message points at
    std::atomic<int> refs{2};
    pnx::CONTAINER_RECORD rec;
    pnx::CONTAINER_COLUMN cols[5];
    char text[5][256] = {};

    explicit Copy(const Row& r) {
        rec.id = r.id;
        rec.attribute = r.attribute;
        rec.columns = 5;
        rec.column = cols;
        for (int i = 0; i < 5; ++i) {
            if (i == 1) {
                cols[i].icon = r.icon;
                continue;
            }
            pnx::copy_text(text[i], sizeof text[i], r.col[i]);
            cols[i].text = text[i];
        }
        first = &rec;
    }
    static void release(Copy* c) {
        if (c && c->refs.fetch_sub(1) == 1) delete c;
    }
};

}  // namespace zrsrdisc
