/*
 * Checks message retrieval against small message files written to a scratch directory, with the
 * project's host message file supplying the failure texts. The fixture points QUILLON_MSGPATH at
 * both directories and empties the cache around each test; tests of the search order set the
 * variable anew. Most cases compare the return code and the exact text, line ends included. The
 * last test works without the fixture and goes through the host file itself.
 */
#include "hrx/msg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "lan_fixture.h"
#include "path_internal.h"

namespace fs = std::filesystem;
using namespace hrx;

namespace {

// The directory holding the project's HRM001.MSG: the build's program directory, else the
// sources.
std::string host_msg_dir() {
    // The build directory counts only if the file is really there. The last resort climbs from
    // this source file's directory two levels up to the project root and takes its msg directory.
    if (const char* b = std::getenv("QUILLON_BIN_DIR"); b && fs::exists(fs::path(b) / "HRM001.MSG"))
        return b;
    if (const char* s = std::getenv("QUILLON_SOURCE_DIR")) return (fs::path(s) / "msg").string();
    return (fs::path(__FILE__).parent_path().parent_path().parent_path() / "msg").string();
}

class MsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = lan.scratch() / "msgs";
        fs::create_directories(dir);
        // Mixes CR LF and bare LF line ends, which must parse alike. Message 50 has a type but no
        // text, and message 40 holds a %9 that no test fills.
        write("eng.msg",  // found as "ENGINE.MSG"-style upper-case names too
              "# fixture\r\n"
              "prefix ENG\r\n"
              "0105 E The configuration file %1 cannot be read.\r\n"
              "0002 I Problem %1 was reported\r\n"
              "    and a continuation line starts with blanks.\r\n"
              "\r\n"
              "0010 N Caption %1\r\n"
              "0020 W Two %1 and %2 and %3\r\n"
              "0030 P Prompt\n"
              "0040 H Help%9\n"
              "0050 E\n");
        setenv("QUILLON_MSGPATH", (dir.string() + ":" + host_msg_dir()).c_str(), 1);
        old_cwd = fs::current_path();
        // The cache belongs to the process, so without this a test could start with files parsed
        // by an earlier one.
        clear_message_cache();
    }
    void TearDown() override {
        // Tests may change the current directory, which is itself searched for message files, so
        // it is put back for the next test.
        fs::current_path(old_cwd);
        unsetenv("QUILLON_MSGPATH");
        clear_message_cache();
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    hrx::testing::ScopedLan lan;
    fs::path dir, old_cwd;
};

TEST_F(MsgTest, RetrievesMessages) {
    // `text` is all that the buffer must hold up to the returned length. With size 12 the long
    // message is cut to "ENG0105E: Th" and reported as too long; with size 9 the host text is cut
    // too, but the code stays ERROR_FILE_NOT_FOUND.
    struct Case {
        const char* file;
        std::uint32_t number;
        std::vector<const char*> inserts;
        std::size_t size;
        APIRET rc;
        std::string text;
    } cases[] = {
        {"ENG.MSG",
         105,
         {"YQVORN.CFG"},
         512,
         NO_ERROR,
         "ENG0105E: The configuration file YQVORN.CFG cannot be read.\r\n"},
        {"eng.msg",
         2,
         {"7"},
         512,
         NO_ERROR,
         "ENG0002I: Problem 7 was reported\r\nand a continuation line starts with blanks.\r\n"},
        {"Eng.Msg", 10, {"x"}, 512, NO_ERROR, "Caption x\r\n"},
        {"ENG.MSG", 20, {"%2", "b"}, 512, NO_ERROR, "ENG0020W: Two %2 and b and %3\r\n"},
        {"ENG.MSG", 30, {}, 512, NO_ERROR, "ENG0030P: Prompt\r\n"},
        {"ENG.MSG", 40, {}, 512, NO_ERROR, "ENG0040H: Help%9\r\n"},
        {"ENG.MSG", 50, {}, 512, NO_ERROR, "ENG0050E: \r\n"},
        {"ENG.MSG", 105, {"YQVORN.CFG"}, 12, ERROR_MR_MSG_TOO_LONG, "ENG0105E: Th"},
        {"ENG.MSG",
         999,
         {},
         512,
         ERROR_MR_MID_NOT_FOUND,
         "SYS0317E: The system cannot find message 999 in message file ENG.MSG.\r\n"},
        {"NOPE.MSG",
         1,
         {},
         512,
         ERROR_FILE_NOT_FOUND,
         "SYS0002E: The system cannot find the file specified.\r\n"},
        {"NOPE.MSG", 1, {}, 9, ERROR_FILE_NOT_FOUND, "SYS0002E:"},
        {"ENG.MSG",
         105,
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         512,
         ERROR_MR_INV_IVCOUNT,
         "SYS0320E: Too many inserts were given for the message.\r\n"},
    };
    for (const auto& k : cases) {
        // The '#' filling and the length 77 are values the call has to replace. The string is
        // built from the returned length because the buffer has no terminating NUL.
        std::vector<char> buf(k.size, '#');
        std::size_t len = 77;
        APIRET rc = get_message(buf.data(), buf.size(), k.inserts.data(), k.inserts.size(), k.file,
                                k.number, len);
        EXPECT_EQ(rc, k.rc) << k.file << " " << k.number;
        EXPECT_EQ(std::string(buf.data(), len), k.text) << k.file << " " << k.number;
    }
}

TEST_F(MsgTest, DamagedFilesAndBadCalls) {
    // Each text breaks one rule of the format: a message before the prefix, a line without a
    // number, an unknown type, a repeated number, a continuation with nothing to continue, and a
    // prefix that is not three characters long.
    const char* bad[] = {
        "0001 E no prefix first\n",           "prefix ENG\nnot a message\n",
        "prefix ENG\n0001 X bad type\n",      "prefix ENG\n0001 E one\n0001 E twice\n",
        "  continuation first\nprefix ENG\n", "prefix TOOLONG\n",
    };
    for (const char* text : bad) {
        write("BAD.MSG", text);
        clear_message_cache();
        std::string out;
        // Message 1 is asked for although some of these files contain it: one bad line refuses the
        // whole file.
        EXPECT_EQ(get_message(out, nullptr, 0, "BAD.MSG", 1), ERROR_MR_INV_MSGF_FORMAT) << text;
        EXPECT_EQ(out, "SYS0319E: The message file BAD.MSG is not in the message-file format.\r\n");
    }
    fs::create_directory(dir / "DIR.MSG");
    std::string out;
    // The full path bypasses the search, which would pass over a directory, and so reaches the
    // check for a regular file.
    EXPECT_EQ(get_message(out, nullptr, 0, (dir / "DIR.MSG").string(), 1), ERROR_MR_UN_ACC_MSGF);
    std::size_t len = 5;
    EXPECT_EQ(get_message(nullptr, 10, nullptr, 0, "ENG.MSG", 105, len), ERROR_MR_UN_PERFORM);
    // The length is set to 0 before the buffer is checked, so even a refused call leaves no stale
    // 5 behind.
    EXPECT_EQ(len, 0u);
    char one[1];
    EXPECT_EQ(get_message(one, 0, nullptr, 0, "ENG.MSG", 105, len), ERROR_MR_UN_PERFORM);
}

TEST_F(MsgTest, WithoutTheHostFileAFixedTextStands) {
    // Takes the host file's directory off the path, and the directory change below keeps "." from
    // leading to it.
    setenv("QUILLON_MSGPATH", dir.c_str(), 1);
    fs::current_path(dir);
    std::string out;
    EXPECT_EQ(get_message(out, nullptr, 0, "NOPE.MSG", 1), ERROR_FILE_NOT_FOUND);
    // The fixed text has no type letter: "SYS0002: " here, against "SYS0002E: " when the text
    // comes from the host file.
    EXPECT_EQ(out.rfind("SYS0002: ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    // Asking for the host file itself fails twice, once for the caller and once for the failure
    // text, and must still return.
    EXPECT_EQ(get_message(out, nullptr, 0, "HRM001.MSG", 2), ERROR_FILE_NOT_FOUND);
}

TEST_F(MsgTest, SearchOrderAndNamesWithDirectories) {
    fs::path second = lan.scratch() / "second";
    fs::create_directories(second);
    std::ofstream(second / "ENG.MSG") << "prefix ENG\n0105 E second copy\n0777 E only here\n";
    // The double colon makes an empty entry, which is skipped and does not stop the search.
    setenv("QUILLON_MSGPATH",
           (dir.string() + "::" + second.string() + ":" + host_msg_dir()).c_str(), 1);
    std::string out;
    ASSERT_EQ(get_message(out, nullptr, 0, "ENG.MSG", 105), NO_ERROR);
    EXPECT_EQ(out,
              "ENG0105E: The configuration file %1 cannot be read.\r\n");  // first directory wins
    // The search ends at the first file of that name. Number 777 exists in the second copy, but
    // the first one lacks it and no other is tried.
    EXPECT_EQ(get_message(out, nullptr, 0, "ENG.MSG", 777), ERROR_MR_MID_NOT_FOUND);
    fs::current_path(lan.scratch());
    // The backslash makes this a host name, resolved from the current directory without regard to
    // case, so it reaches the second copy directly.
    ASSERT_EQ(get_message(out, nullptr, 0, "SECOND\\eng.msg", 777), NO_ERROR);
    EXPECT_EQ(out, "ENG0777E: only here\r\n");

    // The current directory is searched last.
    fs::current_path(second);
    // This miss is remembered for the directories searched. The file created next, in another
    // case, must be found all the same, and its type N leaves out the identifier.
    EXPECT_EQ(get_message(out, nullptr, 0, "Other.msg", 1), ERROR_FILE_NOT_FOUND);
    std::ofstream(second / "OTHER.MSG") << "prefix OTH\n0001 N here\n";
    ASSERT_EQ(get_message(out, nullptr, 0, "Other.msg", 1), NO_ERROR);
    EXPECT_EQ(out, "here\r\n");
}

// A search directory that lacked a file is looked at again at every call: a file put there,
// in any case, is found and wins over a later directory; removed, the later one serves again.
TEST_F(MsgTest, AFileAppearingInAnEarlierDirectoryIsFound) {
    hrx::detail::set_listing_settle_ns(0);  // listings are kept at once
    fs::path first = lan.scratch() / "first";
    fs::create_directories(first);
    setenv("QUILLON_MSGPATH", (first.string() + ":" + dir.string() + ":" + host_msg_dir()).c_str(),
           1);
    std::string out;
    // The first round records that `first` lacks the file; the second takes the shorter way
    // through the remembered miss. Both must fall through to the later directory.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(get_message(out, nullptr, 0, "ENG.MSG", 30), NO_ERROR);
        EXPECT_EQ(out, "ENG0030P: Prompt\r\n");
    }
    std::ofstream(first / "eng.Msg") << "prefix ENG\n0030 P From the first directory\n";
    ASSERT_EQ(get_message(out, nullptr, 0, "ENG.MSG", 30), NO_ERROR);
    EXPECT_EQ(out, "ENG0030P: From the first directory\r\n");
    // Finding the file cleared the remembered miss, so this look-up is a full one again and
    // records the miss anew.
    fs::remove(first / "eng.Msg");
    ASSERT_EQ(get_message(out, nullptr, 0, "ENG.MSG", 30), NO_ERROR);
    EXPECT_EQ(out, "ENG0030P: Prompt\r\n");
    // Gives the tests that follow a settle time of two seconds in place of 0.
    hrx::detail::set_listing_settle_ns(2'000'000'000);
}

TEST_F(MsgTest, ARewrittenFileIsReadAgain) {
    std::string out;
    ASSERT_EQ(get_message(out, nullptr, 0, "ENG.MSG", 30), NO_ERROR);
    EXPECT_EQ(out, "ENG0030P: Prompt\r\n");
    // The cache is left alone on purpose. The new file is much shorter than the fixture's, so the
    // size differs even if both writes carry the same time stamp.
    write("eng.msg", "prefix ENG\n0030 P A longer prompt now\n");
    ASSERT_EQ(get_message(out, nullptr, 0, "ENG.MSG", 30), NO_ERROR);
    EXPECT_EQ(out, "ENG0030P: A longer prompt now\r\n");
}

TEST_F(MsgTest, ThreadsRetrieveTogether) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([] {
            const char* ins[] = {"x"};
            for (int i = 0; i < 200; ++i) {
                char buf[128];
                std::size_t len;
                ASSERT_EQ(get_message(buf, sizeof buf, ins, 1, "ENG.MSG", 10, len), NO_ERROR);
                ASSERT_EQ(std::string(buf, len), "Caption x\r\n");
                // Each thread empties the cache four times, at i = 0, 50, 100 and 150, while the
                // others may be using a parsed file; their shared pointers must keep it valid.
                if (i % 50 == 0) clear_message_cache();
            }
        });
    for (auto& t : ts) t.join();
}

TEST(HostMessageFile, HasATextForEveryCodeTheLayerNames) {
    hrx::testing::ScopedLan lan;
    setenv("QUILLON_MSGPATH", host_msg_dir().c_str(), 1);
    clear_message_cache();
    for (APIRET rc = 1; rc < 70000; ++rc) {
        // Codes without a name give "?" and are skipped; every named code below 70000 needs an
        // entry in the host file.
        if (std::string(code_name(rc)) == "?") continue;
        std::string out;
        EXPECT_EQ(get_message(out, nullptr, 0, "HRM001.MSG", rc), NO_ERROR) << code_name(rc);
        // This also rules out type N for these messages, since that type would drop the "SYS"
        // identifier.
        EXPECT_EQ(out.rfind("SYS", 0), 0u) << out;
    }
    unsetenv("QUILLON_MSGPATH");
}

}  // namespace
