/*
 * Checks shared segments first within one process, covering names, reference counts and clearing,
 * and then between two processes. The second test uses a helper that maps the same segment,
 * reports what it found and changes the value, so both directions of sharing are seen.
 */
#include "hrx/shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "lan_fixture.h"
#include "child_process.h"

namespace {

using namespace hrx;
using Lan = hrx::testing::ScopedLan;

TEST(SharedMem, AllocGetAndFreeInOneProcess) {
    Lan lan;
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(get_shared_mem("\\SHAREMEM\\ZRTRACE", 0, &a), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(alloc_shared_mem("\\SHAREMEM\\ZRTRACE", 256, &a), NO_ERROR);
    auto* bytes = static_cast<unsigned char*>(a);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // Leaves a mark at offset 8, which must be gone when the segment is mapped anew below.
    std::strcpy(static_cast<char*>(a) + 8, "QNTrace.Dat");
    EXPECT_EQ(alloc_shared_mem("\\sharemem\\zrtrace", 256, &b), ERROR_ALREADY_EXISTS);
    // Size 0 asks for the existing length, and the lower-case name must lead to the same mapping.
    ASSERT_EQ(get_shared_mem("\\sharemem\\zrtrace", 0, &b), NO_ERROR);
    EXPECT_EQ(a, b);
    // Two successful calls made two references: the first free keeps the mapping, the second
    // removes it, and a third finds no such address.
    EXPECT_EQ(free_shared_mem(b), NO_ERROR);
    EXPECT_EQ(free_shared_mem(a), NO_ERROR);
    EXPECT_EQ(free_shared_mem(a), ERROR_INVALID_PARAMETER);
    // Nobody maps it any more: the next mapper starts from zeroes.
    bool first = false;
    ASSERT_EQ(map_shared_mem("\\SHAREMEM\\ZRTRACE", 256, &a, &first), NO_ERROR);
    EXPECT_TRUE(first);
    EXPECT_EQ(static_cast<char*>(a)[8], 0);
    free_shared_mem(a);
    const char* bad[] = {"ZRTRACE", "\\SHAREMEM\\", "\\SEM32\\X"};
    for (const char* n : bad) EXPECT_EQ(alloc_shared_mem(n, 16, &a), ERROR_INVALID_NAME) << n;
    EXPECT_EQ(alloc_shared_mem("\\SHAREMEM\\X", 0, &a), ERROR_INVALID_PARAMETER);
}

TEST(SharedMem, SecondProcessSeesTheSameAtomics) {
    Lan lan;
    void* p = nullptr;
    bool first = false;
    ASSERT_EQ(map_shared_mem("\\SHAREMEM\\SWITCHES", 64, &p, &first), NO_ERROR);
    EXPECT_TRUE(first);
    auto* word = static_cast<std::atomic<std::uint32_t>*>(p);
    word->store(41);
    {
        // The helper must not be first and must read 41. It then raises the value, which this
        // process sees as 42.
        hrx::testing::Child c(HRX_TEST_HELPER, {"shm", "\\SHAREMEM\\SWITCHES"});
        EXPECT_EQ(c.read_line(), "first=0 value=41");
        EXPECT_EQ(word->load(), 42u);
        // Drops this process's mapping and lock while the helper keeps its own, so the contents
        // must survive.
        free_shared_mem(p);
        // The other process still maps it: this one is not the first again.
        ASSERT_EQ(map_shared_mem("\\SHAREMEM\\SWITCHES", 64, &p, &first), NO_ERROR);
        EXPECT_FALSE(first);
        // The new mapping may lie at another address, so the old pointer must not be used.
        word = static_cast<std::atomic<std::uint32_t>*>(p);
        EXPECT_EQ(word->load(), 42u);
        // Closing its input lets the helper finish. Its lock is then gone, and after the free
        // below nobody maps the segment.
        c.close_input();
        c.wait();
    }
    free_shared_mem(p);
    // A new helper is now the first mapper, so it finds 0 and not the 42 left in the file.
    hrx::testing::Child c(HRX_TEST_HELPER, {"shm", "\\SHAREMEM\\SWITCHES"});
    EXPECT_EQ(c.read_line(), "first=1 value=0");
}

}  // namespace
