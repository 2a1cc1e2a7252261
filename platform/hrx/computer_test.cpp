#include "hrx/computer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lan_fixture.h"

namespace hrx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedLan;

// Sets (or with null, unsets) an environment variable for one scope, then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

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
    ScopedEnv file("QUILLON_REQUESTER", ini.c_str());
    {
        ScopedEnv c("QUILLON_COMPUTERNAME", nullptr);
        ASSERT_EQ(requester(r), NO_ERROR);
        EXPECT_EQ(r.computer, "Agent7");
        EXPECT_EQ(r.domain, "Dom");  // the environment still names the domain
        ScopedEnv d("QUILLON_DOMAIN", nullptr);
        ASSERT_EQ(requester(r), NO_ERROR);
        EXPECT_EQ(r.domain, "LANDOM");
    }
    {
        ScopedEnv missing("QUILLON_REQUESTER", (lan.scratch() / "none.ini").c_str());
        ScopedEnv c("QUILLON_COMPUTERNAME", nullptr);
        EXPECT_EQ(requester(r), ERROR_FILE_NOT_FOUND);
    }
    {
        ScopedEnv none("QUILLON_REQUESTER", nullptr);
        ScopedEnv c("QUILLON_COMPUTERNAME", nullptr);
        ScopedEnv d("QUILLON_DOMAIN", nullptr);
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
        ScopedEnv c("QUILLON_COMPUTERNAME", bad);
        Requester r;
        EXPECT_EQ(requester(r), ERROR_INVALID_NAME) << bad;
        fs::path home;
        EXPECT_EQ(own_home(home), ERROR_INVALID_NAME) << bad;
    }
    ScopedEnv d("QUILLON_DOMAIN", "../x");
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
    ScopedEnv root("QUILLON_LAN", nullptr);
    ScopedEnv xdg("XDG_RUNTIME_DIR", lan.scratch().c_str());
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
