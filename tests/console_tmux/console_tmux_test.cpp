// Drives the result console on the terminal display under tmux, as a person would.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lan_fixture.h"

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t nl = s.find('\n', pos);
        out.push_back(s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

class Tmux {
public:
    Tmux() : sock_("quillon-console-" + std::to_string(getpid())) {}
    ~Tmux() { run(base() + " kill-server 2>/dev/null"); }
    std::string base() const { return "tmux -L " + sock_ + " -f /dev/null"; }
    void start(const std::string& cmd) {
        run(base() + " new-session -d -x 80 -y 24 '" + cmd + "'");
    }
    std::string screen() const { return run(base() + " capture-pane -p -t 0"); }
    void keys(const std::string& k) const { run(base() + " send-keys -t 0 " + k); }
    void resize(int w, int h) const {
        run(base() + " resize-window -t 0 -x " + std::to_string(w) + " -y " + std::to_string(h));
    }
    bool alive() const { return std::system((base() + " has-session -t 0 2>/dev/null").c_str()) == 0; }

    // Waits (at most 30 s) until the screen satisfies `done`; the screen is returned either way.
    template <class Pred>
    std::string wait_until(Pred done) const {
        std::string s;
        for (int i = 0; i < 300; ++i) {
            s = screen();
            if (done(s)) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return s;
    }
    std::string wait_for(const std::string& text) const {
        return wait_until([&](const std::string& s) { return s.find(text) != std::string::npos; });
    }

private:
    std::string sock_;
};

}  // namespace

TEST(ConsoleTmux, ShowsTheNewest20AndOpensDetailsWithKeys) {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    hrx::testing::ScopedLan lan;
    std::string ready = (lan.scratch() / "ready").string();
    Tmux t;
    t.start("env LANG=C.UTF-8 QUILLON_MSGPATH=" CONSOLE_MSGPATH " QUILLON_LAN=" + lan.root().string() + " " +
            CONSOLE_DEMO + " " + ready + " 2>" + (lan.scratch() / "stderr").string());
    for (int i = 0; i < 300 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(ready)) << t.screen();

    // The last update may still be on its way to the screen when the file appears.
    const auto newest_shown = [](const std::string& scr) {
        const auto l = lines(scr);
        return l.size() > 2 && l[2].find("C25") != std::string::npos && scr.find("C05") == std::string::npos;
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
    for (int i = 0; i < 300; ++i) {
        ln = lines(t.screen());
        if (ln.size() > 2 && ln[1].find("QUILLON Result Console") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
              std::string::npos) << s;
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
    for (const auto& l : lines(s)) actions |= l.find("Restart the server") != std::string::npos && l.find("SRV1") == std::string::npos;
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
    for (int i = 0; i < 300 && t.alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(t.alive()) << t.screen();
}
