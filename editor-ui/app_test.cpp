/*
 * Drives the main panel through a scripted channel and checks the boxes shown, the requests sent
 * and whether the panel survives. Each test queues replies in ch_.answers, or unasked data in
 * ch_.waiting, then lets driver_ act on the panel. The strings have the wire form: request number,
 * status, engine message number, insert count and inserts, divided by "$".
 */
#include "editor-ui/app.h"

#include <gtest/gtest.h>

#include "ui_fixture_test.h"

namespace qneditor {
namespace {

// The base SetUp runs first, before client_ is used. app_ holds references to *boxes_ and ch_, so
// it is declared last and destroyed first.
class AppTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        boxes_ = std::make_unique<Boxes>(client_);
        app_ = std::make_unique<App>(*boxes_, ch_, 0);
        ASSERT_EQ(app_->open_main(), pnx::PNX_OK);
    }
    testing::FakeChannel ch_;
    std::unique_ptr<Boxes> boxes_;
    std::unique_ptr<App> app_;
};

TEST_F(AppTest, SaveShowsNoteOrTheEngineError) {
    // Status 0 gives the note. Status 1 with engine message 0003 gives 1030 + 3 = 1033, with the
    // file name as its one insert.
    ch_.answers = {{"99$0"}, {"99$1$0003$1$YQVORN.kb"}};
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdSave), pnx::PNX_OK);
    ASSERT_EQ(driver_.press(kMainPanel, kCmdSave), pnx::PNX_OK);
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].box, kNoteBox);
    EXPECT_EQ(boxes[0].text, "The knowledge base is saved.");
    EXPECT_EQ(boxes[1].text, "EDT1033E: Writing the knowledge-base file YQVORN.kb failed.");
    EXPECT_TRUE(driver_.shown(kMainPanel));
}

TEST_F(AppTest, LoadErrorAtStartIsShownBeforeTheFirstCommand) {
    // Request number 0 marks data nobody asked for. main_proc drains it before running the
    // command, so its box (1030 + 1 = 1031) precedes the save note.
    ch_.waiting = {"0$1$0001$1$YQVORN.KB"};
    ch_.answers = {{"99$0"}};
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdSave), pnx::PNX_OK);
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "EDT1031E: The knowledge-base file YQVORN.KB does not exist.");
    EXPECT_EQ(boxes[1].box, kNoteBox);
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"99"}));
}

TEST_F(AppTest, ExitWithNothingUnsavedStopsTheEngine) {
    ch_.answers = {{"101$0"}};
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdExit), pnx::PNX_OK);
    EXPECT_TRUE(app_->ended());
    EXPECT_FALSE(driver_.exists(kMainPanel));
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"101", "100"}));
    EXPECT_TRUE(driver_.boxes().empty());
}

TEST_F(AppTest, ExitWithUnsavedChangesAsks) {
    // Status 2 makes exit() ask its own question 1017; the number and insert in the reply are not
    // used. Declining sends no "100", so the second attempt starts again with 101.
    ch_.answers = {{"101$2$0055$1$Knowledge Base"}, {"101$2$0055$1$Knowledge Base"}};
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdExit), pnx::PNX_OK);  // declined: the default
    EXPECT_FALSE(app_->ended());
    EXPECT_TRUE(driver_.shown(kMainPanel));
    driver_.answer_next(kWarningBox, kAffirmative);
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdExit), pnx::PNX_OK);
    EXPECT_TRUE(app_->ended());
    EXPECT_FALSE(driver_.exists(kMainPanel));
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "The knowledge base has unsaved changes. Exit without saving them?");
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"101", "101", "100"}));
}

TEST_F(AppTest, ClosingByTheFrameRunsTheOrderlyExit) {
    ch_.answers = {{"101$2$0055$1$Knowledge Base"}, {"101$0"}};
    // A declined close also returns PNX_OK, because main_proc handles the message itself; only the
    // panel's presence shows the outcome.
    ASSERT_EQ(driver_.close(kMainPanel), pnx::PNX_OK);  // declined
    EXPECT_TRUE(driver_.shown(kMainPanel));
    ASSERT_EQ(driver_.close(kMainPanel), pnx::PNX_OK);
    EXPECT_FALSE(driver_.exists(kMainPanel));
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"101", "101", "100"}));
}

TEST_F(AppTest, EngineErrorTo101KeepsTheEditorOpen) {
    // Status 1 is a real answer, so engine_gone_ stays false and the exit is refused, unlike a
    // failed transaction.
    ch_.answers = {{"101$1$0065$0"}};
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdExit), pnx::PNX_OK);
    EXPECT_TRUE(driver_.shown(kMainPanel));
}

TEST_F(AppTest, ExitWorksWhenTheEngineIsGone) {
    ch_.up = false;
    // The save itself is not run: main_proc finds the channel down and calls exit() instead.
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdSave), pnx::PNX_OK);  // any command
    EXPECT_TRUE(app_->ended());
    EXPECT_FALSE(driver_.exists(kMainPanel));
    ASSERT_FALSE(driver_.boxes().empty());
    EXPECT_EQ(driver_.boxes()[0].text,
              "EDT1016E: The editing engine does not answer: the pipe failed or the answer did "
              "not come in time.");
}

}  // namespace
}  // namespace qneditor
