#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util_test_support.h"
#include "zrtrace.h"

namespace {

using zrutil::testing::slurp;
using zrutil::testing::UtilTest;

class TraceFixTest : public UtilTest {
protected:
    // Runs the trace command with the options; gives its result and what it showed.
    int run(std::vector<std::string> options, std::string* shown = nullptr) {
        std::vector<std::string> all{"zrtrace2"};
        all.insert(all.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        ::testing::internal::CaptureStdout();
        const int r = TraceFix(owner.get(), int(argv.size()), argv.data());
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (shown) *shown = out;
        return r;
    }
    std::string config() const { return slurp(lan.scratch() / "qntrace.cfg"); }

    void SetUp() override {
        UtilTest::SetUp();
        owner = std::make_unique<Trace_Class>(0);
    }
    void TearDown() override {
        owner.reset();
        UtilTest::TearDown();
    }

    std::unique_ptr<Trace_Class> owner;
};

TEST_F(TraceFixTest, OnAloneSetsEverySwitchAtLevelThreeAndWritesTheFile) {
    EXPECT_EQ(run({"-on"}), 0);
    EXPECT_EQ(Trace_Class::active_trace_items, 0x7ffffffc);
    EXPECT_EQ(config(), "qntrace.cfg\r\n-on \r\n-x3\r\n-m \r\n-g\r\n-i\r\n-d\r\n-a\r\n-f:" +
                            trace_path.string() + "\r\n");
}

TEST_F(TraceFixTest, OptionTable) {
    struct Case {
        std::int32_t before;
        std::vector<std::string> options;
        std::int32_t after;
        std::string invalid;  // the insertion of message 17, or empty
    } const cases[] = {
        {0x7F, {"/OFF", "/G"}, 0x6F, ""},
        {0, {"-on", "-x3", "-x1"}, 0x04, "x1"},
        {0x01, {"-on", "-x2", "-m"}, 0x0A, ""},      // the old level bit goes
        {0x18, {"-m", "-g"}, 0x18, ""},              // no -on or -off: no change
        {0, {"-ON", "-G", "-X2", "-X3"}, 0x14, ""},  // case-blind; a level can be raised
        {0x7F, {"-off"}, 0, ""},
        {0, {"x"}, 0, "x"},
        {0, {"-q"}, 0, "q"},
        {0, {"-o"}, 0, "o"},
        {0, {"-fx"}, 0, "fx"},
    };
    for (const auto& c : cases) {
        Trace_Class::active_trace_items.store(c.before);
        std::string shown;
        EXPECT_EQ(run(c.options, &shown), 0);
        EXPECT_EQ(Trace_Class::active_trace_items, c.after) << c.options[0];
        if (c.invalid.empty())
            EXPECT_EQ(shown, "");
        else
            EXPECT_EQ(shown,
                      "ZEB0017W: The option " + c.invalid + " is not valid and is ignored.\r\n");
    }
}

// A new level replaces the one set before (a level-1 trace must not survive "-on -x3"), in the
// switch word and in the saved file, and "-off" of the new level then leaves no level on.
TEST_F(TraceFixTest, EachLevelReplacesTheOneBefore) {
    struct Step {
        std::vector<std::string> options;
        std::int32_t after;
        std::string saved;  // the switch lines of qntrace.cfg
    } const steps[] = {
        {{"-on", "-x1"}, 0x01, "-on \r\n-x1\r\n"},
        {{"-on", "-x3"}, 0x04, "-on \r\n-x3\r\n"},
        {{"-off", "-x3"}, 0, "-off \r\n"},
        {{"-on", "-x3", "-g"}, 0x14, "-on \r\n-x3\r\n-g\r\n"},
        {{"-on", "-x2"}, 0x12, "-on \r\n-x2\r\n-g\r\n"},
        {{"-on", "-x1"}, 0x11, "-on \r\n-x1\r\n-g\r\n"},
    };
    Trace_Class::active_trace_items.store(0);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.options[0] + " " + s.options[1]);
        EXPECT_EQ(run(s.options), 0);
        EXPECT_EQ(Trace_Class::active_trace_items, s.after);
        EXPECT_EQ(config(),
                  "qntrace.cfg\r\n" + s.saved + "-a\r\n-f:" + trace_path.string() + "\r\n");
    }
}

TEST_F(TraceFixTest, ModesAndStatus) {
    EXPECT_EQ(run({"-r", "-on", "-g"}), 0);
    EXPECT_NE(config().find("\r\n-r\r\n"), std::string::npos);
    std::string shown;
    const std::string before = config();
    EXPECT_EQ(run({"?", "-off"}, &shown), 0) << "status, then the file is rewritten";
    EXPECT_EQ(Trace_Class::active_trace_items, 0x10) << "nothing else is parsed";
    EXPECT_NE(shown.find("Trace file: " + trace_path.string()), std::string::npos) << shown;
    EXPECT_NE(shown.find("Mode: replace"), std::string::npos);
    EXPECT_NE(shown.find("Details (-g): on"), std::string::npos);
    EXPECT_NE(shown.find("Methods (-m): off"), std::string::npos);
    EXPECT_EQ(config(), before);
    EXPECT_EQ(run({"-a"}), 0);
    EXPECT_NE(config().find("\r\n-a\r\n"), std::string::npos);
}

TEST_F(TraceFixTest, UsageWithoutOptions) {
    std::vector<char*> argv{const_cast<char*>("zrtrace2")};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TraceFix(owner.get(), 1, argv.data()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().substr(0, 16), "ZEB0015I: Usage:");
}

TEST_F(TraceFixTest, TraceFilePaths) {
    // An empty path means qntrace.dat in the current directory, stored with its full path.
    const auto old = std::filesystem::current_path();
    const auto cwd = lan.scratch() / "cwd";
    std::filesystem::create_directories(cwd);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(run({"-f:"}), 0);
    const std::string full = (cwd / "qntrace.dat").string();
    // Host-style names that differ only in case are one file: the existing spelling is kept.
    EXPECT_EQ(run({"-f:QNTRACE.DAT"}), 0);
    std::filesystem::current_path(old);
    EXPECT_EQ(Trace_Class::trace_file.get(), full);
    EXPECT_TRUE(std::filesystem::exists(full));
    EXPECT_NE(config().find("-f:" + full + "\r\n"), std::string::npos);

    // A path that keeps its case, given with a capital F.
    const std::string mixed = (lan.scratch() / "Mixed.DAT").string();
    EXPECT_EQ(run({"-F:" + mixed}), 0);
    EXPECT_EQ(Trace_Class::trace_file.get(), mixed);

    // A path that cannot be opened stops the parse; the switches stay.
    Trace_Class::active_trace_items.store(0);
    EXPECT_EQ(run({"-on", "-f:" + (lan.scratch() / "no" / "such" / "x").string()}), 220);
    EXPECT_EQ(Trace_Class::active_trace_items, 0);
    EXPECT_EQ(Trace_Class::trace_file.get(), mixed);
}

TEST_F(TraceFixTest, APathLongerThanTheSharedFieldIsRefused) {
    std::string deep = lan.scratch().string();
    while (deep.size() < 540) {
        deep += "/" + std::string(60, 'd');
    }
    std::filesystem::create_directories(deep);
    const std::string before = Trace_Class::trace_file.get();
    std::string shown;
    EXPECT_EQ(run({"-on", "-f:" + deep + "/t.dat"}, &shown), 220);
    EXPECT_EQ(Trace_Class::trace_file.get(), before) << "never cut";
    EXPECT_NE(shown.find("is longer than 511 characters"), std::string::npos) << shown;
    EXPECT_EQ(Trace_Class::active_trace_items, 0);
}

TEST_F(TraceFixTest, ConfigurationLinesLoseTheirLineEndsAndLongLinesSplit) {
    // A fresh shared state reads the file: the last object of the computer goes first.
    write_config({"-on", "-g", "-x2", "-f:" + trace_path.string(), std::string(320, 'z')});
    owner.reset();
    ::testing::internal::CaptureStdout();
    owner = std::make_unique<Trace_Class>(0);
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(owner->state, 0);
    EXPECT_EQ(Trace_Class::active_trace_items, 0x12);
    EXPECT_EQ(Trace_Class::trace_file.get(), trace_path.string());
    // The 320-character line is read as 299 characters and the rest: two invalid entries.
    EXPECT_NE(shown.find("The option " + std::string(299, 'z') + " is"), std::string::npos);
    EXPECT_NE(shown.find("The option " + std::string(21, 'z') + " is"), std::string::npos);
}

TEST_F(TraceFixTest, APathChangeNeverTearsOrLosesARecordBeingAppended) {
    // Paths of different lengths with a common start: an append that saw half a change would
    // make a file of another name, or find no name at all and report.
    const auto dir = lan.scratch();
    const std::string paths[2] = {(dir / "a.dat").string(), (dir / "a.dat.longer.dat").string()};
    Trace_Class writer(0);
    std::atomic<bool> started{false}, done{false};
    int written = 0;
    std::thread appender([&] {
        while (!done.load()) {
            writer.Write("record ", std::to_string(written).c_str(), "\n");
            ++written;
            started.store(true);
        }
    });
    while (!started.load()) std::this_thread::yield();
    for (int k = 0; k < 40; ++k) EXPECT_EQ(run({"-f:" + paths[k % 2]}), 0);
    done.store(true);
    appender.join();

    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"qntrace.cfg", "QNTrace.Dat", "a.dat", "a.dat.longer.dat"}));
    std::vector<int> count(std::size_t(written), 0);
    for (const std::string& file : {trace_path.string(), paths[0], paths[1]}) {
        const std::string text = slurp(file);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << file;
            const std::string line = text.substr(pos, end - pos);
            ASSERT_EQ(line.rfind("record ", 0), 0u) << file << ": " << line;
            const int n = std::stoi(line.substr(7));
            ASSERT_TRUE(n >= 0 && n < written) << line;
            ++count[std::size_t(n)];
            pos = end + 2;
        }
    }
    for (int n = 0; n < written; ++n) EXPECT_EQ(count[std::size_t(n)], 1) << "record " << n;
    EXPECT_EQ(reports(), 0u);
}

}  // namespace
