// The settings file and variables, and the key file's checks.
#include "net/settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "lan_fixture.h"
#include "net/key.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// Runs load_settings and load_key against real files in a scratch directory, with a made-up
// environment for the settings. A test puts variables in vars_, the lookup from env() reads them,
// and QUILLON_NET_CONFIG names the file to load. Refusals are checked by fragments of the error
// text, so rewording a message in the loaders can fail a test here.
class SettingsTest : public ::testing::Test {
protected:
    // The lookup reads vars_ at the time it is called, and it tells an unset variable (nullopt)
    // from one set to an empty string.
    EnvLookup env() {
        return [this](const char* n) -> std::optional<std::string> {
            auto it = vars_.find(n);
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        };
    }
    fs::path write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const fs::path p = lan_.scratch() / name;
        // The stream is a temporary, closed at the end of this statement, so the text is written
        // before the mode changes or a loader opens the file.
        std::ofstream(p, std::ios::binary) << text;
        ::chmod(p.c_str(), mode);
        return p;
    }
    hrx::testing::ScopedLan lan_;
    std::map<std::string, std::string> vars_;
};

TEST_F(SettingsTest, NoFileIsTheLocalBackend) {
    vars_["QUILLON_NET_CONFIG"] = (lan_.scratch() / "absent.conf").string();
    Settings s;
    std::string err;
    ASSERT_TRUE(load_settings(env(), &s, &err)) << err;
    EXPECT_EQ(s.backend, Backend::Local);
    EXPECT_EQ(s.mailslot_port, 4770);
    EXPECT_EQ(s.pipe_port, 4771);
}

TEST_F(SettingsTest, FileThenVariables) {
    // If the [other] section were read, "nonsense" would be refused as a backend. The \r\n after
    // [network] checks that a Windows line end does not hide the section.
    vars_["QUILLON_NET_CONFIG"] = write("n.conf",
                                        "# the office LAN\n[other]\nbackend = nonsense\n"
                                        "[network]\r\nbackend = Network\nkeyfile = /etc/k\n"
                                        "broadcast = 10.1.2.255\nmailslot_port = 5000\n")
                                      .string();
    // The file sets no pipe_port, so 5001 can come from this variable alone, while 5000 comes from
    // the file.
    vars_["QUILLON_NET_PIPE_PORT"] = "5001";
    Settings s;
    std::string err;
    ASSERT_TRUE(load_settings(env(), &s, &err)) << err;
    EXPECT_EQ(s.backend, Backend::Network);
    EXPECT_EQ(s.keyfile, "/etc/k");
    ASSERT_TRUE(s.broadcast);
    EXPECT_EQ(ntohl(s.broadcast->s_addr), 0x0a0102ffu);
    EXPECT_EQ(s.mailslot_port, 5000);
    EXPECT_EQ(s.pipe_port, 5001);
    vars_["QUILLON_NET_BROADCAST"] = "";  // an empty variable leaves the file's value
    ASSERT_TRUE(load_settings(env(), &s, &err));
    EXPECT_TRUE(s.broadcast);
}

TEST_F(SettingsTest, UnsoundValuesAreRefusedWithWhere) {
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"backend = remote", "local or network"},
        {"keyfile = relative/key", "absolute path"},
        {"listen = 10.0.0", "IPv4"},
        {"group = 10.0.0.1", "multicast"},
        {"broadcast = 239.1.1.1", "broadcast"},
        {"pipe_port = 0", "port"},
        {"pipe_port = 65536", "port"},
        {"mailslot_port = 12a", "port"},
        {"colour = blue", "unknown setting"},
        {"no equals sign", "no \"=\""},
    };
    // The bad line is the second one, after [network], hence the bad.conf:2 expected below.
    for (const auto& c : cases) {
        vars_["QUILLON_NET_CONFIG"] =
            write("bad.conf", std::string("[network]\n") + c.line + "\n").string();
        Settings s;
        std::string err;
        EXPECT_FALSE(load_settings(env(), &s, &err)) << c.line;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.line << ": " << err;
        EXPECT_NE(err.find("bad.conf:2"), std::string::npos) << err;
    }
    // Either address would do for its own setting; it is the two together that are refused.
    vars_["QUILLON_NET_CONFIG"] =
        write("both.conf", "[network]\nbroadcast = 10.0.0.255\ngroup = 239.1.2.3\n").string();
    Settings s;
    std::string err;
    EXPECT_FALSE(load_settings(env(), &s, &err));
}

TEST_F(SettingsTest, KeyFileChecks) {
    // 64 hex digits make 32 bytes, each pair "aa" reading as 0xaa; the raw key further down is the
    // 32 bytes themselves.
    const std::string hex(64, 'a');
    Key k;
    std::string err;
    ASSERT_TRUE(load_key(write("hex.key", hex + "\n").string(), &k, &err)) << err;
    EXPECT_EQ(k[0], 0xaa);
    ASSERT_TRUE(load_key(write("raw.key", std::string(32, '\x01')).string(), &k, &err)) << err;
    EXPECT_EQ(k[31], 1);
    const struct {
        const char* what;
        std::string path;
        const char* says;
    } cases[] = {
        {"readable by the group", write("g.key", hex, 0640).string(), "chmod 600"},
        {"readable by all", write("o.key", hex, 0604).string(), "chmod 600"},
        {"short", write("s.key", "abcd").string(), "does not hold a key"},
        {"not hex", write("x.key", std::string(64, 'z')).string(), "does not hold a key"},
        {"missing", (lan_.scratch() / "none.key").string(), "cannot be opened"},
        {"a directory", lan_.scratch().string(), "not a regular file"},
        {"not set", "", "no key file"},
    };
    for (const auto& c : cases) {
        // Cleared so that a message left by an earlier case cannot satisfy this one.
        err.clear();
        EXPECT_FALSE(load_key(c.path, &k, &err)) << c.what;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(err.find("aaaa"), std::string::npos) << "the key is never shown";
    }
}

}  // namespace
}  // namespace net
