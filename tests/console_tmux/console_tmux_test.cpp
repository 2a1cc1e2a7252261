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

    // A larger terminal: the window is drawn again, centred.
    t.resize(90, 26);
    ln = lines(t.wait_until([](const std::string& scr) {
        const auto l = lines(scr);
        return l.size() > 2 && l[1].find("QUILLON Result Console") != std::string::npos;
    }));
    ASSERT_GT(ln.size(), 22u);
    EXPECT_NE(ln[1].find("QUILLON Result Console"), std::string::npos) << t.screen();
    EXPECT_EQ(ln[1].find_first_not_of(' '), 5u) << ln[1];  // (90 - 80) / 2 columns in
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
