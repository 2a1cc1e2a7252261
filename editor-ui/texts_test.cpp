/*
 * Checks the text routines on plain values, without a windowing task or an engine. Most tests run
 * a table of inputs with their expected results and print the input when a case fails. The cursor
 * tests instead call the reader several times on one view, since what a call leaves behind matters
 * as much as what it returns.
 */
#include "editor-ui/texts.h"

#include <gtest/gtest.h>

namespace qneditor {
namespace {

TEST(Texts, NextFieldSplitsAtDollarOnly) {
    // The blank and the tab belong to the first field, and "$$" encloses an empty one.
    std::string_view c = "a b\tc$$last";
    EXPECT_EQ(next_field(c), "a b\tc");
    EXPECT_EQ(next_field(c), "");
    EXPECT_EQ(next_field(c), "last");
    EXPECT_TRUE(c.empty());
    // Reading at the end gives an empty field again, so a caller tells the end by the cursor, not
    // by the field.
    EXPECT_EQ(next_field(c), "");
    // No cap on a field's length.
    const std::string long_field(6000, 'x');
    std::string_view l = long_field;
    EXPECT_EQ(next_field(l).size(), 6000u);
}

TEST(Texts, CountedLists) {
    // An explicit "0", a missing count and an empty text all give no items. In "2$$b" the empty
    // first item must still be counted.
    struct Case {
        const char* data;
        std::size_t maximum;
        std::vector<std::string> items;
    } cases[] = {
        {"3$x$y$z", 2, {"x", "y"}},
        {"3$x$y$z", 99, {"x", "y", "z"}},
        {"0", 99, {}},
        {"5$x$y", 99, {"x", "y"}},  // the data ends early
        {"x$y", 99, {}},            // no count
        {"", 99, {}},
        {"2$$b", 99, {"", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_list_text(c.data, c.maximum), c.items) << c.data;
}

TEST(Texts, ListsReadOneAfterAnother) {
    // After two items the cursor has to stand on "1$c", the count of the second list. A reader
    // that took one field too many would see "c" there and return nothing.
    std::string_view c = "2$a$b$1$c";
    EXPECT_EQ(read_list(c), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_list(c), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(c.empty());
    // The "1" after the bad count must not be taken for a count either.
    std::string_view bad = "q$1";
    EXPECT_TRUE(read_list(bad).empty());
    EXPECT_EQ(bad, "q$1");  // a list that is none leaves the cursor
}

TEST(Texts, BuildList) {
    EXPECT_EQ(build_list({"x", "y"}), "2$x$y");
    EXPECT_EQ(build_list({}), "0");
}

TEST(Texts, RowsAndDisplayNames) {
    auto f = split_first_field("BLF2102\tthe text\tmore");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, "BLF2102");
    EXPECT_EQ(f->second, "the text\tmore");
    EXPECT_FALSE(split_first_field("no tab"));
    EXPECT_EQ(display_id("KPC0010-Disk full"), "KPC0010");
    EXPECT_EQ(display_id("KPC0010-Disk-full"), "KPC0010");
    EXPECT_FALSE(display_id("KPC0010"));
}

TEST(Texts, TypedTexts) {
    // The line end between the two lines must survive; only the mixed run of "\r\n\n" at the end
    // goes.
    std::string t = "line\r\nline 2\r\n\n";
    trim_line_ends(t);
    EXPECT_EQ(t, "line\r\nline 2");
    EXPECT_TRUE(has_wire_separator("a$b"));
    EXPECT_TRUE(has_wire_separator("a\tb"));
    EXPECT_FALSE(has_wire_separator("a b %1"));
}

TEST(Texts, MessageIdentifiers) {
    // The valid cases include both ends of the range, 1 and 9999, and the invalid ones its
    // neighbours 0 and 10000. The rest fail on case, unknown prefix, missing digits, or a
    // character that is no digit.
    struct Case {
        const char* id;
        bool valid;
        const char* prefix;
        int number;
    } cases[] = {
        {"BLF2102", true, "BLF", 2102}, {"GEN5", true, "GEN", 5},  {"DMV1", true, "DMV", 1},
        {"GHW9999", true, "GHW", 9999}, {"BLF0", false, "", 0},    {"BLF10000", false, "", 0},
        {"blf2102", false, "", 0},      {"XYZ2102", false, "", 0}, {"BLF", false, "", 0},
        {"BLF21x", false, "", 0},       {"BLF-1", false, "", 0},   {"BLF 12", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto id = parse_message_id(c.id);
        ASSERT_EQ(id.has_value(), c.valid) << c.id;
        // The prefix and number of an invalid case are only fillers, so they are not compared.
        if (!id) continue;
        EXPECT_EQ(id->prefix, c.prefix);
        EXPECT_EQ(id->number, c.number);
    }
}

TEST(Texts, VariablesAreDistinctPercentDigits) {
    // "%12" and "%1" are the same variable followed by different text, hence one. A "%" before a
    // blank or at the very end is ordinary text.
    struct Case {
        const char* text;
        int vars;
    } cases[] = {
        {"no variables", 0}, {"%1 and %2", 2}, {"%1 twice %1", 1},        {"100% sure, %", 0},
        {"%0 is none", 0},   {"%9 %8 %7", 3},  {"%12 counts %1 once", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(count_message_vars(c.text), c.vars) << c.text;
}

TEST(Texts, CleanMessageText) {
    const MessageId blf{"BLF", 2102};
    EXPECT_EQ(clean_message_text(blf, "BLF2102E: Not started.\r\n"), " Not started.");
    // Another message's identifier stays.
    EXPECT_EQ(clean_message_text(blf, "BLF2100E: x\r\n"), "BLF2100E: x");
    // The file pads the number to four digits while the identifier holds 5, so the match has to be
    // by value.
    EXPECT_EQ(clean_message_text({"GEN", 5}, "GEN0005E: y\r\n"), " y");
    EXPECT_EQ(clean_message_text(blf, "one\r\ntwo\r\n"), "one  two");
}

}  // namespace
}  // namespace qneditor
