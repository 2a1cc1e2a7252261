/*
 * Exercises the queue calls from both ends inside a single process: the handle from create_queue
 * is the owner's, which reads, peeks and purges, and a handle from open_queue stands for a writer.
 * Elements are told apart by the address passed as data, which is compared and never dereferenced,
 * so uninitialised locals will do. Each test has its own queue name and closes the owner's handle
 * at the end, because a name stays taken until then.
 */
#include "hrx/queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace hrx;

struct Read {
    std::uint32_t request, length;
    void* data;
    std::uint8_t priority;
};

// Takes elements from the front until a read fails. q must be the owner's handle: a writer's
// handle is refused, which would look like an empty queue here.
std::vector<Read> drain(HQUEUE q) {
    std::vector<Read> out;
    for (;;) {
        Read r{};
        RequestData rd;
        // Element code 0 takes the next element in queue order, and the call does not wait, so an
        // empty queue ends the loop instead of blocking it.
        if (read_queue(q, &rd, &r.length, &r.data, 0, false, &r.priority, 0) != NO_ERROR)
            return out;
        EXPECT_EQ(rd.pid, std::uint32_t(getpid()));
        r.request = rd.request;
        out.push_back(r);
    }
}

// The same four writes go into each kind of queue. Their priorities differ in all three cases,
// which shows that FIFO and LIFO ignore them.
TEST(Queue, OrderOfEachKind) {
    int a, b, c, d;
    const struct {
        std::uint32_t order;
        std::vector<void*> expected;
    } cases[] = {
        {QUE_FIFO, {&a, &b, &c, &d}},
        {QUE_LIFO, {&d, &c, &b, &a}},
        {QUE_PRIORITY, {&b, &d, &c, &a}},  // priorities 0, 9, 3, 9: highest first, FIFO within
    };
    for (const auto& k : cases) {
        HQUEUE q = 0, w = 0;
        // The name is reused in each round, so this also needs the close_queue(q) of the round
        // before to have freed it.
        ASSERT_EQ(create_queue(&q, k.order, "\\QUEUES\\ORDER"), NO_ERROR);
        std::uint32_t owner = 0;
        ASSERT_EQ(open_queue(&owner, &w, "\\queues\\order"), NO_ERROR);
        EXPECT_EQ(owner, std::uint32_t(getpid()));
        write_queue(w, 1, 10, &a, 0);
        write_queue(w, 2, 20, &b, 9);
        write_queue(w, 3, 30, &c, 3);
        // The length is far larger than the int at &d: it is a number carried along with the
        // pointer, and the same pointer is expected back.
        write_queue(w, 4, 25232, &d, 9);
        std::uint32_t n = 0;
        query_queue(w, &n);
        EXPECT_EQ(n, 4u);
        std::vector<Read> got = drain(q);
        ASSERT_EQ(got.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(got[i].data, k.expected[i]) << k.order << " " << i;
        for (const Read& g : got) EXPECT_EQ(g.length, g.request == 4 ? 25232u : g.request * 10);
        close_queue(w);
        close_queue(q);
    }
}

TEST(Queue, NamesHandlesAndOwnerOnlyCalls) {
    HQUEUE q = 0, w = 0, x = 0;
    EXPECT_EQ(open_queue(nullptr, &w, "\\QUEUES\\VORN"), ERROR_QUE_NAME_NOT_EXIST);
    EXPECT_EQ(create_queue(&q, QUE_FIFO, "VORN"), ERROR_INVALID_NAME);
    // A refused create must not leave the name taken, or the valid create that follows would
    // report a duplicate.
    EXPECT_EQ(create_queue(&q, 7, "\\QUEUES\\VORN"), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(create_queue(&q, QUE_FIFO, "\\QUEUES\\VORN"), NO_ERROR);
    EXPECT_EQ(create_queue(&x, QUE_FIFO, "\\QUEUES\\vorn"), ERROR_QUE_DUPLICATE);
    ASSERT_EQ(open_queue(nullptr, &w, "\\QUEUES\\VORN"), NO_ERROR);
    RequestData rd;
    std::uint32_t len, el = 0;
    void* p;
    // Ownership belongs to the handle, not the process: w is refused although this same process
    // created the queue.
    EXPECT_EQ(read_queue(w, &rd, &len, &p, 0, false, nullptr, 0), ERROR_QUE_PROC_NOT_OWNED);
    EXPECT_EQ(peek_queue(w, &rd, &len, &p, &el, false, nullptr, 0), ERROR_QUE_PROC_NOT_OWNED);
    EXPECT_EQ(purge_queue(w), ERROR_QUE_PROC_NOT_OWNED);
    EXPECT_EQ(write_queue(w, 0, 0, nullptr, 16), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(read_queue(q, &rd, &len, &p, 0, false, nullptr, 0), ERROR_QUE_EMPTY);
    write_queue(w, 0, 1, nullptr, 0);
    write_queue(w, 0, 2, nullptr, 0);
    EXPECT_EQ(purge_queue(q), NO_ERROR);
    // Starts at 9 so that the 0 below proves the count was written.
    std::uint32_t n = 9;
    query_queue(q, &n);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(close_queue(q), NO_ERROR);
    // Gone: writers' handles fail, the name is free.
    EXPECT_EQ(write_queue(w, 0, 0, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(open_queue(nullptr, &x, "\\QUEUES\\VORN"), ERROR_QUE_NAME_NOT_EXIST);
    // A writer's handle outlives the queue and still has to be closed, but just once.
    EXPECT_EQ(close_queue(w), NO_ERROR);
    EXPECT_EQ(close_queue(w), ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(close_queue(12345), ERROR_QUE_INVALID_HANDLE);
}

// The element code el is both input and output of a peek: 0 starts at the front, and each
// successful peek leaves in it the code of the element it returned, from which the next peek goes
// on.
TEST(Queue, PeekWalksAndReadTakesByCode) {
    HQUEUE q = 0;
    ASSERT_EQ(create_queue(&q, QUE_FIFO, "\\QUEUES\\PEEK"), NO_ERROR);
    int a, b;
    write_queue(q, 1, 0, &a, 0);
    write_queue(q, 2, 0, &b, 5);
    RequestData rd;
    std::uint32_t len, el = 0;
    void* p = nullptr;
    std::uint8_t prio = 0;
    ASSERT_EQ(peek_queue(q, &rd, &len, &p, &el, false, &prio, 0), NO_ERROR);
    EXPECT_EQ(p, &a);
    ASSERT_EQ(peek_queue(q, &rd, &len, &p, &el, false, &prio, 0), NO_ERROR);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(prio, 5);
    const std::uint32_t code_b = el;
    EXPECT_EQ(peek_queue(q, &rd, &len, &p, &el, false, &prio, 0),
              ERROR_QUE_EMPTY);  // nothing after b
    // Reads b from behind a. Reading that code again reports a missing element, not an empty
    // queue, because a is still there.
    ASSERT_EQ(read_queue(q, &rd, &len, &p, code_b, false, nullptr, 0), NO_ERROR);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(read_queue(q, &rd, &len, &p, code_b, false, nullptr, 0), ERROR_QUE_ELEMENT_NOT_EXIST);
    ASSERT_EQ(read_queue(q, &rd, &len, &p, 0, false, nullptr, 0), NO_ERROR);
    EXPECT_EQ(p, &a);
    close_queue(q);
}

TEST(Queue, EmptyReadPostsSemaphoreOnArrival) {
    HQUEUE q = 0;
    HEV ev = 0;
    ASSERT_EQ(create_queue(&q, QUE_FIFO, "\\QUEUES\\KVAN_QUEUE"), NO_ERROR);
    ASSERT_EQ(create_event_sem(nullptr, &ev, false), NO_ERROR);
    RequestData rd;
    std::uint32_t len;
    void* p;
    EXPECT_EQ(read_queue(q, &rd, &len, &p, 0, false, nullptr, ev), ERROR_QUE_EMPTY);
    // Shows that the semaphore is still unposted, so the success after the write can come from the
    // write alone. Both waits are immediate, so the post must be done by the time write_queue
    // returns.
    EXPECT_EQ(wait_event_sem(ev, kImmediate), ERROR_TIMEOUT);
    write_queue(q, 0, 4, &len, 0);
    EXPECT_EQ(wait_event_sem(ev, kImmediate), NO_ERROR);
    close_event_sem(ev);
    close_queue(q);
}

TEST(Queue, BlockedReaderWakesOnWriteAndOnClose) {
    HQUEUE q = 0, w = 0;
    ASSERT_EQ(create_queue(&q, QUE_FIFO, "\\QUEUES\\WAKE"), NO_ERROR);
    open_queue(nullptr, &w, "\\QUEUES\\WAKE");
    int x;
    // 999 stands for "the reader has not returned yet"; the close loop below relies on it.
    std::atomic<APIRET> rc{999};
    void* got = nullptr;
    std::thread r([&] {
        RequestData rd;
        std::uint32_t len;
        rc = read_queue(q, &rd, &len, &got, 0, true, nullptr, 0);
    });
    // Nothing makes sure that the reader is blocked by now. If it comes later it finds the element
    // waiting, so the result is the same.
    EXPECT_EQ(write_queue(w, 0, 1, &x, 0), NO_ERROR);
    r.join();
    EXPECT_EQ(rc.load(), NO_ERROR);
    EXPECT_EQ(got, &x);
    rc = 999;
    std::thread r2([&] {
        RequestData rd;
        std::uint32_t len;
        rc = read_queue(q, &rd, &len, &got, 0, true, nullptr, 0);
    });
    while (rc.load() == 999) {
        close_queue(q);  // once the reader blocks or before: either way it must not hang
        std::this_thread::yield();
    }
    r2.join();
    EXPECT_EQ(rc.load(), ERROR_QUE_INVALID_HANDLE);
    close_queue(w);
}

}  // namespace
