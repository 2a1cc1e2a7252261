/*
 * Checks Trace_Class by what reaches the trace file. UtilTest::SetUp writes a fresh configuration
 * for each test; the first Trace_Class object reads it, so a test that needs other options must
 * write them before building one. Text then goes out through Stream() and Log(), or directly
 * through Write, Entering and Exiting, and trace_text() reads the file back. The switches belong
 * to the class, not to one object, and failed appends are counted by reports().
 */
#include <thread>
#include <vector>

#include "util_test_support.h"
#include "zrtrace.h"

namespace {

using zrutil::testing::UtilTest;

class TraceTest : public UtilTest {};

const std::string kHyphens(80, '-');

TEST_F(TraceTest, OneLogWritesTheMessageAsOneAppend) {
    Trace_Class t(1);
    t.Stream() << "line one" << std::endl << "line " << 2 << std::endl;
    t.Log();
    t.Log();  // no new Stream: nothing more
    EXPECT_EQ(trace_text(), "line one\r\nline 2\r\n");
    t.Stream() << "again\n";
    t.Log();
    EXPECT_EQ(trace_text(), "line one\r\nline 2\r\nagain\r\n");
    EXPECT_EQ(reports(), 0u);
}

TEST_F(TraceTest, AMessageNeverLoggedIsWrittenAtDestruction) {
    {
        Trace_Class t(1);
        t.Stream() << "pending\n";
    }
    EXPECT_EQ(trace_text(), "pending\r\n");
}

TEST_F(TraceTest, EntryAndExitBlocks) {
    Trace_Class t(1);
    t.Entering("Qserver::Read()", nullptr);
    EXPECT_EQ(trace_text(), "\r\n" + kHyphens + "\r\nEntering Qserver::Read()\r\n\r\n");
    // Removing the file lets the next expectation see one block alone; the following append
    // creates it again.
    std::filesystem::remove(trace_path);
    t.Exiting("Qserver::Read()", "done");
    EXPECT_EQ(trace_text(), "done\r\nExiting Qserver::Read()\r\n" + kHyphens + "\r\n");
    std::filesystem::remove(trace_path);
    t.Write("a", nullptr, "b", "c");
    EXPECT_EQ(trace_text(), "abc");
}

TEST_F(TraceTest, ThreadsSharingOneObjectNeverInterleave) {
    Trace_Class t(1);
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&t, n] {
            for (int i = 0; i < kEach; ++i) {
                t.Stream() << "begin " << n << "\n";
                // Yielding between the halves invites another thread in, so a message not held
                // together until Log() would show as a begin followed by a foreign end.
                std::this_thread::yield();
                t.Stream() << "end " << n << "\n";
                t.Log();
            }
        });
    for (auto& th : threads) th.join();
    const std::string text = trace_text();
    std::size_t pos = 0, messages = 0;
    // Each pass takes one two-line message: for "begin 2\r\nend 2\r\n" at pos 0, a is 7, b is 14
    // and the next pos is 16.
    while (pos < text.size()) {
        const std::size_t a = text.find("\r\n", pos);
        const std::size_t b = text.find("\r\n", a + 2);
        ASSERT_NE(b, std::string::npos);
        const std::string first = text.substr(pos, a - pos), second = text.substr(a + 2, b - a - 2);
        ASSERT_EQ(first.substr(0, 6), "begin ");
        EXPECT_EQ(second, "end " + first.substr(6)) << "a message lands whole";
        pos = b + 2;
        ++messages;
    }
    EXPECT_EQ(messages, std::size_t(kThreads * kEach));
}

TEST_F(TraceTest, AnUnwritableTraceFileCostsOneReportPerAppend) {
    const auto dir = lan.scratch() / "gone";
    std::filesystem::create_directories(dir);
    write_config({"-f:" + (dir / "t.dat").string()});
    Trace_Class t(1);
    EXPECT_EQ(t.state, 0);
    // The directory must exist while the object is built, so that state is 0, and vanish
    // afterwards, so that only the appends fail.
    std::filesystem::remove_all(dir);
    t.Write("lost");
    t.Stream() << "lost too\n";
    t.Log();
    EXPECT_EQ(reports(), 2u);
    t.Write("still going");
    EXPECT_EQ(reports(), 3u);
}

TEST_F(TraceTest, SwitchesLevelAndMasks) {
    Trace_Class t(1);
    EXPECT_EQ(Trace_Class::active_trace_items, 0);
    struct Case {
        std::int32_t word;
        // The highest bit decides: 0x03 gives 2, not 1, and 0x05 gives 3 although 0x02 is clear.
        int level;
    } const cases[] = {{0, 0}, {0x01, 1}, {0x02, 2}, {0x03, 2}, {0x05, 3}, {0x7ffffffc, 3}};
    for (const auto& c : cases) {
        Trace_Class::active_trace_items.store(c.word);
        EXPECT_EQ(Trace_Class::XmpLevel(), c.level) << c.word;
    }
    Trace_Class::active_trace_items.store(0x5F);
    // UnTrace clears just the given bits, 0x5F without 0x18 being 0x47; Trace adds 0x10 back,
    // giving 0x57.
    Trace_Class::UnTrace(0x18);
    EXPECT_EQ(Trace_Class::active_trace_items, 0x47);
    Trace_Class::Trace(0x10);
    EXPECT_EQ(Trace_Class::active_trace_items, 0x57);
    EXPECT_EQ(t.Lock(), 1);
    t.Unlock();
    t.Unlock();  // not owned any more
    EXPECT_EQ(t.state, 10);
}

TEST_F(TraceTest, TheLastObjectEndsTheSharedStateAndReplaceModeEmptiesOnlyWithTruncate) {
    write_config({"-on", "-g", "-r", "-f:" + trace_path.string()});
    {
        Trace_Class t(1);
        EXPECT_EQ(t.state, 0);
        EXPECT_EQ(Trace_Class::active_trace_items, 0x10);
        t.Write("first");
        // Clearing the switch makes a second reading of the file visible: it would bring 0x10
        // back.
        Trace_Class::UnTrace(0x10);
        Trace_Class second(1);  // the state exists: nothing is read again
        EXPECT_EQ(Trace_Class::active_trace_items, 0);
    }
    {
        Trace_Class t(0);  // the switches come back from the file; no truncate: the file stays
        EXPECT_EQ(Trace_Class::active_trace_items, 0x10);
        EXPECT_EQ(trace_text(), "first");
    }
    {
        Trace_Class t(1);
        EXPECT_EQ(trace_text(), "") << "replace mode with truncate empties the file";
    }
}

TEST_F(TraceTest, AMissingConfigurationIsCreatedEmpty) {
    // SetUp has already written this file, so it must go before the object is built.
    std::filesystem::remove(lan.scratch() / "qntrace.cfg");
    Trace_Class t(1);
    EXPECT_EQ(t.state, 220);
    EXPECT_TRUE(std::filesystem::exists(lan.scratch() / "qntrace.cfg"));
    EXPECT_EQ(Trace_Class::active_trace_items, 0);
    EXPECT_EQ(Trace_Class::trace_file.get(), "QNTrace.Dat");
}

}  // namespace
