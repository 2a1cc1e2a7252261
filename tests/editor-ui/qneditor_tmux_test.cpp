// Drives qneditor on the terminal display under tmux; it starts the real qnedit2 as its engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "quillon_test/tmux.h"

using namespace quillon_test;
namespace fs = std::filesystem;

TEST(QneditorTmux, StartsOnTheSampleBaseAndExitsByTheFrame) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    hrx::testing::ScopedLan lan;
    const fs::path kb = lan.scratch() / "kb";
    fs::create_directories(kb);
    fs::copy_file(fs::path(EDITOR_SAMPLE) / "kb" / "YQVORN.kb", kb / "YQVORN.kb");
    const std::string before = slurp(kb / "YQVORN.kb");
    Tmux t(lan.scratch());
    t.start("cd " + kb.string() + " && env LANG=C.UTF-8 QUILLON_DISPLAY=terminal " +
                "QUILLON_CLOCK_SCALE=50 QUILLON_MSGPATH=" EDITOR_SAMPLE "/msg QUILLON_LAN=" +
                lan.root().string() + " " + bin("qneditor") + " 2>" +
                (lan.scratch() / "stderr").string() + "; echo EXITED $?; sleep 60",
            80, 24);
    std::string s = t.wait_until([](const std::string& scr) {
        return scr.find("QNEDITOR Knowledge Base Editor") != std::string::npos;
    });
    ASSERT_NE(s.find("QNEDITOR Knowledge Base Editor"), std::string::npos) << s;
    EXPECT_NE(s.find("< Exit >"), std::string::npos) << s;

    // Esc closes the main window through the orderly exit: nothing is unsaved, so no question.
    t.keys("Escape");
    s = t.wait_until(
        [](const std::string& scr) { return scr.find("EXITED") != std::string::npos; });
    EXPECT_NE(s.find("EXITED 0"), std::string::npos) << s;
    EXPECT_EQ(slurp(kb / "YQVORN.kb"), before);
}
