/*
 * Checks the lead-byte tables and the string functions that read them, with expected values for a
 * single-byte and a double-byte table side by side. The parameterized cases run under both: the
 * fixture installs the ranges before a test and an empty list after it, because the tables are
 * shared by the whole process. pick and dbl then choose the expectation for the table in force.
 * What a freshly started process holds cannot be seen from here, so the load cases start helper
 * programs with a chosen environment and compare what they print.
 */
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbcs_test_util.h"
#include "zrdbcs.h"

using zrdbcs::testing::DbcsTest;
using zrdbcs::testing::Table;

namespace {

// "\x81\x40" is one double-byte character under the double-byte table, two bytes otherwise.
constexpr const char* kDb = "\x81\x40";

TEST_P(DbcsTest, TablesFollowTheRanges) {
    EXPECT_EQ(_dbcs_cp, dbl() ? 1 : 0);
    const unsigned char* t = _dbcs_type.load();
    const unsigned char* x = _extended_dbcs_type.load();
    for (int b = 0; b < 256; ++b) {
        const bool lead = dbl() && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
        EXPECT_EQ(t[b], lead ? 1 : 0) << b;
        // The extended table covers only the upper half, so byte 0x81 is found at index 1.
        if (b >= 128) {
            EXPECT_EQ(x[b - 128], t[b]) << b;
        }
    }
}

TEST(DbcsTables, ReversedPairSetsNothingAndTablesAreNeverRewritten) {
    zrdbcs::install_ranges({{0x81, 0x9F}});
    const unsigned char* first = _dbcs_type.load();
    zrdbcs::install_ranges({{0x9F, 0x81}});  // high below low
    EXPECT_EQ(_dbcs_type.load()[0x90], 0);
    EXPECT_EQ(_dbcs_cp, 1);  // the first pair is not (0, 0)
    EXPECT_EQ(first[0x90], 1) << "a table that readers may hold keeps its contents";
    zrdbcs::install_ranges({{0x81, 0x9F}});
    EXPECT_EQ(_dbcs_type.load(), first) << "an equal table is reused";
    // No fixture cleans up after a plain TEST, so the empty table is put back by hand for the
    // tests that follow.
    zrdbcs::install_ranges({});
}

// One getctype call and its result under either table: 0 for a single byte, 1 for a lead byte, 2
// for a trail byte.
struct CtypeCase {
    const char* s;
    unsigned offset;
    int single, dual;
};

TEST_P(DbcsTest, GetctypeFirstByteNextPrev) {
    const std::string s = std::string("a") + kDb + "b";  // a 81 40 b
    // Offset 2 is 0x40, a plain character by its value; it counts as a trail byte only because
    // 0x81 stands before it.
    const CtypeCase cases[] = {
        {s.c_str(), 0, 0, 0}, {s.c_str(), 1, 0, 1}, {s.c_str(), 2, 0, 2},
        {s.c_str(), 3, 0, 0}, {"a\x81", 1, 0, 1},  // a lone lead byte before the terminator
    };
    for (const auto& c : cases)
        EXPECT_EQ(getctype(c.s, c.offset), pick(c.single, c.dual)) << c.offset;

    const char* p = s.c_str();
    // p + 2 points into the middle of the double-byte character, so FirstByte must go back to p +
    // 1.
    EXPECT_EQ(FirstByte(p, p + 2), pick(p + 2, p + 1));
    EXPECT_EQ(FirstByte(p, p + 3), p + 3);
    EXPECT_EQ(NextChar(p + 1), pick(p + 2, p + 3));
    EXPECT_EQ(NextChar(p + 4), p + 4);  // at the terminator
    EXPECT_EQ(PrevChar(p, p + 3), pick(p + 2, p + 1));
    EXPECT_EQ(PrevChar(p, p + 1), p);
    EXPECT_EQ(PrevChar(p, p), p);
    const char lone[] = "a\x81";
    EXPECT_EQ(NextChar(lone + 1), lone + 2) << "never steps over the terminator";
}

// Positions count from 1: in "ab\x81" the lone lead byte is at offset 2 and is reported as 3. A
// valid string leaves pos and the text untouched, which the preset -1 shows.
TEST_P(DbcsTest, DbcsvldFindsAndCutsALoneLeadByte) {
    struct Case {
        const char* s;
        int result_dual, position;
    } const cases[] = {
        {"abc", 1, 0}, {"ab\x81\x40", 1, 0}, {"ab\x81", 0, 3}, {"\x81\x40\x81", 0, 3}, {"", 1, 0}};
    for (const auto& c : cases) {
        char s[16];
        std::strcpy(s, c.s);
        int pos = -1;
        const int r = dbcsvld(s, &pos, 1);
        EXPECT_EQ(r, dbl() ? c.result_dual : 1) << c.s;
        if (r == 0) {
            EXPECT_EQ(pos, c.position);
            EXPECT_EQ(std::strlen(s), std::strlen(c.s) - 1);
        } else {
            EXPECT_EQ(pos, -1);
            EXPECT_STREQ(s, c.s);
        }
    }
    char keep[] = "ab\x81";
    int pos = 0;
    EXPECT_EQ(dbcsvld(keep, &pos, 0), dbl() ? 0 : 1);
    EXPECT_EQ(std::strlen(keep), 3u) << "without cut the string stays";
}

TEST_P(DbcsTest, IsSbcsStrAndStrlenSoSi) {
    EXPECT_EQ(IsSbcsStr("abc"), 1);
    EXPECT_EQ(IsSbcsStr("a\x81\x40"), dbl() ? 0 : 1);
    // one single, two double, one single: 6 bytes + 2 for the run
    EXPECT_EQ(StrlenSoSi("a\x81\x40\xE0\x41"
                         "b"),
              dbl() ? 8 : 6);
    // Two runs parted by a single byte cost two each: 5 bytes + 4 is 9. Adjacent double-byte
    // characters, as in the check above, share one run.
    EXPECT_EQ(StrlenSoSi("\x81\x40"
                         "a\x81\x40"),
              dbl() ? 9 : 5);
    EXPECT_EQ(StrlenSoSi(""), 0);
}

// With room for 5 bytes, "abcd\x81\x40" would be cut after its lead byte. Under the double-byte
// table the character moves whole to the rest, so 4 bytes are copied and the rest starts at offset
// 4.
TEST_P(DbcsTest, SplitLineNeverSplitsACharacter) {
    struct Case {
        const char* src;
        int max;
        const char *copied_single, *copied_dual;
        int rest_single, rest_dual;  // offset of the returned rest, -1 for null
    } const cases[] = {
        {"ab\x81\x40"
         "cd",
         5,
         "ab\x81\x40"
         "c",
         "ab\x81\x40"
         "c",
         5, 5},
        {"abcd\x81\x40", 5, "abcd\x81", "abcd", 5, 4},
        {"abc", 5, "abc", "abc", -1, -1},
        {"abcde", 5, "abcde", "abcde", -1, -1},
        {"ab\x81", 5, "ab\x81", "ab\x81", -1, -1},  // lone lead byte at the end
    };
    for (const auto& c : cases) {
        char dst[16];
        // The filler has no zero byte, so the comparison holds only if SplitLine ends its copy
        // itself.
        std::memset(dst, 'x', sizeof dst);
        const char* rest = SplitLine(c.src, dst, c.max);
        EXPECT_STREQ(dst, pick(c.copied_single, c.copied_dual)) << c.src;
        const int want = pick(c.rest_single, c.rest_dual);
        EXPECT_EQ(rest, want < 0 ? nullptr : c.src + want) << c.src;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, DbcsTest, ::testing::Values(Table::Single, Table::Double),
                         zrdbcs::testing::table_name);

}  // namespace

// ---- the tables a fresh process finds, per library target ----

namespace {

// Runs `program` with this environment less the code-set variables, plus `set` ("NAME=value"
// items); gives its standard output ("" when it could not run or did not end well).
std::string run_with(const char* program, const std::vector<std::string>& set) {
    hrx::testing::ChildOptions o;
    // A locale or code set inherited from the test run would otherwise decide the tables in the
    // child.
    o.unset = {"QUILLON_DBCS", "LC_ALL", "LC_CTYPE", "LANG"};
    for (const std::string& item : set) {
        // The first "=" separates, and "QUILLON_DBCS=" gives a variable that is set but empty,
        // which is a case of its own below.
        const std::size_t eq = item.find('=');
        o.env.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    std::string text;
    return hrx::testing::run_child(program, o, &text) == 0 ? text : "";
}

TEST(DbcsLoad, SharedLibraryFillsTheTablesAtLoadAndTheStaticCopyLeavesItToInitdbcs) {
    const std::string none = "cp=0 lead= ext=\n";
    const std::string sjis = "cp=1 lead=81-9F,E0-FC ext=81-9F,E0-FC\n";
    // The two expected lines are the tables at program start and after initdbcs; the output must
    // be exactly both, in that order.
    struct Case {
        const char* program;
        std::vector<std::string> env;
        std::string at_start, after_initdbcs;
    } cases[] = {
        {ZRDBCS_LOAD_SHARED, {"QUILLON_DBCS=81-9F,E0-FC"}, sjis, sjis},
        {ZRDBCS_LOAD_SHARED, {"LANG=C"}, none, none},
        {ZRDBCS_LOAD_STATIC, {"QUILLON_DBCS=81-9F,E0-FC"}, none, sjis},
        {ZRDBCS_LOAD_STATIC, {"QUILLON_DBCS=A1-FE"}, none, "cp=1 lead=A1-FE ext=A1-FE\n"},
        {ZRDBCS_LOAD_STATIC, {"QUILLON_DBCS=81, 8E"}, none, "cp=1 lead=81,8E ext=81,8E\n"},
        {ZRDBCS_LOAD_STATIC,
         {"QUILLON_DBCS=", "LANG=ja_JP.SJIS"},
         none,
         none},  // set: the locale is not asked
        {ZRDBCS_LOAD_STATIC, {"QUILLON_DBCS=none"}, none, none},
        {ZRDBCS_LOAD_STATIC, {"QUILLON_DBCS=9F-81"}, none, none},  // reversed: refused whole
        {ZRDBCS_LOAD_STATIC, {"QUILLON_DBCS=81-9F,zz"}, none, none},
        {ZRDBCS_LOAD_STATIC, {"QUILLON_DBCS=41-5A"}, none, none},  // below 0x80
        {ZRDBCS_LOAD_STATIC, {"LANG=ja_JP.SJIS"}, none, sjis},     // unset: from the locale
        {ZRDBCS_LOAD_STATIC, {"LANG=C"}, none, none},
    };
    for (const auto& k : cases) {
        std::string row = k.program;
        for (const auto& e : k.env) row += " " + e;
        EXPECT_EQ(run_with(k.program, k.env), k.at_start + k.after_initdbcs) << row;
    }
}

}  // namespace
