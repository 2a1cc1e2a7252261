// Drives the result console on the terminal display under tmux, as a person would.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "quillon_test/tmux.h"

using namespace quillon_test;

TEST(ConsoleTmux, ShowsTheNewest20AndOpensDetailsWithKeys) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    hrx::testing::ScopedLan lan;
    std::string ready = (lan.scratch() / "ready").string();
    Tmux t(lan.scratch());
    t.start(
        "env LANG=C.UTF-8 QUILLON_MSGPATH=" CONSOLE_MSGPATH " QUILLON_LAN=" + lan.root().string() +
            " " + CONSOLE_DEMO + " " + ready + " 2>" + (lan.scratch() / "stderr").string(),
        80, 24);
    eventually([&] { return std::filesystem::exists(ready); }, 300);
    ASSERT_TRUE(std::filesystem::exists(ready)) << t.screen();

    // The last update may still be on its way to the screen when the file appears.
    const auto newest_shown = [](const std::string& scr) {
        const auto l = lines(scr);
        return l.size() > 2 && l[2].find("C25") != std::string::npos &&
               scr.find("C05") == std::string::npos;
    };
    std::string s = t.wait_until(newest_shown);
    auto ln = lines(s);
    ASSERT_GE(ln.size(), 24u) << s;
    EXPECT_NE(ln[0].find("QUILLON Result Console"), std::string::npos) << s;
    EXPECT_NE(ln[1].find("Cluster"), std::string::npos) << s;
    for (int k = 0; k < 20; ++k) {  // rows 2..21: C25 down to C06, newest first
        char id[16];
        std::snprintf(id, sizeof id, "C%02d", 25 - k);
        const std::string& row = ln[static_cast<std::size_t>(2 + k)];
        EXPECT_NE(row.find(id), std::string::npos) << "row " << k << ": " << row;
        EXPECT_NE(row.find("PROBLEM REPORT"), std::string::npos) << row;
    }
    EXPECT_EQ(s.find("C05"), std::string::npos) << s;
    char time[16];
    std::snprintf(time, sizeof time, "13:%02d:09", 25);
    EXPECT_NE(ln[2].find(time), std::string::npos) << ln[2];
    EXPECT_NE(ln[2].find("1993-09-01"), std::string::npos) << ln[2];

    // A larger terminal: the window is drawn again, centred in height and as wide as the
    // terminal, its last column growing.
    t.resize(90, 26);
    ln = lines(t.wait_until([](const std::string& scr) {
        const auto l = lines(scr);
        return l.size() > 2 && l[1].find("QUILLON Result Console") != std::string::npos;
    }));
    ASSERT_GT(ln.size(), 22u);
    EXPECT_NE(ln[1].find("QUILLON Result Console"), std::string::npos) << t.screen();
    EXPECT_EQ(ln[1].find_first_not_of(' '), 0u) << ln[1];
    EXPECT_EQ(ln[1].find_last_not_of(' '), ln[1].size() - 1) << ln[1];
    EXPECT_NE(ln[3].find("C25"), std::string::npos) << ln[3];
    t.resize(80, 24);
    t.wait_until(newest_shown);

    // Down twice to C23, Enter opens its details.
    t.keys("Down");
    t.keys("Down");
    t.keys("Enter");
    s = t.wait_for("Result details: C23");
    ASSERT_NE(s.find("Result details: C23"), std::string::npos) << s;
    EXPECT_NE(s.find("01  1993-09-01  13:23:09  BLF2102  The workstation service"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("01  PC23  Cable fault 23"), std::string::npos) << s;
    EXPECT_NE(s.find("02  SRV1  Server down"), std::string::npos) << s;
    EXPECT_NE(s.find("cause #01"), std::string::npos) << s;
    EXPECT_NE(s.find("Check the cable of PC23"), std::string::npos) << s;

    // Tab to the cause list, Down to cause 2: its actions show.
    t.keys("Tab");
    t.keys("Down");
    s = t.wait_for("cause #02");
    EXPECT_NE(s.find("cause #02"), std::string::npos) << s;
    bool actions = false;  // the actions field, not the cause row, shows them
    for (const auto& l : lines(s))
        actions |= l.find("Restart the server") != std::string::npos &&
                   l.find("SRV1") == std::string::npos;
    EXPECT_TRUE(actions) << s;

    // Esc closes the details, Esc again asks before closing the console; Close ends the program.
    t.keys("Escape");
    s = t.wait_for("C25");
    EXPECT_EQ(s.find("Result details"), std::string::npos) << s;
    t.keys("Escape");
    s = t.wait_for("Close the result console?");
    ASSERT_NE(s.find("Close the result console?"), std::string::npos) << s;
    t.keys("Left");
    t.keys("Enter");
    eventually([&] { return !t.alive(); }, 300);
    EXPECT_FALSE(t.alive()) << t.screen();
}

// Keys that arrive together are each applied; the bottom line shows the focused window's keys;
// F1 shows the keys; a terminal below the smallest size says so; and when the program ends the
// terminal is as it was: normal screen, echo and line editing on.
TEST(ConsoleTmux, KeysTogetherKeyBarHelpAndTheTerminalGivenBack) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    hrx::testing::ScopedLan lan;
    const auto dir = lan.scratch();
    const std::string ready = (dir / "ready").string();
    Tmux t(dir);
    t.start("stty echo icanon; env LANG=C.UTF-8 QUILLON_MSGPATH=" CONSOLE_MSGPATH " QUILLON_LAN=" +
                lan.root().string() + " " + CONSOLE_DEMO + " " + ready + " 2>" +
                (dir / "stderr").string() + "; stty -a >" + (dir / "stty").string() +
                "; echo PROGRAM-ENDED; sleep 60",
            80, 24);
    eventually([&] { return std::filesystem::exists(ready); }, 300);
    ASSERT_TRUE(std::filesystem::exists(ready)) << t.screen();
    std::string s = t.wait_for("C06");

    auto ln = lines(s);
    ASSERT_GE(ln.size(), 24u) << s;
    const std::string& bar = ln[23];
    for (const char* k : {"F1 Help", "Up/Down Move", "Enter Open", "Esc Close"})
        EXPECT_NE(bar.find(k), std::string::npos) << k << " in: " << bar;
    EXPECT_EQ(bar.find("F10"), std::string::npos) << "no menu here: " << bar;

    // Three Down keys sent at once: the cursor is three rows further, on C22.
    t.keys("Down Down Down");
    s = t.wait_until([](const std::string& scr) { return scr.find(">C22") != std::string::npos; });
    EXPECT_NE(s.find(">C22"), std::string::npos) << s;
    EXPECT_EQ(s.find(">C25"), std::string::npos) << s;
    EXPECT_EQ(s.find(">C24"), std::string::npos) << s;

    // F1: the keys; any key closes the help.
    t.keys("F1");
    s = t.wait_for("F6 or Ctrl-W");
    EXPECT_NE(s.find("Any key closes this help."), std::string::npos) << s;
    t.keys("x");
    s = t.wait_until(
        [](const std::string& scr) { return scr.find("F6 or Ctrl-W") == std::string::npos; });
    EXPECT_EQ(s.find("F6 or Ctrl-W"), std::string::npos) << s;
    EXPECT_NE(s.find(">C22"), std::string::npos) << "the cursor stays: " << s;

    // Too small a terminal says so; back at 80x24 the console is there again.
    t.resize(60, 20);
    s = t.wait_for("too small");
    EXPECT_NE(s.find("at least 80x24"), std::string::npos) << s;
    t.resize(80, 24);
    s = t.wait_for("QUILLON Result Console");
    EXPECT_NE(s.find(">C22"), std::string::npos) << s;

    // Esc and Close: the program ends and the shell gets its terminal back.
    t.keys("Escape");
    t.wait_for("Close the result console?");
    t.keys("Left");
    t.keys("Enter");
    s = t.wait_for("PROGRAM-ENDED");
    ASSERT_NE(s.find("PROGRAM-ENDED"), std::string::npos) << s;
    EXPECT_EQ(s.find("QUILLON Result Console"), std::string::npos)
        << "still on the console's screen: " << s;
    const std::string modes = slurp(dir / "stty");
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
}
