// qnedit2 in a session of its own, driven by this test as the editor over the real editor pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "hrx/pipe.h"
#include "hrx/session.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"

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
    EXPECT_EQ(ed.ask("8$0$10$"), "8$1$0043$1$8");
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
