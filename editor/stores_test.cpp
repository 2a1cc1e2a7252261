/*
 * Checks the identifier lists, the notebook cancels and several list and text helpers from the
 * tools header. The store tests fill a fresh Db directly through its relations, without an engine
 * or pipe. Lists have to be rebuilt with record_lists before they are read, whereas the cancels
 * act on the relations at once. Expected lists are compared as texts in exact order, since order
 * is part of what is promised.
 */
#include "editor/stores.h"

#include <gtest/gtest.h>

#include "editor/tools.h"

namespace qe {
namespace {

using Strs = std::vector<std::string>;

Strs headers(const std::vector<Msg>& v) {
    Strs out;
    for (const Msg& m : v) out.push_back(msg_to_header(m));
    return out;
}

TEST(Stores, EmptyBaseGivesEmptyLists) {
    Db db;
    db.record_lists();
    for (int g = 0; g < 4; ++g) {
        ASSERT_TRUE(db.msg_id_list(g));
        EXPECT_TRUE(db.msg_id_list(g)->empty());
        ASSERT_TRUE(db.fix_id_list(g));
        EXPECT_TRUE(db.fix_id_list(g)->empty());
    }
    EXPECT_TRUE(db.cause_id_list().empty());
    // A valid group without items gives an empty list, while a group outside 0 to 3 gives null; 4
    // and -1 lie just beyond either end.
    EXPECT_FALSE(db.msg_id_list(4));
    EXPECT_FALSE(db.fix_id_list(-1));
}

TEST(Stores, GroupsFollowThePrefixTableThenStoreOrder) {
    Db db;
    // GEN5 is stored before the BLF messages so that group 1 can show table order winning, and
    // BLF7 before BLF3 so that sorting by number would be noticed. XYZ9 has no table prefix and
    // may appear in group 0 only.
    for (const char* h : {"GEN5", "DMV1", "BLF7", "GHW2", "BLF3", "XYZ9"}) {
        const std::string s = h;
        db.message().add_end(
            qf::terms(msg_value({s.substr(0, 3), s.substr(3)}), qf::Term::integer(0)));
    }
    for (const char* id : {"RXX1", "KPF0010", "AXX", "WZF0020", "kpf1"})
        db.fix_strs().add_end(qf::terms(qf::Term::str(id), qf::Term::strings({""})));
    for (const char* id : {"WZC0010", "KPC0010"})
        db.cause().add_end(
            qf::terms(qf::Term::str(id), qf::Term::str(""), qf::Term::strings({""})));
    db.record_lists();
    EXPECT_EQ(headers(*db.msg_id_list(0)), (Strs{"GEN5", "DMV1", "BLF7", "GHW2", "BLF3", "XYZ9"}));
    EXPECT_EQ(headers(*db.msg_id_list(1)), (Strs{"BLF7", "BLF3", "GEN5"}));
    EXPECT_EQ(headers(*db.msg_id_list(2)), (Strs{"DMV1"}));
    EXPECT_EQ(headers(*db.msg_id_list(3)), (Strs{"GHW2"}));
    EXPECT_EQ(*db.fix_id_list(0), (Strs{"RXX1", "KPF0010", "AXX", "WZF0020", "kpf1"}));
    EXPECT_EQ(*db.fix_id_list(1), (Strs{"KPF0010"}));  // the first character decides, case too
    EXPECT_EQ(*db.fix_id_list(2), (Strs{"RXX1"}));
    EXPECT_EQ(*db.fix_id_list(3), (Strs{"WZF0020"}));
    EXPECT_EQ(db.cause_id_list(), (Strs{"WZC0010", "KPC0010"}));
    EXPECT_EQ(msg_pref(1), (Strs{"BLF", "GEN"}));
    EXPECT_TRUE(msg_pref(0).empty());
}

TEST(Stores, CancelsDropOnlyTheirNotebooksStores) {
    Db db;
    const auto im = qf::im_term("BLF", "1", {});
    const auto ic = qf::ic_term("KPC0010", {});
    auto mc = qf::terms(qf::Term::integer(1000), im, ic, qf::Term::str("%101"));
    // The same record goes into the live relation and the undelete store, so a cancel that reached
    // the knowledge base would show in the size check at the end.
    db.msg_to_cause().add_end(mc);
    db.del_msg_to_cause().add_end(mc);
    db.del_implies().add_end(qf::terms(qf::Term::integer(1006), ic, ic));
    db.del_mc_acc_msg().add_end(qf::terms(qf::Term::integer(1000), im));
    db.temp_mc_acc_msg().add_end(qf::terms(qf::Term::integer(1000), im));

    // The narrowest cancel runs first, while del_implies still holds a record that it must spare.
    db.cancel_nbcnd();
    EXPECT_TRUE(db.del_mc_acc_msg().empty());
    EXPECT_EQ(db.del_implies().size(), 1u);
    EXPECT_EQ(db.temp_mc_acc_msg().size(), 1u);  // no cancel drops these
    db.cancel_causenb();
    EXPECT_TRUE(db.del_implies().empty());
    EXPECT_TRUE(db.del_msg_to_cause().empty());
    EXPECT_EQ(db.msg_to_cause().size(), 1u);  // the knowledge base itself is not touched
    EXPECT_EQ(db.temp_mc_acc_msg().size(), 1u);
}

TEST(Tools, PagesOfAnIdentifierList) {
    using V = std::vector<std::string>;
    const V list{"a", "b", "c", "d"};
    const std::string b = "b", z = "z", d = "d";
    // A null start pages from the beginning, and a given identifier starts the page just after
    // itself. A count past the end or below zero yields the rest, and an identifier that is not in
    // the list yields no page at all, unlike the empty page after the last item.
    EXPECT_EQ(page_of(list, static_cast<const std::string*>(nullptr), 2), (V{"a", "b"}));
    EXPECT_EQ(page_of(list, &b, 2), (V{"c", "d"}));
    EXPECT_EQ(page_of(list, &b, 9), (V{"c", "d"}));
    EXPECT_EQ(page_of(list, &b, -1), (V{"c", "d"}));
    EXPECT_EQ(page_of(list, &d, 3), V{});
    EXPECT_EQ(page_of(list, &b, 0), list);  // a count of 0 is the whole list
    EXPECT_FALSE(page_of(list, &z, 2));
    EXPECT_EQ(pad("7"), "0007");
    EXPECT_EQ(pad("123"), "0123");
    EXPECT_EQ(pad("1000"), "1000");
    // Five digits are expected to grow to eight, not to stay as they are.
    EXPECT_EQ(pad("12345"), "00012345");
    EXPECT_EQ(pad(""), "000");
    // Digits sort before capitals and capitals before small letters, and the duplicate "B" is
    // kept.
    EXPECT_EQ(qsort_texts({"b", "B", "1", "a", "B"}), (V{"1", "B", "B", "a", "b"}));
    const auto x = qf::im_term("BLF", "1", {"v"}), y = qf::im_term("BLF", "2", {});
    // Both copies of x must survive, so the difference may not merge duplicates.
    EXPECT_EQ(diff_im({x, y, x}, {y}), (std::vector<qf::Term>{x, x}));
    EXPECT_EQ(frontlist(0, list).first, V{});
    EXPECT_EQ(frontlist(-2, list).second, V{});
}

}  // namespace
}  // namespace qe
