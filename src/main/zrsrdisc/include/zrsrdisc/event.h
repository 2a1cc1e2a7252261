// Failure records from the agents and the events made of them.
//
// A KVAN_MESSAGE is the sending agent's computer name (30 bytes, NUL-padded) followed by one
// captured failure record (KVAN_RECORD) as the capture package delivered it. Records come from
// other machines: every offset, length and count is checked against the message before use,
// and a record that fails a check is reported and dropped.
//
// Threads: one event is used by one thread at a time (a pipe thread makes it, the queue's reader
// processes it); the event counter is atomic and shared by all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zrsrdisc/vorn_packet.h"

namespace zrsrdisc {

inline constexpr std::size_t kKvanNameBytes = 30;
inline constexpr std::uint32_t kResetErrorNumber = 1000;
inline constexpr std::size_t kMaxInsertionStrings = 10;
inline constexpr std::size_t kRawDataTaken = 5;
inline constexpr std::size_t kMaxAlertVector = 512;
inline constexpr const char* kAlertClusterId = "***>";
inline constexpr const char* kDomainName = "This Domain";
inline constexpr const char* kDomainControllerName = "The Domain Controller";

struct PARSED_ERROR {
    std::string machinename;    // at most 30 characters
    std::string domainname;     // always kDomainName
    std::string primarydcname;  // always kDomainControllerName
    std::uint32_t errornumber = 0;
    std::vector<std::string> insertionstrings;  // "?" left out; at most ten
    std::optional<std::string> rawdatabuffer;   // at most 5 characters
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The text shown for an alert description code: its name, or the code in hexadecimal.
// Threads: any; no lock.
std::string alert_description(std::uint16_t code);

class Event_Class {
public:
    // Copies one received message of `length` bytes; rc() is 1 (reported) when there is
    // nothing to copy (null, or a length of 0 or less).
    Event_Class(const char* message, int length);
    ~Event_Class();
    Event_Class(const Event_Class&) = delete;
    Event_Class& operator=(const Event_Class&) = delete;

    // Checks the record, then sends its event (or the reset command) to the engine, or shows
    // its alert. Always 0: a record that fails a check is reported and dropped, and an event
    // whose construction failed does nothing.
    std::uint16_t Process_Event();

    // 0, or 1 when construction failed.
    std::uint32_t rc() const { return rc_; }

    // The message as received (name and record), as the journal keeps it.
    std::string_view message() const {
        return {reinterpret_cast<const char*>(copy_.data()), copy_.empty() ? 0 : copy_.size() - 1};
    }
    // The record's number in the process's journal (record_journal()), 0 when it is not in it.
    // Once Process_Event has handled the record, it marks that number done: when the record
    // needed no engine, or the engine was seen to take its packet. A record whose packet the
    // engine was not seen to take stays in the journal, for the engine at the next start.
    void set_journal_seq(std::uint64_t seq) { journal_seq_ = seq; }
    std::uint64_t journal_seq() const { return journal_seq_; }
    // After Process_Event: true when its packet went to the engine and the engine was not seen
    // to take it.
    bool engine_pending() const { return engine_pending_; }

    // For tests only.
    // The sender's name, and what Process_Event made of the record (null or empty before it,
    // or when it made none).
    const std::string& sender() const { return sender_; }
    const PARSED_ERROR* parsed() const { return parsed_.get(); }
    const SFM_PACKET* packet() const { return packet_.get(); }
    const VORN_PACKET& alert() const { return alert_; }
    // The event counter of the process (the next EventID). Threads: any; atomic.
    static std::uint32_t next_event_id();
    static void set_next_event_id(std::uint32_t id);

private:
    bool Process_Error();
    void Convert_Error();
    void To_Engine();
    void Process_Alert();

    std::vector<unsigned char> copy_;  // the whole message and a NUL
    std::size_t record_length_ = 0;
    std::string sender_;
    std::uint32_t rc_ = 0;
    std::unique_ptr<SFM_PACKET> packet_;
    VORN_PACKET alert_;
    std::unique_ptr<PARSED_ERROR> parsed_;
    std::uint64_t journal_seq_ = 0;
    bool engine_pending_ = false;
};

}  // namespace zrsrdisc
