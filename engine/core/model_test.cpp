/*
 * Checks the relations a new store holds and that structs come back equal from their terms, and
 * pins the exact text a section is saved as.
 */
#include "core/model.h"

#include <gtest/gtest.h>

#include "factstore/text.h"

namespace {

using namespace qn;

TEST(Model, SectionsHoldTheirRelationsInOrder) {
    Store s;
    EXPECT_EQ(s.cfg.size(), 10u);
    EXPECT_EQ(s.kb.size(), 10u);
    EXPECT_EQ(s.kb.at(1).name(), "cause");
    EXPECT_EQ(s.stt.size(), 2u);
    EXPECT_EQ(s.internal.size(), 2u);
    EXPECT_EQ(s.rt.size(), 14u);
    EXPECT_EQ(s.section("kb"), &s.kb);
    // The lookup does not fold case.
    EXPECT_EQ(s.section("KB"), nullptr);
}

TEST(Model, ValuesRoundTripThroughTermsAndText) {
    Store s;
    const Lc lc{"KPC0001", {"a", ""}, "PC1"};
    // 2026 has no 29 February; the conversion carries the numbers through without judging the
    // date.
    s.stt["cause_times"].add_end({to_term(lc), qf::Term::real(3.5),
                                  to_term(Time{2026, 2, 29, 1, 2, 3}),
                                  to_term(Time{2026, 3, 1, 0, 0, 0})});
    s.stt["last_cl_id"].add_end({qf::Term::real(1234567.0)});
    const std::string text = qf::save_text(s.stt);
    // Reals are written with six significant digits, so 1234567.0 appears as 1.23457e+06 and the
    // text alone does not hold its full value.
    EXPECT_EQ(text,
              "cause_times(lc(ic(\"KPC0001\",[\"a\",\"\"]),\"PC1\"),3.5,t(d(2026,2,29),h(1,2,3)),"
              "t(d(2026,3,1),h(0,0,0)))\r\nlast_cl_id(1.23457e+06)\r\n");
    const auto f = s.stt["cause_times"].first();
    EXPECT_EQ(lc_of((*f)[0]), lc);
    EXPECT_EQ(time_of((*f)[2]), (Time{2026, 2, 29, 1, 2, 3}));
    const Ev e{Imr{Msg{"BLF", "1"}, {"x"}, "r"}, Time{1, 2, 3, 4, 5, 6}, Time{}, "", "N", "D", "M"};
    EXPECT_EQ(ev_of(to_term(e)), e);
}

}  // namespace
