/*
 * Drives the engine on an in-memory pipe and files and checks its replies, pauses and exit codes.
 * Most tests compare the whole list of replies, so a missing or extra one fails as surely as a
 * wrong one. A reply reads code, status (0 success, 1 error, 2 warning), then for errors and
 * warnings the message number, the insert count and the inserts, all joined by "$".
 */
#include "editor/engine.h"

#include <gtest/gtest.h>

#include <new>
#include <set>

#include "editor/catalogue.h"
#include "editor/rig_test.h"

namespace qe {
namespace {

using Strs = std::vector<std::string>;

// Twenty failures leave the 21st open to succeed. The pauses alternate 5000, 100, 5000 and so on:
// 21 + 20, plus one before the write, make 42. No file is set up, so the load itself reports an
// error under code "0".
TEST(Loop, StartUpOpensThePipeWithPausesAndReportsLoadErrorsUnasked) {
    testing::Rig rig;
    rig.pipe.open_failures = 20;
    ASSERT_TRUE(rig.engine.init());
    EXPECT_EQ(rig.pipe.opens, 21);
    ASSERT_EQ(rig.pauses.size(), 21u + 20u + 1u);  // 5 s before each open, 100 ms between
    EXPECT_EQ(rig.pauses[0], 5000);
    EXPECT_EQ(rig.pauses[1], 100);
    EXPECT_EQ(rig.pauses[2], 5000);
    EXPECT_EQ(rig.pipe.replies, (Strs{"0$1$0001$1$YQVORN.KB"}));
    EXPECT_EQ(rig.pauses.back(), 100);  // before the write
}

// One failure more than above makes init fail, so main returns before entering its loop, which
// would otherwise wait for a stop.
TEST(Loop, NoPipeAfterTwentyOneAttemptsEndsWithoutAWord) {
    testing::Rig rig;
    rig.pipe.open_failures = 21;
    EXPECT_EQ(rig.engine.main(), 1);
    EXPECT_EQ(rig.pipe.opens, 21);
    EXPECT_TRUE(rig.pipe.replies.empty());
}

// An empty file is a valid base, unlike the absent one in the first test.
TEST(Loop, StartUpWithAGoodOrEmptyFileSaysNothing) {
    for (const char* text : {"message(msg(\"BLF\",\"1\"),0)\r\n", ""}) {
        testing::Rig rig;
        rig.files.files["YQVORN.kb"] = text;
        ASSERT_TRUE(rig.engine.init());
        EXPECT_TRUE(rig.pipe.replies.empty());
    }
}

// Text after the code does not disturb commands that take none. A code that is not served comes
// back as the insert of error 0043, even an empty one: "$abc" gives "$1$0043$1$".
TEST(Loop, OneReplyPerRequest) {
    testing::Rig rig;
    rig.files.files["YQVORN.kb"] = "";
    ASSERT_TRUE(rig.engine.init());
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {"1", "1$0"},
        {"1$anything", "1$0"},
        {"56$x", "56$0"},
        {"57", "57$0"},
        {"58", "58$0"},
        {"99", "99$0"},
        {"77", "77$1$0043$1$77"},
        {"$abc", "$1$0043$1$"},
        {"1610", "1610$1$0043$1$1610"},
        {"8$0$10$", "8$1$0043$1$8"},  // served with the next handlers
        {"010", "010$1$0043$1$010"},
    };
    for (const auto& k : cases) EXPECT_EQ(rig.serve(k.request), (Strs{k.reply})) << k.request;
}

// No init is needed here, since the stop code is tested before any command runs.
TEST(Loop, StopWithoutReply) {
    for (const char* request : {"100", "100$junk"}) {
        testing::Rig rig;
        EXPECT_TRUE(rig.engine.process_packet(request));
        EXPECT_TRUE(rig.pipe.replies.empty());
        EXPECT_EQ(rig.engine.exit_code(), 0);
    }
}

TEST(Loop, CloseWarnsWhileChangesAreUnsaved) {
    testing::Rig rig;
    rig.files.files["YQVORN.kb"] = "";
    rig.db().cassert_kb_unsaved();  // as a changing command leaves it
    // Asking twice shows that the warning does not use up the unsaved mark; only the successful
    // save below clears it.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(rig.serve("101"), (Strs{"101$2$0055$1$Knowledge Base"}));
        EXPECT_FALSE(rig.ctx().end);
    }
    EXPECT_EQ(rig.serve("99"), (Strs{"99$0"}));
    rig.pauses.clear();
    rig.pipe.replies.clear();
    EXPECT_TRUE(rig.engine.process_packet("101"));
    EXPECT_EQ(rig.pipe.replies, (Strs{"101$0"}));
    // 100 ms before the write, then the close command's own 500 ms.
    EXPECT_EQ(rig.pauses, (std::vector<int>{100, 500}));
    EXPECT_EQ(rig.engine.exit_code(), 0);
}

// A save that fails must leave the unsaved mark set, or the close would drop the changes without a
// warning.
TEST(Loop, FailedSaveStillWarnsAtClose) {
    testing::Rig rig;
    rig.db().cassert_kb_unsaved();
    rig.files.deny_replace = true;
    EXPECT_EQ(rig.serve("99"), (Strs{"99$1$0003$1$YQVORN.kb"}));
    EXPECT_EQ(rig.serve("101"), (Strs{"101$2$0055$1$Knowledge Base"}));
}

TEST(Loop, RequestsBeyondTheBuffersAreRefused) {
    testing::Rig rig;
    // 2 + 2047 = 2049 characters are refused, although this command ignores trailing text when the
    // request is short enough.
    EXPECT_EQ(rig.serve("1$" + std::string(2047, 'x')), (Strs{"1$1$0065$0"}));
    // A message longer than the read buffer arrives cut and flagged.
    rig.pipe.requests.push_back("99$" + std::string(6000, 'y'));
    // A separate link on the same pipe shows the raw read, before the engine turns the flag into
    // an error reply.
    PipeLink link(rig.pipe, [](int) {});
    std::string req;
    bool too_long = false;
    ASSERT_EQ(link.ReadFromPipe(req, too_long), LINK_OK);
    EXPECT_TRUE(too_long);
    EXPECT_EQ(req.size(), PipeLink::kReadBuffer);
}

TEST(Loop, ReadsStopAtNulAndReportTheirState) {
    testing::Rig rig;
    PipeLink link(rig.pipe, [](int) {});
    std::string req;
    bool too_long = false;
    EXPECT_EQ(link.ReadFromPipe(req, too_long), LINK_NOTHING);
    // The explicit length 10 (2 + 1 + 7) keeps the NUL and the text after it in the string;
    // without it the constructor would stop at "99".
    rig.pipe.requests.push_back(std::string("99\0garbage", 10));
    ASSERT_EQ(link.ReadFromPipe(req, too_long), LINK_OK);
    EXPECT_EQ(req, "99");
    rig.pipe.connected = false;  // the editor has gone: polling goes on, nothing is read
    rig.pipe.requests.push_back("1");
    EXPECT_EQ(link.ReadFromPipe(req, too_long), LINK_FAILED);
    // The failed read must not take the request off the queue.
    EXPECT_EQ(rig.pipe.requests.size(), 1u);
}

// A reply gets twenty write attempts: 20 failures lose it, 19 do not. Losing an error reply
// returns false and the loop goes on, while losing a success reply returns true with exit code 1.
TEST(Loop, WriteFailuresEndTheEngineOnlyForSuccessReplies) {
    testing::Rig rig;
    rig.files.files["YQVORN.kb"] = "";
    rig.pipe.write_failures = 20;
    EXPECT_FALSE(rig.engine.process_packet("77"));  // the error is lost, the engine serves on
    EXPECT_TRUE(rig.pipe.replies.empty());
    rig.pipe.write_failures = 20;
    EXPECT_TRUE(rig.engine.process_packet("1"));
    EXPECT_EQ(rig.engine.exit_code(), 1);
    rig.pipe.write_failures = 19;  // the twentieth try gets through
    EXPECT_FALSE(rig.engine.process_packet("1"));
    EXPECT_EQ(rig.pipe.replies, (Strs{"1$0"}));
}

// The close may set `end` only once its reply is out. With the reply lost, the flag stays false
// and no other reply takes its place.
TEST(Loop, CloseWhoseReplyCannotBeWrittenServesOn) {
    testing::Rig rig;
    rig.pipe.write_failures = 20;
    EXPECT_FALSE(rig.engine.process_packet("101"));
    EXPECT_FALSE(rig.ctx().end);
    EXPECT_TRUE(rig.pipe.replies.empty());
}

// File services that run out of memory: the request gets "0015", the engine serves on.
struct ExhaustedFiles : testing::MemFiles {
    std::uint32_t read(std::string_view, std::string&) override { throw std::bad_alloc(); }
};

// The bad_alloc thrown by the file read is caught in process_packet and becomes error 0015 with
// the insert 8, the value of kOutOfMemory. The request after it must be served as usual.
TEST(Loop, RunTimeErrorOfOneRequestIsAnswered) {
    testing::FakePipe pipe;
    ExhaustedFiles files;
    Engine engine(
        pipe, [](int) {}, files);
    EXPECT_FALSE(engine.process_packet("1"));
    EXPECT_EQ(pipe.replies, (Strs{"1$1$0015$1$8"}));
    EXPECT_FALSE(engine.process_packet("57"));
    EXPECT_EQ(pipe.replies.back(), "57$0");
}

// error and warn return false even when their text is dropped, so a command can end with `return
// c.reply.error(...)` whatever was sent before.
TEST(Replies, OnlyTheFirstReplyOfARequestGoesOut) {
    testing::Rig rig;
    rig.begin("18");
    Replies& r = rig.engine.replies();
    EXPECT_FALSE(r.error("0033", {"row"}));
    EXPECT_FALSE(r.error("0061", {"4"}));
    EXPECT_FALSE(r.warn("0035", {"KPC0010"}));
    EXPECT_TRUE(r.send("18$0"));
    EXPECT_EQ(rig.pipe.replies, (Strs{"18$1$0033$1$row"}));
}

TEST(Replies, NothingLongerThanTheEditorsBufferIsSent) {
    testing::Rig rig;
    rig.begin("8");
    Replies& r = rig.engine.replies();
    // Too much data turns the success into error 0071. The result is still false, so the engine
    // serves on.
    EXPECT_FALSE(r.send_success({std::string(5200, 'a')}));
    EXPECT_EQ(rig.pipe.replies, (Strs{"8$1$0071$0"}));
    // Long inserts are cut to fit, a UTF-8 character never split.
    rig.begin("0");
    std::string line;
    // 3000 two-byte characters make 6000 bytes, so the first insert has to be cut while the short
    // second one stays whole.
    for (int k = 0; k < 3000; ++k) line += "\xc3\xa9";
    r.error("0002", {line, "YQVORN.KB"});
    ASSERT_EQ(rig.pipe.replies.size(), 1u);
    const std::string& sent = rig.pipe.replies[0];
    EXPECT_LE(sent.size(), Replies::kReplyMax);
    EXPECT_EQ(sent.rfind("0$1$0002$2$\xc3\xa9", 0), 0u);
    const std::size_t cut = sent.rfind('$');
    // The bytes between the prefix and the last "$" are what is left of the long insert; an odd
    // count would mean half a character.
    EXPECT_EQ((cut - std::string("0$1$0002$2$").size()) % 2, 0u);
    EXPECT_EQ(sent.substr(cut), "$YQVORN.KB");
    // A cut at 3 bytes would fall inside the two-byte character, so it is dropped whole.
    EXPECT_EQ(cut_text("ab\xc3\xa9", 3), "ab");
}

TEST(Catalogue, EveryCodeOnceWithItsUnsavedMark) {
    std::set<std::string_view> codes;
    int unsaved = 0;
    for (const Command& cmd : catalogue()) {
        // insert reports false in `second` for a code already in the set, which catches
        // duplicates.
        EXPECT_TRUE(codes.insert(cmd.code).second) << cmd.code;
        unsaved += cmd.unsaved;
    }
    // Adding a command or changing its unsaved mark means updating these totals.
    EXPECT_EQ(codes.size(), 81u);
    // 37 changing commands, with the three try-deletes that delete.
    EXPECT_EQ(unsaved, 40);
    // find_command gives null for an unknown code, so the codes in these two lists must exist in
    // the catalogue.
    for (const char* code : {"12", "14", "82", "11", "91", "48"})
        EXPECT_TRUE(find_command(code)->unsaved) << code;
    for (const char* code : {"1", "99", "101", "98", "56", "8", "26"})
        EXPECT_FALSE(find_command(code)->unsaved) << code;
    EXPECT_FALSE(find_command("100"));  // the stop never reaches the dispatcher
    EXPECT_FALSE(find_command("1610"));
}

}  // namespace
}  // namespace qe
