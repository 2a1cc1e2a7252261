// Test support for the support libraries: a LAN root, the trace configuration in the test's
// scratch directory, message files from the build, and a count of the probes reported.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error_seam.h"
#include "lan_fixture.h"
#include "trace_shared.h"

namespace zrutil::testing {

inline std::vector<std::uint32_t>& probe_values() {
    static std::vector<std::uint32_t> v;
    return v;
}
inline std::uint32_t count_probe(const void*, std::uint32_t value) {
    probe_values().push_back(value);
    return 0;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class UtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        probe_values().clear();
        zrtrace::shared().trace_mode.store(0);  // as in a process that never traced
        zrerror::set_submit(count_probe);
        if (const char* bin = std::getenv("QUILLON_BIN_DIR")) setenv("QUILLON_MSGPATH", bin, 1);
        zrtrace::set_program_dir(lan.scratch().c_str());
        trace_path = lan.scratch() / "QNTrace.Dat";
        write_config({"-f:" + trace_path.string()});
    }
    void TearDown() override {
        zrerror::set_submit(nullptr);
        zrtrace::set_program_dir(nullptr);
        unsetenv("QUILLON_MSGPATH");
    }
    // Writes the configuration file with a placeholder line and the options.
    void write_config(const std::vector<std::string>& options) {
        std::ofstream f(lan.scratch() / "qntrace.cfg", std::ios::binary);
        f << "qntrace.cfg\r\n";
        for (const auto& o : options) f << o << "\r\n";
    }
    std::string trace_text() const { return slurp(trace_path); }
    std::size_t reports() const { return probe_values().size(); }

    hrx::testing::ScopedLan lan;
    std::filesystem::path trace_path;
};

}  // namespace zrutil::testing
