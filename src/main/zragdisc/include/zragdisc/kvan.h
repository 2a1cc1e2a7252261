// The capture object: fetches the next failure record of the LAN requester or server ("REQ"
// or "SRV") from the capture package and frames it as an agent pipe message (this computer's
// name in 30 bytes, then the record as delivered).
//
// Threads: one object serves one thread (the agent's capture thread); no lock.
#pragma once
#include <cstdint>

namespace zragdisc {

class vornkvan {
public:
    // Reads this computer's name; on a failure rc() holds the host's code.
    vornkvan();
    // A buffer of kMessageBuffer bytes (release with release_buffer) holding one message, its
    // length in `*length`; records of other originators are skipped (marked delivered, they
    // go nowhere). The record itself stays the next one of the capture store until
    // mark_delivered(*at): one that is never passed on is fetched again. Null when the capture
    // package failed (reported, unless it was a stop request of the calling thread).
    std::uint8_t* custom_get(std::uint32_t* length, std::uint64_t* at);
    static void release_buffer(std::uint8_t* buf);
    // Marks the record that custom_get gave at `at` delivered in the capture store. 0, or the
    // package's code (reported). Threads: any; one record is marked once.
    static std::uint32_t mark_delivered(std::uint64_t at);

    const char* computer_name() const { return name_; }
    // 0, or the code of the constructor's failure.
    std::uint32_t rc() const { return rc_; }

private:
    char name_[30] = {};
    std::uint32_t rc_ = 0;
};

}  // namespace zragdisc
