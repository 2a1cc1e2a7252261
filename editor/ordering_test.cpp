/*
 * Checks where insertion puts new facts and which record numbers are handed out, on a fresh Db in
 * each test that stores facts. Insertion looks only for the first stored fact that the new one
 * goes before, so the relation is sorted as far as the earlier insertions left it so, and messages
 * of one prefix need not stand together. The number tests fill the relations directly with
 * add_end, because only the first field of a record counts there.
 */
#include "editor/ordering.h"

#include <gtest/gtest.h>

namespace qe {
namespace {

using Strs = std::vector<std::string>;

Strs headers(Db& db) {
    Strs out;
    db.message().for_each([&](const qf::Fact& f) { out.push_back(msg_to_header(msg_of(f[0]))); });
    return out;
}

// Reads the first field as a string, so it suits fix_strs and cause but not message, whose first
// field is a compound term.
Strs ids(qf::Relation& r) {
    Strs out;
    r.for_each([&](const qf::Fact& f) { out.push_back(f[0].s); });
    return out;
}

TEST(Ordering, MessagesGoBeforeTheFirstNotSmallerOfTheirPrefix) {
    Db db;
    insert_msg(db, {"BLF", "10"}, 0);
    insert_msg(db, {"BLF", "20"}, 0);
    insert_msg(db, {"GEN", "5"}, 0);
    EXPECT_EQ(headers(db), (Strs{"BLF10", "BLF20", "GEN5"}));
    insert_msg(db, {"BLF", "15"}, 1);   // between 10 and 20
    insert_msg(db, {"BLF", "30"}, 0);   // above every BLF number: at the very end
    insert_msg(db, {"DMV", "1"}, 0);    // the first of its prefix: last
    insert_msg(db, {"GEN", "5"}, 2);    // equal to a stored one: right before it
    insert_msg(db, {"BLF", "0x5"}, 0);  // integers read by the one rule: 5 < 10
    EXPECT_EQ(headers(db),
              (Strs{"BLF0x5", "BLF10", "BLF15", "BLF20", "GEN5", "GEN5", "BLF30", "DMV1"}));
    // The new GEN5 (two variables) stands before the old one.
    const qf::Fact* first_gen = db.message().find_first({msg_value({"GEN", "5"})});
    ASSERT_TRUE(first_gen);
    EXPECT_EQ((*first_gen)[1].i, 2);
}

TEST(Ordering, NumbersThatAreNoIntegersCompareAsBytes) {
    // "9A" is no integer, so both numbers are compared as bytes, and '1' sorts before '9'.
    EXPECT_TRUE(smaller_msg({"BLF", "12"}, {"BLF", "9A"}));
    EXPECT_FALSE(smaller_msg({"BLF", "9A"}, {"BLF", "12"}));
    EXPECT_TRUE(smaller_msg({"BLF", "9"}, {"BLF", "12"}));  // both integers
    EXPECT_FALSE(smaller_msg({"BLF", "1"}, {"GEN", "2"}));  // other prefixes never compare
    EXPECT_TRUE(smaller_msg({"BLF", "AB"}, {"BLF", "ABC"}));
}

TEST(Ordering, FixAndCauseIdsByPrefixThenNumber) {
    Db db;
    // Without its first character "KPF0100" leaves "PF0100", which is no integer, so these ids
    // compare as bytes. The padding with zeros makes that agree with the order of the numbers.
    for (const char* id : {"RTF0020", "KPF0100", "KPF0020", "WZF0010", "KPF0030", "RTF0010"})
        insert_fix(db, id, {"text"});
    EXPECT_EQ(ids(db.fix_strs()),
              (Strs{"KPF0020", "KPF0030", "KPF0100", "RTF0010", "RTF0020", "WZF0010"}));
    // Ids whose rest reads as an integer compare by it.
    EXPECT_TRUE(smaller_id("K9", "K10"));
    EXPECT_FALSE(smaller_id("K10", "K9"));
    // An empty id has no first character to strip, so it goes straight to the byte comparison.
    EXPECT_TRUE(smaller_id("", "K1"));
    for (const char* id : {"KPC0020", "KPC0010", "KPC0015"}) insert_cause(db, id, "d", {"t"});
    EXPECT_EQ(ids(db.cause()), (Strs{"KPC0010", "KPC0015", "KPC0020"}));
    EXPECT_EQ(first_cause(db), "KPC0010");
    EXPECT_EQ(first_fix(db), "KPF0020");
}

qf::Fact record(Db& db, std::int16_t n) {
    (void)db;
    return qf::terms(qf::Term::integer(n), qf::im_term("BLF", "1", {}), qf::ic_term("KPC0010", {}),
                     qf::Term::str("%101"));
}

TEST(Ordering, RecordNumberSeries) {
    Db db;
    EXPECT_EQ(get_new_mc_record_id(db), 1000);
    EXPECT_EQ(get_new_cf_record_id(db), 1000);
    EXPECT_EQ(get_new_tr_record_id(db), 1003);
    EXPECT_EQ(get_new_im_record_id(db), 1006);

    db.msg_to_cause().add_end(record(db, 1000));
    db.msg_to_cause().add_end(record(db, 1010));
    db.del_msg_to_cause().add_end(record(db, 1020));  // held for undelete: still in use
    db.msg_to_cause().add_end(record(db, 1035));      // off the series: blocks nothing
    // 1000 and 1010 are live and 1020 is in the undelete store. 1035 is 35 above the start, no
    // multiple of ten, so 1030 is the first free number.
    EXPECT_EQ(get_new_mc_record_id(db), 1030);
    EXPECT_EQ(get_new_cf_record_id(db), 1000);  // kinds are independent

    // Adds 1000 and 1010 a second time, which does no harm: a number is only flagged as used, not
    // counted.
    for (int n = 1000; n <= 10000; n += 10) db.msg_to_cause().add_end(record(db, std::int16_t(n)));
    EXPECT_FALSE(get_new_mc_record_id(db));  // none above 10000

    auto ic = qf::ic_term("KPC0010", {});
    // Stops one step short, so that the last number of the series, 9996, is the only one left.
    for (int n = 1006; n <= 9986; n += 10)
        db.implies().add_end(qf::terms(qf::Term::integer(std::int16_t(n)), ic, ic));
    EXPECT_EQ(get_new_im_record_id(db), 9996);
    db.del_implies().add_end(qf::terms(qf::Term::integer(9996), ic, ic));
    EXPECT_FALSE(get_new_im_record_id(db));
}

TEST(Ordering, InsertionKeepsEveryOtherFactInOrder) {
    Db db;
    // A hundred even ids, KPF1000 to KPF1198. KPF1100 is at index 50, so the new KPF1101 must land
    // at 51 and push KPF1102 to 52.
    for (int k = 0; k < 200; k += 2) insert_fix(db, "KPF" + std::to_string(1000 + k), {"x"});
    insert_fix(db, "KPF1101", {"new"});
    const Strs got = ids(db.fix_strs());
    ASSERT_EQ(got.size(), 101u);
    for (std::size_t k = 1; k < got.size(); ++k) EXPECT_LT(got[k - 1], got[k]);
    EXPECT_EQ(got[51], "KPF1101");
}

}  // namespace
}  // namespace qe
