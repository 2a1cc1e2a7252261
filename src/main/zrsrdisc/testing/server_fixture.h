// Test support: a server object on the in-memory LAN with a headless display, a manual clock
// and a heartbeat setting file of its own.
#pragma once
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "diag_capture.h"
#include "fake_server_lan.h"
#include "hrx/clock.h"
#include "hrx/file.h"
#include "lan_fixture.h"
#include "pnx24/driver.h"
#include "zrsrdisc/console.h"
#include "zrsrdisc/server.h"

namespace zrsrdisc::testing {

// Waits (bounded, in real time) until `pred` holds; `step` runs between two looks.
inline bool eventually(const std::function<bool()>& pred, const std::function<void()>& step = {}) {
    for (int i = 0; i < 3000; ++i) {
        if (pred()) return true;
        if (step) step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

class ServerFixture {
public:
    // `heart` is the content of "heart.dat", or null for none.
    explicit ServerFixture(const char* heart = "20 0") {
        ::setenv("QUILLON_DISPLAY", "headless", 1);
        if (const char* src = std::getenv("QUILLON_SOURCE_DIR"))
            ::setenv("QUILLON_MSGPATH", (std::string(src) + "/panels").c_str(), 1);
        heart_path = (lan.scratch() / "heart.dat").string();
        set_heart_file(heart_path);
        if (heart) hrx::replace_file(heart_path, heart);
        hrx::set_clock(clock);
        net->add_listener("SERVER", "VORNAGNT");  // the server's own agent slot stays quiet
    }
    ~ServerFixture() {
        server.reset();
        driver.reset();
        net->uninstall();
        hrx::set_clock(nullptr);
        set_heart_file("");
    }
    void start() {
        driver = std::make_unique<pnx::Driver>();
        server = std::make_unique<Vorn_Server>();
    }
    // An agent that listens on its slot and announces itself.
    void agent(const std::string& name, std::uint8_t status = CONNECT, std::uint8_t type = REPLY) {
        net->add_listener(name, kAgentSlot);
        net->send_discovery(name, name, status, type);
    }
    std::vector<pnx::DriverRow> rows() { return driver->rows(kMainPanel, kContainer); }
    const pnx::DriverRow* row(const std::string& name) {
        rows_ = rows();
        for (auto& r : rows_)
            if (!r.cells.empty() && r.cells[0] == name) return &r;
        return nullptr;
    }
    std::string status(const std::string& name) {
        const pnx::DriverRow* r = row(name);
        return r && r->cells.size() > 2 ? r->cells[2] : std::string("<none>");
    }
    bool shows(const std::string& name, const std::string& text,
               const std::function<void()>& step = {}) {
        return eventually([&] { return status(name) == text; }, step);
    }
    std::size_t sent_to(const std::string& agent) {
        return net->received(agent, kAgentSlot).size();
    }

    hrx::testing::ScopedLan lan{"SERVER"};
    ScopedDiagnostics diag;
    std::shared_ptr<FakeServerLan> net = FakeServerLan::install("SERVER");
    std::shared_ptr<hrx::ManualClock> clock = std::make_shared<hrx::ManualClock>();
    std::string heart_path;
    std::unique_ptr<pnx::Driver> driver;
    std::unique_ptr<Vorn_Server> server;

private:
    std::vector<pnx::DriverRow> rows_;
};

}  // namespace zrsrdisc::testing
