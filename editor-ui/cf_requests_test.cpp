// The engine requests of the cause and fix screens, against a scripted engine.
#include <gtest/gtest.h>

#include "editor-ui/causes.h"
#include "editor-ui/fixes.h"
#include "ui_fixture_test.h"

namespace qneditor {
namespace {

using Strings = std::vector<std::string>;

// Fixture for the request functions that take the link and the boxes as arguments, so no App is
// built. A test scripts the engine in ch_.answers, queues box answers in driver_, and then
// compares ch_.sent and driver_.boxes() with what it expects.
class CfRequestTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        boxes_ = std::make_unique<Boxes>(client_);
    }
    Strings box_texts() const {
        Strings out;
        for (const auto& b : driver_.boxes()) out.push_back(b.text);
        return out;
    }
    testing::FakeChannel ch_;
    // Must stay declared after ch_: members are initialised in declaration order, and the link is
    // built from the channel.
    EngineLink link_{ch_, {}, 0};
    std::unique_ptr<Boxes> boxes_;
};

TEST_F(CfRequestTest, CauseListPageIsSplitIntoRows) {
    // Each inner list answers one request. The fields are split at "$" only, so the tabs inside a
    // row stay: "KPC0010\tDisk\tThe disk is full" is one row. The second reply has a count of 0
    // and no rows.
    ch_.answers = {{"15$0$2$KPC0010\tDisk\tThe disk is full$KPC0020\tNet\tNo network"}, {"15$0$0"}};
    Strings rows;
    EXPECT_EQ(get_cause_list(link_, *boxes_, kNoOwner, 30, "", &rows), kOk);
    EXPECT_EQ(rows, (Strings{"KPC0010\tDisk\tThe disk is full", "KPC0020\tNet\tNo network"}));
    EXPECT_EQ(get_cause_list(link_, *boxes_, kNoOwner, 30, "KPC0300", &rows), kOk);
    // The first call left two rows here, so this also shows that a page replaces the caller's list
    // and is not appended to it.
    EXPECT_TRUE(rows.empty());
    // An empty last argument still goes out as an empty field, which is why the first request ends
    // in "$".
    EXPECT_EQ(ch_.sent, (Strings{"15$0$30$", "15$0$30$KPC0300"}));
    EXPECT_TRUE(driver_.boxes().empty());
}

// Status 2 is a question for the delete requests, but the cause list treats it like status 1: an
// error box, a failed return code and no rows.
TEST_F(CfRequestTest, CauseListTakesNoQuestion) {
    ch_.answers = {{"15$2$0035$1$KPC0010"}, {"15$1$0029$1$KPC0300"}};
    // The old entry shows that the list is cleared when the request fails, too.
    Strings rows{"stale"};
    EXPECT_NE(get_cause_list(link_, *boxes_, kNoOwner, 30, "", &rows), kOk);
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(get_cause_list(link_, *boxes_, kNoOwner, 30, "KPC0300", &rows), kOk);
    ASSERT_EQ(driver_.boxes().size(), 2u);
    EXPECT_EQ(driver_.boxes()[0].box, kErrorBox);  // shown as an error, not asked
    // The argument of the reply, KPC0300, is put into the text of the box.
    EXPECT_EQ(driver_.boxes()[1].text, "EDT1059E: The cause KPC0300 is not in the knowledge base.");
}

// Deleting a cause or a fix: the try-delete, the engine's question and the delete.
struct DeleteCase {
    const char* name;
    bool fix;
    Strings replies;  // one per request
    // When false, no answer is queued for the box, and the tests expect that to count as a
    // refusal.
    bool confirm;
    // The value 1 stands for a failure of whatever code; other results must match exactly.
    std::uint16_t result;
    Strings sent;
    std::size_t boxes;
};

class CfDeleteTest : public CfRequestTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(CfDeleteTest, AsksWhenLinked) {
    const auto& c = GetParam();
    // One answer group per reply, so the second reply is kept for the second request.
    for (const auto& r : c.replies) ch_.answers.push_back({r});
    // Has to be queued before the call, because the box is shown and answered inside it.
    if (c.confirm) driver_.answer_next(kWarningBox, kAffirmative);
    // A whole list row is passed in, but only the part before the first tab is sent:
    // "KPF0010\tReboot it" becomes "82$KPF0010".
    const auto rc = c.fix ? set_fixl_del_fix(link_, *boxes_, kNoOwner, "KPF0010\tReboot it")
                          : set_causl_del_cause(link_, *boxes_, kNoOwner, "KPC0010\tDisk\tFull");
    // Success or failure is compared first, so that the result 1 can accept other failure codes;
    // the exact code is checked just below for the rest.
    EXPECT_EQ(rc == kOk, c.result == kOk);
    if (c.result != kOk && c.result != 1) {
        EXPECT_EQ(rc, c.result);
    }
    EXPECT_EQ(ch_.sent, c.sent);
    EXPECT_EQ(driver_.boxes().size(), c.boxes);
}

// Causes try with request 14 and delete with 19; fixes use 82 and 83. An unused item is gone after
// the try, so one request and no box are expected. A linked one brings status 2 and a box, and the
// second request follows only after a confirmation. FixDeleteFails counts two boxes: the question,
// then the error of request 83.
INSTANTIATE_TEST_SUITE_P(
    Cases, CfDeleteTest,
    ::testing::Values(DeleteCase{"CauseUnused", false, {"14$0"}, false, kOk, {"14$KPC0010"}, 0},
                      DeleteCase{"CauseLinkedDeclined",
                                 false,
                                 {"14$2$0035$1$KPC0010"},
                                 false,
                                 kNotConfirmed,
                                 {"14$KPC0010"},
                                 1},
                      DeleteCase{"CauseLinkedConfirmed",
                                 false,
                                 {"14$2$0035$1$KPC0010", "19$0"},
                                 true,
                                 kOk,
                                 {"14$KPC0010", "19$KPC0010"},
                                 1},
                      DeleteCase{"CauseError", false, {"14$1$0065$0"}, false, 1, {"14$KPC0010"}, 1},
                      DeleteCase{"FixUnused", true, {"82$0"}, false, kOk, {"82$KPF0010"}, 0},
                      DeleteCase{"FixLinkedDeclined",
                                 true,
                                 {"82$2$0018$1$KPF0010"},
                                 false,
                                 kNotConfirmed,
                                 {"82$KPF0010"},
                                 1},
                      DeleteCase{"FixLinkedConfirmed",
                                 true,
                                 {"82$2$0018$1$KPF0010", "83$0"},
                                 true,
                                 kOk,
                                 {"82$KPF0010", "83$KPF0010"},
                                 1},
                      DeleteCase{"FixDeleteFails",
                                 true,
                                 {"82$2$0018$1$KPF0010", "83$1$0065$0"},
                                 true,
                                 1,
                                 {"82$KPF0010", "83$KPF0010"},
                                 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CfRequestTest, FixInUseQuestionNamesTheFix) {
    ch_.answers = {{"82$2$0018$1$KPF0010"}};
    // No box answer is queued, so the question is declined and request 83 is not sent.
    EXPECT_EQ(set_fixl_del_fix(link_, *boxes_, kNoOwner, "KPF0010\tReboot"), kNotConfirmed);
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kWarningBox);
    EXPECT_EQ(driver_.boxes()[0].text,
              "The recommended action KPF0010 is used by a link and was not deleted. Delete it "
              "with its links?");
}

// The identifier is the text before the first tab, so an empty row and "\tno id" both give an
// empty one. They are refused with kNotFound before the engine is asked; no reply is scripted.
TEST_F(CfRequestTest, RowWithoutIdentifierSendsNothing) {
    EXPECT_EQ(set_causl_del_cause(link_, *boxes_, kNoOwner, ""), kNotFound);
    EXPECT_EQ(set_fixl_del_fix(link_, *boxes_, kNoOwner, "\tno id"), kNotFound);
    EXPECT_TRUE(ch_.sent.empty());
}

TEST_F(CfRequestTest, SortSendsTheOrder) {
    ch_.answers = {{"98$0"}, {"98$0"}};
    EXPECT_EQ(set_causl_sort_causes(link_, *boxes_, kNoOwner, 1), kOk);
    EXPECT_EQ(set_causl_sort_causes(link_, *boxes_, kNoOwner, 0), kOk);
    EXPECT_EQ(ch_.sent, (Strings{"98$1", "98$0"}));
}

// The caller passes just the place for the result; the argument 1 in "17$1" and "84$1" is supplied
// by the functions themselves.
TEST_F(CfRequestTest, NewIdentifiersAskForTypeOne) {
    ch_.answers = {{"17$0$KPC0040"}, {"84$0$KPF0030"}};
    std::string cause, fix;
    EXPECT_EQ(get_new_cause_id(link_, *boxes_, kNoOwner, &cause), kOk);
    EXPECT_EQ(get_new_fix_id(link_, *boxes_, kNoOwner, &fix), kOk);
    EXPECT_EQ(cause, "KPC0040");
    EXPECT_EQ(fix, "KPF0030");
    EXPECT_EQ(ch_.sent, (Strings{"17$1", "84$1"}));
}

// The three replies are a question, an error and a success with an empty identifier. Confirming
// the question does not help, since its reply carries no identifier to return.
TEST_F(CfRequestTest, ConfirmedQuestionGivesNoIdentifier) {
    ch_.answers = {{"17$2$0055$1$Knowledge"}, {"84$1$0065$0"}, {"17$0$"}};
    driver_.answer_next(kWarningBox, kAffirmative);
    // Starts filled so that the check below proves the failed call cleared it.
    std::string id = "old";
    EXPECT_NE(get_new_cause_id(link_, *boxes_, kNoOwner, &id), kOk);
    EXPECT_EQ(id, "");
    EXPECT_NE(get_new_fix_id(link_, *boxes_, kNoOwner, &id), kOk);
    // Status 0 alone is not enough: "17$0$" has an empty identifier and must count as a failure.
    EXPECT_NE(get_new_cause_id(link_, *boxes_, kNoOwner, &id), kOk);  // an empty answer
    EXPECT_EQ(id, "");
}

// Storing a cause: what is refused before anything is sent, and what goes out.
struct CauseInput {
    const char* name;
    const char* cause_name;
    const char* text;
    const char* box;  // empty: sent
};

class CauseInputTest : public CfRequestTest, public ::testing::WithParamInterface<CauseInput> {};

TEST_P(CauseInputTest, RefusedBeforeSending) {
    const auto& c = GetParam();
    // A reply is ready even for the refused inputs, so an empty ch_.sent shows that the input
    // check stopped the call and not a lack of answers.
    ch_.answers = {{"18$0"}};
    // The caller chooses the request code: 18 here for a new cause, 20 in the test of a changed
    // one.
    const auto rc = set_cause_dsc(link_, *boxes_, kNoOwner, 18, "KPC0040", c.cause_name, c.text);
    if (*c.box == 0) {
        EXPECT_EQ(rc, kOk);
        // Name and text are joined by a tab inside one "$" field. That is why neither may hold
        // these characters: the text "Full\tnow" would add a field to the row.
        EXPECT_EQ(ch_.sent, (Strings{std::string("18$KPC0040\t") + c.cause_name + "\t" + c.text}));
        EXPECT_TRUE(driver_.boxes().empty());
    } else {
        EXPECT_NE(rc, kOk);
        EXPECT_TRUE(ch_.sent.empty());
        EXPECT_EQ(box_texts(), (Strings{c.box}));
    }
}

// The checks stop at the first failure, the name before the text, so BothEmpty expects only the
// box about the name. A "%1" in the text is allowed and goes out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CauseInputTest,
    ::testing::Values(CauseInput{"Sent", "Disk", "The disk %1 is full", ""},
                      CauseInput{"EmptyName", "", "The disk is full",
                                 "EDT1005E: The cause needs a name."},
                      CauseInput{"EmptyText", "Disk", "", "EDT1006E: The cause needs a text."},
                      CauseInput{"BothEmpty", "", "", "EDT1005E: The cause needs a name."},
                      CauseInput{"DollarInName", "Disk$1", "Full",
                                 "EDT1028E: The cause name may not hold \"$\" or a tab."},
                      CauseInput{"TabInText", "Disk", "Full\tnow",
                                 "EDT1028E: The cause text may not hold \"$\" or a tab."}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a delete, a confirmed question ends the change with kOk and no further request. The two
// calls therefore send one request each, the first refused for lack of a queued answer and the
// second confirmed.
TEST_F(CfRequestTest, CauseChangeIsRequest20AndTakesQuestions) {
    ch_.answers = {{"20$2$0053$1$KPC0010"}, {"20$2$0053$1$KPC0010"}};
    EXPECT_EQ(set_cause_dsc(link_, *boxes_, kNoOwner, 20, "KPC0010", "Disk", "Full"),
              kNotConfirmed);
    driver_.answer_next(kWarningBox, kAffirmative);
    EXPECT_EQ(set_cause_dsc(link_, *boxes_, kNoOwner, 20, "KPC0010", "Disk", "Full"), kOk);
    EXPECT_EQ(ch_.sent, (Strings{"20$KPC0010\tDisk\tFull", "20$KPC0010\tDisk\tFull"}));
}

// The engine returns name and text as two "$" fields, although they are stored as one field joined
// by a tab.
TEST_F(CfRequestTest, CauseReadBackSplitsNameAndText) {
    ch_.answers = {{"161$0$Disk full$The disk %1 is full"}, {"161$1$0029$1$KPC0099"}};
    CauseDsc d;
    EXPECT_EQ(get_cause_dsc(link_, *boxes_, kNoOwner, "KPC0010", &d), kOk);
    EXPECT_EQ(d.name, "Disk full");
    EXPECT_EQ(d.text, "The disk %1 is full");
    // The same record is used again, so the empty name and text below show that a failed read
    // clears the earlier values.
    EXPECT_NE(get_cause_dsc(link_, *boxes_, kNoOwner, "KPC0099", &d), kOk);
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.text, "");
    EXPECT_EQ(ch_.sent, (Strings{"161$KPC0010", "161$KPC0099"}));
}

// Linking a cause on the cause notebook's implication pages.
PageRecord cause_page(PageType type) {
    // The notebook's own cause goes into b on an implied-by page and into a on other pages. Its
    // name holds identifier and name together; requests must carry just the "KPC0010" before the
    // dash.
    PageRecord p;
    p.type = type;
    // The upper 16 bits hold 255 and the lower ones 260 or 261, so the kImplies page is 16711680 +
    // 260 = 16711940.
    p.page = (255u << 16) | (type == PageType::kImplies ? 260 : 261);
    (type == PageType::kImpliedBy ? p.b : p.a).name = "KPC0010-Disk full";
    return p;
}

TEST_F(CfRequestTest, ImpliesPageOwnCauseImpliesTheChosen) {
    ch_.answers = {{"65$0"}, {"65$0"}};
    EXPECT_EQ(
        set_csnb_append_cause(link_, *boxes_, kNoOwner, cause_page(PageType::kImplies), "KPC0020"),
        kOk);
    EXPECT_EQ(set_csnb_append_cause(link_, *boxes_, kNoOwner, cause_page(PageType::kImpliedBy),
                                    "KPC0020"),
              kOk);
    // The implying cause is sent first. On the implied-by page the chosen cause implies the own
    // one, so the same two identifiers change places.
    EXPECT_EQ(ch_.sent, (Strings{"65$KPC0010$KPC0020", "65$KPC0020$KPC0010"}));
}

TEST_F(CfRequestTest, ImpliedByPageRefusesTheOwnCause) {
    // The chosen cause equals the one in the page record, so the call must fail before anything is
    // sent.
    EXPECT_NE(set_csnb_append_cause(link_, *boxes_, kNoOwner, cause_page(PageType::kImpliedBy),
                                    "KPC0010"),
              kOk);
    EXPECT_TRUE(ch_.sent.empty());
    EXPECT_EQ(box_texts(), (Strings{"EDT1027E: The implication of a cause to itself cannot be "
                                    "made on the page Implies."}));
}

TEST_F(CfRequestTest, OtherPagesGetNoImplication) {
    EXPECT_NE(
        set_csnb_append_cause(link_, *boxes_, kNoOwner, cause_page(PageType::kFixes), "KPC0020"),
        kOk);
    EXPECT_TRUE(ch_.sent.empty());
    // The 6 is the numeric value of PageType::kFixes; renumbering that enum changes this text.
    EXPECT_EQ(box_texts(),
              (Strings{"EDT1026E: Links of the page type 6 cannot be added on this page."}));
}

TEST_F(CfRequestTest, FixListPageAndText) {
    ch_.answers = {{"81$0$2$KPF0010\tReboot$KPF0020\tCheck the cable"},
                   {"86$0$Reboot the server %1"}};
    Strings rows;
    // The last argument goes out whole, tab and text included, whereas the delete functions cut a
    // row down to its identifier.
    EXPECT_EQ(get_fixl_list(link_, *boxes_, kNoOwner, 30, "KPF0290\tOld", &rows), kOk);
    EXPECT_EQ(rows, (Strings{"KPF0010\tReboot", "KPF0020\tCheck the cable"}));
    std::string text;
    EXPECT_EQ(get_fix_txt(link_, *boxes_, kNoOwner, "KPF0010", &text), kOk);
    EXPECT_EQ(text, "Reboot the server %1");
    EXPECT_EQ(ch_.sent, (Strings{"81$0$30$KPF0290\tOld", "86$KPF0010"}));
}

TEST_F(CfRequestTest, FixTextFailuresLeaveItEmpty) {
    ch_.answers = {{"86$1$0006$1$KPF0099"}};
    std::string text = "old";
    // An empty identifier is refused without a request, so the scripted reply is still there for
    // the second call.
    EXPECT_NE(get_fix_txt(link_, *boxes_, kNoOwner, "", &text), kOk);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(ch_.sent.empty());
    text = "old";
    EXPECT_NE(get_fix_txt(link_, *boxes_, kNoOwner, "KPF0099", &text), kOk);
    EXPECT_EQ(text, "");
    // One box comes from the local check and one from the engine's error.
    ASSERT_EQ(driver_.boxes().size(), 2u);
    EXPECT_EQ(driver_.boxes()[0].text, "EDT1010E: No recommended action is chosen.");
}

// Storing a fix.
struct FixInput {
    const char* name;
    const char* id;
    const char* text;
    const char* box;  // empty: sent
};

class FixInputTest : public CfRequestTest, public ::testing::WithParamInterface<FixInput> {};

TEST_P(FixInputTest, RefusedBeforeSending) {
    const auto& c = GetParam();
    // Queued for the refused inputs as well, so that an empty ch_.sent can only come from the
    // input check.
    ch_.answers = {{"85$0"}};
    const auto rc = set_fixl_crt(link_, *boxes_, kNoOwner, c.id, c.text);
    if (*c.box == 0) {
        EXPECT_EQ(rc, kOk);
        EXPECT_EQ(ch_.sent, (Strings{std::string("85$") + c.id + "\t" + c.text}));
    } else {
        EXPECT_NE(rc, kOk);
        EXPECT_TRUE(ch_.sent.empty());
        EXPECT_EQ(box_texts(), (Strings{c.box}));
    }
}

// Only the text is checked for "$" and tabs in these cases; the missing identifier gets the same
// box as reading the text of no fix.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixInputTest,
    ::testing::Values(
        FixInput{"Sent", "KPF0030", "Reboot %1", ""},
        FixInput{"EmptyText", "KPF0030", "", "EDT1008E: The recommended action needs a text."},
        FixInput{"EmptyIdentifier", "", "Reboot", "EDT1010E: No recommended action is chosen."},
        FixInput{"DollarInText", "KPF0030", "Pay $5",
                 "EDT1028E: The recommended action text may not hold \"$\" or a "
                 "tab."}),
    [](const auto& info) { return std::string(info.param.name); });

// The cause notebook tells its pages apart by comparing these with its tab texts.
TEST_F(CfRequestTest, CauseNotebookTabCaptions) {
    EXPECT_EQ(boxes_->caption(kCaptionCauseMessages), "Messages");
    EXPECT_EQ(boxes_->caption(kCaptionCauseFixes), "Recommended actions");
    EXPECT_EQ(boxes_->caption(kCaptionCauseImplies), "Implies");
}

TEST_F(CfRequestTest, FixIsLinkedToTheCause) {
    ch_.answers = {{"80$0"}};
    EXPECT_EQ(set_csnb_append_fix(link_, *boxes_, kNoOwner, "KPC0010", "KPF0020"), kOk);
    // The cause comes first and the fix second, in the order of the arguments.
    EXPECT_EQ(ch_.sent, (Strings{"80$KPC0010$KPF0020"}));
}

}  // namespace
}  // namespace qneditor
