// The discovery messages: what servers and agents write to each other's mailslot ("VORNSERV" on
// a server, "VORNAGNT" on an agent). Each message is kMailslotMessageBytes long; only its first
// kMailHeaderBytes (the sender's name, its status and the message type) are read.
//
// This header stands alone (no library needed), like vorn_packet.h: the discovery object of
// both sides (zrmsdisc/mailslot_discovery.h) and the programs' tests that play a peer use it.
//
// Threads: records and constants only; nothing here is shared or locked.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zrsrdisc {

enum MAILSLOT_STATUS : std::uint8_t { DISCONNECT = 0, CONNECT = 1, BROKEN = 2 };
enum COM_TYPE : std::uint8_t { REQUEST = 0, REPLY = 1 };

inline constexpr std::size_t kMailslotMessageBytes = 400;
inline constexpr std::size_t kMailNameBytes = 40;
inline constexpr std::size_t kMailHeaderBytes = 42;
// The size of each discovery slot and the priority of every discovery write.
inline constexpr std::uint32_t kMailslotSize = 4000;
inline constexpr std::uint16_t kMailPriority = 9;

inline constexpr const char* kServerSlot = "VORNSERV";
inline constexpr const char* kAgentSlot = "VORNAGNT";

// The first 42 bytes of a discovery message: what the controller gets. `name` is the machine
// the message is about, NUL-terminated within its 40 bytes.
struct MAIL_HEADER {
    char name[kMailNameBytes] = {};
    std::uint8_t status = 0;  // MAILSLOT_STATUS
    std::uint8_t type = 0;    // COM_TYPE
};

struct MAILSLOT_MESSAGE {
    MAIL_HEADER head;
    char reserved[kMailslotMessageBytes - kMailHeaderBytes] = {};
};
static_assert(sizeof(MAIL_HEADER) == kMailHeaderBytes);
static_assert(sizeof(MAILSLOT_MESSAGE) == kMailslotMessageBytes);

}  // namespace zrsrdisc
