// The test driver of the windowing model: acts as a user would (press, choose, select, type,
// turn a page, close, answer message boxes) and reads back what the windows hold.
//
// Panels are found by number among every client of the process (the first made wins); a page
// of a notebook as its page number or (notebook panel << 16 | page). Each action is carried out
// by the task that owns the panel and returns once that task has handled it; on the owning
// task's own thread it runs at once. While a driver exists, message boxes never wait for a
// person: each takes the next answer scripted for it, else its default, and is recorded.
//
// Threads: any thread may drive the model; every call takes the model's mutex (pnx24/pnx.h)
// and runs the action on the owning task, waiting for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pnx24/pnx.h"

namespace pnx {

struct DriverRow {
    std::uint16_t id = 0;
    std::uint16_t attribute = 0;
    std::vector<std::string> cells;  // container: one per column as shown; list: the item text
    std::vector<HICON> icons;        // container: per column
};

struct DriverBox {
    std::uint32_t box = 0;
    std::string text;
    std::uint16_t answer = 0;
};

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool shown(std::uint32_t panel) const;
    bool exists(std::uint32_t panel) const;

    APIRET16 press(std::uint32_t panel, std::uint16_t control);
    APIRET16 choose(std::uint32_t panel, std::uint16_t menu_code);
    APIRET16 select(std::uint32_t panel, std::uint16_t control, std::uint16_t item, bool on = true);
    APIRET16 type(std::uint32_t panel, std::uint16_t control, const std::string& text);
    APIRET16 turn_page(std::uint32_t panel, std::uint16_t notebook, std::uint32_t page);
    APIRET16 close(std::uint32_t panel);

    void answer_next(std::uint32_t box, std::uint16_t answer);
    std::vector<DriverBox> boxes() const;

    std::string text(std::uint32_t panel, std::uint16_t control = 0) const;
    std::vector<DriverRow> rows(std::uint32_t panel, std::uint16_t control) const;
    std::vector<std::uint16_t> selected(std::uint32_t panel, std::uint16_t control) const;
    std::uint16_t properties(std::uint32_t panel, std::uint16_t control,
                             std::uint16_t item = 0) const;
    std::uint32_t page(std::uint32_t panel, std::uint16_t notebook) const;
    std::uint32_t color(std::uint32_t panel, std::uint16_t control) const;
    std::uintptr_t user_data(std::uint32_t panel, std::uint16_t control) const;

    // Waits until at least `count` sends or actions from other threads are queued to the task
    // that owns `panel` and not yet taken up by it. False when there is no such panel, or the
    // task ended first.
    bool wait_queued(std::uint32_t panel, std::size_t count) const;
};

}  // namespace pnx
