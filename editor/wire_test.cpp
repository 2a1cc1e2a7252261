/*
 * Checks the splitting and joining of "$" texts with literal inputs and results. The tables print
 * the text of a failing row, and the encoders are checked both against fixed texts and by reading
 * a list back with peel_sts.
 */
#include "editor/wire.h"

#include <gtest/gtest.h>

namespace qe {
namespace {

TEST(Wire, PeelStSplitsAtTheFirstDollar) {
    // Covers "$" in the middle, absent, leading and trailing, and the empty text.
    struct Case {
        const char* text;
        const char* first;
        const char* rest;
    } cases[] = {{"8$0$10$", "8", "0$10$"},
                 {"1", "1", ""},
                 {"$abc", "", "abc"},
                 {"", "", ""},
                 {"a$", "a", ""}};
    for (const auto& c : cases) {
        std::string_view f, r;
        peel_st(c.text, f, r);
        EXPECT_EQ(f, c.first) << c.text;
        EXPECT_EQ(r, c.rest) << c.text;
    }
}

TEST(Wire, PeelDelimWantsALeadingDollarUnlessEmpty) {
    std::string_view r;
    EXPECT_TRUE(peel_delim("", r));
    EXPECT_EQ(r, "");
    EXPECT_TRUE(peel_delim("$x", r));
    EXPECT_EQ(r, "x");
    EXPECT_FALSE(peel_delim("x", r));
}

TEST(Wire, CountedListsReadBack) {
    std::vector<std::string> v;
    std::string_view rest;
    // Peeling the last item also takes the "$" behind it, so the rest starts at the next field.
    ASSERT_TRUE(peel_sts("2$a$b$Reporting machine", v, rest));
    EXPECT_EQ(v, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rest, "Reporting machine");
    ASSERT_TRUE(peel_sts("3$a", v, rest));  // missing fields read as empty texts
    EXPECT_EQ(v, (std::vector<std::string>{"a", "", ""}));
    // The count, not the content, ends a list, so an empty item in the middle survives.
    ASSERT_TRUE(peel_sts(encode_sts({"x", "", "y"}), v, rest));
    EXPECT_EQ(v, (std::vector<std::string>{"x", "", "y"}));
    EXPECT_EQ(encode_sts({}), "0");
}

TEST(Wire, CountsThatCannotBeMeantAreRefused) {
    // 65537 would wrap to 1 in 16 bits; a negative or huge count must never size a list.
    for (const char* text : {"-1$a", "2049$a", "65537$a", "x$a", "$a", "1.5$a", "99999999999$"}) {
        std::vector<std::string> v;
        std::string_view rest;
        EXPECT_FALSE(peel_sts(text, v, rest)) << text;
    }
    // The limit itself is accepted; with no fields behind it, the items are 2048 empty texts.
    std::vector<std::string> v;
    std::string_view rest;
    EXPECT_TRUE(peel_sts("2048", v, rest));
    EXPECT_EQ(v.size(), 2048u);
}

TEST(Wire, NumberFieldsFollowTheOneIntegerRule) {
    EXPECT_EQ(number_field("12"), 12);
    EXPECT_EQ(number_field(" -3 "), -3);
    EXPECT_EQ(number_field("0x10"), 16);
    EXPECT_EQ(number_field("32767"), 32767);
    // 65536 and 65548 would become 0 and 12 if cut to 16 bits, so they show that the range is
    // checked.
    for (const char* bad : {"", "32768", "65536", "65548", "1a", "+1", "\t1"})
        EXPECT_FALSE(number_field(bad)) << bad;
}

TEST(Wire, JoinsAndErrorData) {
    EXPECT_EQ(concat_strings({}), "");
    EXPECT_EQ(concat_strings({"101", "0"}), "101$0");
    // An empty last item leaves a closing "$".
    EXPECT_EQ(concat_strings({"16", "0", ""}), "16$0$");
    EXPECT_EQ(gen_ui_error_msg("0011", {"BLFX"}), "0011$1$BLFX");
    EXPECT_EQ(gen_ui_error_msg("0045", {"BLF1", "1000"}), "0045$2$BLF1$1000");
    EXPECT_EQ(gen_ui_error_msg("0065", {}), "0065$0");
}

}  // namespace
}  // namespace qe
