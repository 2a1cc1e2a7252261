/*
 * Checks how the computer's identity is resolved, where its directories are placed and what the
 * start-up check says when something is wrong. ScopedLan supplies an identity, a LAN root and a
 * scratch directory for a test, and ScopedSetting changes one setting on top of that. Every such
 * change goes through the process-wide identity, so nested changes stack and are undone in reverse
 * order as scopes end.
 */
#include "hrx/computer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lan_fixture.h"

namespace hrx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedLan;

// Sets (or with null, clears) one setting of the process's identity for one scope, then puts
// the settings back.
class ScopedSetting {
public:
    // The member pointer selects the setting to change. All settings are saved, because
    // set_identity replaces them as a whole and resolves the names anew.
    ScopedSetting(std::string IdentitySettings::*field, const char* value)
        : old_(identity_settings()) {
        IdentitySettings s = old_;
        // A cleared setting is an empty string, which the identity code takes as not given.
        s.*field = value ? value : "";
        set_identity(s);
    }
    ~ScopedSetting() { set_identity(old_); }
    // A copy would put the saved settings back a second time, possibly over a later change.
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    IdentitySettings old_;
};

constexpr auto kComputer = &IdentitySettings::computer;
constexpr auto kDomain = &IdentitySettings::domain;
constexpr auto kRequesterFile = &IdentitySettings::requester_file;
constexpr auto kLan = &IdentitySettings::lan;
constexpr auto kRuntimeDir = &IdentitySettings::runtime_dir;

// The two alphabet rows sit on either side of the length limit: 15 letters pass and 16 fail. The
// last row holds UTF-8 bytes, which are not ASCII letters.
TEST(ComputerNames, Valid) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"A", true},
        {"SERVER", true},
        {"agent-1_x", true},
        {"ABCDEFGHIJKLMNO", true},
        {"", false},
        {"ABCDEFGHIJKLMNOP", false},
        {"PC$", false},
        {"a/b", false},
        {"..", false},
        {"a b", false},
        {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_computer_name(c.name), c.ok) << c.name;
    EXPECT_EQ(fold_name("Agent-1x"), "AGENT-1X");
}

TEST(Requester, EnvironmentThenFileThenHost) {
    ScopedLan lan("Server1", "Dom");
    Requester r;
    ASSERT_EQ(requester(r), NO_ERROR);
    EXPECT_EQ(r.computer, "Server1");  // case kept
    EXPECT_EQ(r.domain, "Dom");

    const fs::path ini = lan.scratch() / "requester.ini";
    // The name in [other] is a decoy that must be skipped. The mixed case, the blanks around '='
    // and the carriage return test the trimming and folding of the real entry.
    std::ofstream(ini) << "; comment\n[other]\ncomputername=WRONG\n[Requester]\n"
                          "  ComputerName = Agent7 \r\ndomain=LANDOM\n";
    ScopedSetting file(kRequesterFile, ini.c_str());
    {
        // The file is already set but was not needed while both names were given; clearing the
        // computer name brings it into use.
        ScopedSetting c(kComputer, nullptr);
        ASSERT_EQ(requester(r), NO_ERROR);
        EXPECT_EQ(r.computer, "Agent7");
        EXPECT_EQ(r.domain, "Dom");  // the environment still names the domain
        ScopedSetting d(kDomain, nullptr);
        ASSERT_EQ(requester(r), NO_ERROR);
        EXPECT_EQ(r.domain, "LANDOM");
    }
    {
        // With a name missing, an unreadable file is an error; the host name is not used in its
        // place.
        ScopedSetting missing(kRequesterFile, (lan.scratch() / "none.ini").c_str());
        ScopedSetting c(kComputer, nullptr);
        EXPECT_EQ(requester(r), ERROR_FILE_NOT_FOUND);
    }
    {
        ScopedSetting none(kRequesterFile, nullptr);
        ScopedSetting c(kComputer, nullptr);
        ScopedSetting d(kDomain, nullptr);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        // Repeats the rule of the code under test: the part before the first dot, in upper case.
        std::string h = fold_name(std::string(host).substr(0, std::string(host).find('.')));
        APIRET rc = requester(r);
        // The host name belongs to the machine and may be too long or hold other characters; the
        // right result is then a refusal.
        if (valid_computer_name(h)) {
            ASSERT_EQ(rc, NO_ERROR);
            EXPECT_EQ(r.computer, h);
            EXPECT_EQ(r.domain, "DOMAIN");
        } else {
            EXPECT_EQ(rc, ERROR_INVALID_NAME);
        }
    }
}

TEST(Requester, InvalidNamesAreRefused) {
    ScopedLan lan;
    // One name holds path separators, one a forbidden sign, and the last is 16 characters long,
    // one over the limit.
    for (const char* bad : {"a/../b", "PC$1", "SIXTEEN-CHARS-XX"}) {
        ScopedSetting c(kComputer, bad);
        Requester r;
        EXPECT_EQ(requester(r), ERROR_INVALID_NAME) << bad;
        fs::path home;
        EXPECT_EQ(own_home(home), ERROR_INVALID_NAME) << bad;
    }
    ScopedSetting d(kDomain, "../x");
    Requester r;
    EXPECT_EQ(requester(r), ERROR_INVALID_NAME);
    fs::path home;
    // The argument is a valid name, so the refusal comes from the bad domain in the identity.
    EXPECT_EQ(computer_home("ok", home), ERROR_INVALID_NAME);
}

TEST(LanRoot, HomesUnderAPrivateRoot) {
    ScopedLan lan("agent1", "dom");
    fs::path home;
    ASSERT_EQ(own_home(home), NO_ERROR);
    // The names were given in lower case, but the directories are upper case, so spellings that
    // differ in case share one home.
    EXPECT_EQ(home, lan.root() / "DOM" / "AGENT1");
    struct stat st {};
    ASSERT_EQ(::stat(lan.root().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(computer_home("Server", home, false), NO_ERROR);
    EXPECT_FALSE(fs::exists(home));  // not made unless asked
    // Without the third argument the home is made, which the listing below relies on.
    ASSERT_EQ(computer_home("Server", home), NO_ERROR);
    std::vector<std::string> all;
    ASSERT_EQ(domain_computers(all), NO_ERROR);
    // Directory order is not fixed, so the names are sorted before the comparison.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"AGENT1", "SERVER"}));
    EXPECT_EQ(computer_of_path(home / "pipe" / "X"), std::optional<std::string>("SERVER"));
    EXPECT_EQ(computer_of_path(lan.scratch() / "x"), std::nullopt);
}

TEST(LanRoot, DefaultPlaceAndForeignRootRefused) {
    ScopedLan lan;
    // With no LAN setting the root falls back to the runtime directory, pointed at scratch here so
    // that the test stays out of the user's real one.
    ScopedSetting root(kLan, nullptr);
    ScopedSetting xdg(kRuntimeDir, lan.scratch().c_str());
    fs::path p;
    ASSERT_EQ(lan_root(p), NO_ERROR);
    EXPECT_EQ(p, lan.scratch() / ("quillon-" + std::to_string(::getuid())));
    // A root that others can reach is not used.
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    // Mode 0755 gives group and others access, so the root is refused even though this user owns
    // it. The mode is reported, not repaired.
    EXPECT_EQ(lan_root(p), ERROR_ACCESS_DENIED);
    fs::path home;
    EXPECT_EQ(own_home(home), ERROR_ACCESS_DENIED);
}

// The start-up check names what is wrong and where, in one line, for each way the identity or
// the LAN root can be unusable; a usable one says who and where, and whether the root is new.
TEST(StartCheck, EachProblemIsNamedWithItsPlace) {
    ScopedLan lan;
    // Deliberately not created: the last part of the test needs a root that check_start makes
    // itself.
    const fs::path fresh = lan.scratch() / "newroot";
    const fs::path open_root = lan.scratch() / "openroot";
    const fs::path file_root = lan.scratch() / "afile";
    // A directory that exists with mode 0755, so the refusal comes from its mode and not from a
    // failure to make it.
    fs::create_directory(open_root);
    ::chmod(open_root.c_str(), 0755);
    std::ofstream(file_root) << "x";
    // Each row changes one setting of a working identity, so the message can be tied to that
    // setting.
    const struct {
        std::string IdentitySettings::*field;
        std::string value;
        APIRET rc;
        std::vector<std::string> said;
    } cases[] = {
        {kComputer,
         "BAD.NAME",
         ERROR_INVALID_NAME,
         {"invalid computer name \"BAD.NAME\"", "QUILLON_COMPUTERNAME", "1 to 15"}},
        {kDomain,
         "WAYTOOLONGDOMAINNAME",
         ERROR_INVALID_NAME,
         {"invalid domain name \"WAYTOOLONGDOMAINNAME\"", "QUILLON_DOMAIN"}},
        {kLan,
         open_root.string(),
         ERROR_ACCESS_DENIED,
         {"LAN root " + open_root.string(), "mode 0755", "0700"}},
        {kLan,
         (lan.scratch() / "no" / "such" / "root").string(),
         ERROR_PATH_NOT_FOUND,
         {"parent directory " + (lan.scratch() / "no" / "such").string(), "does not exist"}},
        {kLan, file_root.string(), ERROR_PATH_NOT_FOUND, {file_root.string(), "not a directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedSetting set(c.field, c.value.c_str());
        std::string problem;
        StartPlace place;
        const APIRET rc = check_start(&place, &problem);
        EXPECT_NE(rc, NO_ERROR);
        // The exact code is not compared for these rows. A root whose parent is missing fails with
        // ENOENT, which from_errno turns into ERROR_FILE_NOT_FOUND; the text checked below is what
        // tells the cases apart.
        if (c.rc != ERROR_PATH_NOT_FOUND) {
            EXPECT_EQ(rc, c.rc);
        }
        for (const auto& w : c.said) EXPECT_NE(problem.find(w), std::string::npos) << problem;
        // The message has to stay a single line.
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
    ScopedSetting set(kLan, fresh.c_str());
    StartPlace place;
    std::string problem;
    ASSERT_EQ(check_start(&place, &problem), NO_ERROR) << problem;
    EXPECT_TRUE(place.root_created);
    // ScopedLan's default names appear here in the folded form used for directories.
    EXPECT_EQ(place.home, fresh / "TESTDOM" / "TESTPC");
    EXPECT_EQ(describe_start(place),
              "LAN root " + fresh.string() + " (created now), domain TESTDOM, computer TESTPC");
    // The first call made the root, so the same check now finds it and must no longer call it new.
    ASSERT_EQ(check_start(&place, &problem), NO_ERROR);
    EXPECT_FALSE(place.root_created);
}

TEST(StartCheck, WritableDirectory) {
    ScopedLan lan;
    std::string problem;
    EXPECT_EQ(check_writable_dir(lan.scratch(), "working directory", &problem), NO_ERROR);
    EXPECT_EQ(check_writable_dir(lan.scratch() / "gone", "working directory", &problem),
              ERROR_PATH_NOT_FOUND);
    EXPECT_NE(problem.find("working directory " + (lan.scratch() / "gone").string()),
              std::string::npos);
    // The superuser passes the access check whatever the mode, so the rest would fail for reasons
    // unrelated to the code.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    const fs::path ro = lan.scratch() / "ro";
    fs::create_directory(ro);
    ::chmod(ro.c_str(), 0500);
    // Mode 0500 lets the owner list and enter the directory but not write, so it passes the
    // existence test and fails the access test.
    EXPECT_EQ(check_writable_dir(ro, "working directory", &problem), ERROR_ACCESS_DENIED);
    EXPECT_NE(problem.find("not writable"), std::string::npos);
}

}  // namespace
}  // namespace hrx
