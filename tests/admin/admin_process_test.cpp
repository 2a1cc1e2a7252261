// The programs as an administrator meets them: a program that cannot start says why on
// standard error and exits non-zero; every program answers --help and --version; the server
// and the engine close in order on signals, leaving complete statistics behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hrx/computer.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon_test;

struct Ran {
    int code = -1;  // 128 + signal when a signal ended it; -1 when it did not end in time
    std::string out, err;
};

// Runs a program of the build to its end in `dir` with `env` set on top of this process's
// environment, standard output and error kept apart; killed after `limit`.
// zrtrace2 keeps its settings beside the program: it runs from a copy of its own in `under`,
// so that the settings of build/bin, which every other test's programs read, stay as they are.
std::string private_program(const std::string& prog, const fs::path& under) {
    fs::create_directories(under);
    for (const auto& e : fs::directory_iterator(fs::path(bin(prog)).parent_path())) {
        const std::string n = e.path().filename().string();
        if (n.find(".so") != std::string::npos || n.ends_with(".MSG") || n == prog)
            fs::copy(e.path(), under / n,
                     fs::copy_options::copy_symlinks | fs::copy_options::skip_existing);
    }
    return (under / prog).string();
}

Ran run_program(const std::string& prog, const std::vector<std::string>& args, const fs::path& dir,
                const Env& env, std::chrono::seconds limit = std::chrono::seconds(60)) {
    fs::create_directories(dir);
    const std::string out = (dir / (prog + ".stdout")).string();
    const std::string err = (dir / (prog + ".stderr")).string();
    const std::string path =
        prog == "zrtrace2" ? private_program(prog, dir.parent_path() / "bin") : bin(prog);
    hrx::testing::ChildOptions opts;
    opts.args = args;
    opts.env = env;
    opts.dir = dir.string();
    opts.own_group = true;
    opts.in = hrx::testing::Stream::file("/dev/null");
    opts.out = hrx::testing::Stream::file(out);
    opts.err = hrx::testing::Stream::file(err);
    hrx::testing::Child child(path, opts);
    Ran r;
    if (const auto code = child.wait_exit(limit)) {
        r.code = *code;
        ::kill(-child.pid(), SIGKILL);  // whatever it started in its group (an engine) goes with it
    } else {
        child.kill();
        child.wait();
    }
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

const std::string kEpoch = std::to_string(std::time(nullptr));

Env computer_env(const std::string& computer) {
    return {{"QUILLON_COMPUTERNAME", computer},
            {"QUILLON_DISPLAY", "headless"},
            {"QUILLON_MSGPATH", ADMIN_TEST_MSGPATH},
            {"QUILLON_CLOCK_SCALE", "10"},
            {"QUILLON_CLOCK_EPOCH", kEpoch}};
}

class Admin : public ::testing::Test {
protected:
    Admin() : lan_("TESTER", "ADMDOM") {}
    fs::path dir(const std::string& computer) { return lan_.scratch() / computer; }
    hrx::testing::ScopedLan lan_;
};

// Each way a program can fail to start: one line on standard error naming what and where,
// and a non-zero exit, for the server, the agent and the capture program alike.
TEST_F(Admin, AProgramThatCannotStartSaysWhyAndWhere) {
    const fs::path open_root = lan_.scratch() / "open-root";
    fs::create_directories(open_root);
    ::chmod(open_root.c_str(), 0755);
    const fs::path missing = lan_.scratch() / "no" / "parent" / "root";
    const struct {
        const char* what;
        Env env;
        std::vector<std::string> said;
    } cases[] = {
        {"root not owner-only",
         {{"QUILLON_LAN", open_root.string()}},
         {"LAN root " + open_root.string(), "mode 0755", "0700"}},
        {"missing parent directory",
         {{"QUILLON_LAN", missing.string()}},
         {"parent directory " + missing.parent_path().string(), "does not exist"}},
        {"invalid computer name",
         {{"QUILLON_COMPUTERNAME", "NOT.VALID"}},
         {"invalid computer name \"NOT.VALID\"", "QUILLON_COMPUTERNAME"}},
        {"invalid domain name",
         {{"QUILLON_DOMAIN", "A-DOMAIN-FAR-TOO-LONG"}},
         {"invalid domain name", "QUILLON_DOMAIN"}},
    };
    for (const auto& c : cases) {
        for (const std::string prog : {"keshmain", "zragent", "gthcapture"}) {
            SCOPED_TRACE(std::string(c.what) + ": " + prog);
            Env env = computer_env("PC1");
            env.insert(env.end(), c.env.begin(), c.env.end());
            const std::vector<std::string> args = prog == "gthcapture"
                                                      ? std::vector<std::string>{"list"}
                                                      : std::vector<std::string>{};
            const Ran r = run_program(prog, args, dir("PC1"), env, std::chrono::seconds(30));
            EXPECT_NE(r.code, 0);
            EXPECT_NE(r.code, -1) << "did not end";
            EXPECT_EQ(r.err.rfind(prog + ": ", 0), 0u) << r.err;
            for (const auto& w : c.said) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
            EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
        }
    }
}

// A second server on one computer says so and ends; the first goes on.
TEST_F(Admin, ASecondServerOnTheComputerSaysSo) {
    Process first("keshmain", "SERVER", dir("SERVER"), computer_env("SERVER"));
    fs::path home;
    ASSERT_EQ(hrx::computer_home("SERVER", home), 0u);
    ASSERT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNSERV"); }));
    const Ran r = run_program("keshmain", {}, dir("SECOND"), computer_env("SERVER"));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("another server running on this computer"), std::string::npos) << r.err;
    EXPECT_EQ(first.wait_exit(std::chrono::seconds(0)), std::nullopt) << "the first one ended";
}

// A server says as it starts who and where it runs, that it made the LAN root, and that its
// knowledge base is missing or damaged and where the details are.
TEST_F(Admin, TheServerSaysWhereItRunsAndWhatIsWrongWithItsFiles) {
    const fs::path fresh = lan_.scratch() / "fresh-root";
    Env env = computer_env("SERVER");
    env.push_back({"QUILLON_LAN", fresh.string()});
    env.push_back({"QUILLON_MSGPATH", (lan_.scratch() / "nomsg").string()});
    fs::create_directories(dir("SERVER"));
    std::ofstream(dir("SERVER") / "YQVORN.kb")
        << "message(msg(\"BLF\",\"2102\"),0)\r\nnot a fact(\r\nneither\r\n";
    {
        Process p("keshmain", "SERVER", dir("SERVER"), env);
        ASSERT_TRUE(eventually([&] {
            return slurp(dir("SERVER") / "keshmain.out").find("the display is headless") !=
                   std::string::npos;
        }));
        p.stop(SIGTERM);
    }
    const std::string said = slurp(dir("SERVER") / "keshmain.out");
    for (const std::string& w :
         {"running as LAN root " + fresh.string() +
              " (created now), domain ADMDOM, computer SERVER",
          "2 damaged lines not loaded; each is listed in " +
              (dir("SERVER") / "yqvorn.ERR").string(),
          std::string("message files of the components not found"), std::string("BLF.MSG"),
          std::string("the display is headless: QUILLON_DISPLAY=headless")})
        EXPECT_NE(said.find(w), std::string::npos) << w << "\n" << said;

    fs::remove(dir("SERVER") / "YQVORN.kb");
    fs::remove(dir("SERVER") / "keshmain.out");
    {
        Process p("keshmain", "SERVER", dir("SERVER"), env);
        ASSERT_TRUE(eventually([&] {
            return slurp(dir("SERVER") / "keshmain.out").find("no knowledge base") !=
                   std::string::npos;
        })) << slurp(dir("SERVER") / "keshmain.out");
        p.stop(SIGTERM);
    }
    EXPECT_EQ(slurp(dir("SERVER") / "keshmain.out").find("(created now)"), std::string::npos);
}

// --help and --version on standard output with status 0; an option a program does not take
// gives a non-zero status and a line on standard error.
TEST_F(Admin, HelpVersionAndBadOptions) {
    const Env env = computer_env("PC1");
    for (const std::string prog : {"keshmain", "zragent", "qnengine", "gthcapture", "zrtrace2"}) {
        SCOPED_TRACE(prog);
        Ran r = run_program(prog, {"--help"}, dir("PC1"), env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
        r = run_program(prog, {"--version"}, dir("PC1"), env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(prog + " ", 0), 0u) << r.out;
        r = run_program(prog, {"--no-such-option"}, dir("PC1"), env);
        EXPECT_NE(r.code, 0) << r.out << r.err;
        EXPECT_FALSE(r.err.empty() && r.out.empty());
    }
    const Ran help = run_program("qnengine", {"--help"}, dir("PC1"), env);
    EXPECT_NE(help.out.find("started by the server"), std::string::npos) << help.out;
    // A trace file that cannot be written.
    const Ran bad = run_program("zrtrace2", {"-on", "-f:" + (lan_.scratch() / "no/dir/t").string()},
                                dir("PC1"), env);
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.err.find("cannot be written"), std::string::npos) << bad.err;
}

// Run by hand without a server, the engine says that it is started by the server and ends,
// instead of waiting minutes without a word.
TEST_F(Admin, TheEngineRunByHandSaysItNeedsAServer) {
    const Ran r = run_program("qnengine", {}, dir("SERVER"), computer_env("SERVER"),
                              std::chrono::seconds(60));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("started by the server (keshmain)"), std::string::npos) << r.err;
}

// The engine process of the server whose working directory is `dir`, or 0.
pid_t engine_of(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string cmd = slurp(e.path() / "cmdline");
        std::error_code ec2;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
        if (cmd.find("qnengine") != std::string::npos && !ec2 && cwd == dir)
            return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return 0;
}

// However the server's run ends (SIGTERM or SIGINT to keshmain, SIGTERM to its engine, or
// keshmain killed outright), the engine closes in order: the statistics of the problem it
// reported are saved whole in YQVORN.stt and the closing entry is in its log; the programs
// that were signalled end with status 0.
TEST_F(Admin, SignalsCloseTheServerAndTheEngineInOrder) {
    const struct {
        const char* how;
        int sig;
        bool to_engine;
    } cases[] = {
        {"SIGTERM to keshmain", SIGTERM, false},
        {"SIGINT to keshmain", SIGINT, false},
        {"SIGTERM to qnengine", SIGTERM, true},
        {"kill -9 of keshmain", SIGKILL, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string server = "SRV" + std::to_string(++row);
        const std::string agent = "AG" + std::to_string(row);
        fs::create_directories(dir(server));
        std::ofstream(dir(server) / "YQVORN.cfg") << "outputlevel=1\r\n";
        fs::copy_file(ADMIN_TEST_KB, dir(server) / "YQVORN.kb");
        fs::path home;
        ASSERT_EQ(hrx::computer_home(server, home), 0u);
        auto s = std::make_unique<Process>("keshmain", server, dir(server), computer_env(server));
        ASSERT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNSERV"); }));
        ASSERT_EQ(hrx::computer_home(agent, home), 0u);
        Process a("zragent", agent, dir(agent), computer_env(agent));
        ASSERT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNAGNT"); }));
        Process f("gthcapture", agent, dir(agent), computer_env(agent),
                  {"submit", "--error", "3195", "--insert", "FILESRV1", "--insert", agent});
        ASSERT_EQ(f.wait_exit(), std::optional<int>(0));
        const auto log = [&] {
            const fs::path p = find_file(dir(server), "YQVORN.LOG");
            return p.empty() ? std::string() : slurp(p);
        };
        ASSERT_TRUE(eventually([&] { return log().find("was reported") != std::string::npos; }))
            << log();
        const pid_t engine = engine_of(dir(server));
        ASSERT_NE(engine, 0);
        if (c.to_engine) {
            ASSERT_EQ(::kill(engine, c.sig), 0);
            EXPECT_EQ(s->wait_exit(), std::optional<int>(0)) << "the server ends with its engine";
        } else if (c.sig == SIGKILL) {
            s->stop(SIGKILL);  // the whole group: the engine's own session stays
        } else {
            EXPECT_EQ(s->stop(c.sig), std::optional<int>(0));
        }
        // The engine ends after its close (the server's death reaches it as SIGTERM).
        ASSERT_TRUE(eventually([&] { return ::kill(engine, 0) != 0; }, 300));
        EXPECT_NE(log().find("The engine is closing"), std::string::npos) << log();
        const std::string stt = slurp(dir(server) / "YQVORN.stt");
        EXPECT_FALSE(stt.empty()) << "no statistics saved";
        EXPECT_EQ(stt.size() >= 2 ? stt.substr(stt.size() - 2) : stt, "\r\n") << stt;
        EXPECT_NE(stt.find("FILESRV1"), std::string::npos) << stt;
        bool temp_left = false;
        for (const auto& e : fs::directory_iterator(dir(server)))
            temp_left |= e.path().filename().string().find(".tmp") != std::string::npos;
        EXPECT_FALSE(temp_left);
        a.stop(SIGTERM);
    }
}

}  // namespace
