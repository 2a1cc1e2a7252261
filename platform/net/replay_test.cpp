#include "net/replay.h"

#include <gtest/gtest.h>

namespace net {
namespace {

Nonce nonce(int i) {
    Nonce n{};
    n[0] = std::uint8_t(i);
    n[1] = std::uint8_t(i >> 8);
    return n;
}

TEST(ReplayFilter, TakesEachFrameOnceWithinTheWindow) {
    ReplayFilter f(1000, 100);
    const std::int64_t now = 1'000'000;
    EXPECT_EQ(f.take(nonce(1), now, now), Freshness::Fresh);
    EXPECT_EQ(f.take(nonce(1), now, now + 10), Freshness::Replayed);
    EXPECT_EQ(f.take(nonce(2), now - 1000, now), Freshness::Fresh);  // at the window's edge
    EXPECT_EQ(f.take(nonce(3), now - 1001, now), Freshness::Stale);
    EXPECT_EQ(f.take(nonce(4), now + 1001, now), Freshness::Stale);
    EXPECT_EQ(f.take(nonce(5), UINT64_MAX, now), Freshness::Stale);
    // Long after, the frame is refused for its time rather than remembered.
    EXPECT_EQ(f.take(nonce(1), now, now + 5000), Freshness::Stale);
}

// A full filter forgets its oldest nonces, and then refuses frames as old as those rather than
// take one of them twice.
TEST(ReplayFilter, FullFilterNeverTakesAForgottenFrameTwice) {
    ReplayFilter f(1'000'000, 4);
    const std::int64_t now = 10'000'000;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.take(nonce(i), now + i, now), Freshness::Fresh);
    EXPECT_EQ(f.take(nonce(9), now + 9, now), Freshness::Fresh);  // forgets nonce 0
    EXPECT_NE(f.take(nonce(0), now + 0, now), Freshness::Fresh);
    EXPECT_EQ(f.take(nonce(3), now + 3, now), Freshness::Replayed);
}

}  // namespace
}  // namespace net
