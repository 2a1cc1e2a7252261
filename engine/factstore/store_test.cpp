#include "factstore/store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using qf::Fact;
using qf::Term;

struct StoreTest : ::testing::Test {
    qf::Schema schema;
    qf::Section sec{"rt", schema};
    qf::Relation* r = nullptr;
    void SetUp() override {
        sec.declare("f", {schema.integer(), schema.string()});
        r = &sec["f"];
    }
    static Fact fact(int n, const char* s = "x") {
        return {Term::integer(std::int16_t(n)), Term::str(s)};
    }
    void fill(std::initializer_list<int> ns) {
        for (int n : ns) r->add_end(fact(n));
    }
    static int num(const std::optional<Fact>& f) { return f ? (*f)[0].i : -1; }
    static qf::Pattern num_is(int n) { return {Term::integer(std::int16_t(n))}; }
};

TEST_F(StoreTest, AddAtBothEndsKeepsTableOrder) {
    r->add_end(fact(2));
    r->add_front(fact(1));
    r->add_end(fact(3));
    std::vector<int> got;
    for (const auto& f : r->facts()) got.push_back(f[0].i);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

// The walk rules, each as a case: F1, F2, F3 in the table.
TEST_F(StoreTest, RemovingTheNextFactWhileSuspendedSkipsIt) {
    fill({1, 2, 3});
    auto w = r->walk();
    EXPECT_EQ(num(w.next()), 1);
    r->remove_first(num_is(2));
    EXPECT_EQ(num(w.next()), 3);
    EXPECT_FALSE(w.next());
}

TEST_F(StoreTest, RemovingTheDeliveredFactContinuesWithItsSuccessor) {
    fill({1, 2, 3});
    auto w = r->walk();
    EXPECT_EQ(num(w.next()), 1);
    r->remove_first(num_is(1));
    EXPECT_EQ(num(w.next()), 2);
    r->remove_all(num_is(3));
    EXPECT_FALSE(w.next());
}

TEST_F(StoreTest, AddedAtEndBeforeTheWalkPassedTheOldLastIsDelivered) {
    fill({1, 2, 3});
    auto w = r->walk();
    EXPECT_EQ(num(w.next()), 1);
    r->add_end(fact(4));
    EXPECT_EQ(num(w.next()), 2);
    EXPECT_EQ(num(w.next()), 3);
    EXPECT_EQ(num(w.next()), 4);
    EXPECT_FALSE(w.next());
}

TEST_F(StoreTest, AddedAtEndAfterTheOldLastWasDeliveredIsNot) {
    fill({1, 2, 3});
    auto w = r->walk();
    w.next();
    w.next();
    EXPECT_EQ(num(w.next()), 3);
    r->add_end(fact(4));
    EXPECT_FALSE(w.next());
    EXPECT_EQ(r->size(), 4u);
}

TEST_F(StoreTest, AddedAtFrontIsNotDeliveredByAStartedWalk) {
    fill({1, 2});
    auto w = r->walk();
    r->add_front(fact(0));
    EXPECT_EQ(num(w.next()), 1);
    EXPECT_EQ(num(w.next()), 2);
    EXPECT_FALSE(w.next());
}

TEST_F(StoreTest, ClearingARelationEndsEveryWalk) {
    fill({1, 2, 3});
    auto a = r->walk();
    auto b = r->walk();
    a.next();
    r->clear();
    r->add_end(fact(9));
    EXPECT_FALSE(a.next());
    EXPECT_FALSE(b.next());
}

TEST_F(StoreTest, RemovedLastFactLeavesTheWalkAtEnd) {
    fill({1, 2});
    auto w = r->walk();
    EXPECT_EQ(num(w.next()), 1);
    r->remove_first(num_is(2));  // the walk was positioned on F2
    r->add_end(fact(3));         // added after the walk reached "end"
    EXPECT_FALSE(w.next());
}

TEST_F(StoreTest, TakeRemovesEachMatchAsItDelivers) {
    r->add_end(fact(1, "a"));
    r->add_end(fact(2, "b"));
    r->add_end(fact(3, "a"));
    auto t = r->take({std::nullopt, Term::str("a")});
    EXPECT_EQ(num(t.next()), 1);
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ(num(t.next()), 3);
    EXPECT_FALSE(t.next());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->facts()[0][1].s, "b");
}

TEST_F(StoreTest, PatternsLookupsAndRemovals) {
    r->add_end(fact(1, "a"));
    r->add_end(fact(2, "b"));
    r->add_end(fact(1, "c"));
    EXPECT_EQ(r->first(num_is(1))->at(1).s, "a");
    EXPECT_FALSE(r->first(num_is(5)));
    EXPECT_FALSE(r->remove_first(num_is(5)));
    EXPECT_EQ(r->remove_all(num_is(1)), 2u);
    EXPECT_EQ(r->remove_all(num_is(1)), 0u);
    r->clear();
    EXPECT_FALSE(r->remove_first());
    EXPECT_EQ(r->remove_all(), 0u);
}

TEST_F(StoreTest, DeliveredValueOutlivesTheFact) {
    fill({7});
    auto f = r->first();
    r->clear();
    EXPECT_EQ(num(f), 7);
}

TEST_F(StoreTest, CollectAllInSolutionOrderAndEmptyWhenNone) {
    fill({3, 1, 2});
    auto all = qf::collect_all(r->walk(), [](const Fact& f) { return int(f[0].i); });
    EXPECT_EQ(all, (std::vector<int>{3, 1, 2}));
    auto none = qf::collect_all(r->walk(num_is(9)), [](const Fact& f) { return int(f[0].i); });
    EXPECT_TRUE(none.empty());
}

TEST(Terms, EqualityFollowsTypeAndStructure) {
    using qf::Term;
    const Term a = Term::compound(
        0, {Term::compound(0, {Term::str("KPC0001"), Term::strings({"x"})}), Term::str("PC1")});
    const Term b = Term::compound(
        0, {Term::compound(0, {Term::str("KPC0001"), Term::strings({"y"})}), Term::str("PC1")});
    EXPECT_NE(a, b);  // same cause and location, different values
    EXPECT_NE(Term::strings({""}), Term::strings({}));
    EXPECT_EQ(Term::real(2.0), Term::real(2.0));
    EXPECT_NE(Term::str("kpc"), Term::str("KPC"));
    EXPECT_NE(Term::str("010"), Term::str("10"));
}

}  // namespace

namespace {

TEST(Sections, ManyRelationsKeepTheirWalks) {
    qf::Schema schema;
    qf::Section s("mem", schema);
    s.declare("r0", {schema.integer()});
    s["r0"].add_end({qf::Term::integer(1)});
    auto w = s["r0"].walk();
    for (int k = 1; k < 40; ++k)
        s.declare(std::string("r").append(std::to_string(k)), {schema.string()});
    s["r0"].add_end({qf::Term::integer(2)});
    EXPECT_EQ(w.next()->at(0).i, 1);
    EXPECT_EQ(w.next()->at(0).i, 2);
    EXPECT_EQ(s.size(), 40u);
    EXPECT_EQ(s.find("r39")->name(), "r39");
    EXPECT_EQ(s.find("r40"), nullptr);
    s["r39"].add_end({qf::Term::str("x")});
    EXPECT_EQ(s.fact_count(), 3u);
    s.clear();
    EXPECT_EQ(s.fact_count(), 0u);
}

}  // namespace

namespace {

// An index on a compound argument: facts whose values differ past the key share a chain, and
// lookups of an exact value still find exactly the equal ones, in table order.
TEST(IndexedStore, ExactValuesInASharedChain) {
    enum Mode { by_key, by_value, by_value_afterwards };
    for (const Mode mode : {by_key, by_value, by_value_afterwards}) {
        SCOPED_TRACE(int(mode));
        qf::Schema schema;
        qf::Relation r("r", {schema.string(), schema.string()});
        if (mode != by_value_afterwards) r.index_on(0, mode == by_value);
        auto c = [](const char* id, std::vector<Term> vals) {
            return Term::compound(0, qf::terms(Term::str(id), Term::list(std::move(vals))));
        };
        const Term a1 = c("A", {Term::str("1")}), a2 = c("A", {Term::str("2")}),
                   a12 = c("A", {Term::str("1"), Term::str("2")});
        const Term pz = c("A", {Term::real(0.0)}), nz = c("A", {Term::real(-0.0)});
        ASSERT_EQ(qf::Relation::key(a1), qf::Relation::key(a12));  // one chain for all of them
        r.add_end(qf::terms(a1, Term::str("x")));
        r.add_end(qf::terms(a2, Term::str("y")));
        r.add_front(qf::terms(a12, Term::str("w")));
        r.add_end(qf::terms(a1, Term::str("z")));
        r.add_end(qf::terms(pz, Term::str("p")));
        if (mode == by_value_afterwards) r.index_on(0, true);
        struct Case {
            Term probe;
            const char* first;  // the first match in table order; nullptr: none
        };
        const std::vector<Case> cases{{a1, "x"},  {a2, "y"},
                                      {a12, "w"}, {c("A", {}), nullptr},
                                      {nz, "p"},  {c("B", {Term::str("1")}), nullptr}};
        for (const auto& k : cases) {
            const Fact* f = r.find_first({k.probe});
            if (!k.first) {
                EXPECT_EQ(f, nullptr);
                continue;
            }
            ASSERT_NE(f, nullptr);
            EXPECT_EQ((*f)[1].s, k.first);
        }
        EXPECT_EQ(r.remove_all({a1}), 2u);
        EXPECT_EQ(r.size(), 3u);
        EXPECT_EQ((*r.remove_first({nz}))[1].s, "p");
        EXPECT_EQ((*r.remove_first({a12}))[1].s, "w");
        EXPECT_EQ((*r.find_first({a2}))[1].s, "y");
        // Values added at both ends, cycled and cleared keep their order in the value chains.
        r.add_front(qf::terms(a2, Term::str("v")));
        r.add_end(qf::terms(a1, Term::str("u")));
        r.cycle_first([](Fact& f) { f[1] = Term::str("t"); });  // a2 "v" goes to the end as "t"
        std::vector<std::string> got;
        while (auto f = r.remove_first({a2})) got.push_back((*f)[1].s);
        EXPECT_EQ(got, (std::vector<std::string>{"y", "t"}));
        EXPECT_EQ((*r.find_first({a1}))[1].s, "u");
        r.clear();
        EXPECT_EQ(r.find_first({a1}), nullptr);
        r.add_end(qf::terms(a1, Term::str("s")));
        EXPECT_EQ(r.remove_all({a1}), 1u);
        EXPECT_TRUE(r.empty());
    }
}

TEST(IndexedStore, KeyedLookupsInPlaceAndChainsRefilled) {
    qf::Schema schema;
    qf::Relation r("r", {schema.string(), schema.integer()});
    r.index_on(0);
    r.add_end(qf::terms(Term::str("a"), Term::integer(1)));
    r.add_end(qf::terms(Term::str("b"), Term::integer(2)));
    r.add_end(qf::terms(Term::str("a"), Term::integer(3)));
    const Fact* f = r.find_str(0, "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ((*f)[1].i, 1);
    EXPECT_EQ(r.find_str(0, "c"), nullptr);
    EXPECT_EQ(r.find_str(1, "1"), nullptr);  // an integer is not the string "1"
    const Fact* g = r.find_key(0, "a", [](const Fact& x) { return x[1].i > 1; });
    ASSERT_NE(g, nullptr);
    EXPECT_EQ((*g)[1].i, 3);
    // A chain emptied and filled again, while a walk is suspended on its fact.
    auto w = r.walk();
    EXPECT_EQ(w.next()->at(1).i, 1);
    EXPECT_EQ((*r.remove_first({Term::str("b")}))[1].i, 2);
    EXPECT_FALSE(r.find_str(0, "b"));
    r.add_end(qf::terms(Term::str("b"), Term::integer(4)));
    EXPECT_EQ(w.next()->at(1).i, 3);
    EXPECT_EQ(w.next()->at(1).i, 4);
    std::vector<int> bs;
    r.for_each_key(0, "b", [&](const Fact& x) { bs.push_back(x[1].i); });
    EXPECT_EQ(bs, (std::vector<int>{4}));
    // Taking every fact of a key leaves its chain empty; the others stay.
    auto t = r.take({Term::str("a")});
    while (t.next()) {}
    EXPECT_EQ(r.find_str(0, "a"), nullptr);
    EXPECT_EQ(r.size(), 1u);
    // A relation moved keeps its indexes.
    qf::Relation moved(std::move(r));
    EXPECT_EQ((*moved.find_str(0, "b"))[1].i, 4);
    EXPECT_EQ(moved.remove_all({Term::str("b")}), 1u);
    EXPECT_TRUE(moved.empty());
}

TEST(Terms, MovedIntoAVectorInOrder) {
    Term big = Term::strings({"a long text that does not fit a short string"});
    const Term copy = big;
    auto v = qf::terms(Term::integer(1), std::move(big), copy);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], Term::integer(1));
    EXPECT_EQ(v[1], copy);
    EXPECT_EQ(v[2], copy);
    Term x = Term::str("x"), y = Term::integer(2);
    swap(x, y);
    EXPECT_EQ(x, Term::integer(2));
    EXPECT_EQ(y, Term::str("x"));
}

}  // namespace

namespace {

// The string forms of the lookups and removals do what the pattern forms do, with and without
// an index, also for a fact that lacks the argument.
TEST(IndexedStore, StringFormsAgreeWithPatterns) {
    qf::Schema schema;
    auto fill = [&](qf::Relation& r) {
        r.add_end(qf::terms(Term::str("a"), Term::integer(1)));
        r.add_end(qf::terms(Term::str("b"), Term::integer(2)));
        r.add_end(qf::terms(Term::integer(7), Term::integer(3)));  // "7" as a key, not a string
        r.add_end(qf::terms(Term::str("a"), Term::integer(4)));
        r.add_end({});  // no arguments at all
        r.add_end(qf::terms(Term::str(""), Term::integer(5)));
    };
    auto nums = [](const qf::Relation& r) {
        std::vector<int> out;
        r.for_each([&](const Fact& f) { out.push_back(f.empty() ? -1 : f[1].i); });
        return out;
    };
    for (const bool indexed : {false, true}) {
        for (const char* s : {"a", "b", "7", "", "zz"}) {
            SCOPED_TRACE(std::string(indexed ? "indexed " : "plain ") + "'" + s + "'");
            qf::Relation byp("p", {schema.string(), schema.integer()}),
                bys("s", {schema.string(), schema.integer()});
            if (indexed) {
                byp.index_on(0);
                bys.index_on(0);
            }
            fill(byp);
            fill(bys);
            const qf::Pattern pat{Term::str(s)};
            const Fact* fp = byp.find_first(pat);
            const Fact* fs = bys.find_str(0, s);
            ASSERT_EQ(fp == nullptr, fs == nullptr);
            if (fp) {
                EXPECT_EQ(*fp, *fs);
            }
            EXPECT_EQ(byp.remove_first(pat), bys.remove_first_str(0, s));
            EXPECT_EQ(byp.remove_all(pat), bys.remove_str(0, s));
            EXPECT_EQ(nums(byp), nums(bys));
        }
    }
}

}  // namespace

namespace {

// Cycling the first fact to the end is removing it and adding the changed fact at the end, also
// for the walks suspended on the table and for the index.
TEST(IndexedStore, CycleFirstIsRemoveFirstThenAddEnd) {
    qf::Schema schema;
    auto bump = [](Fact& f) { f[1] = Term::integer(std::int16_t(f[1].i + 10)); };
    for (const int facts : {1, 3}) {
        SCOPED_TRACE(facts);
        qf::Relation a("a", {schema.string(), schema.integer()}),
            b("b", {schema.string(), schema.integer()});
        for (qf::Relation* r : {&a, &b}) {
            r->index_on(0);
            for (int k = 0; k < facts; ++k)
                r->add_end(
                    qf::terms(Term::str(k % 2 ? "odd" : "even"), Term::integer(std::int16_t(k))));
        }
        auto on_first_a = a.walk(), on_first_b = b.walk();  // positioned on the first fact
        auto done_a = a.walk(), done_b = b.walk();          // run to the end
        while (done_a.next()) {}
        while (done_b.next()) {}
        a.cycle_first(bump);
        auto f = b.remove_first();
        bump(*f);
        b.add_end(std::move(*f));
        auto rest = [](qf::Walk& w) {
            std::vector<int> out;
            while (auto x = w.next()) out.push_back(x->at(1).i);
            return out;
        };
        EXPECT_EQ(rest(on_first_a), rest(on_first_b));
        EXPECT_EQ(rest(done_a), rest(done_b));
        EXPECT_EQ(a.facts(), b.facts());
        std::vector<int> ea, eb;
        a.for_each_key(0, "even", [&](const Fact& x) { ea.push_back(x[1].i); });
        b.for_each_key(0, "even", [&](const Fact& x) { eb.push_back(x[1].i); });
        EXPECT_EQ(ea, eb);
        EXPECT_EQ(a.size(), b.size());
    }
    qf::Relation none("n", {schema.string()});
    none.cycle_first([](Fact&) { ADD_FAILURE() << "no fact to change"; });
    EXPECT_TRUE(none.empty());
}

}  // namespace

namespace {

// The text to remove by may be a removed fact's own: it is not read after that fact is gone.
TEST(IndexedStore, RemovalByTheTextOfARemovedFact) {
    qf::Schema schema;
    for (const bool indexed : {false, true}) {
        qf::Relation r("r", {schema.string(), schema.integer()});
        if (indexed) r.index_on(0);
        for (int k = 0; k < 3; ++k)
            r.add_end(qf::terms(Term::str("a long identifier past the short form"),
                                Term::integer(std::int16_t(k))));
        r.add_end(qf::terms(Term::str("b"), Term::integer(9)));
        const Fact* f = r.find_str(0, "a long identifier past the short form");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(r.remove_str(0, (*f)[0].s), 3u);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r.facts()[0][1].i, 9);
    }
}

// Places put facts gathered from several keys back in table order, with or without an index,
// after additions at both ends and a cycled first fact.
TEST(IndexedStore, PlacesFollowTableOrder) {
    qf::Schema schema;
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        qf::Relation r("r", {schema.string(), schema.integer()});
        if (indexed) r.index_on(0);
        auto add = [&](bool front, const char* k, int n) {
            Fact f = qf::terms(Term::str(k), Term::integer(std::int16_t(n)));
            front ? r.add_front(std::move(f)) : r.add_end(std::move(f));
        };
        add(false, "a", 1);
        add(false, "b", 2);
        add(true, "b", 3);
        add(false, "a", 4);
        add(true, "a", 5);
        r.cycle_first([](Fact&) {});  // 5 goes to the end: 3 1 2 4 5
        std::vector<std::pair<std::int64_t, int>> got;
        for (const char* k : {"a", "b"})
            r.for_each_key_placed(
                0, k, [&](const Fact& f, std::int64_t place) { got.emplace_back(place, f[1].i); });
        std::sort(got.begin(), got.end());
        std::vector<int> order;
        for (const auto& g : got) order.push_back(g.second);
        std::vector<int> table;
        r.for_each([&](const Fact& f) { table.push_back(f[1].i); });
        EXPECT_EQ(order, table);
        EXPECT_EQ(table, (std::vector<int>{3, 1, 2, 4, 5}));
    }
}

}  // namespace

namespace {

// Facts added before a given fact land in place, in the table and in every index chain (by key
// and by value), also among facts of the same key that lie on both sides; removal of a fact in
// place unlinks it from all of them.
TEST(IndexedStore, AddBeforeAFactAndRemoveAFactInPlace) {
    enum Mode { plain, by_key, by_value };
    for (const Mode mode : {plain, by_key, by_value}) {
        SCOPED_TRACE(int(mode));
        qf::Schema schema;
        qf::Relation r("r", {schema.string(), schema.string()});
        if (mode != plain) r.index_on(0, mode == by_value);
        auto c = [](const char* id, const char* v) {
            return Term::compound(0, qf::terms(Term::str(id), Term::list({Term::str(v)})));
        };
        auto order = [&] {
            std::string s;
            r.for_each([&](const Fact& f) { s += f[1].s; });
            return s;
        };
        auto matches_of = [&](const Term& probe) {
            std::string s;
            for (auto w = r.walk({probe}); auto f = w.next();) s += (*f)[1].s;
            return s;
        };
        auto firsts = [&](const Term& probe) {
            std::string s;
            while (auto f = r.remove_first({probe})) s += (*f)[1].s;
            return s;
        };
        r.add_end(qf::terms(c("A", "1"), Term::str("a")));
        r.add_end(qf::terms(c("B", "1"), Term::str("b")));
        r.add_end(qf::terms(c("A", "1"), Term::str("c")));
        const Fact* b = r.find_first({c("B", "1")});
        const Fact* c_at = r.find_first({}, [](const Fact& f) { return f[1].s == "c"; });
        ASSERT_TRUE(b && c_at);
        auto walk = r.walk();
        EXPECT_EQ((*walk.next())[1].s, "a");  // the walk now stands on "b"
        const Fact* x = r.add_before(b, qf::terms(c("A", "1"), Term::str("x")));  // a x b c
        EXPECT_EQ((*x)[1].s, "x");
        r.add_before(c_at, qf::terms(c("A", "2"), Term::str("y")));  // a x b y c
        r.add_before(r.find_first(), qf::terms(c("C", "1"), Term::str("z")));
        r.add_before(nullptr, qf::terms(c("A", "1"), Term::str("e")));
        EXPECT_EQ(order(), "zaxbyce");
        EXPECT_EQ(r.size(), 7u);
        EXPECT_EQ((*walk.next())[1].s, "b");  // "x" came before the walk's place
        EXPECT_EQ(matches_of(c("A", "1")), "axce");
        EXPECT_EQ((*r.find_first({c("A", "2")}))[1].s, "y");
        r.remove_fact(x);
        r.remove_fact(b);  // the walk's next fact was "y": it stays so
        EXPECT_EQ((*walk.next())[1].s, "y");
        EXPECT_EQ(order(), "zayce");
        EXPECT_EQ(firsts(c("A", "1")), "ace");
        EXPECT_EQ(firsts(c("A", "2")), "y");
        EXPECT_EQ(order(), "z");
    }
}

}  // namespace

// Equal times in the facts of one section share their blocks, whichever relation holds them;
// a stored value reads as added, and a copy taken out stays its own.
TEST(Sections, EqualSmallValuesShareAcrossRelations) {
    qf::Schema schema;
    qf::Section sec{"rt", schema};
    sec.declare("event", {schema.string(), schema.string()});
    sec.declare("cluster", {schema.string(), schema.string()});
    auto time = [](int s) {
        auto ints = [](int a, int b, int c) {
            return Term::compound(
                0, qf::terms(Term::integer(std::int16_t(a)), Term::integer(std::int16_t(b)),
                             Term::integer(std::int16_t(c))));
        };
        return Term::compound(0, qf::terms(ints(2026, 12, 21), ints(10, 0, s)));
    };
    auto& ev = sec["event"];
    auto& cl = sec["cluster"];
    ev.add_end({Term::str("E1"), time(1)});
    ev.add_end({Term::str("E2"), time(2)});
    cl.add_front({Term::str("1"), time(1)});
    const Fact* e1 = ev.find_str(0, "E1");
    const Fact* c1 = cl.find_str(0, "1");
    ASSERT_TRUE(e1 && c1);
    EXPECT_EQ((*e1)[1].args.data(), (*c1)[1].args.data());
    EXPECT_EQ((*e1)[1], time(1));
    auto out = ev.remove_first_str(0, "E2");
    ASSERT_TRUE(out);
    (*out)[1].args[1].args[2].i = 7;  // copied before the change
    EXPECT_EQ((*out)[1], time(7));
    ev.add_end({Term::str("E3"), time(2)});
    EXPECT_EQ((*ev.find_str(0, "E3"))[1], time(2));
    sec.clear();
    ev.add_end({Term::str("E4"), time(1)});
    EXPECT_EQ((*ev.find_str(0, "E4"))[1], time(1));
}
