// qnedit2 in a session of its own, driven by this test as the editor over the real editor pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "hrx/clock.h"
#include "hrx/pipe.h"
#include "hrx/session.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "rules/engine_fixture_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kGood =
    "message(msg(\"BLF\",\"2102\"),1)\r\n"
    "message(msg(\"GEN\",\"5\"),0)\r\n"
    "fix_strs(\"KPF0010\",[\"Restart \",\"\"])\r\n"
    "cause(\"KPC0010\",\"Server down\",[\"The server \",\" is down\"])\r\n"
    "msg_to_cause(1000,im(msg(\"BLF\",\"2102\"),[\"%1\"]),ic(\"KPC0010\",[\"%1\"]),\"%101\")\r\n"
    "cause_to_fix(1000,ic(\"KPC0010\",[\"%1\"]),fix(\"KPF0010\",[\"%1\"]),\"%101\")\r\n";

void put(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// The editor's side: the server end of "\pipe\pnxvn", the engine as its child session, and one
// request at a time.
class Editor {
public:
    explicit Editor(const std::string& kb_text, bool write_kb = true)
        : lan_("EDITPC"), dir_(lan_.scratch() / "kb") {
        fs::create_directories(dir_);
        if (write_kb) put(dir_ / "YQVORN.kb", kb_text);
    }
    ~Editor() {
        if (sid_ && !hrx::session_ended(sid_)) hrx::stop_session(sid_, 1000);
        if (h_) hrx::close_pipe(h_);
        std::error_code ec;
        fs::current_path(lan_.scratch(), ec);
    }

    const fs::path& dir() const { return dir_; }

    // Creates the pipe, starts qnedit2 in the knowledge-base directory with a fast clock and
    // takes its connection.
    bool start() {
        hrx::PipeOptions opt;
        opt.wait = false;
        if (hrx::create_pipe("\\pipe\\pnxvn", opt, &h_) != hrx::NO_ERROR) return false;
        fs::current_path(dir_);
        ::setenv("QUILLON_CLOCK_SCALE", "200", 1);
        int pid = 0;
        const auto rc = hrx::start_session({"qnedit2.exe", {}, "edit engine"}, &sid_, &pid);
        ::unsetenv("QUILLON_CLOCK_SCALE");
        if (rc != hrx::NO_ERROR) return false;
        for (auto waited = 0ms; waited < 30s; waited += 5ms) {
            if (hrx::connect_pipe(h_) == hrx::NO_ERROR) return true;
            if (hrx::session_ended(sid_)) return false;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void send(const std::string& request) {
        std::uint32_t n = 0;
        ASSERT_EQ(hrx::write_pipe(h_, request.data(), std::uint32_t(request.size()), &n),
                  hrx::NO_ERROR);
    }

    // The next message from the engine, waiting at most `limit`; nothing when none came.
    std::optional<std::string> next(std::chrono::milliseconds limit = 20s) {
        for (auto waited = 0ms; waited < limit; waited += 5ms) {
            char probe[1];
            hrx::PipePeek p;
            if (hrx::peek_pipe(h_, probe, 0, &p) == hrx::NO_ERROR && p.message_bytes > 0) {
                std::string buf(8192, '\0');
                std::uint32_t got = 0;
                if (hrx::read_pipe(h_, buf.data(), std::uint32_t(buf.size()), &got) !=
                    hrx::NO_ERROR)
                    return std::nullopt;
                buf.resize(got);
                return buf;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // One request and its reply.
    std::string ask(const std::string& request) {
        send(request);
        return next().value_or("<no reply>");
    }

    // The session's exit code once it has ended within `limit`.
    std::optional<int> exit_code(std::chrono::milliseconds limit = 20s) {
        for (auto waited = 0ms; waited < limit; waited += 5ms) {
            int status = 0;
            if (hrx::session_ended(sid_, &status)) return status;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    std::string kb_file() const { return quillon_test::slurp(dir_ / "YQVORN.kb"); }

private:
    hrx::testing::ScopedLan lan_;
    fs::path dir_;
    hrx::HPIPE h_ = 0;
    hrx::SessionId sid_ = 0;
};

TEST(Qnedit2Session, GoodFileServesOneReplyPerRequestAndCloses) {
    Editor ed(kGood);
    ASSERT_TRUE(ed.start());
    // No unasked reply: the first message is the answer to the first request.
    EXPECT_EQ(ed.ask("77"), "77$1$0043$1$77");
    EXPECT_EQ(ed.ask("8$0$10$"), "8$0$2$BLF2102$GEN5");
    EXPECT_EQ(ed.ask("$x"), "$1$0043$1$");
    EXPECT_EQ(ed.ask("1$ignored"), "1$0");
    EXPECT_EQ(ed.ask("57"), "57$0");
    EXPECT_EQ(ed.ask("99"), "99$0");
    EXPECT_EQ(ed.kb_file(), kGood);  // an unchanged base saves byte for byte
    EXPECT_EQ(ed.ask("101"), "101$0");
    EXPECT_EQ(ed.exit_code(), 0);
}

TEST(Qnedit2Session, EmptyFileLoadsWithoutAWord) {
    Editor ed("");
    ASSERT_TRUE(ed.start());
    EXPECT_EQ(ed.ask("1"), "1$0");
    EXPECT_EQ(ed.ask("101"), "101$0");
    EXPECT_EQ(ed.exit_code(), 0);
}

TEST(Qnedit2Session, MissingFileIsReportedUnaskedThenServed) {
    Editor ed("", false);
    ASSERT_TRUE(ed.start());
    EXPECT_EQ(ed.next(), "0$1$0001$1$YQVORN.KB");
    EXPECT_EQ(ed.ask("1"), "1$1$0001$1$YQVORN.KB");
    EXPECT_EQ(ed.ask("99"), "99$0");  // the empty base makes an empty file
    EXPECT_TRUE(fs::exists(ed.dir() / "YQVORN.kb"));
    EXPECT_EQ(ed.kb_file(), "");
    EXPECT_EQ(ed.ask("101"), "101$0");
    EXPECT_EQ(ed.exit_code(), 0);
}

TEST(Qnedit2Session, DamagedFileReportsItsFirstBadLineAndSavesTheRest) {
    Editor ed(
        "message(msg(\"BLF\",\"1\"),0)\r\n"
        "message( msg(\"BLF\", \"2\"), 0 )\r\n"
        "message(msg(\"BLF\",\r\n"
        "cause(\"KPC0010\",\"d\",[\"a\"])\r\n"
        "broken\r\n");
    ASSERT_TRUE(ed.start());
    EXPECT_EQ(ed.next(), "0$1$0002$2$message(msg(\"BLF\",$YQVORN.KB");
    EXPECT_EQ(ed.ask("99"), "99$0");
    EXPECT_EQ(ed.kb_file(),
              "message(msg(\"BLF\",\"1\"),0)\r\nmessage(msg(\"BLF\",\"2\"),0)\r\n"
              "cause(\"KPC0010\",\"d\",[\"a\"])\r\n");
    EXPECT_EQ(ed.ask("1"), "1$0");
    EXPECT_EQ(ed.ask("101"), "101$0");
    EXPECT_EQ(ed.exit_code(), 0);
}

TEST(Qnedit2Session, StopEndsWithoutReplyAndSavesNothing) {
    const std::string loose = "message( msg(\"BLF\", \"1\"), 0 )\r\n";
    Editor ed(loose);
    ASSERT_TRUE(ed.start());
    ed.send("100");
    EXPECT_EQ(ed.exit_code(), 0);
    EXPECT_FALSE(ed.next(100ms));
    EXPECT_EQ(ed.kb_file(), loose);
}

TEST(Qnedit2Session, CloseWithUnsavedChangesWarnsUntilSaved) {
    Editor ed(kGood);
    ASSERT_TRUE(ed.start());
    EXPECT_EQ(ed.ask("11$BLF9$0"), "11$0");
    EXPECT_EQ(ed.ask("101"), "101$2$0055$1$Knowledge Base");
    EXPECT_EQ(ed.ask("101"), "101$2$0055$1$Knowledge Base");  // still serving
    EXPECT_EQ(ed.ask("99"), "99$0");
    EXPECT_EQ(ed.ask("101"), "101$0");
    EXPECT_EQ(ed.exit_code(), 0);
}

// qnengine on `kb`, served by this test as the server over the engine pipe: one event of
// `prefix` `number` with the one variable "SRV1"; the packets the engine sent, up to its
// closed packet.
std::vector<std::string> engine_reports(const std::string& kb, const std::string& prefix,
                                        const std::string& number) {
    std::vector<std::string> got;
    hrx::testing::ScopedLan lan("SERVER1");
    hrx::HPIPE h = 0;
    hrx::PipeOptions opt;
    opt.wait = false;
    if (hrx::create_pipe("\\pipe\\sfmvn", opt, &h) != hrx::NO_ERROR) return got;
    const fs::path dir = lan.scratch() / "engine";
    fs::create_directories(dir);
    put(dir / "YQVORN.kb", kb);
    put(dir / "YQVORN.cfg", "outputlevel=1\r\n");
    put(dir / "YQVORN.stt", "");
    const std::string prog = quillon_test::bin("qnengine");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("QUILLON_CLOCK_SCALE", "200", 1);
        execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool connected = false;
    for (int k = 0; k < 6000 && !connected; ++k) {
        if (hrx::connect_pipe(h) == hrx::NO_ERROR)
            connected = true;
        else if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        else
            hrx::sleep_ms(10);
    }
    if (connected && hrx::set_pipe_wait(h, true) == hrx::NO_ERROR) {
        auto send = [&](const std::string& m) {
            std::uint32_t n = 0;
            hrx::write_pipe(h, m.data(), std::uint32_t(m.size()), &n);
        };
        bool event_sent = false, stop_sent = false;
        for (;;) {
            char buf[4096];
            std::uint32_t n = 0;
            if (hrx::read_pipe(h, buf, sizeof buf, &n) != hrx::NO_ERROR) break;
            const std::string m(buf, n);
            if (m.size() == 12 && m.rfind("10$", 0) == 0) {
                // A wake-up request: the first brings the event, the one after a report the
                // stop.
                if (!event_sent) {
                    send(qn::testing::event_packet("1", prefix, number, {"SRV1"},
                                                   qn::Time{2026, 12, 21, 10, 0, 0}));
                    event_sent = true;
                } else if (!stop_sent && !got.empty() && got.back().rfind("2$", 0) == 0) {
                    send("0$3$");
                    stop_sent = true;
                } else {
                    send("10");
                }
                continue;
            }
            got.push_back(m);
            if (m == "0$") break;
        }
    }
    if (!connected) ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    hrx::close_pipe(h);
    return got;
}

// A whole editing session over the real pipe; the saved file is the one expected, and the
// inference engine reads it and reports the new cause for the new message.
TEST(Qnedit2Session, EditingSessionSavesAFileTheInferenceEngineUses) {
    const std::string expected =
        "message(msg(\"BLF\",\"2102\"),1)\r\n"
        "message(msg(\"GEN\",\"5\"),0)\r\n"
        "message(msg(\"DMV\",\"42\"),1)\r\n"
        "fix_strs(\"KPF0010\",[\"Restart \",\"\"])\r\n"
        "fix_strs(\"RTF0010\",[\"Replace the cable of\",\"\"])\r\n"
        "cause(\"KPC0010\",\"Server down\",[\"The server \",\" is down\"])\r\n"
        "cause(\"RTC0010\",\"Link lost\",[\"Link\",\"lost\"])\r\n"
        "msg_to_cause(1010,im(msg(\"DMV\",\"42\"),[\"\"]),ic(\"RTC0010\",[\"%1\"]),\"%101\")\r\n"
        "msg_to_cause(1000,im(msg(\"BLF\",\"2102\"),[\"%1\"]),ic(\"KPC0010\",[\"%1\"]),\"%101\")"
        "\r\n"
        "cause_to_fix(1000,ic(\"KPC0010\",[\"%1\"]),fix(\"KPF0010\",[\"%1\"]),\"%101\")\r\n"
        "cause_to_fix(1010,ic(\"RTC0010\",[\"%1\"]),fix(\"RTF0010\",[\"%1\"]),\"%102\")\r\n"
        "triggers(1003,im(msg(\"DMV\",\"42\"),[\"\"]),im(msg(\"GEN\",\"5\"),[]),\"%101\")\r\n"
        "mc_cond(1000,[im(msg(\"GEN\",\"5\"),[])])\r\n";
    std::string saved;
    {
        Editor ed(kGood);
        ASSERT_TRUE(ed.start());
        const std::pair<const char*, const char*> session[] = {
            {"9$DMV42", "9$0$NO"},
            {"11$DMV42$1", "11$0"},
            {"17$2", "17$0$RTC0010"},
            {"18$RTC0010\tLink   lost\tLink %1 lost", "18$0"},
            {"84$2", "84$0$RTF0010"},
            {"85$RTF0010\tReplace the cable of %1", "85$0"},
            {"28$DMV42$RTC0010", "28$0"},
            {"21$DMV42", "21$0$1$RTC0010\t1010"},
            {"26$1010", "26$0$1$$1$$Reporting machine"},
            {"27$1010$1$$1$DMV42 %1$Reporting machine", "27$0"},
            {"80$RTC0010$RTF0010", "80$0"},
            {"89$1010", "89$0$1$$1$$Reporting machine"},
            {"91$1010$1$%1$1$RTC0010 %1$Domain Controller", "91$0"},
            {"45$1000$GEN5", "45$0"},
            {"31$DMV42$GEN5", "31$0"},
            {"22$1000", "22$0"},
            {"51$BLF2102", "51$0$1$KPC0010\t1000"},
            {"54$1000", "54$0"},
            {"101", "101$2$0055$1$Knowledge Base"},
            {"99", "99$0"},
        };
        for (const auto& [request, reply] : session) EXPECT_EQ(ed.ask(request), reply) << request;
        saved = ed.kb_file();
        EXPECT_EQ(ed.ask("101"), "101$0");
        EXPECT_EQ(ed.exit_code(), 0);
    }
    EXPECT_EQ(saved, expected);
    const auto got = engine_reports(saved, "DMV", "42");
    bool reported = false;
    for (const std::string& m : got)
        if (m.rfind("2$", 0) == 0 && m.find("$RTC0010$") != std::string::npos) reported = true;
    EXPECT_TRUE(reported) << ::testing::PrintToString(got);
}

TEST(Qnedit2Session, RefusesAPipeServedByAnotherProcess) {
    // The pipe's server is this test, but the engine's parent is a shell: the engine must not
    // take the pipe, and ends after its attempts.
    hrx::testing::ScopedLan lan("EDITPC");
    hrx::HPIPE h = 0;
    hrx::PipeOptions opt;
    opt.wait = false;
    ASSERT_EQ(hrx::create_pipe("\\pipe\\pnxvn", opt, &h), hrx::NO_ERROR);
    const fs::path dir = lan.scratch() / "kb";
    fs::create_directories(dir);
    fs::current_path(dir);
    ::setenv("QUILLON_CLOCK_SCALE", "200", 1);
    hrx::testing::Child shell("/bin/sh", {"-c", "\"$0\"; echo $?", quillon_test::bin("qnedit2")});
    ::unsetenv("QUILLON_CLOCK_SCALE");
    EXPECT_EQ(shell.read_line(), "1");
    shell.wait();
    // Whatever connected was dropped at once: nothing was ever written to the pipe.
    hrx::connect_pipe(h);
    char probe[1];
    hrx::PipePeek p;
    hrx::peek_pipe(h, probe, 0, &p);
    EXPECT_EQ(p.message_bytes, 0u);
    hrx::close_pipe(h);
    fs::current_path(lan.scratch());
}

}  // namespace
