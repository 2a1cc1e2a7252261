// What every tmux test of qneditor starts with: a scratch LAN, a copy of the sample base in its
// directory "kb", and qneditor started there on the terminal display (80 x 24) under tmux, its
// standard error kept in the scratch and "EXITED <status>" shown when it ends.
//
// Threads: the test's thread only; locks nothing.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "quillon_test/tmux.h"

namespace editor_tmux {

// The started editor, `key_pause` waited after each key. Construct it only where tmux is
// installed (the tests skip before).
struct Editor {
    explicit Editor(std::chrono::milliseconds key_pause = {})
        : kb(lan.scratch() / "kb"), t(lan.scratch(), {.key_pause = key_pause}) {
        std::filesystem::create_directories(kb);
        std::filesystem::copy_file(std::filesystem::path(EDITOR_SAMPLE) / "kb" / "YQVORN.kb",
                                   kb / "YQVORN.kb");
        t.start("cd " + kb.string() + " && env LANG=C.UTF-8 QUILLON_DISPLAY=terminal " +
                    "QUILLON_CLOCK_SCALE=50 QUILLON_MSGPATH=" EDITOR_SAMPLE "/msg QUILLON_LAN=" +
                    lan.root().string() + " " + quillon_test::bin("qneditor") + " 2>" +
                    (lan.scratch() / "stderr").string() + "; echo EXITED $?; sleep 60",
                80, 24);
    }

    // The base file as it is now.
    std::string kb_file() const { return quillon_test::slurp(kb / "YQVORN.kb"); }

    hrx::testing::ScopedLan lan;
    std::filesystem::path kb;  // the base's directory
    quillon_test::Tmux t;
};

// The sample base as it was copied.
inline std::string sample_kb_file() {
    return quillon_test::slurp(std::filesystem::path(EDITOR_SAMPLE) / "kb" / "YQVORN.kb");
}

// True when `screen` shows `text`.
inline bool has(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
}

}  // namespace editor_tmux
