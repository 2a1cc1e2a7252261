// The cause and fix screens of qneditor on the terminal display under tmux, against the real
// qnedit2: a cause is created, a fix changed, the base saved and the editor left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor_tmux.h"

using namespace quillon_test;
namespace fs = std::filesystem;

TEST(CauseFixTmux, CreateACauseChangeAFixSaveAndExit) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    editor_tmux::Editor ed(std::chrono::milliseconds(150));
    const fs::path& kb = ed.kb;
    const Tmux& t = ed.t;
    std::string s = t.wait_for("QNEDITOR Knowledge Base Editor");
    ASSERT_NE(s.find("< Causes >"), std::string::npos) << s;

    // The cause list from the main panel's menu (its second item).
    t.keys("F10");
    t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("KPC0040  No domain controller");
    ASSERT_NE(s.find("Cause List"), std::string::npos) << s;

    // Create (the third item): the engine's next identifier, a name and a text.
    t.keys("F10");
    t.keys("Down");
    t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("[KPC0050");
    ASSERT_NE(s.find("Create Cause"), std::string::npos) << s;
    t.keys("-l 'Disk full'");
    t.keys("Tab");
    t.keys("-l 'The disk %1 is full'");
    t.keys("Tab");  // to Create
    t.keys("Enter");
    s = t.wait_for("KPC0050  Disk full  The disk %1 is full");
    ASSERT_EQ(s.find("Create Cause"), std::string::npos) << s;

    // The fix list (the main panel's third item); Enter on a row opens its change panel.
    t.keys("Escape");
    t.wait_until(
        [](const std::string& scr) { return scr.find("Cause List") == std::string::npos; });
    t.keys("F10");
    t.keys("Down");
    t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("KPF0040  Start a domain controller");
    t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("Change Recommended Action");
    ASSERT_NE(s.find("[KPF0020"), std::string::npos) << s;
    t.keys("End");
    t.keys("-l ' now'");
    t.keys("Tab");  // to Change
    t.keys("Enter");
    // The row shows the text as the engine stored and read it back (it sets off the ":").
    s = t.wait_for("KPF0020  Start the workstation service : NET START WORKSTATION now");
    ASSERT_NE(s.find("NET START WORKSTATION now"), std::string::npos) << s;
    ASSERT_EQ(s.find("Change Recommended Action"), std::string::npos) << s;

    // Save by the list's button (the focus is on the list: Tab moves to Save).
    t.keys("Tab");
    t.keys("Enter");
    s = t.wait_for("The knowledge base is saved.");
    ASSERT_NE(s.find("The knowledge base is saved."), std::string::npos) << s;
    t.keys("Enter");
    const std::string file = slurp(kb / "YQVORN.kb");
    EXPECT_NE(file.find("cause(\"KPC0050\",\"Disk full\""), std::string::npos) << file;
    EXPECT_NE(file.find("NET START WORKSTATION now"), std::string::npos) << file;

    // Nothing is unsaved: closing the lists and the main panel ends the editor at once.
    t.keys("Escape");
    t.wait_until([](const std::string& scr) {
        return scr.find("Recommended Action List") == std::string::npos;
    });
    t.keys("Escape");
    s = t.wait_for("EXITED");
    EXPECT_NE(s.find("EXITED 0"), std::string::npos) << s;
}
