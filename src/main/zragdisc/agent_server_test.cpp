// An agent and the server's service object on one computer of a real LAN root: they find each
// other, a captured record reaches the server's event queue, and the agent's end shows there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diag_capture.h"
#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/file.h"
#include "hrx/queue.h"
#include "hrx/sem.h"
#include "lan_fixture.h"
#include "pnx24/driver.h"
#include "zragdisc/client.h"
#include "zrsrdisc/console.h"
#include "zrsrdisc/event.h"
#include "zrsrdisc/server.h"

namespace {

using namespace zrsrdisc;

// Polls up to 2000 times, 5 ms apart, so about ten seconds at most; the check after the loop
// catches a change during the last sleep.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

TEST(AgentAndServer, RecordReachesTheServerAndTheEndIsShown) {
    hrx::testing::ScopedLan lan("HOST1");
    zrsrdisc::testing::ScopedDiagnostics diag;
    ::setenv("QUILLON_DISPLAY", "headless", 1);
    if (const char* src = std::getenv("QUILLON_SOURCE_DIR"))
        ::setenv("QUILLON_MSGPATH", (std::string(src) + "/panels").c_str(), 1);
    // The heart file is written before the server and agent are built, so both start with it in
    // place.
    const std::string heart = (lan.scratch() / "heart.dat").string();
    set_heart_file(heart);
    hrx::replace_file(heart, "20 0");
    auto store = gthpsi32::make_memory_store();
    gthpsi32::set_capture_store(store);
    // The test owns the event queue and reads it itself, in place of the server's main loop.
    hrx::HQUEUE events = 0;
    ASSERT_EQ(hrx::create_queue(&events, hrx::QUE_FIFO, kEventQueueName), 0u);

    auto driver = std::make_unique<pnx::Driver>();
    auto server = std::make_unique<Vorn_Server>();
    ASSERT_EQ(server->rc(), 0u);
    auto agent = std::make_unique<zragdisc::Vorn_Client>();
    ASSERT_EQ(agent->return_code(), 0u);
    // Discovery runs both ways, so each side must see the other as connected before the record is
    // submitted.
    ASSERT_TRUE(eventually([&] { return agent->Get_Machine_Status("HOST1") == CONNECT; }));
    ASSERT_TRUE(eventually([&] { return server->Get_Machine_Status("HOST1") == CONNECT; }));

    gthpsi32::FailureRecord r;
    r.originator = "REQ";
    r.time = {2026, 12, 21, 10, 0, 0, 0, 1};
    r.error_number = 2;
    r.insertions = {"PRINTQ"};
    std::vector<std::uint8_t> rec;
    ASSERT_EQ(gthpsi32::build_record(r, rec), 0u);
    // Appending to the shared capture store is all the test does to send; the agent has to fetch
    // the record and forward it.
    ASSERT_EQ(store->append(rec.data(), rec.size()), 0u);

    Event_Class* ev = nullptr;
    // The read does not wait: an empty queue gives a non-zero code and another poll. A successful
    // read hands over the event, which the test must delete.
    ASSERT_TRUE(eventually([&] {
        hrx::RequestData req;
        std::uint32_t len = 0;
        void* data = nullptr;
        if (hrx::read_queue(events, &req, &len, &data, 0, false, nullptr, 0) != 0) return false;
        ev = static_cast<Event_Class*>(data);
        return true;
    }));
    EXPECT_EQ(ev->sender(), "HOST1");
    delete ev;

    // The agent goes first, while the server is still running to notice its end. EXPECT rather
    // than ASSERT lets the teardown below run even if that notice fails to come.
    agent.reset();
    EXPECT_TRUE(eventually([&] { return server->Get_Machine_Status("HOST1") == DISCONNECT; }));
    server.reset();
    driver.reset();
    hrx::close_queue(events);
    // The capture store and heart file are process-wide settings, so they are reset to keep later
    // tests from inheriting them.
    gthpsi32::set_capture_store(nullptr);
    set_heart_file("");
}

}  // namespace
