// Drives the message screens of qneditor on the terminal display under tmux, against the real
// qnedit2: the message list, create, find, delete, and save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor_tmux.h"

using namespace quillon_test;
using editor_tmux::has;
namespace fs = std::filesystem;

namespace {

// The line of the screen that holds `text`, or "".
std::string line_with(const std::string& screen, const std::string& text) {
    const auto at = screen.find(text);
    if (at == std::string::npos) return {};
    const auto begin = screen.rfind('\n', at);
    const auto end = screen.find('\n', at);
    return screen.substr(begin == std::string::npos ? 0 : begin + 1,
                         end == std::string::npos ? std::string::npos : end - begin - 1);
}

}  // namespace

TEST(QneditorMessagesTmux, CreateFindDeleteAndSaveAMessage) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    editor_tmux::Editor ed(std::chrono::milliseconds(100));
    const fs::path& kb = ed.kb;
    const Tmux& t = ed.t;
    std::string s = t.wait_for("QNEDITOR Knowledge Base Editor");
    ASSERT_TRUE(has(s, "< Messages >")) << s;

    // Messages: the list, filled from the engine with the texts of the message files.
    t.keys("Enter");
    s = t.wait_for("The workstation service has not been started.");
    ASSERT_TRUE(has(s, "Message List")) << s;
    ASSERT_FALSE(has(s, "GHW0004")) << s;

    // Create GHW0004: its text shown first, then created; the list shows it marked.
    t.keys("F10");
    t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("Create a Message");
    t.keys("GHW0004");
    t.keys("Tab");
    t.keys("Tab");
    t.keys("Tab");
    t.keys("Enter");  // Show text
    s = t.wait_for("The network adapter of %1 does not respond.");
    ASSERT_TRUE(has(s, "Create a Message")) << s;
    t.keys("Enter");  // the focus is on Create
    s = t.wait_until([](const std::string& scr) {
        return !has(scr, "Create a Message") && has(scr, "GHW0004");
    });
    EXPECT_TRUE(has(line_with(s, "GHW0004"), ">GHW0004")) << s;

    // Find: "DOMAIN" selects the third message.
    t.keys("F10");
    for (int i = 0; i < 3; ++i) t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("Find");
    t.keys("DOMAIN");
    t.keys("Tab");
    t.keys("Enter");
    s = t.wait_until([](const std::string& scr) { return !has(scr, "Text to find"); });
    EXPECT_TRUE(has(line_with(s, "BLF5719"), ">BLF5719")) << s;

    // Delete the new message (no link uses it), then save.
    t.keys("Down");
    t.keys("Down");
    t.keys("F10");
    t.keys("Down");
    t.keys("Down");
    t.keys("Enter");
    s = t.wait_until([](const std::string& scr) { return !has(scr, "GHW0004"); });
    EXPECT_FALSE(has(s, "GHW0004")) << s;
    t.keys("F10");
    for (int i = 0; i < 5; ++i) t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("The knowledge base is saved.");
    EXPECT_TRUE(has(s, "The knowledge base is saved.")) << s;
    t.keys("Enter");

    // Esc closes the list, then the editor: nothing is unsaved, so no question.
    t.keys("Escape");
    s = t.wait_until([](const std::string& scr) { return !has(scr, "Message List"); });
    t.keys("Escape");
    s = t.wait_for("EXITED");
    EXPECT_TRUE(has(s, "EXITED 0")) << s;
    EXPECT_FALSE(has(slurp(kb / "YQVORN.kb"), "GHW0004"));
}
