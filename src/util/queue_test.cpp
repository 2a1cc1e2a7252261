/*
 * Checks the queue classes in pairs: a Qserver creates a named queue, a Qclient opens it by the
 * same name, and what the client writes (a request number, an address, a length, a priority) must
 * come back from the server's Read. The server has to exist first, since a client of an unknown
 * name gets an error in rc. Besides return codes, the tests compare reports() with the number of
 * errors that should have been reported so far. Threads are used where a reader has to wait or be
 * stopped, and the last test reads the trace text.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "util_test_support.h"
#include "zrutil.h"

namespace {

using zrutil::testing::UtilTest;

class QueueTest : public UtilTest {};

TEST_F(QueueTest, ElementsArriveInOrderWithTheirAddressAndLength) {
    Qserver server("TESTQ", hrx::QUE_FIFO);
    ASSERT_EQ(server.rc, 0u);
    Qclient client("TESTQ");
    ASSERT_EQ(client.rc, 0u);
    int items[3] = {10, 20, 30};
    // The values differ per element so that a mixed-up field shows: the second write carries
    // request 8, the address of items[1] and length 101. The length is not the size of an int; it
    // is only expected back unchanged.
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(client.Write(i + 7, &items[i], 100 + i, 0), 0u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        hrx::RequestData req;
        void* data = nullptr;
        std::uint32_t len = 0;
        ASSERT_EQ(server.Read(&req, &data, &len, 0, 0, nullptr, 0), 0u);
        EXPECT_EQ(req.request, i + 7);
        EXPECT_EQ(data, &items[i]);
        EXPECT_EQ(len, 100 + i);
    }
    EXPECT_EQ(reports(), 0u);
}

TEST_F(QueueTest, PriorityOrderingTakesTheHighestFirst) {
    Qserver server("PRIO", hrx::QUE_PRIORITY);
    ASSERT_EQ(server.rc, 0u);
    Qclient client("prio");  // names compare without regard to case
    ASSERT_EQ(client.rc, 0u);
    struct Case {
        std::uint32_t request, priority;
    } const writes[] = {{1, 1}, {2, 5}, {3, 3}, {4, 5}, {5, 0}};
    for (const auto& w : writes) client.Write(w.request, &server, 1, w.priority);
    // Requests 2 and 4 share priority 5 and keep their written order; then come 3 with priority 3,
    // 1 with priority 1 and 5 with priority 0.
    const std::uint32_t want[] = {2, 4, 3, 1, 5};  // first in, first out within one priority
    const char want_prio[] = {5, 5, 3, 1, 0};
    for (int i = 0; i < 5; ++i) {
        hrx::RequestData req;
        void* data = nullptr;
        std::uint32_t len = 0;
        // Starts at a value no write used, so a Read that left it alone would fail the comparison.
        char prio = -1;
        ASSERT_EQ(server.Read(&req, &data, &len, 0, 0, &prio, 0), 0u);
        EXPECT_EQ(req.request, want[i]);
        EXPECT_EQ(prio, want_prio[i]);
    }
}

TEST_F(QueueTest, EmptyQueue) {
    Qserver server("EMPTY", 0);
    ASSERT_EQ(server.rc, 0u);
    EXPECT_EQ(server.Peak(), hrx::ERROR_QUE_EMPTY);
    EXPECT_EQ(reports(), 0u) << "Peak reports nothing";
    hrx::RequestData req;
    void* data = nullptr;
    std::uint32_t len = 0;
    // The 1 as fourth argument makes Read return at once on an empty queue; the tests that pass 0
    // there rely on it waiting.
    EXPECT_EQ(server.Read(&req, &data, &len, 1, 0, nullptr, 0), hrx::ERROR_QUE_EMPTY);
    EXPECT_EQ(reports(), 1u) << "a non-waiting read of an empty queue is reported";
    Qclient client("EMPTY");
    int x = 0;
    client.Write(0, &x, 4, 0);
    EXPECT_EQ(server.Peak(), 0u);
    EXPECT_EQ(server.Read(&req, &data, &len, 1, 0, nullptr, 0), 0u) << "Peak took nothing";
}

TEST_F(QueueTest, AStoppedReaderReturnsTheStopAndReportsNothing) {
    Qserver server("STOPPED", 0);
    ASSERT_EQ(server.rc, 0u);
    std::atomic<std::uint32_t> got{0};
    hrx::TID tid = 0;
    ASSERT_EQ(hrx::create_thread(
                  &tid,
                  [&] {
                      hrx::RequestData req;
                      void* data = nullptr;
                      std::uint32_t len = 0;
                      got = server.Read(&req, &data, &len, 0, 0, nullptr, 0);
                  },
                  0),
              hrx::NO_ERROR);
    ASSERT_EQ(hrx::kill_thread(tid), hrx::NO_ERROR);
    // The thread's function refers to this test's locals, so it must have ended before got is
    // judged and before server and got go out of scope.
    ASSERT_EQ(hrx::wait_thread(&tid, true), hrx::NO_ERROR);
    EXPECT_EQ(got.load(), hrx::ERROR_THREAD_STOPPED);
    EXPECT_EQ(reports(), 0u);
}

TEST_F(QueueTest, ReaderBlocksUntilWritersThreadsDeliver) {
    Qserver server("THREADS", 0);
    ASSERT_EQ(server.rc, 0u);
    constexpr int kWriters = 4, kEach = 25;
    std::vector<int> got;
    // The reader starts before the writers, so it can meet an empty queue and has to wait for the
    // first element.
    std::thread reader([&] {
        for (int i = 0; i < kWriters * kEach; ++i) {
            hrx::RequestData req;
            void* data = nullptr;
            std::uint32_t len = 0;
            // Ends the thread on an error; the size check after the joins then fails instead of
            // the test hanging here.
            if (server.Read(&req, &data, &len, 0, 0, nullptr, 0) != 0) return;
            got.push_back(int(req.request));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            Qclient client("THREADS");
            // The request number holds writer and sequence: element 3 of writer 2 is 2003, taken
            // apart below as 2003 / 1000 and 2003 % 1000. This needs kEach to stay at 1000 or
            // less.
            for (int i = 0; i < kEach; ++i)
                client.Write(std::uint32_t(w * 1000 + i), &client, 1, 0);
        });
    for (auto& t : writers) t.join();
    // Only the reader touches got until this join, so the vector needs no lock.
    reader.join();
    ASSERT_EQ(got.size(), std::size_t(kWriters * kEach));
    // Each writer's elements arrive in the order it wrote them.
    for (int w = 0; w < kWriters; ++w) {
        int last = -1;
        for (int v : got)
            if (v / 1000 == w) {
                EXPECT_GT(v % 1000, last);
                last = v % 1000;
            }
    }
}

TEST_F(QueueTest, OwnerOnlyCreationAndClosedQueues) {
    {
        Qclient none("NOSUCH");
        EXPECT_EQ(none.rc, hrx::ERROR_QUE_NAME_NOT_EXIST);
    }
    EXPECT_EQ(reports(), 0u) << "a queue that does not exist is not reported, nor its close";

    // Held by pointer so that the owner can be closed in mid-test while the client still has the
    // queue open.
    auto server = std::make_unique<Qserver>("OWNED", 0);
    ASSERT_EQ(server->rc, 0u);
    Qserver second("OWNED", 0);
    EXPECT_EQ(second.rc, hrx::ERROR_QUE_DUPLICATE) << "one owner per queue";
    EXPECT_EQ(reports(), 1u);

    Qclient client("OWNED");
    ASSERT_EQ(client.rc, 0u);
    server.reset();  // the owner's close deletes the queue
    int x = 0;
    EXPECT_EQ(client.Write(0, &x, 4, 0), hrx::ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(reports(), 2u);
}

TEST_F(QueueTest, DestroyingAnUncreatedServerReportsTheClose) {
    {
        Qserver bad("", 0);  // "\queues\" alone is not a queue name the host accepts
        EXPECT_NE(bad.rc, 0u);
    }
    EXPECT_EQ(reports(), 2u) << "the failed creation and the failed close";
}

TEST_F(QueueTest, NamesLongerThanTheBufferAreRefused) {
    // The two lengths sit on either side of the limit: 91 characters are accepted, 92 are refused
    // by server and client with the same code.
    const std::string fits(91, 'q'), too_long(92, 'q');
    {
        Qserver ok(fits.c_str(), 0);
        EXPECT_EQ(ok.rc, 0u);
        Qserver no(too_long.c_str(), 0);
        EXPECT_EQ(no.rc, hrx::ERROR_FILENAME_EXCED_RANGE);
        Qclient cno(too_long.c_str());
        EXPECT_EQ(cno.rc, hrx::ERROR_FILENAME_EXCED_RANGE);
    }
}

TEST_F(QueueTest, MethodsAreBracketedWhenBit08IsSet) {
    {
        Trace_Class keep(1);  // holds the shared state while the queue objects come and go
        Trace_Class::Trace(Trace_Class::kMethods);
        Qserver server("TRACED", 0);
        server.Peak();
        // Switched off before the block ends, so the switch does not stay on in the shared state
        // when the objects are destroyed.
        Trace_Class::UnTrace(Trace_Class::kMethods);
    }
    const std::string t = trace_text();
    for (const char* name : {"Qserver::Qserver()", "Qserver::Peak()"}) {
        EXPECT_NE(t.find(std::string("Entering ") + name + "\r\n"), std::string::npos) << name;
        EXPECT_NE(t.find(std::string("Exiting ") + name + "\r\n"), std::string::npos) << name;
    }
}

}  // namespace
