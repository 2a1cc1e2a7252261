/*
 * Checks string and memory functions on text that mixes single-byte and double-byte characters,
 * running each test once under a single-byte table and once under a double-byte one. Many tests
 * walk an array of rows that hold an input and two expected results; pick chooses the result for
 * the active table, and dbl tells whether that is the double-byte one. Where a function takes one
 * character, the mc_ form gets a numeric code and the ms_ form a pointer to its bytes; several ms_
 * forms also take a pad and report a cut. Many buffers are prefilled, so that a write past the
 * expected end shows up.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dbcs_test_util.h"
#include "zrdbcs.h"

using zrdbcs::testing::buf;
using DbcsStr = zrdbcs::testing::DbcsTest;
// TEST_P groups tests by class name, so this empty subclass gives the tests here a suite of their
// own, which the instantiation at the end refers to.
class DbcsStrTest : public DbcsStr {};
using zrdbcs::testing::Table;

namespace {

// Under the double-byte table "\x81\x7E" and "\xE0\x41" are characters; in the single-byte
// table every byte is one.
const std::string A = "\x81\x7E", B = "\xE0\x41";

// ---- copies of areas ----

TEST_P(DbcsStrTest, MemoryCopiesBlankACutCharacter) {
    // single and dual are the exact count bytes expected in the destination. For A + B with count
    // 3 the bytes are 81 7E E0: the single-byte table keeps them, while the double-byte table sees
    // E0 without its second byte and expects 81 7E 20. cut_dual is the flag the ms_ form must
    // report in that case.
    struct Case {
        std::string src;
        unsigned count;
        std::string single, dual;
        int cut_dual;
    } const cases[] = {
        {A + B, 3, A + B.substr(0, 1), A + " ", 1},
        {A + B, 4, A + B, A + B, 0},
        {"ab" + A, 3, "ab\x81", "ab ", 1},
        {"abc", 0, "", "", 0},
    };
    for (const auto& c : cases) {
        std::string d = buf(8);
        mc_memcpy(d.data(), c.src.data(), c.count);
        EXPECT_EQ(d.substr(0, c.count), pick(c.single, c.dual)) << c.count;
        EXPECT_EQ(d.substr(c.count), buf(8 - c.count));

        std::string e = buf(8), f = buf(8);
        // Starting at -1 proves that the flag is written even when nothing is cut, since 0 is then
        // expected.
        int cut = -1;
        ms_memcpy(e.data(), c.src.data(), c.count, "#", &cut);
        std::string want = pick(c.single, c.dual);
        // The pad takes the place of the cut lead byte, so only the last expected byte differs
        // from the blank-padded result and the length stays at count.
        if (dbl() && c.cut_dual) want.back() = '#';
        EXPECT_EQ(e.substr(0, c.count), want);
        EXPECT_EQ(cut, dbl() ? c.cut_dual : 0);

        ms_memmove(f.data(), c.src.data(), c.count, nullptr, &cut);
        EXPECT_EQ(f.substr(0, c.count), pick(c.single, c.dual)) << "a null pad is a blank";
    }
}

TEST_P(DbcsStrTest, MemmoveHandlesOverlapBothWays) {
    // Destination inside the source: plain move, then a cut last character is blanked.
    std::string s = "ab" + A + "cd";
    // Source bytes 0 to 2 and destination bytes 1 to 3 share two positions, so a plain ascending
    // copy would read bytes it had already overwritten. The lead byte lands at offset 3 and,
    // without its trail byte, becomes a blank there; "cd" is outside the move and stays.
    mc_memmove(s.data() + 1, s.data(), 3);  // moves "ab\x81"
    EXPECT_EQ(s, pick(std::string("aab\x81") + "cd", std::string("aab ") + "cd"));

    // Destination below the source: a forward copy.
    std::string t = "x" + A + B;
    mc_memmove(t.data(), t.data() + 1, 4);
    EXPECT_EQ(t.substr(0, 4), A + B);

    // With equal pointers the complete character must survive, and the return value is the
    // destination.
    std::string same = A;
    EXPECT_EQ(mc_memmove(same.data(), same.data(), 2), same.data());
    EXPECT_EQ(same, A);
}

TEST_P(DbcsStrTest, MemccpyStopsBehindTheCharacter) {
    // Under the single-byte table only the low byte of a code counts. For 0x817E over "a" 81 7E
    // "z" that byte is found at offset 2, giving 3; the double-byte table matches the pair at
    // offsets 1 and 2 and also gives 3. In the second row 0x7E is found at offset 1 or, with the
    // pair skipped, at offset 2, giving 2 or 3.
    struct Case {
        std::string src;
        unsigned short code;
        unsigned count;
        int end_single, end_dual;  // offset behind the copied character, -1 for null
    } const cases[] = {
        {"ab" + A + "c", 'c', 5, 5, 5},
        {A + "~x", 0x7E, 4, 2,
         3},  // the trail byte inside A is not found under the double-byte table
        {"a" + A + "z", 0x817E, 4, 3, 3},  // a double-byte code
        {"ab" + A, 'q', 3, -1, -1},        // cut character ends the copy
    };
    for (const auto& c : cases) {
        std::string d = buf(8);
        void* r = mc_memccpy(d.data(), c.src.data(), c.code, c.count);
        const int want = pick(c.end_single, c.end_dual);
        EXPECT_EQ(r, want < 0 ? nullptr : d.data() + want) << c.src;
    }
    std::string d = buf(8);
    int cut = 0;
    // The ms_ form both returns null, as the character was not met within the count, and pads the
    // cut lead byte, so a null result does not mean that the destination is untouched.
    EXPECT_EQ(ms_memccpy(d.data(), ("ab" + A).data(), "q", 3, "#", &cut), nullptr);
    EXPECT_EQ(d.substr(0, 3), dbl() ? "ab#" : "ab\x81");
    EXPECT_EQ(cut, dbl() ? 1 : 0);
}

// ---- searches ----

TEST_P(DbcsStrTest, SearchesMatchOnlyAtCharacterStarts) {
    // The offsets are 0 a, 1 81, 2 7E, 3 7E, 4 81, 5 7E, 6 b, since '~' is itself 0x7E. Offsets 2
    // and 5 are therefore matches only when bytes are taken singly.
    const std::string s = "a" + A + "~" + A + "b";  // a 81 7E ~ 81 7E b
    const char* p = s.c_str();
    EXPECT_EQ(mc_strchr(p, '~'), pick(p + 2, p + 3));
    EXPECT_EQ(mc_strrchr(p, '~'), pick(p + 5, p + 3));
    EXPECT_EQ(mc_strchr(p, 0), p + s.size()) << "code 0 gives the terminator";
    EXPECT_EQ(mc_strrchr(p, 0), p + s.size());
    // Under the single-byte table a numeric code is reduced to its low byte 7E, first met at
    // offset 2, whereas the pointer form below uses the first byte 81, at offset 1. That is why
    // these rows need pick and the ms_strchr rows do not.
    EXPECT_EQ(mc_strchr(p, 0x817E), pick(p + 2, p + 1));
    EXPECT_EQ(mc_strrchr(p, 0x817E), pick(p + 5, p + 4));
    EXPECT_EQ(ms_strchr(p, A.c_str()), p + 1);
    EXPECT_EQ(ms_strrchr(p, A.c_str()), p + 4);
    EXPECT_EQ(ms_strchr(p, ""), p + s.size());
    EXPECT_EQ(mc_strchr("ab\x81", 'q'), nullptr) << "lone lead byte at the end";

    EXPECT_EQ(mc_memchr(p, '~', 7), pick<const void*>(p + 2, p + 3));
    EXPECT_EQ(mc_memchr(p, 0x817E, 2), nullptr) << "a character cut by the area is not examined";
    EXPECT_EQ(ms_memchr(p, A.c_str(), 3), p + 1);
    // The area holds only a and 81. The single-byte table matches 81 by itself; the double-byte
    // table has half a character there and finds nothing. With 3 bytes, as above, the pair is
    // complete.
    EXPECT_EQ(ms_memchr(p, A.c_str(), 2), pick<const void*>(p + 1, nullptr));

    EXPECT_EQ(mc_strstr(p, "~"), pick(p + 2, p + 3));
    EXPECT_EQ(mc_strstr(p, A.c_str()), p + 1);
    // The pattern is the bytes 7E 7E, which occur at offset 2. Under the double-byte table that
    // position is inside a character, so a match on raw bytes must be rejected.
    EXPECT_EQ(mc_strstr(p, "\x7E~"), pick<const char*>(p + 2, nullptr));
    EXPECT_EQ(mc_strstr(p, ""), p) << "an empty pattern matches at the start";
    EXPECT_EQ(mc_strstr("", ""), nullptr) << "an empty string gives null";
    const char lone[] = "ab\x81";
    EXPECT_EQ(mc_strstr(lone, "\x81"), lone + 2) << "a lone lead byte at the end is a character";
}

// ---- case ----

TEST_P(DbcsStrTest, CaseMappingLeavesDoubleByteCharactersAlone) {
    // The literals are split because a hex escape takes in every hex digit that follows: "\x61c"
    // would be read as one escape. The same split appears wherever a, b, c or d comes after an
    // escaped byte.
    std::string up =
        "ab\x81\x61"
        "c";  // 0x61 is a trail byte under the double-byte table
    mc_strupr(up.data());
    EXPECT_EQ(up, pick(std::string("AB\x81\x41"
                                   "C"),
                       std::string("AB\x81\x61"
                                   "C")));
    std::string lo =
        "AB\x81\x41"
        "C";
    mc_strlwr(lo.data());
    EXPECT_EQ(lo, pick(std::string("ab\x81\x61"
                                   "c"),
                       std::string("ab\x81\x41"
                                   "c")));
    // A lead byte directly before the terminator has no partner. The mapping must leave it alone
    // and must not step over the terminator as if it were a trail byte.
    std::string lone = "A\x81";
    mc_strlwr(lone.data());
    EXPECT_EQ(lone, "a\x81");
}

TEST_P(DbcsStrTest, CaseBlindComparisons) {
    // Results are compared as exactly -1, 0 or 1, so the functions must return a sign and not a
    // byte difference. The "_" row fixes the direction of folding: with lower case 0x5F is below
    // 0x61, but with upper case it would be above 0x41 and the sign would flip.
    struct Case {
        std::string a, b;
        int count;
        int single, dual;
    } const cases[] = {
        {"Hello", "hELLO", 99, 0, 0},
        {"_", "A", 99, -1, -1},  // folding gives 0x5F against 0x61
        {"abc", "abd", 2, 0, 0},
        {"abc", "abd", 3, -1, -1},
        {"ab", "abc", 99, -1, -1},
        {"x", "y", 0, 0, 0},
        {"\x81\x41", "\x81\x61", 99, 0, -1},  // trail bytes are compared as they are
        {"\x81\x61", "\x81\x41", 99, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mc_strnicmp(c.a.c_str(), c.b.c_str(), c.count), pick(c.single, c.dual))
            << c.a << c.b;
        // A count of 99 is longer than any string in the table, so it puts no bound on the
        // comparison and the function without a count must agree.
        if (c.count == 99) {
            EXPECT_EQ(mc_stricmp(c.a.c_str(), c.b.c_str()), pick(c.single, c.dual));
        }
    }
    EXPECT_EQ(mc_memicmp("A\0b", "a\0B", 3), 0) << "does not stop at NUL";
    EXPECT_EQ(mc_memicmp("A\0b", "a\0C", 3), -1);
    EXPECT_EQ(mc_memicmp("x", "y", 0), 0);
}

// ---- fills ----

TEST_P(DbcsStrTest, MemsetWithSingleAndDoubleByteCodes) {
    std::string d = buf(5);
    // Five bytes hold two pairs and one left-over byte, which becomes a blank. The single-byte
    // table repeats the low byte 7E instead.
    mc_memset(d.data(), 0x817E, 5);
    EXPECT_EQ(d, pick(std::string(5, '\x7E'), A + A + " "));
    mc_memset(d.data(), 0, 5);
    EXPECT_EQ(d, std::string(5, '\0'));
    // Given as a pointer, the character counts by its first byte under the single-byte table,
    // hence three E0 bytes; otherwise one pair fits and the third byte takes the pad.
    ms_memset(d.data(), B.c_str(), 3, "#");
    EXPECT_EQ(d.substr(0, 3), pick(std::string(3, '\xE0'), B + "#"));
}

TEST_P(DbcsStrTest, StrsetAndStrnset) {
    // A double-byte code over five single-byte characters: two characters and a blank.
    std::string s = "abcde";
    mc_strset(s.data(), 0x817E);
    EXPECT_EQ(s, pick(std::string(5, '\x7E'), A + A + " "));
    std::string t = "abcde";
    int cut = 0;
    ms_strset(t.data(), B.c_str(), "#", &cut);
    EXPECT_EQ(t, pick(std::string(5, '\xE0'), B + B + "#"));
    EXPECT_EQ(cut, dbl() ? 1 : 0);
    // The fill covers the old pair completely, so nothing is left to blank and both tables agree.
    std::string u = "ab" + A;
    mc_strset(u.data(), 'z');
    EXPECT_EQ(u, "zzzz");

    // The count is in bytes. With 0x817E and count 3 over "abcd", one pair is written and "cd"
    // stays: the odd byte is neither filled nor padded, unlike in mc_memset. With count 2 over "a"
    // 81 7E "b", the pair covers the old lead byte at offset 1, so the old trail byte at offset 2
    // becomes a blank.
    struct Case {
        std::string s;
        unsigned short code;
        unsigned count;
        std::string single, dual;
    } const cases[] = {
        // single-byte code ending on an old lead byte: its trail byte becomes a blank
        {"a" + A + "b", 'z', 2,
         "zz\x7E"
         "b",
         "zz b"},
        {"a" + A + "b", 'z', 3, "zzzb", "zzzb"},
        {"ab", 'z', 9, "zz", "zz"},  // stops at the terminator
        // double-byte code: count / 2 characters; a pair ending on an old lead byte orphans its
        // trail
        {"a" + A + "b", 0x817E, 2,
         "\x7E\x7E"
         "\x7E"
         "b",
         A + " b"},
        {"abcd", 0x817E, 3,
         "\x7E\x7E\x7E"
         "d",
         A + "cd"},
    };
    for (const auto& c : cases) {
        std::string v = c.s;
        mc_strnset(v.data(), c.code, c.count);
        EXPECT_EQ(v, pick(c.single, c.dual)) << c.count;
    }
    std::string w = "a" + A + "b";
    // The pad also serves for an orphaned old trail byte, and cut reports it although the
    // character written was complete.
    ms_strnset(w.data(), "z", 2, "#", &cut);
    EXPECT_EQ(w, pick(std::string("zz\x7E"
                                  "b"),
                      std::string("zz#b")));
    EXPECT_EQ(cut, dbl() ? 1 : 0);
}

// ---- bounded copies ----

TEST_P(DbcsStrTest, StrncpyCopiesWholeCharactersAndPadsWithNul) {
    // A source shorter than the count is filled up with NUL bytes, while a longer one gets no
    // terminator. A lone lead byte that ends the source is kept, because it is the source that
    // ends there and not the count that cuts it.
    struct Case {
        std::string src;
        unsigned count;
        std::string single, dual;  // the count bytes written
    } const cases[] = {
        {"abc", 5, std::string("abc\0\0", 5), std::string("abc\0\0", 5)},
        {"abcdef", 3, "abc", "abc"},  // no terminator
        {"ab" + A, 3, "ab\x81", "ab "},
        {A + B, 4, A + B, A + B},
        {"ab\x81", 4, std::string("ab\x81\0", 4), std::string("ab\x81\0", 4)},  // lone lead byte
    };
    for (const auto& c : cases) {
        // An empty old string: only the copy's own characters are kept whole.
        std::string d = std::string(1, '\0') + buf(7);
        mc_strncpy(d.data(), c.src.c_str(), c.count);
        EXPECT_EQ(d.substr(0, c.count), pick(c.single, c.dual)) << c.src;
        EXPECT_EQ(d.substr(c.count), buf(8 - c.count)) << "nothing beyond the count";
    }
    std::string d = buf(4);
    // A count of zero writes nothing, not even a terminator.
    mc_strncpy(d.data(), "abc", 0);
    EXPECT_EQ(d, buf(4));
}

TEST_P(DbcsStrTest, StrncpyBlanksTheSecondByteOfACutOldCharacter) {
    // An old 7-byte string whose bytes 2 and 3 form a double-byte character, count 3: bytes 0
    // to 2 are copied and the old byte 3 becomes a blank; bytes 4 to 6 and the terminator stay.
    std::string d = "ab" + A + "xyz";
    const std::string old = d;
    // The source is longer than the count, so no NUL is written and the old tail stays part of the
    // string. The single-byte table leaves the old byte 3, 7E, as it was.
    mc_strncpy(d.data(), "12345", 3);
    EXPECT_EQ(d, pick("123" + old.substr(3), std::string("123 xyz")));
}

// The old string of the destination goes on past the copy: each row's status and the bytes
// up to the old terminator (with an overrun, one byte beyond the count may be written).
TEST_P(DbcsStrTest, StrncpyKeepsTheOldStringsCharactersWhole) {
    if (!dbl()) return;  // only double-byte characters can be cut
    // A source character that does not fit is not always padded. For "1" + B with count 2, byte 1
    // becomes '#' when it was the trail byte of an old pair, but keeps the old 'b' in "abcd". With
    // overrun 1 over "ab" + A + "y", the second byte of B replaces the old lead byte at offset 2,
    // so the old trail byte at offset 3 is padded too.
    struct Case {
        std::string old, src;
        unsigned count;
        int overrun;
        std::string after;  // the old string's bytes and its terminator after the copy
        int status;
    } const cases[] = {
        {"ab" + A + "xyz", "12345", 3, 0, std::string("123#xyz\0", 8), 20},
        {"ab" + A + "xyz", "1" + B + "45", 3, 0, "1" + B + std::string("#xyz\0", 5), 20},
        {A + "xyz", "1" + B, 2, 0, std::string("1#xyz\0", 6), 17},
        {"abcd", "1" + B, 2, 0, std::string("1bcd\0", 5), 24},
        {"abcd", "1" + B, 2, 1, "1" + B + std::string("d\0", 2), 18},
        {"ab" + A + "y", "1" + B, 2, 1, "1" + B + std::string("#y\0", 3), 22},
        {"ab", "1" + B, 2, 1, "1" + B, 34},
        {"a" + A + "x", "1" + B, 3, 0, "1" + B + std::string("x\0", 2), 16},
        {"ab", "12345", 5, 0, std::string("12345"), 32},
        {"abcdef", "12", 4, 0, std::string("12\0\0ef\0", 7), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old + " <- " + c.src + " " + std::to_string(c.count));
        char d[16];
        std::memset(d, 'q', sizeof d);
        // The terminator is copied as well, because the function's result depends on where the old
        // string ends; the 'q' bytes behind it reveal stray writes.
        std::memcpy(d, c.old.c_str(), c.old.size() + 1);
        int status = -1;
        ms_strncpy(d, c.src.c_str(), c.count, "#", &status, c.overrun);
        EXPECT_EQ(status, c.status);
        // The comparison goes by length, since some expected results contain NUL bytes and one row
        // ends with the old terminator overwritten.
        EXPECT_EQ(std::string(d, c.after.size()), c.after);
        const std::size_t written = std::max(c.after.size(), std::size_t(c.count));
        EXPECT_EQ(std::string(d + written, sizeof d - written), buf(sizeof d - written, 'q'));
        // mc_strncpy has no overrun argument, so only rows without an overrun can be repeated with
        // it.
        if (c.overrun) continue;
        // mc_strncpy does the same with a blank.
        std::memset(d, 'q', sizeof d);
        std::memcpy(d, c.old.c_str(), c.old.size() + 1);
        mc_strncpy(d, c.src.c_str(), c.count);
        // No row has '#' in its old string or source, so replacing each one changes only pad
        // bytes.
        std::string blank = c.after;
        for (char& ch : blank)
            if (ch == '#') ch = ' ';
        EXPECT_EQ(std::string(d, blank.size()), blank);
    }
}

TEST_P(DbcsStrTest, MsStrncpyStatusAndOverrun) {
    // With an overrun allowed, count 3 over "ab" + A writes four bytes and keeps the pair whole;
    // without it the third byte is the pad. The status tells the two apart, 34 against 33, while
    // the single-byte table gives 32 for both.
    struct Case {
        std::string src;
        unsigned count;
        int overrun;
        std::string dual;  // bytes written (count, or count + 1 with an overrun)
        int status_single, status_dual;
    } const cases[] = {
        {"ab" + A, 3, 1, "ab" + A, 32, 34},
        {"ab" + A, 3, 0, "ab#", 32, 33},
        {"ab", 4, 0, std::string("ab\0\0", 4), 64, 64},
        {"abcd", 4, 0, "abcd", 32, 32},
        {"abcd", 0, 0, "", 64, 64},
    };
    for (const auto& c : cases) {
        // The leading NUL makes the old string empty, so no old character can affect the status.
        std::string d = std::string(1, '\0') + buf(7);  // an empty old string
        const std::string before = d;
        int status = -1;
        ms_strncpy(d.data(), c.src.c_str(), c.count, "#", &status, c.overrun);
        EXPECT_EQ(status, pick(c.status_single, c.status_dual)) << c.src << c.count;
        // The rows give the written bytes only for the double-byte table; under the other one just
        // the status is checked.
        if (dbl()) {
            EXPECT_EQ(d.substr(0, c.dual.size()), c.dual);
            EXPECT_EQ(d.substr(c.dual.size()), before.substr(c.dual.size()));
        }
    }
}

TEST_P(DbcsStrTest, StrncatKeepsCharactersWhole) {
    // The count limits the bytes taken from the source, and the terminator comes on top of it. A
    // character cut by the count is dropped here, not blanked as in mc_strncpy: "ab" + A with
    // count 3 appends just "ab".
    struct Case {
        std::string dst, src;
        unsigned count;
        std::string single, dual;
    } const cases[] = {
        {"x", A + "b", 1, "x\x81", "x"},  // count 1 over a double-byte start: nothing appended
        {"x", A + "b", 2, "x" + A, "x" + A},
        {"x", "ab" + A, 3, "xab\x81", "xab"},
        {"x", "ab", 9, "xab", "xab"},
        {"", "ab\x81", 9, "ab\x81", "ab\x81"},  // lone lead byte at the end
    };
    for (const auto& c : cases) {
        char d[16];
        std::memset(d, 'q', sizeof d);
        std::strcpy(d, c.dst.c_str());
        mc_strncat(d, c.src.c_str(), c.count);
        EXPECT_STREQ(d, pick(c.single, c.dual).c_str()) << c.count;
    }
    char d[16] = "x";
    int cut = 0;
    // With a pad given, the cut character leaves a '#' behind and is reported.
    ms_strncat(d, ("ab" + A).c_str(), 3, "#", &cut, 0);
    EXPECT_STREQ(d, dbl() ? "xab#" : "xab\x81");
    EXPECT_EQ(cut, dbl() ? 1 : 0);
    std::strcpy(d, "x");
    // The last argument permits one byte beyond the count, so the pair is appended whole and the
    // null pad is not needed.
    ms_strncat(d, ("ab" + A).c_str(), 3, nullptr, &cut, 1);
    EXPECT_EQ(std::string(d), "xab" + pick(std::string("\x81"), A));
}

// ---- reversal ----

TEST_P(DbcsStrTest, StrrevKeepsDoubleBytePairsWhole) {
    // Characters change places but the bytes of a pair keep their order: 81 7E x y E0 41 becomes
    // E0 41 y x 81 7E. A plain byte reversal, as under the single-byte table, would put each trail
    // byte before its lead byte.
    struct Case {
        std::string s, single, dual;
    } const cases[] = {
        {"abc", "cba", "cba"},
        {"a" + A + "b",
         "b\x7E\x81"
         "a",
         "b" + A + "a"},
        {A + B, "\x41\xE0\x7E\x81", B + A},
        {A + "xy" + B, "\x41\xE0yx\x7E\x81", B + "yx" + A},
        {"", "", ""},
        {"ab\x81",
         "\x81"
         "ba",
         "\x81"
         "ba"},  // lone lead byte at the end
    };
    for (const auto& c : cases) {
        std::string s = c.s;
        // The reversal is done in place and returns its argument.
        EXPECT_EQ(mc_strrev(s.data()), s.data());
        EXPECT_EQ(s, pick(c.single, c.dual)) << c.s;
    }
}

// ---- sets ----

TEST_P(DbcsStrTest, SpanFunctions) {
    // Lengths are in bytes, not characters: A followed by "a" with A as the set gives 2 for a
    // single matching pair. In the row with 81 41, the single-byte table accepts 81 and stops at
    // 41, giving 1, while the double-byte table compares whole pairs and gives 0.
    struct Case {
        std::string s, set;
        int spn_single, spn_dual, cspn_single, cspn_dual;
    } const cases[] = {
        {"aab", "a", 2, 2, 0, 0},
        {"xyz", "", 0, 0, 3, 3},
        {"", "a", 0, 0, 0, 0},
        {A + "a", A, 2, 2, 0, 0},
        {"\x81\x41"
         "a",
         A, 1, 0, 0, 3},  // same first byte, other character
        {"\x7E" + A, "\x7E", 1, 1, 0, 0},
        {"a" + A, "\x7E", 0, 0, 2, 3},  // 0x7E inside A is not a set member
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mc_strspn(c.s.c_str(), c.set.c_str()), pick(c.spn_single, c.spn_dual))
            << c.s << "|" << c.set;
        EXPECT_EQ(mc_strcspn(c.s.c_str(), c.set.c_str()), pick(c.cspn_single, c.cspn_dual))
            << c.s << "|" << c.set;
    }
    const std::string s = "a" + A + "~";
    // The string is a 81 7E 7E, so the first byte equal to '~' is at offset 2, but the first such
    // character is at offset 3.
    EXPECT_EQ(mc_strpbrk(s.c_str(), "~"), s.c_str() + pick(2, 3));
    EXPECT_EQ(mc_strpbrk(s.c_str(), A.c_str()), s.c_str() + 1);
    EXPECT_EQ(mc_strpbrk(s.c_str(), ""), nullptr);
    EXPECT_EQ(mc_strpbrk("", "a"), nullptr);
    EXPECT_EQ(mc_strpbrk(s.c_str(), "z"), nullptr);
}

TEST_P(DbcsStrTest, StrtokSplitsOnSingleAndDoubleByteDelimiters) {
    // Leading and adjacent delimiters give no empty tokens, and the last token needs no delimiter
    // after it. The string must be writable and outlive the loop, as the tokens point into it and
    // are ended there.
    std::string s = ",,ab," + A + "cd" + A + "@";
    std::vector<std::string> got;
    for (char* t = mc_strtok(s.data(), ("," + A).c_str()); t;
         t = mc_strtok(nullptr, ("," + A).c_str()))
        got.emplace_back(t);
    if (dbl())
        EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd", "@"}));
    else
        EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd", "@"}));  // 0x81 and 0x7E each delimit
    EXPECT_EQ(mc_strtok(nullptr, ","), nullptr) << "stays at the end";

    // Here 7E occurs only as a trail byte. Splitting on it would leave "x" with a stray lead byte,
    // which is the expected result only under the single-byte table.
    std::string t = "x" + A + "y";
    std::vector<std::string> at;
    for (char* p = mc_strtok(t.data(), "\x7E"); p; p = mc_strtok(nullptr, "\x7E"))
        at.emplace_back(p);
    if (dbl())
        EXPECT_EQ(at, (std::vector<std::string>{"x" + A + "y"})) << "no match inside a character";
    else
        EXPECT_EQ(at, (std::vector<std::string>{"x\x81", "y"}));
}

TEST_P(DbcsStrTest, StrtokKeepsOnePositionPerThread) {
    std::vector<std::string> first, second;
    // The text is taken by value, so each thread splits its own copy. Tokens are copied out
    // because they point into that local string, and the yield encourages the threads to
    // interleave, which would mix their words if they shared one position.
    auto run = [](std::string text, std::vector<std::string>* out) {
        for (char* t = mc_strtok(text.data(), " "); t; t = mc_strtok(nullptr, " ")) {
            out->emplace_back(t);
            std::this_thread::yield();
        }
    };
    std::thread a(run, "one two three four", &first), b(run, "5 6 7 8 9", &second);
    // Both threads must be joined before the vectors are read, since nothing else synchronises
    // access to them.
    a.join();
    b.join();
    EXPECT_EQ(first, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(second, (std::vector<std::string>{"5", "6", "7", "8", "9"}));
    // A new thread is used because the main thread may still hold a position from other tests.
    std::thread fresh(
        [] { EXPECT_EQ(mc_strtok(nullptr, " "), nullptr) << "no string of its own"; });
    fresh.join();
}

// Runs every test of the suite once per table, with table_name supplying the suffix that tells the
// two runs apart.
INSTANTIATE_TEST_SUITE_P(Tables, DbcsStrTest, ::testing::Values(Table::Single, Table::Double),
                         zrdbcs::testing::table_name);

}  // namespace
