/*
 * Checks the circular list by comparing its contents, links and count after each change. The
 * fixture supplies three integers and an empty list, which a helper fills in order, and another
 * helper turns the ring into a vector for comparison. Since AddNext, AddPrev, DeleteNext and
 * DeletePrev leave count alone, the tests adjust it themselves, while RemovePrev lowers it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zrutil.h"

namespace {

std::vector<int*> walk(const List_Class& l) {
    std::vector<int*> out;
    // The sentinel's null data ends the walk, so an empty list gives an empty vector.
    for (const Node_Class* n = l.next; n->data; n = n->next)
        out.push_back(static_cast<int*>(n->data));
    return out;
}

struct ListTest : ::testing::Test {
    int a = 1, b = 2, c = 3;
    List_Class list;
    void fill() {
        // Adding before the sentinel appends at the end, which gives the order a, b, c.
        for (int* p : {&a, &b, &c})
            if (list.AddPrev(p)) ++list.count;
    }
};

TEST_F(ListTest, EmptyListAndNullData) {
    EXPECT_EQ(list.next, &list);
    EXPECT_EQ(list.previous, &list);
    EXPECT_EQ(list.AddNext(nullptr), 0);
    EXPECT_EQ(list.AddPrev(nullptr), 0);
    EXPECT_EQ(list.DeleteNext(), nullptr);
    EXPECT_EQ(list.DeletePrev(), nullptr);
    EXPECT_EQ(list.RemovePrev(&list), nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.next, &list);
}

TEST_F(ListTest, AppendWalkAndInsertAfter) {
    fill();
    EXPECT_EQ(walk(list), (std::vector<int*>{&a, &b, &c}));
    int d = 4;
    ASSERT_EQ(list.AddNext(&d), 1);  // at the front
    ++list.count;
    EXPECT_EQ(walk(list), (std::vector<int*>{&d, &a, &b, &c}));
    EXPECT_EQ(list.DeleteNext(), &d);
    --list.count;
    EXPECT_EQ(list.DeletePrev(), &c);
    --list.count;
    EXPECT_EQ(walk(list), (std::vector<int*>{&a, &b}));
}

TEST_F(ListTest, RemovePrevRemovesTheElementBeforeTheNodeButNeverTheSentinel) {
    fill();
    EXPECT_EQ(list.RemovePrev(&list), &c) << "given the sentinel: the last element";
    EXPECT_EQ(list.count, 2);
    Node_Class* second = list.next->next;  // holds b
    // The node before b holds a, so a goes and b becomes the first element, with only the sentinel
    // before it.
    EXPECT_EQ(list.RemovePrev(second), &a);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.RemovePrev(list.next), nullptr)
        << "the node before the first element is the sentinel";
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(walk(list), (std::vector<int*>{&b}));
    EXPECT_EQ(list.next->next, &list);
    EXPECT_EQ(list.previous->previous, &list);
}

TEST(ListDestroy, FreesTheCountedNodesOnly) {
    int a = 1, b = 2, c = 3;
    // With 3 the count ends the destructor's loop; with 5 the count is still 2 when the ring is
    // empty, so the sentinel test must end it.
    for (int count : {3, 5}) {
        auto* l = new List_Class;
        for (int* p : {&a, &b, &c}) l->AddPrev(p);
        l->count = count;
        delete l;  // frees the three nodes, leaves the data alone (checked under ASan)
        EXPECT_EQ(a + b + c, 6);
    }
}

TEST(Node, LoneNodeLinksToItself) {
    int x = 0;
    auto* n = new Node_Class(&x, nullptr, nullptr);
    EXPECT_EQ(n->next, n);
    EXPECT_EQ(n->previous, n);
    delete n;
}

}  // namespace
