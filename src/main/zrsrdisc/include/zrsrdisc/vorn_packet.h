// Engine packet records: what the server fills for the packet encoder (SFM_PACKET) and what the
// decoder makes of a packet from the inference engine (VORN_PACKET). VORN_PACKET is also the
// record the result console accepts, so this header stands alone (no library needed).
//
// Text fields are NUL-terminated; each array has one byte more than the characters it holds.
//
// Threads: records and constants only; nothing here is shared or locked.
#pragma once
#include <cstdint>

namespace zrsrdisc {

// Characters each text field holds (its array is one byte larger).
inline constexpr int kClusterIdChars = 20;
inline constexpr int kCauseIdChars = 12;
inline constexpr int kPrefixChars = 5;
inline constexpr int kMsgNumberChars = 15;
// Ten list elements of up to 20 characters, each with its closing "$".
inline constexpr int kVariablesChars = 210;
inline constexpr int kLongTextChars = 300;
inline constexpr int kRawDataChars = 20;
inline constexpr int kProgramChars = 20;
inline constexpr int kNodeChars = 300;
inline constexpr int kNodeDomainChars = 20;
inline constexpr int kMarkerChars = 50;

inline constexpr int kMaxCauses = 20;
inline constexpr int kMaxEvents = 10;
inline constexpr int kMaxVariables = 10;

// Largest packet the server sends (and the engine's read buffer).
inline constexpr int kPacketMax = 4096;

struct VORN_CAUSE_ENTRY {
    char cause_id[kCauseIdChars + 1];
    std::int32_t var_count;
    char variables[kVariablesChars + 1];  // each variable with its closing "$"
    char location[kLongTextChars + 1];
    char cause_text[kLongTextChars + 1];
    char fix_text[kLongTextChars + 1];
};

struct VORN_EVENT_ENTRY {
    std::int32_t event_id;
    char prefix[kPrefixChars + 1];
    char msg_number[kMsgNumberChars + 1];
    std::int32_t var_count;
    char variables[kVariablesChars + 1];  // each variable with its closing "$"
    std::int32_t year, month, day, hour, minute, second;
};

struct VORN_RESULT_BODY {
    char cluster_id[kClusterIdChars + 1];
    std::int32_t cause_count;
    VORN_CAUSE_ENTRY causes[kMaxCauses];
    std::int32_t event_count;
    VORN_EVENT_ENTRY events[kMaxEvents];
};

// Decoded engine packet. Zero-filled before each decoding: what the packet does not fill is
// empty. Types: '0' closed; '2' '3' '4' results and 'A' network alert (result); '5' '6' one event
// (event); '7' error text and '9' log directory (text); '8' output level (number).
struct VORN_PACKET {
    char type;
    union {
        VORN_RESULT_BODY result;
        VORN_EVENT_ENTRY event;
        char text[kLongTextChars + 1];
        std::int32_t number;
    };
};

// The server's outgoing event body. Variables are joined by "$" without a closing "$".
struct SFM_EVENT {
    std::int32_t EventID;
    char prefix[kPrefixChars + 1];
    char msg_number[kMsgNumberChars + 1];
    std::int32_t var_count;
    char variables[kVariablesChars + 1];
    char RawData[kRawDataChars + 1];
    std::int32_t year, month, day, hour, minute, second;
    char Program[kProgramChars + 1];
    char Node[kNodeChars + 1];
    char NodeDC[kNodeChars + 1];
    char NodeDomain[kNodeDomainChars + 1];
};

// Packet types of SFM_PACKET.
inline constexpr std::uint8_t kSfmControl = 0;
inline constexpr std::uint8_t kSfmEvent = 1;
inline constexpr std::uint8_t kSfmMarker = 5;  // replay aid: a marker text
inline constexpr std::uint8_t kSfmPause = 6;   // replay aid: a pause in seconds, as text

// Control values.
inline constexpr std::int32_t kControlStop = 3;
inline constexpr std::int32_t kControlReset = 4;

struct SFM_PACKET {
    std::uint8_t type;
    union {
        std::int32_t control;
        SFM_EVENT event;
        char text[kMarkerChars + 1];
    };
};

}  // namespace zrsrdisc
