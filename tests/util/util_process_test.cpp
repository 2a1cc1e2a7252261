/*
 * End-to-end checks of two command-line tools, run as real child processes within a ScopedLan
 * fixture. The first test copies the programs into a scratch directory, keeps one helper process
 * alive, and switches its tracing on and off from outside through zrtrace2. The second logs an
 * error from the test process itself and reads it back through gthcapture. Both take the programs
 * from the directory named by QUILLON_BIN_DIR and fail at once if it is unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "zrerror.h"

namespace {

namespace fs = std::filesystem;

using quillon_test::slurp;

// Runs a program to its end, its standard input at end of file; gives its exit code and
// standard output.
int run(const std::string& path, const std::vector<std::string>& args, std::string* out = nullptr) {
    hrx::testing::ChildOptions o;
    o.args = args;
    o.in = hrx::testing::Stream::pipe();
    return hrx::testing::run_child(path, o, out);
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
    // The name test looks for ".so" anywhere, so versioned names such as "libx.so.1" match too.
    // Symbolic links are copied as links, not as second copies of their targets.
    for (const auto& e : fs::directory_iterator(bin_dir())) {
        const std::string n = e.path().filename().string();
        if (n.find(".so") != std::string::npos || n.ends_with(".MSG") || n == "zrtrace2")
            fs::copy(e.path(), bin / n, fs::copy_options::copy_symlinks);
    }
    fs::copy(ZRTRACE_HELPER, bin / "zrtrace_helper");
    const fs::path trace = lan.scratch() / "trace.dat";
    {
        // The inner scope closes the stream, so the file is fully written before a program starts.
        std::ofstream cfg(bin / "qntrace.cfg", std::ios::binary);
        cfg << "qntrace.cfg\r\n-off \r\n-a\r\n-f:" << trace.string() << "\r\n";
    }
    const std::string zrtrace2 = (bin / "zrtrace2").string();

    hrx::testing::Child helper((bin / "zrtrace_helper").string());
    ASSERT_GT(helper.pid(), 0);
    EXPECT_TRUE(helper.write("trace 1\n"));
    EXPECT_EQ(helper.read_line(), "bits 0");

    // The helper is not restarted: the same process that answered "bits 0" must now answer "bits
    // 10".
    EXPECT_EQ(run(zrtrace2, {"-on", "-g"}), 0);
    EXPECT_TRUE(helper.write("trace 2\n"));
    EXPECT_EQ(helper.read_line(), "bits 10");

    std::string status;
    EXPECT_EQ(run(zrtrace2, {"?"}, &status), 0);
    EXPECT_NE(status.find("Details (-g): on"), std::string::npos) << status;
    EXPECT_NE(status.find("Trace file: " + trace.string()), std::string::npos) << status;

    EXPECT_EQ(run(zrtrace2, {"/OFF", "/G"}), 0);
    EXPECT_TRUE(helper.write("trace 3\n"));
    EXPECT_EQ(helper.read_line(), "bits 0");

    // Messages 1 and 3 were sent while tracing was off, so only message 2 may be in the file. The
    // configuration must still read "-off": switching leaves it untouched.
    EXPECT_EQ(slurp(trace), "helper detail 2\r\n");
    EXPECT_EQ(slurp(bin / "qntrace.cfg"),
              "qntrace.cfg\r\n-off \r\n-a\r\n-f:" + trace.string() + "\r\n");

    std::string usage;
    EXPECT_EQ(run(zrtrace2, {}, &usage), 0);
    EXPECT_EQ(usage.substr(0, 16), "ZEB0015I: Usage:");
    helper.close_input();
    EXPECT_EQ(helper.wait_exit(), 0);
}

TEST(ErrorLogProbe, LogErrorIsReadBackWithTheCaptureProgram) {
    hrx::testing::ScopedLan lan("WORKER");
    ASSERT_FALSE(bin_dir().empty());
    // LogError runs in this process, so the variable is set here, and removed again before
    // gthcapture starts.
    setenv("QUILLON_MSGPATH", bin_dir().c_str(), 1);
    EXPECT_EQ(LogError(6, "QSERVER.CPP", 125, "Qserver::Read", "x"), 0);
    unsetenv("QUILLON_MSGPATH");

    std::string list;
    EXPECT_EQ(run((bin_dir() / "gthcapture").string(), {"list"}, &list), 0);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << "one probe:\n" << list;
    // The arguments reappear in several forms: 6 also as "6 (0x6)", "Qserver::Read" and "x" joined
    // as "Qserver::Readx", and QSERVER.CPP as QSERVER_CPP in the symptom string.
    for (const char* part :
         {"originator=\"QVD\"", "error=6",
          "insert=\"6 (0x6)\" insert=\"Qserver::Readx\" insert=\"QSERVER.CPP\" insert=\"125\"",
          "raw=\"xReturn code 6 (0x6) from Qserver::Readx in source file QSERVER.CPP at line 125.",
          "probe=FFFE:125", "type=0", "id=\"PXQVD\"",
          "symptom=\"RIDS/QSERVER_CPP FLDS/Qserver::Readx ADRS/125\"", "message=\"ZR.MSG\":1"})
        EXPECT_NE(list.find(part), std::string::npos) << part << "\n" << list;
}

}  // namespace
