/*
 * Checks the range parser on good and bad lists, then the choice of table from environment
 * variables. The second test changes the environment of the whole process and leaves both
 * variables unset.
 */
#include "hrx/nls.h"

#include <gtest/gtest.h>

namespace {

// The failing rows cover a reversed range, a start below 0x80 and a non-hex digit; each also
// expects the output to be empty.
TEST(Nls, ParsesRangeLists) {
    struct Case {
        const char* text;
        hrx::APIRET rc;
        size_t ranges;
    } cases[] = {
        {"81-9F,E0-FC", hrx::NO_ERROR, 2},
        {"", hrx::NO_ERROR, 0},
        {"none", hrx::NO_ERROR, 0},
        {"A1", hrx::NO_ERROR, 1},
        {"9F-81", hrx::ERROR_INVALID_PARAMETER, 0},
        {"41-5A", hrx::ERROR_INVALID_PARAMETER, 0},
        {"81-9G", hrx::ERROR_INVALID_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        std::vector<hrx::LeadByteRange> r;
        EXPECT_EQ(hrx::parse_lead_bytes(c.text, r), c.rc) << c.text;
        EXPECT_EQ(r.size(), c.ranges) << c.text;
    }
    std::vector<hrx::LeadByteRange> r;
    ASSERT_EQ(hrx::parse_lead_bytes("81-9F,E0-FC", r), hrx::NO_ERROR);
    EXPECT_EQ(r[1].first, 0xE0);
    EXPECT_EQ(r[1].last, 0xFC);
}

TEST(Nls, EnvironmentChoosesTheTable) {
    setenv("QUILLON_DBCS", "81-FE", 1);
    std::vector<hrx::LeadByteRange> r;
    EXPECT_EQ(hrx::query_lead_bytes(r), hrx::NO_ERROR);
    EXPECT_EQ(r.size(), 1u);
    // The override must go first, or it would hide the locale cases below.
    unsetenv("QUILLON_DBCS");
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(hrx::query_lead_bytes(r), hrx::NO_ERROR);
    // r still held one range from the call above, so this also shows that the query clears old
    // results.
    EXPECT_TRUE(r.empty());
    setenv("LC_ALL", "ja_JP.SJIS", 1);
    EXPECT_EQ(hrx::query_lead_bytes(r), hrx::NO_ERROR);
    EXPECT_EQ(r.size(), 2u);
    unsetenv("LC_ALL");
}

}  // namespace
