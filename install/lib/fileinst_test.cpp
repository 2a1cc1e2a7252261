/*
 * Tables of cases fix which install names, boot-time list entries, semaphore names and version
 * files are accepted. Helpers such as StaysBelow and TargetSemaphores are called directly, while
 * the FileInstall tests work on real files under dir_, where drive C: is the directory "C". Those
 * tests share one state through run(), so a loop has to reset it before each case.
 */
#include "install/fileinst.h"

#include "install/instance.h"
#include "install/run_state.h"
#include "test_machine.h"

namespace inst {
namespace {

using FileInstall = testing::TestMachine;

// A ".." component is refused even where the path would end up inside: "SUB/../X" resolves to X
// and still fails. "A..B" passes because its dots are part of a longer name.
TEST(InstallLists, NamesThatStayBelowTheirDirectory) {
    struct Case {
        const char* name;
        bool below;
    } cases[] = {
        {"QNSERVER.EXE", true},
        {"LFDD\\VEKTRQLK.SYS", true},
        {"SUB/X.DLL", true},
        {"A..B", true},
        {"..", false},
        {"..\\X", false},
        {"SUB\\..\\..\\X", false},
        {"SUB/../X", false},
        {"C:\\X", false},
        {"C:X", false},
        {"\\X", false},
        {"/X", false},
        {"", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(StaysBelow(k.name), k.below);
    }
}

// The target has to match as a whole directory: "C:\P\VEKQNX/A" begins with the letters of
// "C:\P\VEKQN" but has no separator after them. Letter case, extra blanks and a closing carriage
// return don't matter. What follows must be a plain file name below the target.
TEST(InstallLists, TheArchiversCantCreateLines) {
    struct Case {
        const char* line;
        const char* target;
        const char* stored;  // "" when the line is refused
    } cases[] = {
        {"Warning! can't create: C:\\P\\VEKQN/QNSERVER.EXE", "C:\\P\\VEKQN", "QNSERVER.EXE"},
        {"Warning! can't create:   c:\\p\\vekqn/SUB/X.DLL\r", "C:\\P\\VEKQN", "SUB/X.DLL"},
        {"Warning! can't create: ./LIB.SO", ".", "LIB.SO"},
        {"Warning! can't create: C:\\P\\VEKQN\\QNSERVER.EXE", "C:\\P\\VEKQN", "QNSERVER.EXE"},
        {"Warning! can't create: C:\\P\\VEKQN/../ESCAPE.EXE", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\P\\VEKQN/C:\\X", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\P\\VEKQN//ROOT", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\OTHER/QNSERVER.EXE", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\P\\VEKQNX/A", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\P\\VEKQN/a\" & b", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\P\\VEKQN/%PATH%", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\P\\VEKQN/", "C:\\P\\VEKQN", ""},
        {"Warning! can't create: C:\\P\\VEKQN/SUB/", "C:\\P\\VEKQN", ""},
        {"Inflating: C:\\P\\VEKQN/A", "C:\\P\\VEKQN", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        EXPECT_EQ(CantCreateName(k.line, k.target), k.stored);
    }
}

// The \x1A mark has to stay the last byte and the only one of its kind, so a new entry goes in
// front of an existing mark. Both paths hold a blank, hence the quotes in the expected bytes.
TEST_F(FileInstall, TheBootTimeListKeepsOneEndOfFileAndQuotesBlanks) {
    run().startup_drive = "C:";
    run().target_full = "C:\\MY P\\VEKQN";
    const auto list = dir_ / "C" / "HRX" / "INSTALL" / "VEKTRQLK.LST";
    struct Case {
        const char* what;
        const char* before;  // null: no list yet
        std::string after;
    } cases[] = {
        {"a new list", nullptr,
         "MOVE \"C:\\MY P\\VEKQN\\LFDD\\A.EXE\" \"C:\\MY P\\VEKQN\"\r\n\x1A"},
        {"a list ending with ^Z", "ERASE C:\\OLD\r\n\x1A",
         "ERASE C:\\OLD\r\nMOVE \"C:\\MY P\\VEKQN\\LFDD\\A.EXE\" \"C:\\MY P\\VEKQN\"\r\n\x1A"},
        {"a list without ^Z", "ERASE C:\\OLD\r\n",
         "ERASE C:\\OLD\r\nMOVE \"C:\\MY P\\VEKQN\\LFDD\\A.EXE\" \"C:\\MY P\\VEKQN\"\r\n\x1A"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts like a new run, so neither the list nor the queued actions of the
        // previous row carry over.
        run().boot_actions_pending = false;
        run().queued.clear();
        std::filesystem::remove_all(dir_ / "C" / "HRX");
        run().install_dir_ready = false;
        if (k.before) {
            std::filesystem::create_directories(list.parent_path());
            // Binary mode keeps \r\n and \x1A exactly as given, since the comparison below is byte
            // by byte.
            std::ofstream(list, std::ios::binary) << k.before;
        }
        ASSERT_EQ(QueueBootAction("MOVE", "C:\\MY P\\VEKQN\\LFDD\\A.EXE", "C:\\MY P\\VEKQN"),
                  IRC_OK);
        // The same action again in the run is not queued twice.
        ASSERT_EQ(QueueBootAction("MOVE", "C:\\MY P\\VEKQN\\LFDD\\A.EXE", "C:\\MY P\\VEKQN"),
                  IRC_OK);
        EXPECT_EQ(read(list), k.after);
        EXPECT_TRUE(run().boot_actions_pending);
    }
}

TEST(Semaphores, TargetNamesAreNormalised) {
    const auto a = TargetSemaphores("C:\\PROD\\VEKQN");
    EXPECT_EQ(a.drive, "\\SEM32\\VEK_KESH\\INST_SEM\\DRIVE\\C");
    EXPECT_EQ(a.path1, "\\SEM32\\VEK_KESH\\INST_SEM\\PATH1\\PROD\\VEKQN");
    EXPECT_TRUE(a.path2.empty());
    // If two spellings of one directory gave different names, two runs could work on the same
    // target without noticing each other.
    for (const char* same : {"c:\\prod\\vekqn", "C:\\PROD\\VEKQN\\", "C:/PROD//VEKQN",
                             "C:\\PROD\\.\\VEKQN", "C:\\OTHER\\..\\PROD\\VEKQN"}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(TargetSemaphores(same).path1, a.path1);
    }
    // 227 characters fit one name; 228 need the second.
    const std::string base = "C:\\" + std::string(220, 'D') + "\\";
    // base has 3 + 220 + 1 = 224 characters, so three E's make 227. Without "C:" that is 225, and
    // with the 30 characters up to PATH1 exactly 255. One more character splits the path after
    // 224, which leaves "EF" for the second name.
    const std::string t227 = base + std::string(227 - base.size(), 'E');
    const std::string t228 = t227 + "F";
    EXPECT_TRUE(TargetSemaphores(t227).path2.empty());
    const auto b = TargetSemaphores(t228);
    EXPECT_EQ(b.path1.size(), 254u);
    EXPECT_EQ(b.path2, "\\SEM32\\VEK_KESH\\INST_SEM\\PATH2" + t228.substr(2 + 224));
}

// The record starts at offset 64 and needs 132 bytes, so 196 bytes pass and 195 fail. A damaged
// file with the right signature is an error, whereas another signature or an oversized file just
// counts as not found.
TEST_F(FileInstall, VersionFiles) {
    const auto file = dir_ / "C" / "SYSLEVEL.QVD";
    SyslevelRecord rec{"5765QN001", "XR00000", "XR0", "QUILLON", 1, 0, 0, 3};
    struct Case {
        const char* what;
        std::string bytes;
        Irc rc;
        bool found;
        const char* version;
    } cases[] = {
        {"sound, with a refresh", BuildSyslevel(rec), IRC_OK, true, "1.00.3"},
        {"exactly the record's length", BuildSyslevel(rec).substr(0, 64 + 132), IRC_OK, true,
         "1.00.3"},
        {"one byte short", BuildSyslevel(rec).substr(0, 64 + 131), IRC_UNEXPECTED, false, ""},
        {"no offset", std::string("\xFF\xFF", 2), IRC_UNEXPECTED, false, ""},
        {"another signature", "\x01\x02" + BuildSyslevel(rec).substr(2), IRC_OK, false, ""},
        {"larger than 32,000 bytes", BuildSyslevel(rec) + std::string(32000, '\0'), IRC_OK, false,
         ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << k.bytes;
        SyslevelRecord got;
        std::string version;
        // Starts as true so that a ReadSyslevel that left it untouched would be noticed.
        bool found = true;
        EXPECT_EQ(ReadSyslevel("C:\\SYSLEVEL.QVD", got, version, found), k.rc);
        EXPECT_EQ(found, k.found);
        EXPECT_EQ(version, k.version);
        if (found) {
            EXPECT_EQ(got.service_level, "XR00000");
            EXPECT_EQ(got.name, "QUILLON");
            EXPECT_EQ(CompareWithOwnVersion(got), 0);  // the refresh level does not count
        }
    }
    bool found = true;
    SyslevelRecord got;
    std::string version;
    EXPECT_EQ(ReadSyslevel("C:\\NONE.QVD", got, version, found), IRC_OK);
    EXPECT_FALSE(found);
    // By the numbers: 0.90 < 1.00 < 1.01 < 10.00 (a major of 10 has no digit of its own).
    EXPECT_LT(CompareWithOwnVersion({"", "", "", "", 0, 9, 0, 0}), 0);
    EXPECT_GT(CompareWithOwnVersion({"", "", "", "", 1, 0, 1, 0}), 0);
    EXPECT_GT(CompareWithOwnVersion({"", "", "", "", 10, 0, 0, 0}), 0);
}

}  // namespace
}  // namespace inst
