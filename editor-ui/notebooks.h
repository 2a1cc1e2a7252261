// The message notebook (panel 225) and the cause notebook (panel 255): frames of the notebook
// pages. Opening one reads its item's links; the first page turn sets up every page of the
// notebook once; later turns only give the page the focus. The notebook's state (pages set up,
// first turn, the pages' records) is reset whenever it closes, however it closes.
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <string>

#include "editor-ui/screens.h"

namespace qneditor {

enum : std::uint16_t {
    kNotebookTitle = 250,
    kNotebookControl = 257,
    kMsgnbSave = 261,
    kMsgnbCancel = 262,
    kCsnbSave = 262,
    kCsnbCancel = 263,
};

// The state of an open notebook, for tests: whether its pages are set up, whether its next
// turn is its first, and how many page set-ups it made since it opened.
struct NotebookStatus {
    bool open = false;
    bool pages_loaded = false;
    bool first_turn = true;
    int setups = 0;
};
NotebookStatus notebook_status(std::uint32_t notebook);

}  // namespace qneditor
