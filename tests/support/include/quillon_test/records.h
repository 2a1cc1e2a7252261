// Test support: failure records as an agent sends them to the server over the agent pipe. Its
// users link the capture package (gthpsi32) and see the server library's headers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gthpsi32/record.h"
#include "zrsrdisc/event.h"

namespace quillon_test {

// Agent `name`'s message for failure `error` with one insertion, made at 10:00:`second` on
// 21 December 2026: the name in its fixed bytes, then the record.
inline std::string agent_message(const std::string& name, std::uint32_t error,
                                 const std::string& insertion, int second) {
    gthpsi32::FailureRecord r;
    r.error_number = error;
    r.insertions = {insertion};
    r.time = hrx::DateTime{2026, 12, 21, 10, 0, second, 0, 0};
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(gthpsi32::build_record(r, bytes), hrx::NO_ERROR);
    std::string m(zrsrdisc::kKvanNameBytes, '\0');
    std::memcpy(m.data(), name.data(), name.size());
    m.append(bytes.begin(), bytes.end());
    return m;
}

}  // namespace quillon_test
