// Kills a process again and again while it saves a file with the host layer's atomic replace,
// then looks for what the saves left beside the file: only the file, whole, may be there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "hrx/file.h"
#include "lan_fixture.h"

namespace fs = std::filesystem;

namespace {

// The contents of save number `n`: large enough that a kill often lands inside a save.
std::string version(int n) { return std::string(256 * 1024, char('a' + n % 26)) + "\r\n"; }

TEST(Debris, NoTemporaryFileOutlivesASaverKilledDuringSaves) {
    hrx::testing::ScopedLan lan;
    const fs::path dir = lan.scratch() / "machine" / "C";
    fs::create_directories(dir);
    setenv("QUILLON_MACHINE", (lan.scratch() / "machine").c_str(), 1);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir);
    ASSERT_EQ(hrx::replace_file("YQVORN.stt", version(0)), hrx::NO_ERROR);

    std::mt19937 rng(21);
    constexpr int kKills = 60;
    for (int k = 0; k < kKills; ++k) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            bool told = false;
            for (int n = 1;; ++n) {
                hrx::replace_file("YQVORN.stt", version(n));
                if (!told) told = write(ready[1], "r", 1) == 1;
            }
        }
        close(ready[1]);
        char c;
        // The saver has finished one save and is inside the next ones: kill it at a moment
        // that differs from trial to trial.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"YQVORN.stt"});
    std::ifstream in(dir / "YQVORN.stt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    ASSERT_EQ(text.size(), version(0).size());
    EXPECT_EQ(text, std::string(text.size() - 2, text[0]) + "\r\n");  // one save, whole

    fs::current_path(old_cwd);
    unsetenv("QUILLON_MACHINE");
}

}  // namespace
