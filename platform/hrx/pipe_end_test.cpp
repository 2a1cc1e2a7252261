#include "hrx/pipe_end.h"

#include <gtest/gtest.h>

#include <string>

#include "lan_fixture.h"

namespace hrx {
namespace {

using testing::ScopedLan;

HPIPE listening(const char* name) {
    HPIPE s = 0;
    PipeOptions o;
    o.wait = false;
    EXPECT_EQ(create_pipe(name, o, &s), NO_ERROR);
    EXPECT_EQ(connect_pipe(s), ERROR_PIPE_NOT_CONNECTED);
    return s;
}

// Messages go both ways whole; one longer than the read takes comes cut and flagged, and the
// next message is read whole again.
TEST(PipeEnd, MessagesBothWaysAndALongOneCut) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\E");
    PipeEnd end;
    ASSERT_EQ(end.open("\\PIPE\\E"), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    PipePeek p;
    ASSERT_EQ(end.peek(&p), NO_ERROR);
    EXPECT_EQ(p.bytes_waiting, 0u);
    EXPECT_EQ(p.state, NP_STATE_CONNECTED);

    std::uint32_t n = 0;
    ASSERT_EQ(write_pipe(s, "abcdefgh", 8, &n), NO_ERROR);
    ASSERT_EQ(write_pipe(s, "xy", 2, &n), NO_ERROR);
    ASSERT_EQ(end.peek(&p), NO_ERROR);
    EXPECT_EQ(p.bytes_waiting, 8u);
    std::string got;
    bool cut = false;
    ASSERT_EQ(end.read(got, 4, cut), NO_ERROR);
    EXPECT_EQ(got, "abcd");
    EXPECT_TRUE(cut);
    ASSERT_EQ(end.read(got, 100, cut), NO_ERROR);
    EXPECT_EQ(got, "xy");
    EXPECT_FALSE(cut);

    ASSERT_EQ(end.write("back"), NO_ERROR);
    char b[8];
    ASSERT_EQ(read_pipe(s, b, sizeof b, &n), NO_ERROR);
    EXPECT_EQ(std::string(b, n), "back");
    EXPECT_EQ(close_pipe(s), NO_ERROR);
}

// Opening again lets go of the end held before, and a failed open leaves none.
TEST(PipeEnd, ReopenClosesTheEndHeldBefore) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\E");
    PipeEnd end;
    ASSERT_EQ(end.open("\\PIPE\\E"), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    const HPIPE first = end.handle();
    EXPECT_EQ(end.open("\\PIPE\\NONE"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(end.handle(), 0u);
    PipePeek p;
    EXPECT_EQ(peek_pipe(first, nullptr, 0, &p), ERROR_INVALID_HANDLE);
    EXPECT_EQ(close_pipe(s), NO_ERROR);
}

}  // namespace
}  // namespace hrx
