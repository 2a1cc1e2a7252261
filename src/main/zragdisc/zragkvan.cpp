// The capture object: frames the captured records of the LAN requester and server.
#include "zragdisc/kvan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gthpsi32/store.h"
#include "hrx/computer.h"
#include "zragdisc/client.h"
#include "zrdbcs.h"
#include "zrmsdisc/diag.h"

namespace zragdisc {
namespace {

constexpr const char* kSource = "zragkvan";

using zrsrdisc::kTraceDetail;
using zrsrdisc::LogError;
using zrsrdisc::trace_if;

bool wanted_originator(const std::uint8_t* buf) {
    const char* o = reinterpret_cast<const char*>(buf + kOriginatorOffset);
    return std::memcmp(o, "REQ", 3) == 0 || std::memcmp(o, "SRV", 3) == 0;
}

}  // namespace

vornkvan::vornkvan() {
    hrx::Requester r;
    hrx::APIRET rc = hrx::requester(r);
    rc_ = rc;
    if (rc != hrx::NO_ERROR) {
        trace_if(kTraceDetail,
                 "vornkvan: vornkvan::vornkvan \nvornkvan: requester returned error : " +
                     std::to_string(rc) + "\n");
        LogError(rc, kSource, __LINE__, "vornkvan::vornkvan : requester");
        return;
    }
    // Names are at most 15 characters; anything longer is cut to the field.
    std::strncpy(name_, r.computer.c_str(), sizeof name_ - 1);
    trace_if(kTraceDetail,
             std::string("vornkvan: vornkvan::vornkvan \nvornkvan: requester successful \n"
                         "vornkvan: Computer Name = ") +
                 name_ + "  string size = " + std::to_string(r.computer.size()) + "\n");
}

std::uint8_t* vornkvan::custom_get(std::uint32_t* length, std::uint64_t* at) {
    auto* buf = new (std::nothrow) std::uint8_t[kMessageBuffer];
    if (buf == nullptr) {
        std::fprintf(stderr, "%s: assertion failed: buf != 0\n", kSource);
        std::abort();
    }
    std::memset(buf, 0, kNameField);
    mc_strncpy(reinterpret_cast<char*>(buf), name_, kNameField);
    for (;;) {
        // A skipped record must leave nothing behind for the next one to be judged by.
        std::memset(buf + kNameField, 0, kRecordArea);
        *length = kRecordArea;
        // The record is only looked at here: it leaves the store once a server has it.
        std::uint32_t rc = gthpsi32::peek_next_record(buf + kNameField, length, at);
        if (rc != 0) {
            trace_if(kTraceDetail,
                     "vornkvan: vorn_get_class::custom_get \nvornkvan: "
                     "peek_next_record returned error : " +
                         std::to_string(rc) + "\n");
            if (rc != hrx::ERROR_THREAD_STOPPED)
                LogError(rc, kSource, __LINE__, "vorn_get_class::custom_get: peek_next_record");
            release_buffer(buf);
            return nullptr;
        }
        if (*length > kRecordArea) *length = kRecordArea;
        if (wanted_originator(buf)) {
            trace_if(kTraceDetail,
                     "vornkvan: vor_get_class::custom_get \nvornkvan: "
                     "peek_next_record successful \n");
            *length += kNameField;
            return buf;
        }
        // Not for the servers: done with it, so that the next record comes up.
        if (mark_delivered(*at) != 0) {
            release_buffer(buf);
            return nullptr;
        }
    }
}

void vornkvan::release_buffer(std::uint8_t* buf) { delete[] buf; }

std::uint32_t vornkvan::mark_delivered(std::uint64_t at) {
    const std::uint32_t rc = gthpsi32::mark_record_delivered(at);
    if (rc != 0) {
        trace_if(kTraceDetail,
                 "vornkvan: vorn_get_class::mark_delivered \nvornkvan: "
                 "mark_record_delivered returned error : " +
                     std::to_string(rc) + "\n");
        LogError(rc, kSource, __LINE__, "vorn_get_class::mark_delivered: mark_record_delivered");
    }
    return rc;
}

}  // namespace zragdisc
