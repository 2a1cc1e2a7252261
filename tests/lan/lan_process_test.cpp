// Pipes and mailslots between processes of different computers of one LAN root.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "hrx/pipe.h"
#include "lan/mailslot.h"
#include "lan_fixture.h"

namespace hrx {
namespace {

using testing::ScopedLan;

PipeOptions nowait() {
    PipeOptions o;
    o.wait = false;
    return o;
}

std::string take_text(HPIPE h) {
    char buf[64];
    std::uint32_t got = 0;
    if (read_pipe(h, buf, sizeof buf, &got) != NO_ERROR) return "?";
    return std::string(buf, got);
}

// Runs one step of lan_peer as `computer`, in the background; see lan_peer.cpp.
std::unique_ptr<testing::Child> peer(const std::string& step, const std::string& computer) {
    testing::ChildOptions o;
    o.args = {step};
    o.env = {{"QUILLON_COMPUTERNAME", computer}};
    return std::make_unique<testing::Child>(LAN_PEER, o);
}

void expect_exit0(testing::Child& child) { EXPECT_EQ(child.wait_exit(), 0); }

TEST(Pipe, AnotherProcessCannotServeTheSamePipe) {
    ScopedLan lan("SERVER");
    HPIPE s = 0;
    ASSERT_EQ(create_pipe("\\PIPE\\ONE", nowait(), &s), NO_ERROR);
    auto child = peer("serve-busy", "SERVER");
    expect_exit0(*child);
    close_pipe(s);
}

TEST(Pipe, ClientInAnotherProcess) {
    ScopedLan lan("SERVER");
    PipeOptions o;
    o.direction = PipeDirection::Inbound;
    HPIPE s = 0;
    ASSERT_EQ(create_pipe("\\PIPE\\VORNPIPE", o, &s), NO_ERROR);
    auto child = peer("pipe-client", "AGENT2");
    ASSERT_EQ(connect_pipe(s), NO_ERROR);  // blocks until the child opens
    EXPECT_EQ(take_text(s), "record");
    PipePeer peer;
    ASSERT_EQ(pipe_peer(s, &peer), NO_ERROR);
    EXPECT_EQ(peer.pid, child->pid());
    EXPECT_EQ(peer.computer, "AGENT2");
    std::uint32_t n = 0;
    EXPECT_EQ(write_pipe(s, "no", 2, &n),
              ERROR_ACCESS_DENIED);  // inbound: the server end only reads
    expect_exit0(*child);
    // The client closed: the next read and a write tell of the broken pipe.
    char buf[8];
    EXPECT_EQ(read_pipe(s, buf, sizeof buf, &n), ERROR_BROKEN_PIPE);
    close_pipe(s);
}

TEST(Mailslot, BroadcastFromAnotherProcess) {
    ScopedLan lan("SERVER");
    lan::HMAILSLOT h = 0;
    ASSERT_EQ(lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &h), NO_ERROR);
    auto child = peer("mailslot", "AGENT3");
    expect_exit0(*child);
    char buf[400];
    std::uint32_t got = 0;
    std::string sender;
    ASSERT_EQ(lan::read_mailslot(h, buf, sizeof buf, &got, &sender, kImmediate), NO_ERROR);
    EXPECT_EQ(std::string(buf, got), "CONNECT");
    EXPECT_EQ(sender, "AGENT3");
    lan::delete_mailslot(h);
}

}  // namespace
}  // namespace hrx
