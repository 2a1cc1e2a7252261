/*
 * Checks how CONFIG.SYS text is read and edited, at two levels. The ConfigText tests give strings
 * to the statement functions directly, and the tables of edits compare the complete text
 * afterwards, so that a change in the wrong place shows up as well. The ConfigSys tests write
 * files to drive C of a test machine and go through loading, locking and writing back.
 * UpdateConfigSys takes its drive, target directory and mode from the shared run state, so a test
 * fills run() before calling it.
 */
#include "install/config.h"

#include "install/run_state.h"
#include "test_machine.h"

namespace inst {
namespace {

using ConfigSys = testing::TestMachine;

// Closes a text with the end mark alone; the line end before it has to be in `lines`, so eof("")
// is a single byte.
std::string eof(const std::string& lines) { return lines + "\x1A"; }

// Blanks and tabs before the equals sign go, while those after it stay, since they may belong to
// the value. Without an equals sign the inner blanks stay too, and the first line end stops the
// reading. REM DEVICE=X becomes REMDEVICE=X, which does not begin with DEVICE= and so cannot pass
// for a live statement.
TEST(ConfigText, NormalizedStatements) {
    struct Case {
        const char* line;
        const char* normalized;
    } cases[] = {
        {"set  path = E:\\X", "SETPATH= E:\\X"},
        {"REM DEVICE=X", "REMDEVICE=X"},
        {"DEVICE =X", "DEVICE=X"},
        {"  set   help=x", "SETHELP=X"},
        {"SETHELP=x", "SETHELP=X"},
        {"\tLIBPATH\t=\t.;C:\\A B", "LIBPATH=\t.;C:\\A B"},
        {"no equals sign here", "NO EQUALS SIGN HERE"},
        {"SET PATH=A\r\nSET DPATH=B", "SETPATH=A"},
        {"", ""},
        {"=", "="},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        EXPECT_EQ(NormalizeStatement(k.line), k.normalized);
    }
}

// An element counts when separators or the ends of the list enclose it, with blanks at the end of
// the list ignored. The element may itself contain separators: B;C is found in A;B;C, but A;B is
// not found in XA;B or A;BC, where one side runs on into a longer name.
TEST(ConfigText, ListElements) {
    struct Case {
        const char* list;
        const char* element;
        bool present;
    } cases[] = {
        {"E:\\OS;E:\\VEKQN;", "E:\\VEKQN", true},
        {"E:\\OS;E:\\VEKQN", "E:\\VEKQN", true},
        {"E:\\OS;E:\\VEKQN2", "E:\\VEKQN", false},
        {"E:\\OS;E:\\VEKQN   ", "E:\\VEKQN", true},
        {"", "E:\\VEKQN", false},
        {"A;B;C", "B;C", true},
        {"XA;B", "A;B", false},
        {"A;BC", "A;B", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.list) + " / " + k.element);
        EXPECT_EQ(ContainsListElement(k.list, k.element), k.present);
    }
}

// The new element gets a separator on both sides, unless one stands there already: E:\OS becomes
// E:\OS;E:\VEKQN; and a list ending in .; gets just E:\VEKQN; added. A new statement starts from
// an empty list, hence its leading separator. In the last row the inner end mark moves behind the
// new statement, which would otherwise stand after the mark.
TEST(ConfigText, AddingTheTargetDirectory) {
    struct Case {
        const char* what;
        std::string before;
        unsigned kind;
        std::string after;
    } cases[] = {
        {"at the end of a list", eof("SET PATH=E:\\OS\r\n"), KIND_PATH,
         eof("SET PATH=E:\\OS;E:\\VEKQN;\r\n")},
        {"once only", eof("SET PATH=E:\\OS;E:\\VEKQN;\r\n"), KIND_PATH,
         eof("SET PATH=E:\\OS;E:\\VEKQN;\r\n")},
        {"a new statement", eof("REM nothing\r\n"), KIND_DPATH,
         eof("REM nothing\r\nSET DPATH=;E:\\VEKQN;\r\n")},
        {"before trailing blanks", eof("SET PATH=E:\\OS   \r\n"), KIND_PATH,
         eof("SET PATH=E:\\OS;E:\\VEKQN;   \r\n")},
        {"after a separator", eof("LIBPATH=.;\r\n"), KIND_LIBPATH, eof("LIBPATH=.;E:\\VEKQN;\r\n")},
        {"the first of two statements", eof("SET PATH=E:\\A\r\nSET PATH=E:\\B\r\n"), KIND_PATH,
         eof("SET PATH=E:\\A;E:\\VEKQN;\r\nSET PATH=E:\\B\r\n")},
        {"a lower-case statement with blanks", eof("set   help=x\r\n"), KIND_HELP,
         eof("set   help=x;E:\\VEKQN;\r\n")},
        {"a statement written without its blank", eof("SETHELP=x\r\n"), KIND_HELP,
         eof("SETHELP=x;E:\\VEKQN;\r\n")},
        {"SET PATHS is not SET PATH", eof("SET PATHS=A\r\n"), KIND_PATH,
         eof("SET PATHS=A\r\nSET PATH=;E:\\VEKQN;\r\n")},
        {"a text that is only the end", "\r\n\x1A", KIND_BOOKSHELF,
         eof("\r\nSET BOOKSHELF=;E:\\VEKQN;\r\n")},
        {"a last line ended by an inner end mark", eof("REM last\x1A\r\n"), KIND_PATH,
         eof("REM last\r\nSET PATH=;E:\\VEKQN;\r\n\x1A\r\n")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string text = k.before;
        AddConfigValue(text, 0, k.kind, "", "E:\\VEKQN", kAtEnd);
        EXPECT_EQ(text, k.after);
    }
}

TEST(ConfigText, RemovingTheTargetDirectory) {
    struct Case {
        const char* what;
        std::string before;
        unsigned kind;
        std::string after;
        bool touched;
    } cases[] = {
        {"a middle element", eof("SET PATH=E:\\OS;E:\\VEKQN;E:\\VEKQN2\r\n"), KIND_PATH,
         eof("SET PATH=E:\\OS;E:\\VEKQN2\r\n"), true},
        {"the last element", eof("SET PATH=E:\\OS;E:\\VEKQN\r\n"), KIND_PATH,
         eof("SET PATH=E:\\OS;\r\n"), true},
        {"with its separator", eof("LIBPATH=;e:\\vekqn;\r\n"), KIND_LIBPATH, eof("LIBPATH=;\r\n"),
         true},
        {"an element that only begins with it", eof("SET PATH=E:\\VEKQN2\r\n"), KIND_PATH,
         eof("SET PATH=E:\\VEKQN2\r\n"), false},
        {"no statement", eof("REM\r\n"), KIND_PATH, eof("REM\r\n"), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string text = k.before;
        // The return value is kNone when nothing was removed; a row with `touched` false must
        // leave the text as it was.
        EXPECT_EQ(RemoveConfigValue(text, k.kind, "", "E:\\VEKQN") != kNone, k.touched);
        EXPECT_EQ(text, k.after);
    }
    // Value-matched statements go all at once, each with its line end.
    std::string text = eof("DEVICE=A.SYS\r\nDEVICE=X.SYS\r\nRUN=B\r\ndevice = x.sys\r\n");
    // DEVICE=A.SYS and its line end take 12 + 2 = 14 characters, so 14 is the offset of the first
    // statement removed, not of the later one at 35.
    EXPECT_EQ(RemoveConfigValue(text, KIND_DEVICE, "", "X.SYS"), 14u);
    EXPECT_EQ(text, eof("DEVICE=A.SYS\r\nRUN=B\r\n"));
}

TEST(ConfigText, TheMoveAtBootComponentIsRegisteredOnce) {
    // Both statements name the list that QueueBootAction in fileinst.cpp writes, VEKTRQLK.LST in
    // \HRX\INSTALL on the start-up drive, and CopyComponentFiles copies the .SYS and .EXE there; a
    // changed path has to change on both sides.
    const std::string dev =
        "DEVICE=C:\\HRX\\INSTALL\\VEKTRQLK.SYS C:\\HRX\\INSTALL\\VEKTRQLK.LST\r\n";
    const std::string run = "RUN=C:\\HRX\\INSTALL\\VEKTRQLK.EXE C:\\HRX\\INSTALL\\VEKTRQLK.LST\r\n";
    struct Case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"before the first DEVICE", eof("SET PATH=A\r\nDEVICE=X.SYS\r\nDEVICE=Y.SYS\r\n"),
         eof("SET PATH=A\r\n" + dev + run + "DEVICE=X.SYS\r\nDEVICE=Y.SYS\r\n")},
        {"at the end without DEVICE", eof("SET PATH=A\r\n"), eof("SET PATH=A\r\n" + dev + run)},
        {"present already", eof(dev + "REM\r\n" + run), eof(dev + "REM\r\n" + run)},
        {"after a last line ended by an inner end mark", eof("SET PATH=A\x1A\r\n"),
         eof("SET PATH=A\r\n" + dev + run + "\x1A\r\n")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string text = k.before;
        AddBootTimeStatements(text, "C:");
        EXPECT_EQ(text, k.after);
        AddBootTimeStatements(text, "C:");
        EXPECT_EQ(text, k.after);
    }
    std::string text = eof("");
    AddBootTimeStatements(text, "D:");
    EXPECT_NE(text.find("DEVICE=D:\\HRX\\INSTALL\\VEKTRQLK.SYS D:\\HRX"), std::string::npos);
}

TEST(ConfigText, OddTextsStayInBounds) {
    // Whatever the file holds, no operation reads or writes outside the text.
    const std::string texts[] = {"",       "=",        "\x1A",        "SET PATH=",
                                 "\r\r\n", "SET PATH", "===\x1A==",   std::string(1, '\0'),
                                 "DEVICE", "\x1A\x1A", "SET PATH=;;;"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        for (unsigned kind = 199; kind <= 217; ++kind) {
            std::string text = t;
            FindStatement(text, 0, kind, "X", nullptr);
            FindStatement(text, text.size() + 5, kind, "", nullptr);
            AddConfigValue(text, 0, kind, "", "V", kAtEnd);
            AddConfigValue(text, 0, kind, "X", "V", kAfterKind);
            // Position 3 lies past the end of the shorter texts, such as "=" and the single null
            // byte.
            AddConfigValue(text, 3, kind, "", "V", 2);
            RemoveConfigValue(text, kind, "", "V");
            NextStatementLine(text, text.size());
        }
    }
}

TEST_F(ConfigSys, TheImageEndsInOneLineEndAndOneEndOfFile) {
    std::ofstream(dir_ / "C" / "CONFIG.SYS", std::ios::binary)
        << "SET PATH=C:\\OS\r\n\r\n   \x1A\x1A\r\n";
    ConfigImage image;
    ASSERT_EQ(LoadConfigImage("C:\\CONFIG.SYS", image), hrx::NO_ERROR);
    EXPECT_EQ(image.text, eof("SET PATH=C:\\OS\r\n"));
    // Locked against everybody else until written back.
    ConfigImage other;
    EXPECT_EQ(LoadConfigImage("C:\\CONFIG.SYS", other), hrx::ERROR_SHARING_VIOLATION);
    image.text = eof("SET PATH=C:\\NEW\r\n");
    ASSERT_EQ(WriteConfigImage(image), hrx::NO_ERROR);
    EXPECT_EQ(read(dir_ / "C" / "CONFIG.SYS"), eof("SET PATH=C:\\NEW\r\n"));
    // The temporary stream is closed at the end of the statement, which leaves an empty file on
    // the drive; loading it gives a read fault, unlike a missing file.
    std::ofstream(dir_ / "C" / "EMPTY.SYS");
    EXPECT_EQ(LoadConfigImage("C:\\EMPTY.SYS", image), hrx::ERROR_READ_FAULT);
    EXPECT_EQ(LoadConfigImage("C:\\NONE.SYS", image), hrx::ERROR_FILE_NOT_FOUND);
}

TEST_F(ConfigSys, UpdateKeepsTheBackupAndUndoesItself) {
    const std::string original = "SET PATH=C:\\OS\r\nDEVICE=C:\\OS\\X.SYS\r\n";
    std::ofstream(dir_ / "C" / "CONFIG.SYS", std::ios::binary) << original;
    run().startup_drive = "C:";
    run().target_full = "C:\\MY PROD\\VEKQN";
    run().mode = 'I';
    ASSERT_EQ(UpdateConfigSys(), IRC_OK);
    // The original has no end mark, and the backup must not gain one: it is compared byte for byte
    // with what stood there before.
    EXPECT_EQ(read(dir_ / "C" / "CONFIG.QVD"), original);
    const std::string installed = read(dir_ / "C" / "CONFIG.SYS");
    for (const char* s : {"SET PATH=C:\\OS;\"C:\\MY PROD\\VEKQN\";", "SET DPATH=;\"C:\\MY PROD",
                          "LIBPATH=;\"C:\\MY PROD", "SET HELP=;\"C:", "SET BOOKSHELF=;\"C:"})
        EXPECT_NE(installed.find(s), std::string::npos) << s << "\n" << installed;
    EXPECT_EQ(installed.find("VEKTRQLK"), std::string::npos);  // no boot actions
    run().mode = 'U';
    ASSERT_EQ(UpdateConfigSys(), IRC_OK);
    // The removal takes a backup of its own, so CONFIG.QVD now holds the installed text and the
    // original is no longer kept.
    EXPECT_EQ(read(dir_ / "C" / "CONFIG.QVD"), installed);
    EXPECT_EQ(read(dir_ / "C" / "CONFIG.SYS").find("VEKQN"), std::string::npos);
    // The agent side touches three statements only.
    run().mode = 'I';
    run().agent_rules = true;
    ASSERT_EQ(UpdateConfigSys(), IRC_OK);
    const std::string agent = read(dir_ / "C" / "CONFIG.SYS");
    EXPECT_NE(agent.find("LIBPATH=;\"C:\\MY PROD\\VEKQN\";"), std::string::npos) << agent;
    // A statement emptied by the removal may still stand there as SET HELP=; so the search takes
    // in the opening quote of the target.
    EXPECT_EQ(agent.find("SET HELP=;\""), std::string::npos) << agent;
}

TEST_F(ConfigSys, AMissingFileIsReported) {
    run().startup_drive = "C:";
    run().target_full = "C:\\P\\VEKQN";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(UpdateConfigSys(), IRC_FILE_MISSING);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("UOB0032E"), std::string::npos) << err;
}

}  // namespace
}  // namespace inst
