/*
 * Covers the string and list helpers with literal values, and the event accessors with facts put
 * straight into a store's rt section. The event tests share a fixture with an empty store for each
 * test. Between them they fix which fact wins when an id repeats, which message the short form
 * carries and how the cluster walk treats linked events.
 */
#include "core/tools.h"

#include <gtest/gtest.h>

namespace {

using namespace qn;
using qf::Term;

TEST(Tools, Strings) {
    EXPECT_EQ(list_to_string({"only"}, "--"), "only");
    EXPECT_EQ(list_to_string({"a", "b", "c"}, "\n"), "a\nb\nc");
    EXPECT_EQ(list_to_string({}, ","), "");
    EXPECT_EQ(concatlist({"a", "", "b"}), "ab");
    EXPECT_TRUE(blank(""));
    EXPECT_TRUE(blank("   "));
    EXPECT_FALSE(blank(" \t"));
    // The closing tab shields the space before it, because only spaces are stripped at the end.
    EXPECT_EQ(deblank_dup("  ab \t"), "ab \t");
    EXPECT_EQ(deblank_dup("\t\r\n x  "), "x");
    EXPECT_FALSE(deblank_dup("   "));
    EXPECT_FALSE(deblank_dup(""));
    // Unlike deblank_dup, stripping the end alone turns an all-blank text into an empty string.
    EXPECT_EQ(deblank_r("   "), "");
}

TEST(Tools, TextsWithVariables) {
    // V2 is dropped because B ends the text; R follows Q with a blank once the values run out. An
    // empty first piece still gets its blank, giving " V X", and blanks inside the pieces add to
    // the joining ones, hence the double spaces around PC1.
    struct Case {
        Strings pieces, values;
        const char* text;
    } cases[] = {
        {{"A", "B"}, {"V1", "V2"}, "A V1 B"},
        {{"P", "Q", "R"}, {"V1"}, "P V1 Q R"},
        {{}, {"V1", "V2"}, "V1 V2"},
        {{"", "X"}, {"V"}, " V X"},
        {{"only"}, {}, "only"},
        {{"The server ", " is down"}, {"PC1"}, "The server  PC1  is down"},
    };
    for (const auto& c : cases) EXPECT_EQ(interleave_strs(c.pieces, c.values), c.text);
    EXPECT_EQ(add_qmark({"", "A", ""}), (Strings{"?", "A", "?"}));
    EXPECT_EQ(msg_str(Msg{"BLF", "2102"}), "BLF2102");
}

TEST(Tools, Lists) {
    // a2 differs from a only in its variables, which is enough to make it another value in the
    // checks below.
    const Lc a{"A", {}, "L"}, b{"B", {}, "L"}, a2{"A", {"x"}, "L"};
    // Of equal elements the last one stays, so the first a goes and b moves to the front.
    EXPECT_EQ(no_rep(std::vector<Lc>{a, b, a}), (std::vector<Lc>{b, a}));
    // Every a is removed, not just the first.
    EXPECT_EQ(diff(std::vector<Lc>{a, b, a, a2}, std::vector<Lc>{a}), (std::vector<Lc>{b, a2}));
    EXPECT_EQ(diff(std::vector<Lc>{a}, std::vector<Lc>{}), (std::vector<Lc>{a}));
    EXPECT_TRUE(memberchk(a, std::vector<Lc>{b, a}));
    EXPECT_FALSE(memberchk(a2, std::vector<Lc>{b, a}));
    const std::vector<int> v{10, 20};
    // Positions count from 1, so 0 and size + 1 are both out of range.
    EXPECT_FALSE(i_th_element(0, v));
    EXPECT_FALSE(i_th_element(3, v));
    EXPECT_EQ(i_th_element(1, v), 10);
    const auto g = int_gen(1, 20);
    ASSERT_EQ(g.size(), 20u);
    EXPECT_EQ(g.front(), 1);
    EXPECT_EQ(g.back(), 20);
    EXPECT_EQ(int_gen(5, 5), (std::vector<std::int16_t>{5}));
    EXPECT_EQ(sum({}), 0.0);
    EXPECT_EQ(sum({1.5, 2.5}), 4.0);
    EXPECT_EQ(qn::max(3, 3), 3);
    EXPECT_EQ(qn::min(2, 3), 2);
    EXPECT_EQ(append(Strings{"a"}, Strings{"b"}), (Strings{"a", "b"}));
}

// Events differ only in id and number. The two times differ in the second, 5 reported and 6
// received, so a test can tell which one an accessor read.
struct EventTools : ::testing::Test {
    Store s;
    void event(const std::string& id, const std::string& num) {
        Ev e{Imr{Msg{"BLF", num}, {"v"}, "raw"},
             Time{2026, 1, 2, 3, 4, 5},
             Time{2026, 1, 2, 3, 4, 6},
             "prog",
             "NODE",
             "DC",
             "DOM"};
        s.rt["event"].add_end({Term::str(id), to_term(e)});
    }
};

TEST_F(EventTools, AccessorsReadTheFirstEvent) {
    event("1", "2102");
    // A second fact with the same id, which the accessors must pass over.
    event("1", "9999");
    EXPECT_EQ(event_msg(s, "1")->number, "2102");
    EXPECT_EQ(event_node(s, "1"), "NODE");
    EXPECT_EQ(event_dc(s, "1"), "DC");
    EXPECT_EQ(event_dom(s, "1"), "DOM");
    EXPECT_EQ(event_rp(s, "1"), "prog");
    EXPECT_EQ(event_et(s, "1")->second, 6);
    EXPECT_FALSE(event_msg(s, "2"));
    EXPECT_FALSE(short_event(s, "2"));
    // The short form carries the message as received, before a replacement.
    s.rt["event_original_im"].add_end({Term::str("1"), to_term(Im{Msg{"BLF", "1"}, {"o"}})});
    const auto se = short_event(s, "1");
    ASSERT_TRUE(se);
    EXPECT_EQ(se->im, (Im{Msg{"BLF", "1"}, {"o"}}));
    // Second 5 shows that the short form takes the reported time.
    EXPECT_EQ(se->time, (Time{2026, 1, 2, 3, 4, 5}));
}

TEST_F(EventTools, ClustersThroughTriggerLinksEndOnCycles) {
    s.rt["event_cluster"].add_end({Term::str("2"), Term::str("7")});
    s.rt["triggered_ev"].add_end({Term::str("1"), Term::str("2")});
    // Event 1 has no cluster of its own yet; 7 comes through its link to event 2.
    EXPECT_EQ(event_cluster_(s, "1"), (Strings{"7"}));
    s.rt["event_cluster"].add_end({Term::str("1"), Term::str("3")});
    s.rt["triggered_ev"].add_end({Term::str("2"), Term::str("1")});  // a cycle
    // Own cluster 3 comes first, then 7 from event 2; the link back to 1 adds nothing.
    EXPECT_EQ(event_cluster_(s, "1"), (Strings{"3", "7"}));
}

}  // namespace
