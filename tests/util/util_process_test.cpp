#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "zrerror.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using quillon_test::slurp;

// A program with pipes to its standard input and output.
class Proc {
public:
    Proc(const std::string& path, std::vector<std::string> args) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ok_ = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Proc() {
        close_input();
        if (out_ >= 0) ::close(out_);
        if (ok_) wait();
    }
    bool ok() const { return ok_; }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        EXPECT_EQ(::write(in_, l.data(), l.size()), ssize_t(l.size()));
    }
    std::string read_line() {
        std::string s;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') s += c;
        return s;
    }
    std::string read_all() {
        std::string s;
        char buf[512];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) s.append(buf, std::size_t(n));
        return s;
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ok_ = false;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ok_ = false;
};

// Runs a program to its end; gives its exit code and standard output.
int run(const std::string& path, const std::vector<std::string>& args, std::string* out = nullptr) {
    Proc p(path, args);
    if (!p.ok()) return -1;
    p.close_input();
    const std::string text = p.read_all();
    if (out) *out = text;
    return p.wait();
}

fs::path bin_dir() {
    const char* b = std::getenv("QUILLON_BIN_DIR");
    return b ? fs::path(b) : fs::path();
}

TEST(TraceControl, Zrtrace2SwitchesARunningProcess) {
    hrx::testing::ScopedLan lan;
    ASSERT_FALSE(bin_dir().empty());
    // The programs and their libraries in a directory of their own, so that their
    // configuration file "qntrace.cfg" lives there.
    const fs::path bin = lan.scratch() / "bin";
    fs::create_directories(bin);
    for (const auto& e : fs::directory_iterator(bin_dir())) {
        const std::string n = e.path().filename().string();
        if (n.find(".so") != std::string::npos || n.ends_with(".MSG") || n == "zrtrace2")
            fs::copy(e.path(), bin / n, fs::copy_options::copy_symlinks);
    }
    fs::copy(ZRTRACE_HELPER, bin / "zrtrace_helper");
    const fs::path trace = lan.scratch() / "trace.dat";
    {
        std::ofstream cfg(bin / "qntrace.cfg", std::ios::binary);
        cfg << "qntrace.cfg\r\n-off \r\n-a\r\n-f:" << trace.string() << "\r\n";
    }
    const std::string zrtrace2 = (bin / "zrtrace2").string();

    Proc helper((bin / "zrtrace_helper").string(), {});
    ASSERT_TRUE(helper.ok());
    helper.send("trace 1");
    EXPECT_EQ(helper.read_line(), "bits 0");

    EXPECT_EQ(run(zrtrace2, {"-on", "-g"}), 0);
    helper.send("trace 2");
    EXPECT_EQ(helper.read_line(), "bits 10");

    std::string status;
    EXPECT_EQ(run(zrtrace2, {"?"}, &status), 0);
    EXPECT_NE(status.find("Details (-g): on"), std::string::npos) << status;
    EXPECT_NE(status.find("Trace file: " + trace.string()), std::string::npos) << status;

    EXPECT_EQ(run(zrtrace2, {"/OFF", "/G"}), 0);
    helper.send("trace 3");
    EXPECT_EQ(helper.read_line(), "bits 0");

    EXPECT_EQ(slurp(trace), "helper detail 2\r\n");
    EXPECT_EQ(slurp(bin / "qntrace.cfg"),
              "qntrace.cfg\r\n-off \r\n-a\r\n-f:" + trace.string() + "\r\n");

    std::string usage;
    EXPECT_EQ(run(zrtrace2, {}, &usage), 0);
    EXPECT_EQ(usage.substr(0, 16), "ZEB0015I: Usage:");
    helper.close_input();
    EXPECT_EQ(helper.wait(), 0);
}

TEST(ErrorLogProbe, LogErrorIsReadBackWithTheCaptureProgram) {
    hrx::testing::ScopedLan lan("WORKER");
    ASSERT_FALSE(bin_dir().empty());
    setenv("QUILLON_MSGPATH", bin_dir().c_str(), 1);
    EXPECT_EQ(LogError(6, "QSERVER.CPP", 125, "Qserver::Read", "x"), 0);
    unsetenv("QUILLON_MSGPATH");

    std::string list;
    EXPECT_EQ(run((bin_dir() / "gthcapture").string(), {"list"}, &list), 0);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << "one probe:\n" << list;
    for (const char* part :
         {"originator=\"QVD\"", "error=6",
          "insert=\"6 (0x6)\" insert=\"Qserver::Readx\" insert=\"QSERVER.CPP\" insert=\"125\"",
          "raw=\"xReturn code 6 (0x6) from Qserver::Readx in source file QSERVER.CPP at line 125.",
          "probe=FFFE:125", "type=0", "id=\"PXQVD\"",
          "symptom=\"RIDS/QSERVER_CPP FLDS/Qserver::Readx ADRS/125\"", "message=\"ZR.MSG\":1"})
        EXPECT_NE(list.find(part), std::string::npos) << part << "\n" << list;
}

}  // namespace
