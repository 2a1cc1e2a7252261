// Drives the message notebook of qneditor on the terminal display under tmux, against the real
// qnedit2: opened from the message list, its pages turned, closed by its frame and opened again,
// a variable mapping changed and saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor_tmux.h"

using namespace quillon_test;
using editor_tmux::has;
namespace fs = std::filesystem;

TEST(QneditorNotebookTmux, OpenTurnCloseAndReopenAMessageNotebook) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    editor_tmux::Editor ed(std::chrono::milliseconds(100));
    const fs::path& kb = ed.kb;
    const Tmux& t = ed.t;
    std::string s = t.wait_for("QNEDITOR Knowledge Base Editor");
    t.keys("Enter");
    s = t.wait_for("The workstation service has not been started.");

    // Find BLF3195 and open its notebook.
    auto open_notebook = [&] {
        t.keys("F10");
        for (int i = 0; i < 3; ++i) t.keys("Down");
        t.keys("Enter");
        t.wait_for("Text to find");
        t.keys("3195");
        t.keys("Tab");
        t.keys("Enter");
        t.wait_until([](const std::string& scr) { return !has(scr, "Text to find"); });
        t.keys("F10");
        t.keys("Enter");
        return t.wait_for("KPC0010-Server unreachable");
    };
    s = open_notebook();
    EXPECT_TRUE(has(s, "Message Notebook")) << s;
    EXPECT_TRUE(has(s, "[Causes]")) << s;
    EXPECT_TRUE(has(s, "KPC0010  1000")) << s;      // the link row
    EXPECT_TRUE(has(s, "BLF3195 %1")) << s;         // the cause's variable, a reference
    EXPECT_TRUE(has(s, "Reporting machine")) << s;  // the machine role

    // The pages were set up at the first turn; turning only moves to them.
    t.keys("Right");
    s = t.wait_for("[Triggers]");
    EXPECT_FALSE(has(s, "KPC0010  1000")) << s;
    t.keys("Right");
    s = t.wait_for("[Triggered by]");
    t.keys("Left");
    t.keys("Left");
    s = t.wait_for("[Causes]");
    EXPECT_TRUE(has(s, "KPC0010  1000")) << s;

    // Closed by its frame, then opened again: set up afresh.
    t.keys("Escape");
    s = t.wait_until([](const std::string& scr) { return !has(scr, "Message Notebook"); });
    s = open_notebook();
    EXPECT_TRUE(has(s, "KPC0010  1000")) << s;
    EXPECT_TRUE(has(s, "BLF3195 %1")) << s;

    // The cause's variable chosen anew goes to the engine at once; Save stores it and closes
    // the notebook.
    for (int i = 0; i < 5; ++i) t.keys("Tab");  // the notebook, texts, message values, 321
    t.keys("Right");
    s = t.wait_for("BLF3195 %2");
    for (int i = 0; i < 9; ++i) t.keys("Tab");  // machine, buttons, list, buttons, Save
    t.keys("Enter");
    s = t.wait_for("The knowledge base is saved.");
    t.keys("Enter");
    t.wait_until([](const std::string& scr) { return !has(scr, "Message Notebook"); });
    EXPECT_TRUE(has(slurp(kb / "YQVORN.kb"), "ic(\"KPC0010\",[\"%2\"])"))
        << slurp(kb / "YQVORN.kb");

    // Everything is saved: the editor exits without asking.
    t.keys("Escape");
    t.wait_until([](const std::string& scr) { return !has(scr, "Message List"); });
    t.keys("Escape");
    s = t.wait_for("EXITED");
    EXPECT_TRUE(has(s, "EXITED 0")) << s;
}
