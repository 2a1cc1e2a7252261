/*
 * Tests the desktop object store through its public calls, and the store's text form on its own.
 * The DesktopStore tests share a fixture that builds a throwaway machine directory, points
 * QUILLON_MACHINE at it and connects d_, so each starts with an empty store. The DesktopText tests
 * need no machine: they pass strings to the formatting, parsing and set-up functions and check
 * what comes back.
 */
#include "hrxinst/desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace hrxinst {
namespace {

namespace fs = std::filesystem;

// QUILLON_MACHINE is process-wide and stays set after TearDown, so each test relies on SetUp
// pointing it at a fresh directory before any Desktop connects.
class DesktopStore : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/qninst-desktop-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ / "C" / "P");
        // The real target for the shadow below: C:\P\README.TXT leads here because machine.cfg
        // puts the root of drive C at the directory C.
        std::ofstream(dir_ / "C" / "P" / "README.TXT") << "read me\n";
        std::ofstream(dir_ / "machine.cfg") << "drive C type=fixed fs=HPFS root=C\nboot=C\n";
        ::setenv("QUILLON_MACHINE", dir_.c_str(), 1);
        ASSERT_EQ(d_.connect(), hrx::NO_ERROR);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> ids() {
        std::vector<DesktopObject> all;
        EXPECT_EQ(d_.list(all), hrx::NO_ERROR);
        std::vector<std::string> out;
        for (const auto& o : all) out.push_back(o.id);
        return out;
    }
    fs::path dir_;
    Desktop d_;
};

TEST_F(DesktopStore, CreateReplaceAndDestroyAFolderWithItsContents) {
    ASSERT_EQ(d_.create("DTFolder", "Q", "OBJECTID=<F>;TEMPLATE=NO", "<DT_DESKTOP>", true), 0u);
    ASSERT_EQ(d_.create("DTProgram", "S", "EXENAME=C:\\P\\S.EXE;OBJECTID=<S>", "<F>", true), 0u);
    ASSERT_EQ(d_.create("DTShadow", "", "OBJECTID=<R>;SHADOWID=C:\\P\\README.TXT", "<F>", true),
              0u);
    ASSERT_EQ(d_.create("DTFolder", "Inner", "OBJECTID=<G>", "<F>", true), 0u);
    ASSERT_EQ(d_.create("DTProgram", "T", "OBJECTID=<T>", "<G>", true), 0u);
    ASSERT_EQ(d_.create("DTProgram", "Other", "OBJECTID=<O>", "<DT_DESKTOP>", true), 0u);
    // Replacing keeps one object of the id, with the new title, and the folder's contents.
    ASSERT_EQ(d_.create("DTFolder", "Q2", "OBJECTID=<F>", "<DT_DESKTOP>", true), 0u);
    // <F> was replaced last yet stays first, so a replacement keeps its place in the list. <T>
    // sits one level down, inside <G>.
    EXPECT_EQ(ids(), (std::vector<std::string>{"<F>", "<S>", "<R>", "<G>", "<T>", "<O>"}));
    DesktopObject f;
    // Lower case on purpose: ids are matched without regard to case.
    ASSERT_EQ(d_.find("<f>", f), 0u);
    EXPECT_EQ(f.title, "Q2");
    EXPECT_EQ(d_.create("DTFolder", "Q3", "OBJECTID=<F>", "<DT_DESKTOP>", false),
              hrx::ERROR_DUPLICATE_NAME);
    // A folder goes with everything in it, nested folders too; other objects stay.
    ASSERT_EQ(d_.destroy("<F>"), 0u);
    EXPECT_EQ(ids(), std::vector<std::string>{"<O>"});
    EXPECT_EQ(d_.destroy("<F>"), hrx::ERROR_FILE_NOT_FOUND);
    // Another connection sees the same store.
    Desktop other;
    ASSERT_EQ(other.connect(), 0u);
    EXPECT_EQ(other.find("<O>", f), 0u);
}

TEST_F(DesktopStore, CreationErrors) {
    struct Case {
        const char* cls;
        const char* setup;
        const char* location;
        hrx::APIRET rc;
    } cases[] = {
        {"DTThing", "OBJECTID=<X>", "<DT_DESKTOP>", hrx::ERROR_INVALID_PARAMETER},
        {"DTProgram", "EXENAME=X", "<DT_DESKTOP>", hrx::ERROR_INVALID_PARAMETER},
        {"DTProgram", "OBJECTID=X", "<DT_DESKTOP>", hrx::ERROR_INVALID_PARAMETER},
        {"DTProgram", "OBJECTID=<X>", "<NOWHERE>", hrx::ERROR_PATH_NOT_FOUND},
        {"DTShadow", "OBJECTID=<X>;SHADOWID=C:\\P\\GONE.TXT", "<DT_DESKTOP>",
         hrx::ERROR_FILE_NOT_FOUND},
        {"DTShadow", "OBJECTID=<X>", "<DT_DESKTOP>", hrx::ERROR_INVALID_PARAMETER},
    };
    // replace is true throughout, so ERROR_DUPLICATE_NAME cannot hide the code a case expects.
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.cls) + " " + k.setup);
        EXPECT_EQ(d_.create(k.cls, "t", k.setup, k.location, true), k.rc);
    }
    ASSERT_EQ(d_.create("DTProgram", "P", "OBJECTID=<P>", "<DT_DESKTOP>", true), 0u);
    // <P> exists but is a program, and only a folder can hold objects, so it counts as a missing
    // location.
    EXPECT_EQ(d_.create("DTProgram", "Q", "OBJECTID=<Q>", "<P>", true), hrx::ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(ids() == std::vector<std::string>{"<P>"});
    Desktop closed;
    EXPECT_EQ(closed.create("DTProgram", "P", "OBJECTID=<Z>", "<DT_DESKTOP>", true),
              hrx::ERROR_INVALID_HANDLE);
}

TEST_F(DesktopStore, AMachineThatCannotHoldTheStoreRefusesTheConnection) {
    // SetUp's connect has already made the DESKTOP directory, so it must go before a plain file
    // can take its name.
    fs::remove_all(dir_ / "DESKTOP");
    std::ofstream(dir_ / "DESKTOP") << "a file in the way\n";
    Desktop d;
    EXPECT_NE(d.connect(), hrx::NO_ERROR);
    EXPECT_FALSE(d.connected());
}

TEST(DesktopText, FieldsSurviveTheirRoundTrip) {
    // The second id holds a backslash followed by the letter t, which must not come back as a tab,
    // and its empty set-up string must still count as a field.
    const std::vector<DesktopObject> objects = {
        {"<A>", "DTProgram", "QUILLON Server", "<DT_DESKTOP>", "EXENAME=C:\\MY DIR\\X;A=1"},
        {"<B\\t>", "DTShadow", "tab\there\nnew\rline\\", "<A>", ""},
    };
    std::vector<DesktopObject> back;
    ASSERT_EQ(parse_desktop(format_desktop(objects), back), hrx::NO_ERROR);
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].id, objects[i].id);
        EXPECT_EQ(back[i].title, objects[i].title);
        EXPECT_EQ(back[i].location, objects[i].location);
        EXPECT_EQ(back[i].setup, objects[i].setup);
    }
}

TEST(DesktopText, DamagedLinesAreRefused) {
    const char* const damaged[] = {
        "<A>\tDTProgram\t<DT_DESKTOP>\tT\n",        // four fields
        "<A>\tDTProgram\t<DT_DESKTOP>\tT\tS\tX\n",  // six
        "<A>\tDTProgram\t<DT_DESKTOP>\tT\\q\tS\n",  // unknown escape
        "<A>\tDTProgram\t<DT_DESKTOP>\tT\tS\\\n",   // escape at the end
        "A\tDTProgram\t<DT_DESKTOP>\tT\tS\n",       // no object id
    };
    for (const char* t : damaged) {
        SCOPED_TRACE(t);
        std::vector<DesktopObject> out;
        // The sound <Z> line in front shows that parsing stops at the damaged line and keeps what
        // came before it: one object in out.
        EXPECT_EQ(parse_desktop(std::string("<Z>\tDTFolder\t<DT_DESKTOP>\tZ\t\n") + t, out),
                  hrx::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(out.size(), 1u);
    }
}

TEST(DesktopText, SetupValues) {
    EXPECT_EQ(setup_value("EXENAME=X;objectid=<A>;STARTUPDIR=C:\\P", "OBJECTID"), "<A>");
    EXPECT_EQ(setup_value("EXENAME=X;", "OBJECTID"), "");
    EXPECT_EQ(setup_value("", "OBJECTID"), "");
    // Only the first = splits key from value, so the rest of the pair comes back whole.
    EXPECT_EQ(setup_value("PARAMETERS=a=b", "PARAMETERS"), "a=b");
}

}  // namespace
}  // namespace hrxinst
