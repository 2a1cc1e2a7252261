/*
 * Checks that capture stores hand out appended records once and in order. Parameterised tests hold
 * the file store and the in-memory store to one contract, while separate tests cover reopening,
 * damaged files and the process-wide submit and deliver functions. A record goes in through append
 * and comes out through deliver, or through peek followed by mark_delivered; both routes advance
 * one cursor, which two handles on the same directory share. Delivered records stay visible to
 * list. Return codes are 0 for success and 640 for a wait that ran out.
 */
#include "gthpsi32/store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "gthpsi32/record.h"
#include "hrx/clock.h"
#include "hrx/computer.h"
#include "lan_fixture.h"

namespace gthpsi32 {
namespace {

namespace fs = std::filesystem;

// The vector holds the characters without a terminating NUL. Callers pass data() of a temporary
// that dies at the end of the statement, so a store has to copy the bytes during append.
std::vector<std::uint8_t> rec(const std::string& s) { return {s.begin(), s.end()}; }

// Folds result and payload into one string so that a test can compare either: the record's text on
// success, "rc 640" and the like on failure. The buffer has the maximum record length, so a record
// is not refused for size here. The default timeout of 0 makes an empty store answer at once.
std::string take(CaptureStore& s, hrx::Timeout timeout = 0) {
    std::vector<std::uint8_t> area(kMaxRecordLength);
    std::uint32_t len = 0;
    const hrx::APIRET rc = s.deliver(area.data(), area.size(), &len, timeout);
    if (rc) return "rc " + std::to_string(rc);
    return std::string(area.begin(), area.begin() + len);
}

// The contract every store keeps, for the file store and the in-memory one.
class Store : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The parameter is a const char*, so it is turned into a std::string to compare text
        // rather than addresses.
        if (std::string(GetParam()) == "file") {
            ASSERT_EQ(open_file_store(lan.scratch() / "capture", store), hrx::NO_ERROR);
        } else {
            store = make_memory_store();
        }
    }
    // Runs even when a test body stops at a failed ASSERT, so a manual clock does not carry over
    // into the next test.
    void TearDown() override { hrx::set_clock(nullptr); }

    // Declared before store and therefore destroyed after it, as the file store's directory lies
    // in this object's scratch area.
    hrx::testing::ScopedLan lan;
    std::shared_ptr<CaptureStore> store;
};

TEST_P(Store, DeliversEachRecordOnceInOrder) {
    for (const char* s : {"one", "two", "three"})
        ASSERT_EQ(store->append(rec(s).data(), std::strlen(s)), 0u);
    EXPECT_EQ(take(*store), "one");
    EXPECT_EQ(take(*store), "two");
    // Appended while "three" is still waiting, to show that a new record queues behind the
    // undelivered ones.
    ASSERT_EQ(store->append(rec("four").data(), 4), 0u);
    EXPECT_EQ(take(*store), "three");
    EXPECT_EQ(take(*store), "four");
    EXPECT_EQ(take(*store), "rc 640");  // nothing left: ERROR_TIMEOUT at once

    std::vector<StoredRecord> all;
    ASSERT_EQ(store->list(all), 0u);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].bytes, rec("four"));
    EXPECT_TRUE(
        std::all_of(all.begin(), all.end(), [](const StoredRecord& r) { return r.delivered; }));
}

TEST_P(Store, SmallBufferKeepsTheRecord) {
    ASSERT_EQ(store->append(rec("0123456789").data(), 10), 0u);
    char area[4];
    std::uint32_t len = 0;
    // A 4-byte buffer meets a 10-byte record: nothing is consumed and len reports the 10 bytes
    // needed, so a caller can retry with a larger buffer.
    EXPECT_EQ(store->deliver(area, sizeof area, &len, 0), hrx::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(take(*store), "0123456789");
}

TEST_P(Store, RefusesBadArguments) {
    EXPECT_EQ(store->append(nullptr, 1), hrx::ERROR_INVALID_PARAMETER);
    std::vector<std::uint8_t> big(kMaxRecordLength + 1, 'x');
    EXPECT_EQ(store->append(big.data(), big.size()), hrx::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(store->append(big.data(), 0), hrx::ERROR_INVALID_PARAMETER);
    std::uint32_t len = 0;
    EXPECT_EQ(store->deliver(nullptr, 10, &len, 0), hrx::ERROR_INVALID_PARAMETER);
    std::vector<StoredRecord> all;
    // The refused appends must not have left a record behind.
    ASSERT_EQ(store->list(all), 0u);
    EXPECT_TRUE(all.empty());
}

// A peek leaves the record the next one until it is marked delivered, and only the record
// peeked can be marked, once.
TEST_P(Store, PeekedRecordStaysNextUntilMarked) {
    for (const char* s : {"one", "two"})
        ASSERT_EQ(store->append(rec(s).data(), std::strlen(s)), 0u);
    std::vector<std::uint8_t> area(kMaxRecordLength);
    std::uint32_t len = 0;
    std::uint64_t at = 0, again = 0;
    ASSERT_EQ(store->peek(area.data(), area.size(), &len, &at, 0), 0u);
    EXPECT_EQ(std::string(area.begin(), area.begin() + len), "one");
    ASSERT_EQ(store->peek(area.data(), area.size(), &len, &again, 0), 0u);
    EXPECT_EQ(std::string(area.begin(), area.begin() + len), "one");
    EXPECT_EQ(again, at);
    std::vector<StoredRecord> all;
    ASSERT_EQ(store->list(all), 0u);
    EXPECT_FALSE(all[0].delivered);

    // Only the position that peek returned is accepted; one past it is refused and the cursor
    // stays put.
    EXPECT_EQ(store->mark_delivered(at + 1), hrx::ERROR_INVALID_PARAMETER);
    ASSERT_EQ(store->mark_delivered(at), 0u);
    EXPECT_EQ(store->mark_delivered(at), hrx::ERROR_INVALID_PARAMETER);  // already marked
    ASSERT_EQ(store->list(all), 0u);
    EXPECT_TRUE(all[0].delivered);
    EXPECT_FALSE(all[1].delivered);
    EXPECT_EQ(take(*store), "two");
    EXPECT_EQ(store->peek(area.data(), area.size(), &len, &at, 0), hrx::ERROR_TIMEOUT);
    // The store is empty by now, yet the answer is the parameter error and not a timeout: the
    // missing position pointer is reported first.
    EXPECT_EQ(store->peek(area.data(), area.size(), &len, nullptr, 0),
              hrx::ERROR_INVALID_PARAMETER);
}

// The append may land before or after the thread starts waiting, and the record must arrive in
// both cases. Reading got is race-free because join comes first.
TEST_P(Store, BlockingDeliveryWakesOnAppend) {
    std::string got;
    std::thread t([&] { got = take(*store, hrx::kIndefinite); });
    ASSERT_EQ(store->append(rec("late").data(), 4), 0u);
    t.join();
    EXPECT_EQ(got, "late");
}

TEST_P(Store, BlockingDeliveryWakesOnStop) {
    // The stop source belongs to the calling thread, so the consumer has to fetch it itself and
    // pass it out. The stop may then arrive before the delivery begins to wait, and must still end
    // it.
    std::promise<std::stop_source> state;
    auto ready = state.get_future();
    std::string got;
    std::thread t([&] {
        state.set_value(hrx::current_stop_source());
        got = take(*store, hrx::kIndefinite);
    });
    ready.get().request_stop();
    t.join();
    EXPECT_EQ(got, "rc " + std::to_string(hrx::ERROR_THREAD_STOPPED));
    // The stopped delivery must not have used up the cursor: a later record reaches the next
    // consumer.
    ASSERT_EQ(store->append(rec("kept").data(), 4), 0u);
    EXPECT_EQ(take(*store), "kept");
}

TEST_P(Store, TimeOutFollowsTheLayersClock) {
    auto manual = std::make_shared<hrx::ManualClock>();
    hrx::set_clock(manual);
    std::atomic<bool> done{false};
    std::string got;
    std::thread t([&] {
        got = take(*store, 60'000);
        done = true;
    });
    // The wait ends only once the clock has passed the minute.
    manual->advance_ms(30'000);
    // Holds whenever the thread got going: at most 30 of its 60 seconds have passed on the manual
    // clock.
    EXPECT_FALSE(done.load());
    while (!done) {
        // If the wait began before the first advance, one step ends it (30 + 31 = 61 s). If it
        // began later, its minute counts from then and needs up to two steps (62 s), hence the
        // loop.
        manual->advance_ms(31'000);
        std::this_thread::yield();
    }
    t.join();
    EXPECT_EQ(got, "rc 640");
}

TEST_P(Store, TwoConsumersShareOneCursor) {
    constexpr int kRecords = 200;
    // For the file store the second consumer opens the directory anew, as another process would.
    std::shared_ptr<CaptureStore> other = store;
    if (std::string(GetParam()) == "file") {
        ASSERT_EQ(open_file_store(lan.scratch() / "capture", other), 0u);
    }
    std::vector<int> seen[2];
    std::atomic<int> taken{0};
    auto consume = [&](CaptureStore& s, std::vector<int>& out) {
        while (taken < kRecords) {
            // The short timeout lets a consumer that finds nothing look at the count again. With
            // an endless wait, the one that missed the last record would block and join would
            // never return.
            std::string r = take(s, 20);
            if (r.rfind("rc ", 0) == 0) continue;
            out.push_back(std::stoi(r));
            ++taken;
        }
    };
    std::thread a([&] { consume(*store, seen[0]); });
    std::thread b([&] { consume(*other, seen[1]); });
    for (int i = 0; i < kRecords; ++i) {
        const std::string s = std::to_string(i);
        // Odd numbers go in through one handle and even ones through the other, so appends from
        // both must land in a single sequence.
        ASSERT_EQ((i % 2 ? store : other)->append(rec(s).data(), s.size()), 0u);
    }
    a.join();
    b.join();
    std::vector<int> all;
    for (const auto& v : seen) {
        // One consumer may see gaps, such as 0, 3, 4, but never a step backwards. The merged check
        // below then proves that no record was lost or handed out twice.
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t(kRecords));
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(all[i], i);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Store, ::testing::Values("file", "memory"));

TEST(FileStore, CursorSurvivesReopening) {
    hrx::testing::ScopedLan lan;
    const fs::path dir = lan.scratch() / "capture";
    {
        std::shared_ptr<CaptureStore> s;
        ASSERT_EQ(open_file_store(dir, s), 0u);
        for (const char* r : {"a", "b", "c"}) ASSERT_EQ(s->append(rec(r).data(), 1), 0u);
        EXPECT_EQ(take(*s), "a");
    }
    std::shared_ptr<CaptureStore> s;
    ASSERT_EQ(open_file_store(dir, s), 0u);
    EXPECT_EQ(take(*s), "b");
    std::vector<StoredRecord> all;
    ASSERT_EQ(s->list(all), 0u);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0].delivered && all[1].delivered);
    EXPECT_FALSE(all[2].delivered);
}

// A record peeked and not marked is the next one for the store's next user as well.
TEST(FileStore, UnmarkedPeekSurvivesReopening) {
    hrx::testing::ScopedLan lan;
    const fs::path dir = lan.scratch() / "capture";
    {
        std::shared_ptr<CaptureStore> s;
        ASSERT_EQ(open_file_store(dir, s), 0u);
        ASSERT_EQ(s->append(rec("a").data(), 1), 0u);
        char area[8];
        std::uint32_t len = 0;
        std::uint64_t at = 0;
        ASSERT_EQ(s->peek(area, sizeof area, &len, &at, 0), 0u);
    }
    std::shared_ptr<CaptureStore> s;
    ASSERT_EQ(open_file_store(dir, s), 0u);
    EXPECT_EQ(take(*s), "a");
}

TEST(FileStore, BytesPastTheEndAreNeverDelivered) {
    // A writer that died mid-write leaves bytes past the last complete record.
    hrx::testing::ScopedLan lan;
    const fs::path dir = lan.scratch() / "capture";
    std::shared_ptr<CaptureStore> s;
    ASSERT_EQ(open_file_store(dir, s), 0u);
    ASSERT_EQ(s->append(rec("first").data(), 5), 0u);
    // Opened without O_CREAT, so this also relies on the append above having made the file. The
    // six bytes bypass the store's own append.
    const int fd = ::open((dir / "records").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "QCR1\xff\xff", 6), 6);
    ::close(fd);
    EXPECT_EQ(take(*s), "first");
    EXPECT_EQ(take(*s), "rc 640");
    // The leftover bytes must not block or corrupt what follows: a new record is still stored and
    // found.
    ASSERT_EQ(s->append(rec("second").data(), 6), 0u);
    EXPECT_EQ(take(*s), "second");
}

TEST(FileStore, DamagedCursorIsAnError) {
    hrx::testing::ScopedLan lan;
    const fs::path dir = lan.scratch() / "capture";
    std::shared_ptr<CaptureStore> s;
    ASSERT_EQ(open_file_store(dir, s), 0u);
    ASSERT_EQ(s->append(rec("x").data(), 1), 0u);
    // Without O_TRUNC only the first four bytes of the cursor change. The store is already open,
    // so the damage has to be noticed on use, by deliver and append alike.
    const int fd = ::open((dir / "cursor").c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "JUNK", 4, 0), 4);
    ::close(fd);
    EXPECT_EQ(take(*s), "rc " + std::to_string(hrx::ERROR_OPEN_FAILED));
    EXPECT_EQ(s->append(rec("y").data(), 1), hrx::ERROR_OPEN_FAILED);
}

TEST(Delivery, ProcessStoreIsTheComputersOwn) {
    hrx::testing::ScopedLan lan("AGENT1");
    ASSERT_EQ(submit_record(rec("mine")), 0u);
    fs::path home;
    ASSERT_EQ(hrx::own_home(home), 0u);
    EXPECT_TRUE(fs::exists(home / "capture" / "records"));

    std::vector<std::uint8_t> area(kMaxRecordLength);
    // Carries the buffer size in and the record length out. It is 4 after "mine", which is why it
    // is set again before the next calls.
    std::uint32_t len = kMaxRecordLength;
    ASSERT_EQ(deliver_next_record(kGetNextRecord, area.data(), &len), 0u);
    EXPECT_EQ(std::string(area.begin(), area.begin() + len), "mine");

    len = kMaxRecordLength;
    EXPECT_EQ(deliver_next_record(1, area.data(), &len), hrx::ERROR_INVALID_FUNCTION);
    EXPECT_EQ(deliver_next_record(kGetNextRecord, nullptr, &len), hrx::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(deliver_next_record(kGetNextRecord, area.data(), nullptr),
              hrx::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(deliver_next_record(kGetNextRecord, area.data(), &len, 0), hrx::ERROR_TIMEOUT);

    // Another computer of the LAN has a store of its own.
    lan.become("AGENT2");
    EXPECT_EQ(deliver_next_record(kGetNextRecord, area.data(), &len, 0), hrx::ERROR_TIMEOUT);

    auto mem = make_memory_store();
    set_capture_store(mem);
    ASSERT_EQ(submit_record(rec("fake")), 0u);
    // Ends the override so that later calls do not reach the fake store; the local pointer keeps
    // it alive for the check below.
    set_capture_store(nullptr);
    EXPECT_EQ(take(*mem), "fake");
}

}  // namespace
}  // namespace gthpsi32
