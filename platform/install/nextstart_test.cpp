/*
 * Checks the startup-settings and boot-list parsers on literal texts, then runs parsed actions
 * against a scratch machine. The parser tests need no files; the NextStart fixture builds a
 * temporary directory with a folder that stands for drive C and points QUILLON_MACHINE at it, so
 * the drive paths in a list land there. The results are then checked with std::filesystem and
 * streams, outside the host layer that performed the actions.
 */
#include "hrxinst/nextstart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace hrxinst {
namespace {

namespace fs = std::filesystem;

TEST(StartupSettings, Statements) {
    // Three statements remain: the REM line has no "=", "=no key" has an empty key, and RUN lies
    // behind the ^Z.
    const auto s = parse_startup_settings(
        "REM a comment without an equals sign\r\n"
        "set  path = C:\\OS;C:\\P\r\n"
        "\r\n\r\n"
        "DEVICE=C:\\HRX\\INSTALL\\VEKTRQLK.SYS C:\\HRX\\INSTALL\\VEKTRQLK.LST\n"
        "=no key\r\n"
        "LIBPATH=.;\x1A"
        "RUN=after the end of the text\r\n");
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].key, "SETPATH");
    EXPECT_EQ(s[0].value, " C:\\OS;C:\\P");
    EXPECT_EQ(s[1].key, "DEVICE");
    EXPECT_EQ(s[2].key, "LIBPATH");
    EXPECT_EQ(s[2].value, ".;");
    EXPECT_TRUE(parse_startup_settings("").empty());
    EXPECT_TRUE(parse_startup_settings("\x1A").empty());
    EXPECT_EQ(parse_startup_settings("A=").size(), 1u);  // the last line needs no line end
}

TEST(StartupSettings, Words) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b", {"a", "b"}},
        {"\"C:\\MY DIR\\X.SYS\" C:\\L", {"C:\\MY DIR\\X.SYS", "C:\\L"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"\"\"", {""}},
        {"a\"b c\"d e", {"ab cd", "e"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(split_words(k.text), k.words);
    }
}

TEST(StartupSettings, TheComponentIsRegisteredByBothStatementsWithOneList) {
    const std::string dev =
        "DEVICE=C:\\HRX\\INSTALL\\VEKTRQLK.SYS C:\\HRX\\INSTALL\\VEKTRQLK.LST\r\n";
    const std::string run = "RUN=C:\\HRX\\INSTALL\\VEKTRQLK.EXE C:\\HRX\\INSTALL\\VEKTRQLK.LST\r\n";
    // REM before DEVICE gives the key REMDEVICE, as blanks are dropped from keys, so that case
    // leaves only the RUN half. The last case differs in letter case between the two statements
    // and expects the spelling from DEVICE.
    struct Case {
        std::string text;
        std::string list;
    } cases[] = {
        {dev + run, "C:\\HRX\\INSTALL\\VEKTRQLK.LST"},
        {run + dev, "C:\\HRX\\INSTALL\\VEKTRQLK.LST"},
        {dev, ""},
        {run, ""},
        {"REM " + dev + run, ""},
        {dev + "RUN=C:\\HRX\\INSTALL\\VEKTRQLK.EXE C:\\OTHER.LST\r\n", ""},
        {"DEVICE=C:\\HRX\\INSTALL\\VEKTRQLK.SYS\r\n" + run, ""},
        {"DEVICE=\"D:\\MY BOOT\\VEKTRQLK.SYS\" \"D:\\MY BOOT\\L.LST\"\r\n"
         "RUN=\"D:\\MY BOOT\\vektrqlk.exe\" \"d:\\my boot\\l.lst\"\r\n",
         "D:\\MY BOOT\\L.LST"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(registered_boot_list(parse_startup_settings(k.text)), k.list);
    }
}

TEST(BootList, ActionsAndBadLines) {
    std::vector<std::size_t> bad;
    // The literal is split after \x1A because a hex escape takes every hex digit that follows, and
    // would swallow the E of ERASE.
    const auto a = parse_boot_list(
        "MOVE C:\\P\\LFDD\\A.EXE C:\\P\r\n"
        "ERASE \"C:\\MY P\\B.DLL\"\r\n"
        "rd C:\\P\\SUB\r\n"
        "MOVE C:\\ONLY.ONE\r\n"
        "COPY A B\r\n"
        "ERASE a b\r\n"
        "ERASE \"\"\r\n"
        "\r\n"
        "RD C:\\LAST\r\n\x1A"
        "ERASE C:\\AFTER.END\r\n",
        bad);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].verb, "MOVE");
    EXPECT_EQ(a[0].paths, (std::vector<std::string>{"C:\\P\\LFDD\\A.EXE", "C:\\P"}));
    EXPECT_EQ(a[1].paths, std::vector<std::string>{"C:\\MY P\\B.DLL"});
    EXPECT_EQ(a[2].verb, "RD");
    EXPECT_EQ(a[3].line, 9u);
    // In order: one path for MOVE, an unknown verb, two paths for ERASE, and an empty quoted path.
    EXPECT_EQ(bad, (std::vector<std::size_t>{4, 5, 6, 7}));
    // bad still holds four numbers here, so the check after this one shows that the parser clears
    // it.
    EXPECT_TRUE(parse_boot_list("", bad).empty());
    EXPECT_TRUE(bad.empty());
}

class NextStart : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, as mkdtemp puts the generated name into it.
        char tmpl[] = "/tmp/qninst-next-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ / "C" / "P" / "LFDD" / "SUB");
        fs::create_directories(dir_ / "C" / "P" / "SUB");
        std::ofstream(dir_ / "machine.cfg") << "drive C type=fixed fs=HPFS root=C\nboot=C\n";
        ::setenv("QUILLON_MACHINE", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // First line only; a file that cannot be opened reads as an empty string.
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::string s;
        std::getline(in, s);
        return s;
    }
    fs::path dir_;
};

TEST_F(NextStart, ActionsOnTheMachine) {
    std::ofstream(dir_ / "C" / "P" / "A.EXE") << "old";
    std::ofstream(dir_ / "C" / "P" / "LFDD" / "A.EXE") << "new";
    std::ofstream(dir_ / "C" / "P" / "LFDD" / "SUB" / "A.EXE") << "new sub";
    std::ofstream(dir_ / "C" / "P" / "GONE.DLL") << "x";
    std::vector<std::size_t> bad;
    // The order matters: RD comes after the MOVE that takes the only file out of LFDD\SUB. The
    // line for MISSING.EXE still parses, since the parser checks only the form, and fails when
    // carried out.
    const auto list = parse_boot_list(
        "MOVE C:\\P\\LFDD\\A.EXE C:\\P\r\n"
        "MOVE C:\\P\\LFDD\\SUB\\A.EXE C:\\P\\SUB\r\n"
        "ERASE C:\\P\\GONE.DLL\r\n"
        "RD C:\\P\\LFDD\\SUB\r\n"
        "MOVE C:\\P\\LFDD\\MISSING.EXE C:\\P\r\n",
        bad);
    ASSERT_EQ(list.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(carry_out(list[i]), hrx::NO_ERROR) << i;
    EXPECT_EQ(carry_out(list[4]), hrx::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read(dir_ / "C" / "P" / "A.EXE"), "new");
    EXPECT_EQ(read(dir_ / "C" / "P" / "SUB" / "A.EXE"), "new sub");
    EXPECT_FALSE(fs::exists(dir_ / "C" / "P" / "GONE.DLL"));
    EXPECT_FALSE(fs::exists(dir_ / "C" / "P" / "LFDD" / "SUB"));
    EXPECT_FALSE(fs::exists(dir_ / "C" / "P" / "LFDD" / "A.EXE"));
}

}  // namespace
}  // namespace hrxinst
