/*
 * Checks the parts of the page code that work without a window: the table of page kinds, control
 * numbering, the side-B choice lists and the splitting of link replies, along with the request and
 * text helpers of the conditions notebook. Page records are filled by hand with a type, end names
 * and variables; no page is set up. Each test builds its own data, so the tests can run in any
 * order.
 */
#include "editor-ui/pages.h"

#include <gtest/gtest.h>

#include "editor-ui/conditions.h"

namespace qneditor {
namespace {

// Page numbers 258 to 260 occur in both notebooks, so a kind is found only by notebook and page
// together. Two views of one kind of link share the read and undelete requests but not the rows
// and deleted ones: message-cause links use 26 and 54 from either end, yet 21 and 51 from the
// message and 61 and 71 from the cause.
TEST(PageKinds, EachPageOfBothNotebooksHasItsRequests) {
    struct Case {
        std::uint32_t notebook;
        std::uint16_t page;
        PageType type;
        std::uint16_t rows, read, deleted, undelete;
    };
    const Case cases[] = {
        {kMessageNotebook, 258, PageType::kMessageCauses, 21, 26, 51, 54},
        {kMessageNotebook, 259, PageType::kTriggers, 24, 33, 52, 55},
        {kMessageNotebook, 260, PageType::kTriggeredBy, 23, 33, 53, 55},
        {kCauseNotebook, 258, PageType::kCauseMessages, 61, 26, 71, 54},
        {kCauseNotebook, 259, PageType::kFixes, 87, 89, 88, 93},
        {kCauseNotebook, 260, PageType::kImplies, 63, 67, 73, 74},
        {kCauseNotebook, 261, PageType::kImpliedBy, 62, 67, 72, 74},
    };
    for (const auto& c : cases) {
        const auto* k = page_kind_at(c.notebook, c.page);
        ASSERT_NE(k, nullptr) << c.page;
        EXPECT_EQ(k->type, c.type);
        EXPECT_EQ(k->rows, c.rows);
        EXPECT_EQ(k->read, c.read);
        EXPECT_EQ(k->deleted, c.deleted);
        EXPECT_EQ(k->undelete, c.undelete);
        // Compares addresses: both lookups must lead to the same table entry, not to equal copies.
        EXPECT_EQ(page_kind(c.type), k);
    }
    EXPECT_EQ(page_kind_at(kMessageNotebook, 261), nullptr);
    EXPECT_EQ(page_kind(PageType::kNone), nullptr);
}

// The type alone decides which end is the own one: the same record gives side B as kTriggeredBy
// and side A as kTriggers. A cause name is also cut to its identifier.
TEST(PageKinds, OwnEndIsTheNotebooksItem) {
    PageRecord r;
    r.type = PageType::kTriggeredBy;
    r.a.name = "BLF2102";
    r.b.name = "GHW0001";
    EXPECT_EQ(own_id(r), "GHW0001");
    r.type = PageType::kTriggers;
    EXPECT_EQ(own_id(r), "BLF2102");
    r.type = PageType::kImpliedBy;
    r.a.name = "KPC0020-Net down";
    r.b.name = "KPC0010-Disk full";
    EXPECT_EQ(own_id(r), "KPC0010");
}

// Fields count from 1, so 0 is refused just like 8. variable_field() answers that with an empty
// optional, condition_field() with 0.
TEST(VariableFields, SevenOnEachSideAndNoneBeyond) {
    EXPECT_EQ(variable_field(Side::kA, 1), 279);
    EXPECT_EQ(variable_field(Side::kA, 3), 293);
    EXPECT_EQ(variable_field(Side::kB, 3), 339);
    EXPECT_TRUE(variable_field(Side::kB, 7).has_value());
    EXPECT_FALSE(variable_field(Side::kA, 8).has_value());
    EXPECT_FALSE(variable_field(Side::kB, 0).has_value());
    EXPECT_EQ(condition_field(7), 343);
    EXPECT_EQ(condition_field(8), 0);
}

// References carry the variable's position, not its text: x and y become %1 and %2.
TEST(Choices, ReferencesAreQualifiedByTheFirstEnd) {
    PageRecord r;
    r.type = PageType::kMessageCauses;
    r.a.name = "BLF3195";
    r.a.vars = {"x", "y"};
    EXPECT_EQ(reference_choices(r), (std::vector<std::string>{"BLF3195 %1", "BLF3195 %2", "?"}));
    r.type = PageType::kFixes;  // cause pages qualify by the cause identifier
    r.a.name = "KPC0010-Disk full";
    r.a.vars = {"x"};
    EXPECT_EQ(reference_choices(r), (std::vector<std::string>{"KPC0010 %1", "?"}));
    r.type = PageType::kTriggers;  // a long name is cut to 19 characters
    // Only the name is cut; the suffix follows it, so this entry has 19 + 3 = 22 characters.
    r.a.name = std::string(25, 'A');
    EXPECT_EQ(reference_choices(r).front(), std::string(19, 'A') + " %1");
}

TEST(Choices, AFieldShowsItsValue) {
    const std::vector<std::string> refs = {"BLF3195 %1", "?"};
    struct Case {
        std::string value, shown;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"", "?", refs},                                // empty: unknown
        {"?", "?", refs},                               //
        {"BLF3195 %1", "BLF3195 %1", refs},             // a reference
        {"disk", "disk", {"BLF3195 %1", "?", "disk"}},  // a value of its own comes last
        {"%", "%", {"BLF3195 %1", "?", "%"}},           // too short to be a reference
    };
    for (const auto& c : cases) {
        const auto fc = field_choices(refs, c.value);
        EXPECT_EQ(fc.shown, c.shown) << c.value;
        EXPECT_EQ(fc.entries, c.entries) << c.value;
    }
    // Undoes the display rule: an empty value is shown as "?" and goes back empty, while a
    // reference is sent as shown.
    EXPECT_EQ(value_to_send("?"), "");
    EXPECT_EQ(value_to_send("BLF3195 %1"), "BLF3195 %1");
}

TEST(LinkReplies, ValuesOfBothSidesThenTheMachine) {
    // The leading 2 takes a and b, the following 1 takes one side-B value, and what remains is the
    // machine.
    auto v = parse_link_vars("2$a$b$1$BLF3195 %1$Reporting machine");
    EXPECT_EQ(v.a, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(v.b, (std::vector<std::string>{"BLF3195 %1"}));
    EXPECT_EQ(v.machine, "Reporting machine");
    v = parse_link_vars("0$0");  // an implication: no machine
    EXPECT_TRUE(v.a.empty());
    EXPECT_TRUE(v.b.empty());
    EXPECT_EQ(v.machine, "");
    // Empty values must count. If they were skipped, side A would take the 2 as its value and
    // everything after it would shift.
    v = parse_link_vars("1$$2$$x$Domain Controller");  // empty values stay
    EXPECT_EQ(v.a, (std::vector<std::string>{""}));
    EXPECT_EQ(v.b, (std::vector<std::string>{"", "x"}));
}

// The match is case-sensitive, and the empty machine of an implication reply is no role.
TEST(MachineRoles, ExactlyTheThreeRoles) {
    EXPECT_TRUE(is_machine_role("Reporting machine"));
    EXPECT_TRUE(is_machine_role("Domain Controller"));
    EXPECT_TRUE(is_machine_role("Unknown machine"));
    EXPECT_FALSE(is_machine_role("reporting machine"));
    EXPECT_FALSE(is_machine_role(""));
}

// Message-cause pages use the request number as given, trigger pages the next one: 35 becomes 36
// and 49 becomes 50.
TEST(Conditions, RequestsAndLinkText) {
    EXPECT_EQ(condition_request(PageType::kMessageCauses, 35), 35);
    EXPECT_EQ(condition_request(PageType::kCauseMessages, 47), 47);
    EXPECT_EQ(condition_request(PageType::kTriggers, 35), 36);
    EXPECT_EQ(condition_request(PageType::kTriggeredBy, 49), 50);
    EXPECT_EQ(condition_link_text(PageType::kMessageCauses, "BLF2102", "KPC0010-Disk full"),
              "BLF2102 caused by  KPC0010-Disk full");
    EXPECT_EQ(condition_link_text(PageType::kTriggers, "BLF2102", "GHW0001"),
              "BLF2102 Triggers GHW0001");
}

}  // namespace
}  // namespace qneditor
