// A windowing task with the editor's client and a driver, for tests of the editor's routines.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "editor-ui/link.h"

#include "lan_fixture.h"
#include "pnx24/driver.h"
#include "pnx24/pnx.h"

namespace qneditor::testing {

// A scripted engine: messages waiting now, and for each request the messages it answers with.
class FakeChannel : public Channel {
public:
    std::deque<std::string> waiting;
    std::deque<std::vector<std::string>> answers;  // one entry per request
    std::vector<std::string> sent;
    hrx::APIRET send_rc = hrx::NO_ERROR;

    hrx::APIRET send(std::string_view message) override {
        if (!up) return hrx::ERROR_BROKEN_PIPE;
        if (send_rc != hrx::NO_ERROR) return send_rc;
        sent.emplace_back(message);
        if (!answers.empty()) {
            for (auto& a : answers.front()) waiting.push_back(a);
            answers.pop_front();
        }
        return hrx::NO_ERROR;
    }
    hrx::APIRET receive(std::string* message, std::int64_t) override {
        if (waiting.empty()) return hrx::ERROR_TIMEOUT;
        *message = waiting.front();
        waiting.pop_front();
        return hrx::NO_ERROR;
    }
    bool connected() override { return up || !waiting.empty(); }
    bool up = true;
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QUILLON_MSGPATH", QNEDITOR_DATA_PATH, 1);
        ::setenv("QUILLON_DISPLAY", "headless", 1);
        ASSERT_EQ(pnx::PnxInitializeTask(&hab_, &hmq_, nullptr), pnx::PNX_OK);
        pnx::CLIENT_FILES files;
        files.base = "ZREDITOR";
        pnx::DISPLAY_DATA dd{"QNEDITOR", 0};
        ASSERT_EQ(pnx::PnxInstallClient(&client_, &dd, &files), pnx::PNX_OK);
    }
    void TearDown() override {
        if (hab_) pnx::PnxTerminateTask(hab_, hmq_);
    }

    hrx::testing::ScopedLan lan_;
    pnx::HAB hab_ = 0;
    pnx::HMQ hmq_ = 0;
    pnx::ULCLIENT client_ = 0;
    pnx::Driver driver_;
};

}  // namespace qneditor::testing
