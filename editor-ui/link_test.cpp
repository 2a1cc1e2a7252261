/*
 * Tests the link in three settings: transactions over a scripted FakeChannel, engine messages
 * shown as boxes through the UI fixture, and the connection over a named pipe with a thread as
 * client. For the fake, `answers` holds groups of replies in request order, `waiting` holds
 * messages already there, and `sent` records the requests. Seen collects what the link's two hooks
 * report.
 */
#include "editor-ui/link.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "editor-ui/boxes.h"
#include "hrx/pipe.h"
#include <unistd.h>

#include "hrx/process.h"
#include "ui_fixture_test.h"

namespace qneditor {
namespace {

using testing::FakeChannel;

struct Seen {
    std::vector<std::string> unasked;
    int failures = 0;
};

// The link refers to `ch` and its hooks to `seen`, so both must outlive it; the tests declare them
// first. The unasked hook stores a copy, since its view ends with the call.
EngineLink make_link(FakeChannel& ch, Seen& seen) {
    return EngineLink(
        ch, {[&](std::string_view d) { seen.unasked.emplace_back(d); }, [&] { ++seen.failures; }});
}

TEST(EngineLink, RequestFormsAndReplyData) {
    FakeChannel ch;
    Seen seen;
    auto link = make_link(ch, seen);
    // One reply per form: data with several fields, no data at all, and a warning status whose
    // data starts with the message number.
    ch.answers = {{"8$0$2$BLF2102$BLF2103"}, {"101$0"}, {"12$2$0017$1$BLF2102"}};
    auto r = link.transact(8, "0$30$");
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.data, "2$BLF2102$BLF2103");
    // Without arguments the request is the bare code "101", with no "$" after it.
    r = link.transact(101);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.data, "");
    r = link.transact(12, "BLF2102\ttext");
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.data, "0017$1$BLF2102");
    EXPECT_EQ(ch.sent, (std::vector<std::string>{"8$0$30$", "101", "12$BLF2102\ttext"}));
    EXPECT_EQ(seen.failures, 0);
}

TEST(EngineLink, LongRepliesAreTakenWhole) {
    FakeChannel ch;
    Seen seen;
    auto link = make_link(ch, seen);
    // Longer than the 5120-byte buffers that create_connect_pipe asks for, so the link must not
    // assume a reply fits in one.
    const std::string big(7000, 'x');
    ch.answers = {{"16$0$" + big}};
    EXPECT_EQ(link.transact(16, "KPC0010").data, big);
}

TEST(EngineLink, ReplyToAnotherRequestIsAnError) {
    FakeChannel ch;
    Seen seen;
    auto link = make_link(ch, seen);
    ch.answers = {{"9$0$NO"}};
    // Nothing has timed out before, so the foreign code 9 cannot pass for a late answer and is
    // reported.
    const auto r = link.transact(8, "0$30$");
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.data, kUnexpectedReply);
}

TEST(EngineLink, UnaskedLoadErrorsAreShownAndNeverTakenAsAnswers) {
    FakeChannel ch;
    Seen seen;
    auto link = make_link(ch, seen);
    // One waiting before the request (drained), one arriving while the request waits.
    ch.waiting = {"0$1$0001$1$YQVORN.KB"};
    ch.answers = {{"0$1$0002$2$bad line$YQVORN.KB", "1$0"}};
    // The drain takes the first message before sending, the wait loop takes the second, and "1$0"
    // is the answer; the order in `seen.unasked` shows both paths.
    const auto r = link.transact(1);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(seen.unasked,
              (std::vector<std::string>{"0001$1$YQVORN.KB", "0002$2$bad line$YQVORN.KB"}));
}

TEST(EngineLink, NoReplyIsReportedAndTheLateAnswerNeverAnswersTheNext) {
    FakeChannel ch;
    Seen seen;
    auto link = make_link(ch, seen);
    // An empty group means the request gets no reply, which the link sees as a timeout.
    ch.answers = {{}, {}};
    auto r = link.transact(8, "0$30$");
    EXPECT_EQ(r.status, hrx::ERROR_TIMEOUT);
    EXPECT_EQ(r.data, kTransactionFailed);
    EXPECT_EQ(seen.failures, 1);
    // The late answer arrives before the next request: drained, not taken as its answer.
    ch.waiting.push_back("8$0$1$BLF2102");
    ch.answers = {{"99$0"}};
    // One answer is owed at this point; draining it brings the count back to 0.
    r = link.transact(99);
    EXPECT_EQ(r.status, 0u);
    EXPECT_TRUE(ch.waiting.empty());
    // A late answer that comes only while the next request waits is skipped as well.
    ch.answers = {{}, {"8$0$0", "77$1$0043$1$77"}};
    link.transact(8, "0$30$");
    EXPECT_EQ(seen.failures, 2);
    // The second timeout made the count 1 again, so "8$0$0" is passed over and the reply that
    // echoes 77 is taken. Its status 1 is the engine's own error, not a failed transaction.
    r = link.transact(77);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.data, "0043$1$77");
}

TEST(EngineLink, FailedSendIsReported) {
    FakeChannel ch;
    Seen seen;
    auto link = make_link(ch, seen);
    // The transaction ends at the send, and the host's code becomes the reply's status.
    ch.send_rc = hrx::ERROR_BROKEN_PIPE;
    const auto r = link.transact(99);
    EXPECT_EQ(r.status, hrx::ERROR_BROKEN_PIPE);
    EXPECT_EQ(seen.failures, 1);
}

TEST(EngineLink, ParseEngineMessages) {
    // Covers leading zeros, blanks inside an insert, a text that holds no number, and a count of 3
    // with one insert present.
    struct Case {
        const char* data;
        int id;
        std::vector<std::string> inserts;
    } cases[] = {
        {"0009$1$XYZ", 9, {"XYZ"}},
        {"59$2$BLF2102$BLF2103", 59, {"BLF2102", "BLF2103"}},
        {"0002$2$a line with blanks$YQVORN.KB", 2, {"a line with blanks", "YQVORN.KB"}},
        {"Unexpected reply was received from pipe", 0, {}},
        {"0043$3$77", 43, {"77"}},
    };
    for (const auto& c : cases) {
        const auto m = parse_engine_message(c.data);
        EXPECT_EQ(m.id, c.id) << c.data;
        EXPECT_EQ(m.inserts, c.inserts) << c.data;
    }
}

class EngineBoxesTest : public testing::UiTest {};

TEST_F(EngineBoxesTest, ErrorsAndWarningsShowAs1030PlusId) {
    Boxes b(client_);
    // Id 9 gives box 1039; the failure text on the next line reads as id 0 and gives 1030.
    EXPECT_EQ(show_engine_error(b, kNoOwner, "0009$1$XYZ"), 1);
    EXPECT_EQ(show_engine_error(b, kNoOwner, "Unexpected reply was received from pipe"), 1);
    EXPECT_EQ(ask_engine_warning(b, kNoOwner, "55$1$Knowledge Base"), kNotConfirmed);
    // Without this the warning above came back as not confirmed; the scripted affirmative turns
    // the next one into kOk.
    driver_.answer_next(kWarningBox, kAffirmative);
    EXPECT_EQ(ask_engine_warning(b, kNoOwner, "0017$1$BLF2102"), kOk);
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    // No text of ours for that number: the box shows what the retrieval gave.
    EXPECT_EQ(boxes[0].text,
              "SYS0317E: The system cannot find message 1039 in message file EDITOR.MSG.");
    EXPECT_EQ(boxes[1].text, "EDT1030E: The request to the editing engine failed.");
    EXPECT_EQ(boxes[2].box, kWarningBox);
    EXPECT_EQ(boxes[2].text, "The Knowledge Base has unsaved changes. Exit without saving them?");
    EXPECT_EQ(boxes[3].text,
              "The message BLF2102 is used by a link and was not deleted. Delete it with its "
              "links?");
}

// The server end over the real pipe: the client must be the expected process of this user.
class ConnectTest : public ::testing::Test {
protected:
    hrx::testing::ScopedLan lan_;
};

TEST_F(ConnectTest, ExpectedClientIsTakenAndStrangersAreRefused) {
    for (const bool expected : {true, false}) {
        hrx::HPIPE server = 0;
        hrx::HPIPE client = 0;
        // create_connect_pipe blocks its caller, so the client needs its own thread. It retries
        // because the pipe may not exist yet, for up to 2000 * 5 ms = 10 s.
        std::thread engine([&] {
            for (int i = 0; i < 2000 && hrx::open_pipe("\\pipe\\pnxvn", &client) != hrx::NO_ERROR;
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        ConnectPolicy policy;
        policy.attempts = expected ? 2000 : 3;
        policy.pause_ms = 5;
        // The client lives in this same process, so its own pid is the expected one, while 1 makes
        // it a stranger.
        policy.expected_peer = expected ? ::getpid() : 1;
        const auto rc = create_connect_pipe(&server, policy);
        // The thread writes `client`, which may be read only after the join.
        engine.join();
        if (expected) {
            ASSERT_EQ(rc, hrx::NO_ERROR);
            PipeChannel ch(server);
            std::uint32_t n = 0;
            ASSERT_EQ(hrx::write_pipe(client, "99$0", 4, &n), hrx::NO_ERROR);
            std::string got;
            EXPECT_EQ(ch.receive(&got, 10000), hrx::NO_ERROR);
            EXPECT_EQ(got, "99$0");
            // The message was consumed by the first read, and a pipe still connected but empty
            // gives a timeout, not a broken pipe.
            EXPECT_EQ(ch.receive(&got, 0), hrx::ERROR_TIMEOUT);
            hrx::close_pipe(server);
        } else {
            EXPECT_NE(rc, hrx::NO_ERROR);
        }
        if (client) hrx::close_pipe(client);
    }
}

}  // namespace
}  // namespace qneditor
