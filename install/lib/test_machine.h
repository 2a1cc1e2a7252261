// A machine of its own for each installer library test: a temporary directory with drives C
// (fixed), A (removable) and E (cd), the build's message files, and a clean run state.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "install/run_state.h"

namespace inst::testing {

class TestMachine : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qninst-unit-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(dir_ / "C" / "WORK");
        write_cfg("");
        ::setenv("QUILLON_MACHINE", dir_.c_str(), 1);
        if (const char* b = std::getenv("QUILLON_BIN_DIR")) ::setenv("QUILLON_MSGPATH", b, 1);
        run() = RunState{};
        run().default_name = "QNINS";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir_, ec);
    }
    void write_cfg(const std::string& extra) {
        std::ofstream(dir_ / "machine.cfg") << "drive C type=fixed fs=HPFS root=C\n"
                                            << "drive A type=removable fs=FAT root=A\n"
                                            << "drive E type=cd fs=CDFS root=E\n"
                                            << extra << "boot=C\n";
    }
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
};

}  // namespace inst::testing
