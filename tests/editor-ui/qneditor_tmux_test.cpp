// Drives qneditor on the terminal display under tmux; it starts the real qnedit2 as its engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor_tmux.h"

using namespace quillon_test;
namespace fs = std::filesystem;

TEST(QneditorTmux, StartsOnTheSampleBaseAndExitsByTheFrame) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    const std::string before = editor_tmux::sample_kb_file();
    editor_tmux::Editor ed;
    const fs::path& kb = ed.kb;
    const Tmux& t = ed.t;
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
