// Test support: run a case table once with a single-byte table and once with lead bytes
// 81-9F,E0-FC.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "dbcs_walk.h"

namespace zrdbcs::testing {

enum class Table { Single, Double };

inline std::string table_name(const ::testing::TestParamInfo<Table>& info) {
    return info.param == Table::Single ? "SingleByte" : "DoubleByte";
}

class DbcsTest : public ::testing::TestWithParam<Table> {
protected:
    void SetUp() override {
        if (GetParam() == Table::Double)
            install_ranges({{0x81, 0x9F}, {0xE0, 0xFC}});
        else
            install_ranges({});
    }
    void TearDown() override { install_ranges({}); }
    bool dbl() const { return GetParam() == Table::Double; }
    // The expectation that applies to the table in force.
    template <class T>
    const T& pick(const T& single, const T& dual) const {
        return dbl() ? dual : single;
    }
};

// A buffer of `n` bytes filled with 'x', so that what a function writes can be seen.
inline std::string buf(std::size_t n, char fill = 'x') { return std::string(n, fill); }

}  // namespace zrdbcs::testing
