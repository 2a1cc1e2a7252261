#include "factstore/term.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace qf {
namespace {

// Texts on both sides of the seven bytes held in the word, and texts with NUL-free odd bytes.
TEST(Text, KeepsEveryLengthAndByte) {
    for (const std::string& v :
         std::vector<std::string>{"", "a", "%1", "BLF2102", "KPC0010", "KPC00101",
                                  "The adapter of ", std::string(300, 'x'), "\xff\x01 \"\\"}) {
        const Text t(v);
        EXPECT_EQ(t.size(), v.size()) << v;
        EXPECT_EQ(t.view(), v);
        EXPECT_EQ(std::string(t), v);
        Text c(t), m{Text(v)}, a, b;
        a = t;
        b = std::string_view(v);
        for (const Text* x : std::vector<const Text*>{&c, &m, &a, &b}) EXPECT_EQ(*x, v);
    }
}

TEST(Text, AssignsFromItsOwnBytesAndMovesOut) {
    Text t("a text longer than seven");
    t = t.view().substr(2, 4);  // the view points into the text being replaced
    EXPECT_EQ(t, "text");
    Text l("a text longer than seven");
    l = std::string_view(l).substr(7);
    EXPECT_EQ(l, "longer than seven");
    Text from("moved away, long enough");
    Text to(std::move(from));
    EXPECT_EQ(to, "moved away, long enough");
    EXPECT_TRUE(from.empty());  // NOLINT: a moved-from text is empty
    Text& same = to;
    to = std::move(same);  // self-move keeps the text
    EXPECT_EQ(to, "moved away, long enough");
}

// Copies of a long text share its block until each goes; replacing one copy leaves the others.
TEST(Text, CopiesShareALongTextsBlock) {
    auto t = std::make_unique<Text>("a text long enough to share");
    Text c(*t), a;
    a = c;
    EXPECT_EQ(c.data(), t->data());
    EXPECT_EQ(a.data(), t->data());
    c = "replaced, also long";
    t.reset();
    EXPECT_EQ(a, "a text long enough to share");
    EXPECT_EQ(c, "replaced, also long");
}

// A pool gives equal long texts one block, and what it gave outlives it.
TEST(TermPool, EqualLongTextsShareOneBlock) {
    Text a, b, c, s;
    {
        TermPool pool;
        a = pool.text("Cable or adapter fault");
        b = pool.text(std::string("Cable or adapter fault"));
        c = pool.text("Cable or adapter fault!");
        s = pool.text("%1");
    }
    EXPECT_EQ(a.data(), b.data());
    EXPECT_NE(a.data(), c.data());
    EXPECT_EQ(a, "Cable or adapter fault");
    EXPECT_EQ(c, "Cable or adapter fault!");
    EXPECT_EQ(s, "%1");
}

// A long text copied and dropped on several threads at once is freed once (the sanitizer
// builds see a double free or a leak).
TEST(Text, SharedBlockCopiedOnSeveralThreads) {
    const Text t("shared between threads");
    std::vector<std::thread> th;
    for (int k = 0; k < 4; ++k)
        th.emplace_back([&t] {
            for (int n = 0; n < 10000; ++n) {
                const Text c(t);
                if (c.size() != t.size()) std::abort();
            }
        });
    for (auto& x : th) x.join();
    EXPECT_EQ(t, "shared between threads");
}

// Equal argument blocks from a pool are shared; the first change through either value gives it
// a block of its own and leaves the other as it was.
TEST(TermPool, SharedBlocksAreCopiedBeforeAChange) {
    TermPool pool;
    auto make = [&pool] {
        Term l = Term::list(terms(Term::str("%1"), Term::str("")));
        pool.share(l.args);
        Term c = Term::compound(0, terms(Term::str("KPC0001"), std::move(l)));
        pool.share(c.args);
        return c;
    };
    Term a = make(), b = make(), d = make();
    const Term& ca = a;
    const Term& cb = b;
    EXPECT_EQ(ca.args.data(), cb.args.data());
    EXPECT_EQ(ca.args[1].args.data(), cb.args[1].args.data());
    a.args[1].args[0].s = "%2";
    EXPECT_EQ(cb.args[1].args[0].s, "%1");
    EXPECT_EQ(ca.args[1].args[0].s, "%2");
    EXPECT_NE(ca.args.data(), cb.args.data());
    std::vector<Term> v = std::move(b.args);  // moved out of a shared block: copied
    EXPECT_EQ(v[1].args[0].s, "%1");
    const Term& cd = d;
    EXPECT_EQ(cd.args[1].args[0].s, "%1");
    for (Term& t : d.args) t = Term::integer(1);  // a range-for that changes
    EXPECT_EQ(v[0].s, "KPC0001");
    pool.clear();
    EXPECT_EQ(cd.args[0].i, 1);
}

// A time as the engine stores it: t(d(y, m, d), h(h, m, s)).
Term time_term(int h, int m, int s) {
    auto ints = [](int a, int b, int c) {
        return Term::compound(0,
                              terms(Term::integer(std::int16_t(a)), Term::integer(std::int16_t(b)),
                                    Term::integer(std::int16_t(c))));
    };
    return Term::compound(0, terms(ints(2026, 12, 21), ints(h, m, s)));
}

TEST(TermPool, SmallIntegerValuesShareAndSweepFreesTheUnheld) {
    TermPool pool;
    Term a = time_term(10, 0, 1), b = time_term(10, 0, 1), c = time_term(10, 0, 2);
    Term ev = Term::compound(0, terms(Term::str("EVENT-0001"), time_term(10, 0, 1)));
    Term msg = Term::compound(0, terms(Term::str("BLF"), Term::str("2102")));
    Term msg2 = Term::compound(0, terms(Term::str("BLF"), Term::str("2102")));
    Term big =
        Term::list(terms(Term::integer(1), Term::integer(2), Term::integer(3), Term::integer(4)));
    EXPECT_TRUE(pool.share_small(a));
    EXPECT_TRUE(pool.share_small(b));
    EXPECT_TRUE(pool.share_small(c));
    EXPECT_FALSE(pool.share_small(ev));  // a long text in it: only its time is pooled
    EXPECT_TRUE(pool.share_small(msg));  // short texts are held in their words
    EXPECT_TRUE(pool.share_small(msg2));
    EXPECT_FALSE(pool.share_small(big));  // four terms: left alone
    const Term &ca = a, &cb = b, &cc = c, &cev = ev;
    EXPECT_EQ(ca.args.data(), cb.args.data());
    EXPECT_EQ(ca.args.data(), cev.args[1].args.data());
    EXPECT_NE(ca.args.data(), cc.args.data());
    EXPECT_EQ(ca.args[0].args.data(), cc.args[0].args.data());  // the same date
    EXPECT_EQ(static_cast<const Term&>(msg).args.data(),
              static_cast<const Term&>(msg2).args.data());
    EXPECT_EQ(pool.blocks(), 6u);  // a date, two clock times, two times, a message
    msg = msg2 = Term::integer(0);
    EXPECT_EQ(a, time_term(10, 0, 1));
    EXPECT_EQ(cc.args[1].args[2].i, 2);

    // A change copies first; values no longer held leave the pool at a sweep.
    b.args[1].args[2].i = 9;
    EXPECT_EQ(ca.args[1].args[2].i, 1);
    EXPECT_EQ(b, time_term(10, 0, 9));
    // (A time let go frees its date and clock time for the sweep after, at the latest.)
    c = Term::integer(0);
    pool.sweep();
    pool.sweep();
    EXPECT_EQ(pool.blocks(), 3u);  // the date, the clock time and the time a and ev hold
    a = Term::integer(0);
    EXPECT_EQ(pool.blocks(), 3u);
    ev = Term::integer(0);
    pool.sweep();
    pool.sweep();
    EXPECT_EQ(pool.blocks(), 0u);
    EXPECT_EQ(b, time_term(10, 0, 9));
}

TEST(Text, ComparesAndJoinsAsAString) {
    const Text t("BLF");
    const std::string s = "BLF";
    EXPECT_TRUE(t == s && s == t && t == "BLF" && "BLF" == t && t == std::string_view("BLF"));
    EXPECT_FALSE(t == "BLF2");
    EXPECT_LT(Text("a"), Text("b"));
    EXPECT_EQ("x" + t + "y", "xBLFy");
    EXPECT_EQ(s + t, "BLFBLF");
    std::string out = "<";
    out += t;
    EXPECT_EQ(out, "<BLF");
}

// A term holds one value; the other two readings are empty, as when they were fields of their own.
TEST(TermWord, ReadsOfAnotherKindAreEmpty) {
    const Term str = Term::str("a long string value");
    const Term list = Term::strings({"a", "b"});
    const Term cmp = Term::compound(1, terms(Term::integer(3), Term::str("x")));
    const Term real = Term::real(2.5);
    const Term integer = Term::integer(-7);
    EXPECT_TRUE(str.args.empty());
    EXPECT_EQ(double(str.r), 0.0);
    EXPECT_TRUE(list.s.empty());
    EXPECT_EQ(double(list.r), 0.0);
    EXPECT_EQ(list.args.size(), 2u);
    EXPECT_TRUE(cmp.s.empty());
    EXPECT_EQ(cmp.args.at(1).s, "x");
    EXPECT_THROW(cmp.args.at(2), std::out_of_range);
    EXPECT_TRUE(real.s.empty() && real.args.empty());
    EXPECT_EQ(double(real.r), 2.5);
    EXPECT_TRUE(integer.s.empty() && integer.args.empty());
    EXPECT_EQ(double(integer.r), 0.0);
    EXPECT_EQ(integer.i, -7);
    // A copy of another kind's reading is empty, and leaves the term whole.
    const Text s_of_list = list.s;
    const Args args_of_str = str.args;
    EXPECT_TRUE(s_of_list.empty() && args_of_str.empty());
    EXPECT_EQ(list, Term::strings({"a", "b"}));
}

TEST(TermWord, RealsKeepTheirSignOfZero) {
    const Term z = Term::real(0.0), nz = Term::real(-0.0);
    EXPECT_TRUE(std::signbit(double(nz.r)));
    EXPECT_FALSE(std::signbit(double(z.r)));
    EXPECT_EQ(z, nz);  // equal as values, as doubles are
    Term t = nz;
    EXPECT_TRUE(std::signbit(double(t.r)));
    t.r = 1e300;
    EXPECT_EQ(double(t.r), 1e300);
}

TEST(TermWord, CopiesAreDeepAndMovesLeaveAnEmptyValue) {
    Term a = Term::compound(0, terms(Term::strings({"one long element", "%1"}), Term::real(1.5)));
    Term b = a;
    b.args[0].args[0].s = "changed";
    EXPECT_EQ(a.args[0].args[0].s, "one long element");
    EXPECT_NE(a, b);
    Term c = std::move(b);
    EXPECT_EQ(c.args[0].args[0].s, "changed");
    EXPECT_TRUE(b.args.empty());  // NOLINT: moved from
    swap(a, c);
    EXPECT_EQ(a.args[0].args[0].s, "changed");
    EXPECT_EQ(double(c.args[1].r), 1.5);
    const Term& self = c;
    c = self;  // self-assignment keeps the value
    EXPECT_EQ(double(c.args[1].r), 1.5);
    std::vector<Term> v = c.args;  // converts to a vector of copies
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(c.args, v);
    c.args = std::move(v);
    EXPECT_EQ(c.args.size(), 2u);
}

// The builders without a vector give the values the vector builders give: equal, and written
// alike, from no arguments up (the sanitizer build sees a term left behind).
TEST(TermWord, FixedArgumentBuildersMatchTheVectorOnes) {
    const std::vector<std::vector<std::string>> lists = {{}, {"a"}, {"one long element", "%1", ""}};
    for (const auto& l : lists) {
        std::vector<Term> v;
        for (const auto& x : l) v.push_back(Term::str(x));
        EXPECT_EQ(Term::strings(l), Term::list(v)) << l.size();
        std::vector<Term> moved = v;
        const Term c = Term::compound_of(3, moved);
        EXPECT_EQ(c, Term::compound(3, v)) << l.size();
        EXPECT_EQ(c.alt, 3);
        EXPECT_EQ(c.args.size(), l.size());
    }
    Term args[] = {Term::integer(-1), Term::strings({"x", "a longer text"}), Term::real(2.5)};
    const Term c = Term::compound_of(0, args);
    EXPECT_EQ(c, Term::compound(0, terms(Term::integer(-1), Term::strings({"x", "a longer text"}),
                                         Term::real(2.5))));
    EXPECT_TRUE(args[1].args.empty());  // NOLINT: moved from
}

// Replacing one reading frees what the word held before (the sanitizer build sees any leak).
TEST(TermWord, AssigningAReadingReplacesTheValue) {
    Term t = Term::strings({"an element long enough"});
    t.s = "now a text";
    EXPECT_TRUE(t.args.empty());
    EXPECT_EQ(t.s, "now a text");
    t.r = 4.0;
    EXPECT_TRUE(t.s.empty());
    t.args = terms(Term::integer(1));
    EXPECT_EQ(double(t.r), 0.0);
    EXPECT_EQ(t.args.size(), 1u);
}

}  // namespace
}  // namespace qf
