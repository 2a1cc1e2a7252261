// The installation programs as processes on a machine of their own: usage texts, option tables,
// logs with their stamps, exit status and full code per failure class, the keyboard interrupt,
// and the same media read from diskettes, a CD and an image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>

#include "runner.h"

namespace install_test {
namespace {

const char* const kInstallerFiles[] = {"keshins",  "keshains",  "keshimg", "cmd",       "xcopy",
                                       "pkunzip2", "libhrx.so", "UOB.MSG", "HRM001.MSG"};

// The media of every test: built once from a small bin directory (the build's installers and
// three product files), one product file per disk.
fs::path media_dir;
// Runs from atexit, which is called only after media_dir has been constructed, so it executes
// before the destructor of media_dir. The error_code overload keeps a failed removal from throwing
// while the process exits.
void remove_media() {
    std::error_code ec;
    fs::remove_all(media_dir, ec);
}

// The function-local static builds the media on the first call and hands the same directory to
// later callers. A failing qnmedia is therefore reported once, in the test that happened to call
// first; the path is returned all the same.
fs::path media_root() {
    static fs::path root = [] {
        char tmpl[] = "/tmp/qninst-media-XXXXXX";
        fs::path r = ::mkdtemp(tmpl);
        media_dir = r;
        std::atexit(remove_media);
        fs::path bin = r / "bin";
        fs::create_directories(bin);
        // copy_file throws when the build lacks one of these files, so the first test to need the
        // media fails here rather than later inside an installer.
        for (const char* f : kInstallerFiles) fs::copy_file(bin_dir() / f, bin / f);
        std::ofstream(bin / "keshmain") << "server program\n";
        std::ofstream(bin / "qnengine") << "engine program, a little longer than the server\n";
        std::ofstream(bin / "ENGINE.MSG") << "prefix ENG\n0001 E engine message\n";
        // The small --disk-size is there to spread the tiny files over several disks; the diskette
        // test below insists on at least three.
        const std::string cmd = (bin_dir() / "qnmedia").string() + " --bin " + bin.string() +
                                " --out " + (r / "media").string() + " --cd " +
                                (r / "cd").string() + " --disk-size 100 >/dev/null";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "qnmedia failed";
        return r;
    }();
    return root;
}
fs::path disk(int n) { return media_root() / "media" / ("DISK" + std::to_string(n)); }
// Every disk of the set, for the install-routine library.
std::string all_disks() {
    std::string out = disk(0).string();
    // Counts upwards until the first DISKn that does not exist, so the disk numbers must have no
    // gaps. With three disks the result is the paths of DISK0, DISK1 and DISK2 joined by colons.
    for (int n = 1; fs::exists(disk(n)); ++n) out += ":" + disk(n).string();
    return out;
}

// Relative path -> bytes of every file below `dir` (volume labels are not files).
std::map<std::string, std::string> tree(const fs::path& dir) {
    // Keys are relative to `dir`, so trees under different roots compare equal with == exactly
    // when they hold the same file names with the same bytes.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != ".label")
            out[fs::relative(e.path(), dir).string()] = slurp(e.path());
    return out;
}

// Each test gets a machine in a temporary directory: drive C is a real directory, E a link to the
// shared CD, and A a link that insert() points at one of the shared disks. Tests prepare the
// machine, call run() or start(), then look at the output, the exit status, the full code and the
// files on C. The members are public because the failure table's lambdas reach them through an
// Installers&, which protected access from a derived test class would not allow.
class Installers : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/qninst-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        machine_ = root_ / "m";
        fs::create_directories(machine_ / "C" / "HRX" / "INSTALL");
        fs::create_directories(machine_ / "C" / "WORK");
        std::ofstream(machine_ / "C" / "CONFIG.SYS") << "SET PATH=C:\\OS\r\n";
        fs::create_directory_symlink(media_root() / "cd", machine_ / "E");
        write_machine("");
    }
    // remove_all deletes the links for drives A and E without following them, so the media shared
    // by the other tests survive.
    void TearDown() override { fs::remove_all(root_); }

    // Rewrites the whole file on each call. `c_line` is appended to the line of drive C, so "
    // free=10" gives "drive C type=fixed fs=HPFS root=C free=10"; `extra` follows the last line
    // and has to bring its own line feed.
    void write_machine(const std::string& extra, const std::string& c_line = "") {
        std::ofstream(machine_ / "machine.cfg")
            << "drive C type=fixed fs=HPFS root=C" << c_line << "\n"
            << "drive A type=removable fs=FAT root=A\n"
            << "drive E type=cd fs=CDFS root=E\n"
            << "boot=C\n"
            << extra;
    }
    // Puts disk `n` into drive A (-1: empties it).
    void insert(int n) {
        // Removes only the link, not the disk behind it, and does nothing if the drive is already
        // empty. With -1 the path A is simply missing, which is how the tests make a drive that is
        // not ready.
        fs::remove(machine_ / "A");
        if (n >= 0) fs::create_directory_symlink(disk(n), machine_ / "A");
    }
    Env env() const {
        // Machine, LAN directory and exit code file lie below root_, so a run shares none of them
        // with another test.
        return {{"QUILLON_MACHINE", machine_.string()},
                {"QUILLON_LAN", (root_ / "lan").string()},
                {"QUILLON_EXITCODE_FILE", (root_ / "code").string()},
                {"QUILLON_MODULE_PATH", TRQIROUT_DIR},
                {"QUILLON_TEST_DISKS", all_disks()}};
    }
    std::unique_ptr<install_test::Run> start(const std::string& prog,
                                             const std::vector<std::string>& args) {
        // The old code file goes first, so full_code() cannot return the result of an earlier run.
        fs::remove(root_ / "code");
        return std::make_unique<install_test::Run>(bin_dir() / prog, args, env(),
                                                   machine_ / "C" / "WORK");
    }
    // Runs to the end with no keyboard; the exit status.
    int run(const std::string& prog, const std::vector<std::string>& args) {
        auto r = start(prog, args);
        // Closing the input makes a prompt meet the end of input instead of waiting for a key; a
        // test that has to type uses start() and type().
        r->close_input();
        const auto code = r->wait();
        out_ = r->out();
        err_ = r->err();
        // When wait() yields no status the result is -1, which differs from the exit statuses the
        // tests ask for.
        return code.value_or(-1);
    }
    std::string full_code() const { return slurp(root_ / "code"); }
    fs::path c(const std::string& rel) const { return machine_ / "C" / rel; }

    fs::path root_, machine_;
    std::string out_, err_;
};

TEST_F(Installers, UsageTextsEndWithTheCommandLineCodeAndWriteNoLog) {
    struct Case {
        const char* prog;
        const char* usage;
    } cases[] = {{"keshins", "QUILLON server installation."},
                 {"keshains", "QUILLON Agent agent installation."},
                 {"keshimg", "QUILLON installation image."}};
    // Three programs, each without arguments and with "?", make six runs with the same expected
    // result.
    for (const auto& k : cases)
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"?"}}) {
            SCOPED_TRACE(std::string(k.prog) + " " + (args.empty() ? "" : args[0]));
            EXPECT_EQ(run(k.prog, args), 40);
            EXPECT_EQ(full_code(), "1600\n");
            EXPECT_NE(out_.find(k.usage), std::string::npos) << out_;
            std::string upper = k.prog;
            // The usage line shows the program name in capitals: keshins has to print "Usage:
            // KESHINS".
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_NE(out_.find("Usage: " + upper), std::string::npos);
            // The installers' own logs go into this directory, so it must still be as empty as
            // SetUp left it.
            EXPECT_TRUE(fs::is_empty(c("HRX/INSTALL")));
        }
}

// Besides the error texts, the rows fix how options are read: /NOAPPENDX is refused although
// /NOAPPEND exists, /DISKSPACE is unknown to keshains although keshins takes it, and the row with
// /q, -QUIET and /s:E: shows that small letters and a leading dash raise no command-line error.
TEST_F(Installers, OptionTables) {
    struct Case {
        const char* prog;
        std::vector<std::string> args;
        std::vector<std::string> shown;  // texts that must appear on the screen
        // Texts that must not appear; they show that an option was accepted even where the run
        // fails later for another reason.
        std::vector<std::string> absent;
        int status;  // -1: anything but the command-line status
    } cases[] = {
        {"keshins", {"/S:E:"}, {"UOB0003E", "UOB0004E: /T: "}, {}, 40},
        {"keshins", {"/T:C:\\A", "/T:C:\\B"}, {"UOB0005E", "UOB0006E: /T: "}, {}, 40},
        {"keshins",
         {"/T:C:\\A", "/x", "/NOAPPENDX"},
         {"UOB0001E", "UOB0002E: /x /NOAPPENDX "},
         {},
         40},
        {"keshins", {"/T:"}, {"UOB0036E: The argument /T: ", "UOB0078E"}, {}, 40},
        {"keshins", {"/T:C:\\A", "/INSTALL", "/UNINSTALL"}, {"UOB0039E"}, {}, 40},
        {"keshins", {"/T:C:\\A", "/TU:CC"}, {"UOB0036E", "UOB0040E: The value of /TU:"}, {}, 40},
        {"keshins", {"/T:C:\\A", "/TU:C:\\X"}, {"UOB0040E"}, {}, 40},
        {"keshins", {"/T:C:\\A;B"}, {"UOB0149E"}, {}, 40},
        {"keshins", {"/T:C:\\A", "/L1:"}, {"UOB0036E: The argument /L1: ", "UOB0078E"}, {}, 40},
        {"keshins",
         {"/T:C:\\A", "/TU:c:\\", "/q", "-QUIET", "/s:E:", "/UI:0"},
         {},
         {"UOB0036E", "UOB0005E", "UOB0001E"},
         -1},
        {"keshins",
         {"/T:C:\\A", "/s:E:", "/N", "/U"},
         {"UOB0076E: QUILLON is not installed in C:\\A."},
         {"UOB0001E"},
         24},
        {"keshins", {"/T:E:\\SUB", "/S:E:\\"}, {"UOB0036E", "UOB0141E"}, {}, 40},
        {"keshains", {"/T:C:\\A", "/DISKSPACE"}, {"UOB0001E", "UOB0002E: /DISKSPACE "}, {}, 40},
        {"keshains", {"/T:E:\\", "/NOAPPEND", "/S:E:\\"}, {"UOB0142E"}, {}, 40},
        {"keshimg", {"/T:C:\\I"}, {"UOB0003E", "UOB0004E: /S: "}, {}, 40},
        {"keshimg", {"/S:C:", "/T:C:\\I"}, {"UOB0036E", "UOB0082E: The value of /S:"}, {}, 40},
        {"keshimg", {"/S:E:\\X", "/T:C:\\I"}, {"UOB0036E", "UOB0040E: The value of /S:"}, {}, 40},
        {"keshimg", {"/S:E:", "/T:C:\\I", "/L1:x"}, {"UOB0001E"}, {}, 40},
        {"keshimg",
         {"/S:E", "/T:", "/D"},
         {"UOB0033E: KESHIMG ended with return code 1600"},
         {},
         40},
    };
    for (const auto& k : cases) {
        std::string line = k.prog;
        for (const auto& a : k.args) line += " " + a;
        // The trace carries the whole command line, so a failure names its row.
        SCOPED_TRACE(line);
        const int status = run(k.prog, k.args);
        // A row does not say which stream a text belongs to, so both are searched as one.
        const std::string screen = out_ + err_;
        if (k.status >= 0)
            EXPECT_EQ(status, k.status) << screen;
        else
            EXPECT_NE(status, 40) << screen;
        for (const auto& s : k.shown) EXPECT_NE(screen.find(s), std::string::npos) << screen;
        for (const auto& s : k.absent) EXPECT_EQ(screen.find(s), std::string::npos) << screen;
    }
}

TEST_F(Installers, BothLogsCarryTheStartAndEndStamps) {
    // A completed installation ends with status 10 and full code FE00, not with 0. The target
    // named is C:\PROD, but the product goes into the VEKQN directory below it.
    EXPECT_EQ(run("keshins", {"/S:E:", "/T:C:\\PROD", "/L1:run.log"}), 10) << out_ << err_;
    EXPECT_EQ(full_code(), "FE00\n");
    EXPECT_TRUE(fs::is_directory(c("PROD/VEKQN")));
    // The /L1: log was named relative to the working directory when the logs opened.
    const std::string l1 = slurp(c("WORK/run.log"));
    const std::string boot = slurp(c("HRX/INSTALL/KESHINS.LOG"));
    for (const std::string* log : {&l1, &boot}) {
        ASSERT_FALSE(log->empty());
        EXPECT_EQ((*log)[0], '\n');  // a new log begins with one line feed
        const auto started = log->find("Started "), ended = log->find("Ended ");
        // A missing separator needs no check of its own: find() then gives npos, the largest
        // value, and the comparison of separator with ended below fails.
        const auto separator = log->find(std::string(52, '-'));
        ASSERT_NE(started, std::string::npos) << *log;
        ASSERT_NE(ended, std::string::npos) << *log;
        EXPECT_LT(started, separator);
        EXPECT_LT(separator, ended);
        // Together with the leading line feed this shows that the log holds exactly one run.
        EXPECT_EQ(count(*log, "Started "), 1u);
        EXPECT_NE(log->find("by KESHINS."), std::string::npos);
    }
    EXPECT_NE(out_.find("The installation of QUILLON is complete."), std::string::npos);
    EXPECT_NE(out_.find("KESHINS ended successfully."), std::string::npos);
}

TEST_F(Installers, DisksFromTheInstallRoutineLibrary) {
    insert(2);  // the wrong disk: the library swaps in disk 0
    EXPECT_EQ(run("keshins", {"/S:A:", "/T:C:\\PROD", "/UI:1"}), 10) << out_ << err_;
    // The first run left another disk in the drive, so the wrong one goes back in before the
    // second run.
    insert(2);
    EXPECT_EQ(run("keshins", {"/S:A:", "/T:C:\\PROD", "/UI:99"}), 41) << out_ << err_;
    EXPECT_EQ(full_code(), "1604\n");
}

// Each row spoils one thing on a fresh machine and runs keshins. Status and full code go together
// in these rows: 20 with 0800, 23 with 0812, 31 with 1204, 32 with 1208, 40 with 1600 and 41 with
// 1604. The pair of rows with 10 bytes free shows /DISKSPACE turning the refusal into a warning,
// so that the run ends with 10 and FE00.
TEST_F(Installers, EachFailureClassHasItsStatusAndFullCode) {
    struct Case {
        const char* what;
        std::function<void(Installers&)> prepare;
        std::vector<std::string> args;
        std::vector<std::string> shown;
        int status;
        const char* code;
    } cases[] = {
        {"no CONFIG.SYS",
         [](Installers& t) { fs::remove(t.c("CONFIG.SYS")); },
         {"/S:E:", "/T:C:\\P"},
         {"UOB0013E"},
         20,
         "0800\n"},
        {"no QNDISK.NUM",
         [](Installers& t) { fs::create_directories(t.c("EMPTY")); },
         {"/S:C:\\EMPTY", "/T:C:\\P"},
         {"UOB0011E", "SYS0002E"},
         20,
         "0800\n"},
        {"source not there",
         [](Installers&) {},
         {"/S:C:\\NOWHERE", "/T:C:\\P"},
         {"UOB0036E", "SYS0003E"},
         23,
         "0812\n"},
        {"no drive",
         [](Installers&) {},
         {"/S:E:", "/T:Q:\\P"},
         {"UOB0036E", "SYS0015E"},
         23,
         "0812\n"},
        {"target drive not ready",
         [](Installers& t) { t.insert(-1); },
         {"/S:E:", "/T:A:\\P"},
         {"UOB0041E", "SYS0021E"},
         31,
         "1204\n"},
        {"no space",
         [](Installers& t) { t.write_machine("", " free=10"); },
         {"/S:E:", "/T:C:\\P"},
         {"UOB0042E", "UOB0043E", "UOB0044E: Bytes free: 10"},
         32,
         "1208\n"},
        {"no space, /DISKSPACE",
         [](Installers& t) { t.write_machine("", " free=10"); },
         {"/S:E:", "/T:C:\\P", "/DISKSPACE"},
         {"UOB0042E", "UOB0062W"},
         10,
         "FE00\n"},
        {"host too old",
         [](Installers& t) { t.write_machine("host_version=19.99\n"); },
         {"/S:E:", "/T:C:\\P"},
         {"UOB0037E"},
         41,
         "1604\n"},
        {"command line", [](Installers&) {}, {"/BAD"}, {"UOB0001E"}, 40, "1600\n"},
        // Nobody can change the disk when the keyboard input has ended: no endless prompting.
        {"disk prompt without input",
         [](Installers& t) { t.insert(1); },
         {"/S:A:", "/T:C:\\P"},
         {"Insert the first disk of QUILLON into drive A:"},
         41,
         "1604\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new machine for each row, so that a removed CONFIG.SYS or a changed machine.cfg does
        // not reach the next one.
        SetUp();
        k.prepare(*this);
        EXPECT_EQ(run("keshins", k.args), k.status) << out_ << err_;
        EXPECT_EQ(full_code(), k.code);
        const std::string screen = out_ + err_;
        for (const auto& s : k.shown) EXPECT_NE(screen.find(s), std::string::npos) << screen;
        TearDown();
    }
    // The framework calls TearDown once more after the body; this gives it a machine to remove.
    SetUp();
}

TEST_F(Installers, DamagedMediaGiveAClearError) {
    // The first three characters hold the number of disks. The four contents are an empty file, a
    // count of 0, no number at all, and a count of -3; each must be reported as damage and none
    // may be taken as a disk set.
    const char* const numbers[] = {"", "  0 00000100 00000100", "abc", "-3 00000001 00000001"};
    for (const char* num : numbers) {
        SCOPED_TRACE(num);
        fs::create_directories(c("BAD"));
        std::ofstream(c("BAD/QNDISK.NUM"), std::ios::trunc) << num;
        EXPECT_EQ(run("keshins", {"/S:C:\\BAD", "/T:C:\\P"}), 41) << out_ << err_;
        EXPECT_EQ(full_code(), "1604\n");
        EXPECT_NE(err_.find("UOB0077E: The file C:\\BAD\\QNDISK.NUM is damaged."),
                  std::string::npos)
            << err_;
    }
}

TEST_F(Installers, AnInterruptEndsTheRunAtOnce) {
    insert(1);  // not the first disk: the installer waits for it
    auto r = start("keshins", {"/S:A:", "/T:C:\\P", "/L1:C:\\INT.LOG"});
    // The signal may only be sent once the prompt is on the screen; sent earlier, it could arrive
    // before the installer has opened its log or begun to wait.
    ASSERT_TRUE(r->await_output([](const std::string& o) {
        return o.find("Press any key") != std::string::npos;
    })) << r->out();
    r->signal(SIGINT);
    // The installer has to handle the signal and exit with its own status and full code, not be
    // killed by it.
    EXPECT_EQ(r->wait(), 41);
    EXPECT_EQ(full_code(), "1604\n");
    EXPECT_NE(r->err().find("UOB0014E: KESHINS was interrupted by the user."), std::string::npos);
    const std::string log = slurp(c("INT.LOG"));
    EXPECT_NE(log.find("Started "), std::string::npos) << log;
    EXPECT_NE(log.find("UOB0014E"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ended "), std::string::npos) << log;  // no end-of-run report
}

TEST_F(Installers, TheSameMediaFromDiskettesACdAndAnImage) {
    // Diskettes: the image builder asks for each disk; the "user" changes it and presses a key.
    insert(0);
    auto r = start("keshimg", {"/S:A:", "/T:C:\\IMG ONE"});
    // stoi skips leading blanks, so a field of "  3" gives 3.
    const int disks = std::stoi(slurp(disk(0) / "QNDISK.NUM").substr(0, 3));
    ASSERT_GE(disks, 3);
    // Disk 0 is already in the drive, so the prompts begin with disk 1; a set of three has two
    // changes.
    for (int n = 1; n < disks; ++n) {
        const std::string prompt = "Insert disk " + std::to_string(n) + " of QUILLON";
        // The output keeps growing, and "Press any key" from an earlier disk is still in it. Only
        // one that stands after the prompt for disk n shows that the builder is waiting for this
        // disk.
        ASSERT_TRUE(r->await_output([&](const std::string& o) {
            return o.find(prompt) != std::string::npos && o.rfind("Press any key") > o.find(prompt);
        })) << r->out();
        // The disk is changed before the key is pressed, because the key tells the builder to go
        // on and read the drive.
        insert(n);
        r->type("\n");
    }
    EXPECT_EQ(r->wait(), 0) << r->out() << r->err();
    EXPECT_EQ(full_code(), "0000\n");
    EXPECT_NE(r->out().find("The installation image of QUILLON is complete."), std::string::npos);
    // A CD: no disk to wait for.
    EXPECT_EQ(run("keshimg", {"/S:E:\\", "/T:C:\\IMG2"}), 0) << out_ << err_;

    std::map<std::string, std::string> diskettes;
    // Merges the disks into one tree, which the CD and both images must then equal in names and
    // bytes. If a name were on two disks, the later disk's file would count.
    for (int n = 0; n < disks; ++n)
        for (auto& [k, v] : tree(disk(n))) diskettes[k] = v;
    EXPECT_EQ(diskettes.size(), tree(media_root() / "cd").size());
    EXPECT_EQ(tree(media_root() / "cd"), diskettes);
    EXPECT_EQ(tree(c("IMG ONE")), diskettes);
    EXPECT_EQ(tree(c("IMG2")), diskettes);
    // The installer reads the same set from the image directory.
    EXPECT_EQ(run("keshins", {"/S:C:\\IMG ONE", "/T:C:\\PROD"}), 10) << out_ << err_;
}

// The rows show that cmd refuses shell characters, even % inside quotes, and programs it does not
// know, with or without a path. The last row shows that a quoted command name and output
// redirection do work.
TEST_F(Installers, TheCommandProcessorRunsNoShellCommands) {
    struct Case {
        const char* command;
        int status;
        const char* shown;
    } cases[] = {
        {"pause & xcopy", 1, "The character & is not accepted"},
        {"pause | xcopy", 1, "The character | is not accepted"},
        {"xcopy < in", 1, "The character < is not accepted"},
        {"\"%HOME%\"", 1, "The character % is not accepted"},
        {"sh -c true", 1, "The command sh is not known"},
        {"/bin/true", 1, "The command /bin/true is not known"},
        {"\"pause\" > out.txt 2>>&1", 0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        // Built directly rather than through run(), which would close the input: the pause in the
        // last row needs the line feed typed below.
        install_test::Run r(bin_dir() / "cmd", {"/C", k.command}, env(), c("WORK"));
        r.type("\n");
        EXPECT_EQ(r.wait(), k.status);
        EXPECT_NE(r.err().find(k.shown), std::string::npos) << r.err();
    }
    // The file comes from the last row: the prompt of pause went there because cmd carried out the
    // redirection, relative to its working directory.
    EXPECT_NE(slurp(c("WORK/out.txt")).find("Press any key"), std::string::npos);
}

}  // namespace
}  // namespace install_test
