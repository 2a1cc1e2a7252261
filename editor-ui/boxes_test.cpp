/*
 * Checks the box wrappers and the knowledge-base text lookups against real message texts. driver_
 * records each box shown and can queue the next answer; without one, a box gives its default,
 * which the tests rely on for both refusals and acknowledgements. Expected strings are compared
 * whole where the text is known, so a leftover line end or identifier would fail.
 */
#include "editor-ui/boxes.h"

#include <gtest/gtest.h>

#include "ui_fixture_test.h"

namespace qneditor {
namespace {

class BoxesTest : public testing::UiTest {};

TEST_F(BoxesTest, ErrorBoxShowsTheMessageWithoutItsLineEnd) {
    Boxes b(client_);
    // Even with the affirmative button pressed, error() reports kNotConfirmed.
    driver_.answer_next(kErrorBox, kAffirmative);
    EXPECT_EQ(b.error(kNoOwner, kMsgBadMessageId, {"XYZ1"}), kNotConfirmed);
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].box, kErrorBox);
    EXPECT_EQ(boxes[0].text, "EDT1041E: XYZ1 is not a valid message identifier.");
}

TEST_F(BoxesTest, QuestionShowsNoIdentifierAndDefaultsToNo) {
    Boxes b(client_);
    EXPECT_EQ(b.question(kNoOwner, kMsgUnsavedExit), kNotConfirmed);  // the default: No
    driver_.answer_next(kWarningBox, kAffirmative);
    // Message 1085 takes its subject from the insert, hence the capitals that the fixed text of
    // 1017 lacks.
    EXPECT_EQ(b.question(kNoOwner, 1085, {"Knowledge Base"}), kOk);
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "The knowledge base has unsaved changes. Exit without saving them?");
    EXPECT_EQ(boxes[1].text, "The Knowledge Base has unsaved changes. Exit without saving them?");
}

TEST_F(BoxesTest, NoteAndCaption) {
    Boxes b(client_);
    // No answer is queued: a note defaults to the affirmative button, whereas a warning defaults
    // to refusal.
    EXPECT_EQ(b.note(kNoOwner, kMsgSaved), kOk);
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kNoteBox);
    EXPECT_EQ(driver_.boxes()[0].text, "The knowledge base is saved.");
    EXPECT_EQ(b.caption(kMsgSaved), "The knowledge base is saved.");
}

TEST_F(BoxesTest, TypedSeparatorsAreRefused) {
    Boxes b(client_);
    // A percent sign is allowed, since only "$" and the tab are separators.
    EXPECT_TRUE(b.check_typed(kNoOwner, "plain text %1", "cause name"));
    EXPECT_FALSE(b.check_typed(kNoOwner, "a$b", "cause name"));
    EXPECT_FALSE(b.check_typed(kNoOwner, "a\tb", "cause name"));
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "EDT1028E: The cause name may not hold \"$\" or a tab.");
}

TEST_F(BoxesTest, MessageTexts) {
    Boxes b(client_);
    auto t = message_text(b, kNoOwner, "BLF2102");
    EXPECT_EQ(t.rc, 0);
    // The leading blank is part of the expected result for these BLF texts; the GEN text below has
    // none.
    EXPECT_EQ(t.text, " The workstation service has not been started.");
    t = message_text(b, kNoOwner, "BLF7");
    // The line break inside the message becomes blanks, so that the text fits one list row.
    EXPECT_EQ(t.text, " The first line  and the second line.");
    t = message_text(b, kNoOwner, "GEN5");
    EXPECT_EQ(t.text, "A bare text of a general message");
    EXPECT_TRUE(driver_.boxes().empty());
    EXPECT_EQ(message_vars(b, kNoOwner, "BLF3195"), 2);
    EXPECT_EQ(message_vars(b, kNoOwner, "BLF2102"), 0);
}

TEST_F(BoxesTest, BadIdentifiersShowMessage1041) {
    Boxes b(client_);
    // Zero, a five-digit number and a lower-case prefix are among the forms refused; each
    // identifier must yield a box of its own.
    for (const char* id : {"BLF0", "BLF10000", "blf2102", "XYZ12"}) {
        const auto t = message_text(b, kNoOwner, id);
        EXPECT_NE(t.rc, 0) << id;
    }
    const auto boxes = driver_.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "EDT1041E: BLF0 is not a valid message identifier.");
    EXPECT_EQ(boxes[2].text, "EDT1041E: blf2102 is not a valid message identifier.");
    // Comes after the box count because message_vars is not quiet and shows a further box.
    EXPECT_EQ(message_vars(b, kNoOwner, "BLF0"), -1);
}

TEST_F(BoxesTest, UnreadableMessageFileGivesOneBoxPerFill) {
    Boxes b(client_);
    // The leading 4 is the count of identifiers. Failed ones keep their rows, so four rows come
    // back, but only DMV1, the first failure, shows a box.
    const auto rows = message_rows(b, 210, "4$BLF2102$DMV1$DMV2$BLF9");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "BLF2102\t The workstation service has not been started.");
    // Only the start of the row is compared, because what follows the asterisks is the host's own
    // text.
    EXPECT_EQ(rows[1].rfind("DMV1\t********* ", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("DMV2\t********* ", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("BLF9\t********* ", 0), 0u) << rows[3];
    EXPECT_EQ(driver_.boxes().size(), 1u);
}

}  // namespace
}  // namespace qneditor
