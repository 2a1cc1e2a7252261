// The whole system installed and removed by its installers on test machines of their own, with
// real processes: media built from build/bin by the media builder; server and agent sides
// installed from diskettes (through the test install-routine library), a CD and an image; the
// installed server and agents running the demo's failures; a reinstall over a running server
// finished by the next start; uninstalls; concurrent runs, running products, versions; damaged
// media, a missing disk and a full drive.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "hrx/sem.h"
#include "hrxinst/desktop.h"
#include "install/syslevel.h"
#include "runner.h"

namespace install_test {
namespace {

using namespace std::chrono_literals;

// The media of every test: the whole build, three diskettes and a CD, built once per process.
fs::path media_dir;
std::string media_error;  // what the media builder said when it failed
void remove_media() {
    std::error_code ec;
    fs::remove_all(media_dir, ec);
}
bool is_elf(const fs::path& p) {
    char magic[4] = {};
    std::ifstream(p, std::ios::binary).read(magic, sizeof magic);
    return std::string_view(magic, sizeof magic) ==
           "\x7f"
           "ELF";
}

// The build's programs as a release ships them, in `root`/bin: copies without their debug
// sections (with them, a build with debug information is larger than QNDISK.NUM can say).
// The build's own directory when `strip` is not there.
fs::path release_bin(const fs::path& root) {
    const fs::path strip = "/usr/bin/strip";
    if (!fs::exists(strip)) return bin_dir();
    const fs::path out = root / "bin";
    fs::copy(bin_dir(), out, fs::copy_options::recursive);
    std::vector<std::string> elf{"--strip-debug"};
    for (const auto& e : fs::directory_iterator(out))
        if (e.is_regular_file() && is_elf(e.path())) elf.push_back(e.path().string());
    install_test::Run s(strip, elf, {}, root);
    s.close_input();
    return s.wait(120s) == 0 ? out : bin_dir();
}

fs::path shipped_bin;  // the programs the media were built from
fs::path media_root();
// The programs the media hold, as they were built into them.
fs::path shipped() {
    media_root();
    return shipped_bin;
}

fs::path media_root() {
    static fs::path root = [] {
        char tmpl[] = "/tmp/qnsys-media-XXXXXX";
        fs::path r = ::mkdtemp(tmpl);
        media_dir = r;
        std::atexit(remove_media);
        shipped_bin = release_bin(r);
        const fs::path& bin = shipped_bin;
        install_test::Run m(bin_dir() / "qnmedia",
                            {"--bin", bin.string(), "--out", (r / "media").string(), "--cd",
                             (r / "cd").string(), "--server-disks", "2"},
                            {}, r);
        m.close_input();
        if (m.wait(240s) != 0) media_error = m.err() + " ";
        return r;
    }();
    return root;
}
fs::path disk(int n) { return media_root() / "media" / ("DISK" + std::to_string(n)); }
fs::path sample() {
    const char* s = std::getenv("QUILLON_SOURCE_DIR");
    return fs::path(s ? s : ".") / "sample";
}

// Relative path -> bytes of every file below `dir`.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = slurp(e.path());
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

// Whether some process holds a lock on the file (a running program's own file).
bool locked(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return busy;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

class InstallSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(bin_dir() / "qnmedia") || !fs::exists(bin_dir() / "pkunzip2"))
            GTEST_SKIP() << "the media builder or the archiver is not built (libzip missing)";
        media_root();
        // QNDISK.NUM has eight digits for a size: a build with large programs (the sanitizer
        // build, even without debug sections) does not fit on any media.
        if (media_error.find("larger than QNDISK.NUM can say") != std::string::npos)
            GTEST_SKIP() << media_error;
        ASSERT_TRUE(media_error.empty()) << "qnmedia failed: " << media_error;
        char tmpl[] = "/tmp/qnsys-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        machine_ = root_ / "m";
        fs::create_directories(machine_ / "C" / "WORK");
        config_ = "SET PATH=C:\\OS\r\nDEVICE=C:\\OS\\DISK.SYS\r\nLIBPATH=.;C:\\OS\r\n";
        std::ofstream(c("CONFIG.SYS"), std::ios::binary) << config_;
        fs::create_directory_symlink(media_root() / "cd", machine_ / "E");
        std::ofstream(machine_ / "machine.cfg") << "drive C type=fixed fs=HPFS root=C\n"
                                                << "drive A type=removable fs=FAT root=A\n"
                                                << "drive E type=cd fs=CDFS root=E\n"
                                                << "drive Q type=absent\n"
                                                << "boot=C\n";
    }
    void TearDown() override {
        procs_.clear();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void insert(int n) {
        fs::remove(machine_ / "A");
        if (n >= 0) fs::create_directory_symlink(disk(n), machine_ / "A");
    }
    std::string disks(int count) const {
        std::string out = disk(0).string();
        for (int n = 1; n < count; ++n) out += ":" + disk(n).string();
        return out;
    }
    Env env() const {
        return {{"QUILLON_MACHINE", machine_.string()},
                {"QUILLON_LAN", (root_ / "lan").string()},
                {"QUILLON_COMPUTERNAME", "SERVER"},
                {"QUILLON_DOMAIN", "DEMO"},
                {"QUILLON_EXITCODE_FILE", (root_ / "code").string()},
                {"QUILLON_MODULE_PATH", TRQIROUT_DIR},
                {"QUILLON_TEST_DISKS", disks(3)},
                {"QUILLON_TEST_PROMPTS", (root_ / "prompts").string()}};
    }
    std::unique_ptr<install_test::Run> start(const fs::path& prog,
                                             const std::vector<std::string>& args, Env extra = {},
                                             const fs::path& dir = {}, rlim_t limit = 0) {
        Env e = env();
        e.insert(e.end(), extra.begin(), extra.end());
        fs::remove(root_ / "code");
        return std::make_unique<install_test::Run>(prog, args, e, dir.empty() ? c("WORK") : dir,
                                                   limit);
    }
    // Runs an installer of the build to its end without a keyboard; the exit status.
    int run(const std::string& prog, const std::vector<std::string>& args, rlim_t limit = 0) {
        auto r = start(bin_dir() / prog, args, {}, {}, limit);
        r->close_input();
        const auto code = r->wait(240s);
        out_ = r->out();
        err_ = r->err();
        return code.value_or(-1);
    }
    std::string code() const { return slurp(root_ / "code"); }
    std::string screen() const { return out_ + err_; }
    fs::path c(const std::string& rel) const { return machine_ / "C" / rel; }
    // The desktop's objects: id -> set-up string.
    static std::map<std::string, std::string> objects(const fs::path& machine) {
        std::vector<hrxinst::DesktopObject> all;
        EXPECT_EQ(hrxinst::parse_desktop(slurp(machine / "DESKTOP" / "OBJECTS.DAT"), all), 0u);
        std::map<std::string, std::string> out;
        for (const auto& o : all) {
            EXPECT_EQ(out.count(o.id), 0u) << o.id;  // one object of each id
            out[o.id] = o.setup;
        }
        return out;
    }
    std::map<std::string, std::string> desktop() const { return objects(machine_); }

    // A background process of the test (ended with the test).
    install_test::Run& spawn(const fs::path& prog, const std::vector<std::string>& args, Env extra,
                             const fs::path& dir) {
        fs::create_directories(dir);
        procs_.push_back(start(prog, args, std::move(extra), dir));
        return *procs_.back();
    }
    void stop(install_test::Run& r) {
        r.signal(SIGTERM);
        if (!r.wait(20s)) r.signal(SIGKILL);
        r.wait(20s);
    }

    // What a server installation must have put in place for target `t` (a Linux path).
    void expect_server_installed(const fs::path& t, const std::string& host_target) {
        for (const auto& line : lines_of(slurp(disk(0) / "QNINS.LST"))) {
            std::string rel = line;
            for (char& ch : rel)
                if (ch == '\\') ch = '/';
            EXPECT_TRUE(fs::exists(t / rel)) << rel;
        }
        EXPECT_EQ(slurp(t / "QNSERVER.EXE"), slurp(shipped() / "keshmain"));
        EXPECT_EQ(slurp(t / "QNAGENT.EXE"), slurp(shipped() / "zragent"));
        EXPECT_EQ(slurp(t / "qnengine"), slurp(shipped() / "qnengine"));
        // The editor and its engine when the build has them.
        for (const char* optional : {"qneditor", "qnedit2", "EDITOR.MSG"}) {
            if (!fs::exists(bin_dir() / optional)) continue;
            const std::string name =
                std::string(optional) == "qneditor" ? "QNEDITOR.EXE" : optional;
            EXPECT_TRUE(fs::exists(t / name)) << name;
        }
        EXPECT_FALSE(fs::exists(t / "QNSRV1.ZIP"));  // the archives' copies are gone
        const std::string cfg = slurp(c("CONFIG.SYS"));
        std::string q = host_target;
        if (q.find(' ') != std::string::npos) q = "\"" + q + "\"";
        for (const std::string& s :
             {"SET PATH=C:\\OS;" + q + ";", "SET DPATH=;" + q + ";", "LIBPATH=.;C:\\OS;" + q + ";",
              "SET HELP=;" + q + ";", "SET BOOKSHELF=;" + q + ";"})
            EXPECT_NE(cfg.find(s), std::string::npos) << s << "\n" << cfg;
        EXPECT_EQ(slurp(c("CONFIG.QVD")).find("VEKQN"), std::string::npos);
        const auto d = desktop();
        for (const char* id : {"<DT_KESH_FOLDER>", "<DT_KESH_README>", "<DT_KESH_BOOK>",
                               "<DT_KESH_AGENT>", "<DT_KESH_VORN>", "<DT_KESH>"})
            EXPECT_EQ(d.count(id), 1u) << id;
        EXPECT_EQ(d.count("<DT_KESH>") ? d.at("<DT_KESH>") : "",
                  "EXENAME=" + host_target + "\\QNSERVER.EXE;OBJECTID=<DT_KESH>;STARTUPDIR=" +
                      host_target + ";ICONFILE=" + host_target + "\\quilx.ico");
    }

    // The installed server with its engine, headless, on computer SERVER.
    install_test::Run& start_server(const fs::path& t) {
        const fs::path work = root_ / "SERVER";
        fs::create_directories(work);
        std::ofstream(work / "YQVORN.cfg", std::ios::binary) << "outputlevel=1\r\n";
        fs::copy_file(sample() / "kb" / "YQVORN.kb", work / "YQVORN.kb");
        return spawn(
            t / "QNSERVER.EXE", {},
            {{"QUILLON_DISPLAY", "headless"}, {"QUILLON_MSGPATH", (sample() / "msg").string()}},
            work);
    }
    std::string engine_log() const {
        for (const auto& e : fs::directory_iterator(root_ / "SERVER"))
            if (e.path().filename().string().size() == 10 &&
                strcasecmp(e.path().filename().c_str(), "YQVORN.LOG") == 0)
                return slurp(e.path());
        return "";
    }

    fs::path root_, machine_;
    std::string config_, out_, err_;
    std::vector<std::unique_ptr<install_test::Run>> procs_;
};

TEST_F(InstallSystem, ServerFromThreeDiskettesAndAgentFromACdRunTheDemo) {
    ASSERT_EQ(std::stoi(slurp(disk(0) / "QNDISK.NUM").substr(0, 3)), 3);
    insert(1);  // the wrong disk: the install routine swaps in each one asked for
    ASSERT_EQ(run("keshins", {"/S:A:", "/T:C:\\PROD", "/UI:1"}), 10) << screen();
    EXPECT_EQ(code(), "FE00\n");
    const std::string prompts = slurp(root_ / "prompts");
    EXPECT_NE(prompts.find("Insert the first installation disk [A:]"), std::string::npos)
        << prompts;
    EXPECT_NE(prompts.find("Insert installation disk 2 [A:]"), std::string::npos) << prompts;
    expect_server_installed(c("PROD/VEKQN"), "C:\\PROD\\VEKQN");
    EXPECT_FALSE(fs::exists(c("HRX/INSTALL/VEKTRQLK.LST")));  // nothing was in use
    EXPECT_EQ(slurp(c("CONFIG.SYS")).find("VEKTRQLK"), std::string::npos);

    // The agent side on a machine of its own, from its CD.
    const fs::path agent_machine = root_ / "agent";
    fs::create_directories(agent_machine / "C");
    std::ofstream(agent_machine / "C" / "CONFIG.SYS", std::ios::binary) << "SET PATH=C:\\OS\r\n";
    fs::create_directory_symlink(media_root() / "cd", agent_machine / "E");
    std::ofstream(agent_machine / "machine.cfg")
        << "drive C type=fixed fs=HPFS root=C\ndrive E type=cd fs=CDFS root=E\nboot=C\n";
    {
        Env e = env();
        e.push_back({"QUILLON_MACHINE", agent_machine.string()});
        install_test::Run r(bin_dir() / "keshains", {"/S:E:", "/T:C:\\QN"}, e, agent_machine / "C");
        r.close_input();
        ASSERT_EQ(r.wait(120s), 10) << r.out() << r.err();
    }
    const fs::path agent_dir = agent_machine / "C" / "QN" / "VEKQN";
    EXPECT_EQ(slurp(agent_dir / "QNAGENT.EXE"), slurp(shipped() / "zragent"));
    const auto agent_desk = objects(agent_machine);
    EXPECT_EQ(agent_desk.size(), 3u);
    EXPECT_EQ(agent_desk.count("<DT_KESH_AGENT>"), 1u);
    EXPECT_EQ(agent_desk.count("<DT_KESH>"), 0u);
    EXPECT_EQ(slurp(agent_machine / "C" / "CONFIG.SYS").find("SET HELP"), std::string::npos);

    // The installed programs run the demo: the server, two agents, the sample failures.
    start_server(c("PROD/VEKQN"));
    for (const char* a : {"AGENT1", "AGENT2"})
        spawn(agent_dir / "QNAGENT.EXE", {},
              {{"QUILLON_COMPUTERNAME", a}, {"QUILLON_DISPLAY", "headless"}}, root_ / a);
    std::this_thread::sleep_for(2s);  // the agents find the server, as the demo lets them
    std::size_t want = 0;
    for (const auto& line : lines_of(slurp(sample() / "failures.txt"))) {
        if (line[0] == '#') continue;
        std::istringstream words(line);
        std::string computer, w;
        words >> computer;
        std::vector<std::string> args{"submit"};
        while (words >> w) args.push_back(w);
        auto sub = start(agent_dir / "gthcapture", args, {{"QUILLON_COMPUTERNAME", computer}},
                         root_ / computer);
        sub->close_input();
        ASSERT_EQ(sub->wait(60s), 0) << sub->out() << sub->err();
        ++want;
        std::this_thread::sleep_for(2s);
    }
    EXPECT_TRUE(eventually([&] { return count(engine_log(), "was reported") >= want; }, 120s))
        << engine_log();
}

TEST_F(InstallSystem, FromAnImageBuiltByTheImageBuilderAndFromACd) {
    ASSERT_EQ(run("keshimg", {"/S:E:\\", "/T:C:\\QN IMAGE"}), 0) << screen();
    ASSERT_EQ(run("keshins", {"/S:C:\\QN IMAGE", "/T:C:\\FROM IMAGE"}), 10) << screen();
    expect_server_installed(c("FROM IMAGE/VEKQN"), "C:\\FROM IMAGE\\VEKQN");
    std::ofstream(c("CONFIG.SYS"), std::ios::binary) << config_;
    ASSERT_EQ(run("keshins", {"/S:E:", "/T:C:\\FROMCD", "/NOAPPEND"}), 10) << screen();
    expect_server_installed(c("FROMCD"), "C:\\FROMCD");
    EXPECT_EQ(tree(c("FROM IMAGE/VEKQN")), tree(c("FROMCD")));
    // Installing again changes nothing more.
    const std::string cfg = slurp(c("CONFIG.SYS"));
    ASSERT_EQ(run("keshins", {"/S:E:", "/T:C:\\FROMCD", "/NOAPPEND", "/QUIET"}), 10) << screen();
    EXPECT_EQ(slurp(c("CONFIG.SYS")), cfg);
    EXPECT_EQ(desktop().size(), 6u);
}

TEST_F(InstallSystem, AReinstallOverTheRunningServerIsFinishedByTheNextStart) {
    ASSERT_EQ(run("keshins", {"/S:E:", "/T:C:\\MY PROD"}), 10) << screen();
    const fs::path t = c("MY PROD/VEKQN");
    install_test::Run& server = start_server(t);
    ASSERT_TRUE(eventually([&] { return locked(t / "QNSERVER.EXE") && locked(t / "qnengine"); }))
        << "the server does not run";
    EXPECT_TRUE(locked(t / "libhrx.so"));

    ASSERT_EQ(run("keshins", {"/S:E:", "/T:C:\\MY PROD"}), 10) << screen();
    EXPECT_EQ(code(), "FE00\n");
    EXPECT_NE(screen().find("files in use are replaced when the machine is started again"),
              std::string::npos)
        << screen();
    const std::string list = slurp(c("HRX/INSTALL/VEKTRQLK.LST"));
    for (const char* name : {"QNSERVER.EXE", "qnengine", "libhrx.so"})
        EXPECT_EQ(count(list, std::string("MOVE \"C:\\MY PROD\\VEKQN\\LFDD\\") + name +
                                  "\" \"C:\\MY PROD\\VEKQN\"\r\n"),
                  1u)
            << name << "\n"
            << list;
    EXPECT_EQ(list.back(), '\x1A');
    EXPECT_EQ(count(list, "\x1A"), 1u);
    const std::string cfg = slurp(c("CONFIG.SYS"));
    EXPECT_NE(cfg.find("DEVICE=C:\\HRX\\INSTALL\\VEKTRQLK.SYS C:\\HRX\\INSTALL\\VEKTRQLK.LST\r\n"
                       "RUN=C:\\HRX\\INSTALL\\VEKTRQLK.EXE C:\\HRX\\INSTALL\\VEKTRQLK.LST\r\n"
                       "DEVICE=C:\\OS\\DISK.SYS"),
              std::string::npos)
        << cfg;
    for (const char* f : {"VEKTRQLK.SYS", "VEKTRQLK.EXE", "RBK.MSG", "RBKH.MSG", "RBKLOG.MSG"})
        EXPECT_TRUE(fs::exists(c("HRX/INSTALL") / f)) << f;
    struct stat staged {};
    ASSERT_EQ(::stat((t / "LFDD" / "QNSERVER.EXE").c_str(), &staged), 0);

    // The machine is restarted: nothing runs, the next start carries out the list.
    stop(server);
    auto next = start(bin_dir() / "qnnextstart", {});
    next->close_input();
    ASSERT_EQ(next->wait(), 0) << next->out() << next->err();
    EXPECT_FALSE(fs::exists(c("HRX/INSTALL/VEKTRQLK.LST")));
    EXPECT_FALSE(fs::exists(t / "LFDD" / "QNSERVER.EXE"));
    struct stat now {};
    ASSERT_EQ(::stat((t / "QNSERVER.EXE").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, staged.st_ino);  // the staged copy is the program now
    EXPECT_EQ(slurp(t / "QNSERVER.EXE"), slurp(shipped() / "keshmain"));
}

TEST_F(InstallSystem, UninstallOfBothLeavesNothingOfTheirsAndTouchesNothingElse) {
    fs::create_directories(c("OTHER"));
    std::ofstream(c("OTHER/KEEP.TXT")) << "not theirs\n";
    fs::create_directories(c("PROD"));
    std::ofstream(c("PROD/BESIDE.TXT")) << "not theirs either\n";
    const auto before = tree(machine_ / "C");
    ASSERT_EQ(run("keshins", {"/S:E:", "/T:C:\\PROD"}), 10) << screen();
    ASSERT_EQ(run("keshains", {"/S:E:", "/T:C:\\AGT"}), 10) << screen();
    EXPECT_TRUE(fs::exists(c("AGT/VEKQN/QNAGENT.EXE")));
    EXPECT_EQ(desktop().size(), 6u);  // the agent's objects replaced the server's of their ids
    // Lines that leave the installed tree are never followed.
    std::ofstream(c("PROD/VEKQN/QNINS.LST"), std::ios::app)
        << "..\\BESIDE.TXT\r\nC:\\OTHER\\KEEP.TXT\r\n\\OTHER\\KEEP.TXT\r\nSUB\\..\\..\\BESIDE."
           "TXT\r\n";
    std::ofstream(c("AGT/VEKQN/QNAGINS.LST"), std::ios::app) << "..\\..\\OTHER\\KEEP.TXT\r\n";

    ASSERT_EQ(run("keshins", {"/T:C:\\PROD", "/UNINSTALL"}), 0) << screen();
    EXPECT_EQ(code(), "0000\n");
    EXPECT_NE(screen().find("The removal of QUILLON is complete."), std::string::npos);
    EXPECT_FALSE(fs::exists(c("PROD/VEKQN")));
    EXPECT_TRUE(desktop().empty());
    ASSERT_EQ(run("keshains", {"/T:C:\\AGT", "/U"}), 0) << screen();
    EXPECT_FALSE(fs::exists(c("AGT/VEKQN")));
    EXPECT_EQ(slurp(c("CONFIG.SYS")).find("VEKQN"), std::string::npos) << slurp(c("CONFIG.SYS"));
    // Everything that was there is there unchanged; the only new files are the logs, the
    // backup of CONFIG.SYS and CONFIG.SYS itself.
    const auto after = tree(machine_ / "C");
    for (const auto& [name, bytes] : before)
        if (name != "CONFIG.SYS") {
            EXPECT_EQ(after.count(name) ? after.at(name) : "-", bytes) << name;
        }
    std::set<std::string> added;
    for (const auto& [name, bytes] : after)
        if (!before.count(name) && name.rfind("WORK/", 0) != 0) added.insert(name);
    EXPECT_EQ(added, (std::set<std::string>{"CONFIG.QVD", "HRX/INSTALL/KESHAINS.LOG",
                                            "HRX/INSTALL/KESHINS.LOG"}));
    // Nothing installed: the uninstall says so.
    EXPECT_EQ(run("keshins", {"/T:C:\\PROD", "/U"}), 24) << screen();
    EXPECT_EQ(code(), "0816\n");
}

TEST_F(InstallSystem, OneInstallerPerTargetAndNoneWhileTheProductRuns) {
    insert(2);  // not the first disk: the first installer waits for a key, holding its target
    auto first = start(bin_dir() / "keshins", {"/S:A:", "/T:C:\\PROD"});
    ASSERT_TRUE(first->await_output([](const std::string& o) {
        return o.find("Press any key") != std::string::npos;
    })) << first->out()
        << first->err();
    EXPECT_EQ(run("keshins", {"/S:E:", "/T:c:\\prod\\.\\", "/L1:C:\\SECOND.LOG"}), 21) << screen();
    EXPECT_EQ(code(), "0804\n");
    EXPECT_NE(screen().find("UOB0067E"), std::string::npos) << screen();
    EXPECT_FALSE(fs::exists(c("PROD/VEKQN/QNSERVER.EXE")));
    EXPECT_EQ(run("keshains", {"/S:E:", "/T:C:\\PROD"}), 21) << screen();
    // Another directory of the same drive is another target.
    EXPECT_EQ(run("keshins", {"/S:E:", "/T:C:\\ELSEWHERE"}), 10) << screen();
    first->close_input();
    EXPECT_EQ(first->wait(), 41);

    // The application announces itself running.
    ::setenv("QUILLON_LAN", (root_ / "lan").c_str(), 1);
    ::setenv("QUILLON_COMPUTERNAME", "SERVER", 1);
    ::setenv("QUILLON_DOMAIN", "DEMO", 1);
    hrx::HEV app = 0;
    ASSERT_EQ(hrx::create_event_sem("\\SEM32\\VEK_KESH\\APP", &app, false, hrx::SemScope::Machine),
              hrx::NO_ERROR);
    EXPECT_EQ(run("keshins", {"/S:E:", "/T:C:\\PROD"}), 21) << screen();
    EXPECT_NE(screen().find("UOB0065E: QUILLON is running."), std::string::npos) << screen();
    EXPECT_EQ(run("keshins", {"/T:C:\\ELSEWHERE", "/U"}), 21) << screen();
    hrx::close_event_sem(app);
    EXPECT_EQ(run("keshins", {"/T:C:\\ELSEWHERE", "/U"}), 0) << screen();
}

TEST_F(InstallSystem, VersionsInstalledBefore) {
    struct Case {
        const char* what;
        unsigned major, minor1, minor2, refresh;
        std::vector<std::string> extra;
        int install, uninstall;
        std::vector<std::string> shown;
    } cases[] = {
        {"older", 0, 9, 0, 0, {}, 10, 41, {}},
        {"the same", 1, 0, 0, 0, {}, 10, 0, {}},
        {"the same with a refresh", 1, 0, 0, 3, {}, 10, 0, {}},
        {"newer", 2, 0, 0, 0, {}, 41, 41, {"UOB0073W", "2.00", "UOB0074E", "/VERSION"}},
        {"newer, /VERSION", 1, 1, 0, 0, {"/VERSION"}, 10, 41, {"UOB0073W", "1.10", "UOB0062W"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(c("V"));
        fs::create_directories(c("V/VEKQN"));
        inst::SyslevelRecord rec{"5765QN001", "XR00000", "",       "QUILLON",
                                 k.major,     k.minor1,  k.minor2, k.refresh};
        const std::string bytes = inst::BuildSyslevel(rec);
        std::ofstream(c("V/VEKQN/SYSLEVEL.QVD"), std::ios::binary) << bytes;
        std::vector<std::string> args{"/S:E:", "/T:C:\\V"};
        args.insert(args.end(), k.extra.begin(), k.extra.end());
        EXPECT_EQ(run("keshins", args), k.install) << screen();
        for (const auto& s : k.shown) EXPECT_NE(screen().find(s), std::string::npos) << s;
        // The uninstall of another version is refused; the installed file is this version now
        // when the installation went ahead.
        if (k.install != 10) {
            EXPECT_EQ(run("keshins", {"/T:C:\\V", "/U"}), k.uninstall) << screen();
            EXPECT_NE(screen().find("UOB0075E"), std::string::npos) << screen();
        } else {
            EXPECT_EQ(run("keshins", {"/T:C:\\V", "/U"}), 0) << screen();
        }
    }
    // A version file too short for its record is damaged.
    fs::create_directories(c("D/VEKQN"));
    std::string bytes = inst::BuildSyslevel({"5765QN001", "XR", "", "QUILLON", 1, 0, 0, 0});
    bytes.pop_back();
    std::ofstream(c("D/VEKQN/SYSLEVEL.QVD"), std::ios::binary) << bytes;
    EXPECT_EQ(run("keshins", {"/S:E:", "/T:C:\\D"}), 41) << screen();
    EXPECT_NE(screen().find("UOB0077E"), std::string::npos) << screen();
}

TEST_F(InstallSystem, DamagedArchiveMissingDiskAndFullDrive) {
    // A damaged archive: reported with its command; the run fails.
    fs::create_directories(c("BAD"));
    for (const auto& e : fs::directory_iterator(media_root() / "cd"))
        fs::copy_file(e.path(), c("BAD") / e.path().filename());
    fs::resize_file(c("BAD/QNSRV1.ZIP"), fs::file_size(c("BAD/QNSRV1.ZIP")) / 2);
    EXPECT_EQ(run("keshins", {"/S:C:\\BAD", "/T:C:\\PROD"}), 41) << screen();
    EXPECT_EQ(code(), "1604\n");
    EXPECT_NE(screen().find("UOB0045E: The command PKUNZIP2.EXE C:\\PROD\\VEKQN\\QNSRV1.ZIP"),
              std::string::npos)
        << screen();
    EXPECT_NE(screen().find("The log is C:\\HRX\\INSTALL\\KESHINS.LOG"), std::string::npos);
    EXPECT_NE(slurp(c("HRX/INSTALL/KESHINS.LOG")).find("is damaged"), std::string::npos);
    EXPECT_FALSE(fs::exists(c("PROD/VEKQN/QNSRV1.ZIP")));
    EXPECT_EQ(slurp(c("CONFIG.SYS")), config_);  // the run stopped before the settings
    // The agent's damaged archive, unpacked from within a long target: the return to the
    // previous directory does not hide the failure.
    fs::resize_file(c("BAD/QNAGT.ZIP"), fs::file_size(c("BAD/QNAGT.ZIP")) / 2);
    const std::string long_target = "C:\\A DIRECTORY NAME LONG ENOUGH FOR THE AGENT";
    EXPECT_EQ(run("keshains", {"/S:C:\\BAD", "/T:" + long_target}), 41) << screen();
    EXPECT_EQ(code(), "1604\n");
    EXPECT_NE(screen().find("UOB0045E"), std::string::npos) << screen();
    EXPECT_NE(slurp(c("HRX/INSTALL/KESHAINS.LOG")).find("PKUNZIP2.EXE .\\QNAGT.ZIP . -o -d"),
              std::string::npos);
    EXPECT_EQ(slurp(c("CONFIG.SYS")), config_);

    // A missing disk: the user is asked for it; without a keyboard the run ends.
    insert(0);
    auto r = start(bin_dir() / "keshins", {"/S:A:", "/T:C:\\DISKS"});
    ASSERT_TRUE(r->await_output([](const std::string& o) {
        return o.find("Insert disk 1 of QUILLON into drive A:") != std::string::npos;
    })) << r->out();
    insert(1);
    r->type("\n");
    ASSERT_TRUE(r->await_output([](const std::string& o) {
        return o.find("Insert disk 2 of QUILLON into drive A:") != std::string::npos;
    })) << r->out();
    r->close_input();
    EXPECT_EQ(r->wait(), 41);
    EXPECT_NE(r->err().find("UOB0033E: KESHINS ended with return code 1604."), std::string::npos);

    // A full drive: the first large file does not fit.
    EXPECT_EQ(run("keshins", {"/S:E:", "/T:C:\\FULL"}, 1 << 20), 32) << screen();
    EXPECT_EQ(code(), "1208\n");
    EXPECT_NE(screen().find("UOB0050E"), std::string::npos) << screen();
    EXPECT_NE(screen().find("SYS0112E"), std::string::npos) << screen();
    EXPECT_EQ(slurp(c("CONFIG.SYS")), config_);
}

}  // namespace
}  // namespace install_test
