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
    ScopedSetting(std::string IdentitySettings::*field, const char* value)
        : old_(identity_settings()) {
        IdentitySettings s = old_;
        s.*field = value ? value : "";
        set_identity(s);
    }
    ~ScopedSetting() { set_identity(old_); }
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
    std::ofstream(ini) << "; comment\n[other]\ncomputername=WRONG\n[Requester]\n"
                          "  ComputerName = Agent7 \r\ndomain=LANDOM\n";
    ScopedSetting file(kRequesterFile, ini.c_str());
    {
        ScopedSetting c(kComputer, nullptr);
        ASSERT_EQ(requester(r), NO_ERROR);
        EXPECT_EQ(r.computer, "Agent7");
        EXPECT_EQ(r.domain, "Dom");  // the environment still names the domain
        ScopedSetting d(kDomain, nullptr);
        ASSERT_EQ(requester(r), NO_ERROR);
        EXPECT_EQ(r.domain, "LANDOM");
    }
    {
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
        std::string h = fold_name(std::string(host).substr(0, std::string(host).find('.')));
        APIRET rc = requester(r);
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
    EXPECT_EQ(computer_home("ok", home), ERROR_INVALID_NAME);
}

TEST(LanRoot, HomesUnderAPrivateRoot) {
    ScopedLan lan("agent1", "dom");
    fs::path home;
    ASSERT_EQ(own_home(home), NO_ERROR);
    EXPECT_EQ(home, lan.root() / "DOM" / "AGENT1");
    struct stat st {};
    ASSERT_EQ(::stat(lan.root().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(computer_home("Server", home, false), NO_ERROR);
    EXPECT_FALSE(fs::exists(home));  // not made unless asked
    ASSERT_EQ(computer_home("Server", home), NO_ERROR);
    std::vector<std::string> all;
    ASSERT_EQ(domain_computers(all), NO_ERROR);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"AGENT1", "SERVER"}));
    EXPECT_EQ(computer_of_path(home / "pipe" / "X"), std::optional<std::string>("SERVER"));
    EXPECT_EQ(computer_of_path(lan.scratch() / "x"), std::nullopt);
}

TEST(LanRoot, DefaultPlaceAndForeignRootRefused) {
    ScopedLan lan;
    ScopedSetting root(kLan, nullptr);
    ScopedSetting xdg(kRuntimeDir, lan.scratch().c_str());
    fs::path p;
    ASSERT_EQ(lan_root(p), NO_ERROR);
    EXPECT_EQ(p, lan.scratch() / ("quillon-" + std::to_string(::getuid())));
    // A root that others can reach is not used.
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    EXPECT_EQ(lan_root(p), ERROR_ACCESS_DENIED);
    fs::path home;
    EXPECT_EQ(own_home(home), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace hrx
