// Test support: an in-memory LAN for discovery (mailslots of several computers), so that one
// test process can play a server and its agents without sharing a computer. The server's test
// support adds the agent pipe (FakeServerLan).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmsdisc/mailslot_discovery.h"

namespace zrsrdisc::testing {

struct Sent {
    std::string from;  // the sending computer
    MAILSLOT_MESSAGE msg;
    std::uint16_t cls = 0;
};

class FakeLan : public std::enable_shared_from_this<FakeLan> {
public:
    // Installs itself as the transport of discovery objects made from now on; `own` is the
    // computer those objects belong to.
    static std::shared_ptr<FakeLan> install(const std::string& own = "SERVER");
    virtual ~FakeLan();
    // Puts the LAN services back.
    virtual void uninstall();

    // A computer with a slot that nobody reads: what arrives there is kept for the test.
    void add_listener(const std::string& computer, const std::string& slot);
    // Bounds a slot to `messages` (0: no bound). As on the LAN, a first-class write to the
    // full slot waits for room and a second-class one is lost.
    void limit_slot(const std::string& computer, const std::string& slot, std::size_t messages);
    // While held, the slot's reader takes nothing, so that writers can fill the slot.
    void hold_reads(const std::string& computer, const std::string& slot, bool on);
    // Writers waiting for room in a full slot.
    int waiting_writers();
    // Sends as computer `from`: `len` bytes of a message naming `name`.
    hrx::APIRET send(const std::string& from, const std::string& target, const void* buf,
                     std::uint32_t len, std::uint16_t cls = 2);
    hrx::APIRET send_discovery(const std::string& from, const std::string& name,
                               std::uint8_t status, std::uint8_t type,
                               const std::string& slot = "VORNSERV",
                               const std::string& to = "SERVER");
    // What reached a kept slot, in order.
    std::vector<Sent> received(const std::string& computer, const std::string& slot);
    void clear_received();
    // Waits (bounded) until a kept slot has at least `n` messages.
    bool wait_received(const std::string& computer, const std::string& slot, std::size_t n);

    // Internals used by the fakes.
    struct Slot {
        std::deque<Sent> q;
        bool reader = false;
        bool deleted = false;
        bool held = false;
        std::size_t limit = 0;
    };
    std::mutex m;
    std::condition_variable_any cv;
    std::map<std::string, Slot> slots;  // "COMPUTER\SLOT" folded
    int waiting = 0;
    std::string own;

protected:
    // Makes `lan` the transport of the next discovery objects.
    static void install_mail(const std::shared_ptr<FakeLan>& lan, const std::string& own);
};

}  // namespace zrsrdisc::testing
