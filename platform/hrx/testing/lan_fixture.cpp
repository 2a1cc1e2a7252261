/*
 * Builds a temporary directory tree and points environment variables and the layer's identity at
 * it for the life of the fixture objects. ScopedMachine lives inside the scratch directory of
 * ScopedLan, so it must be destroyed first.
 */
#include "lan_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "hrx/computer.h"

namespace hrx::testing {

ScopedLan::ScopedLan(const std::string& computer, const std::string& domain) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    base_ = tmpl;
    root_ = base_ / "lan";
    scratch_ = base_ / "scratch";
    std::filesystem::create_directories(scratch_);
    setenv("QUILLON_LAN", root_.c_str(), 1);
    setenv("QUILLON_COMPUTERNAME", computer.c_str(), 1);
    setenv("QUILLON_DOMAIN", domain.c_str(), 1);
    // Reads the variables just set, so it must follow them.
    set_identity(identity_from_environment());
}

ScopedLan::~ScopedLan() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
    unsetenv("QUILLON_LAN");
    unsetenv("QUILLON_COMPUTERNAME");
    unsetenv("QUILLON_DOMAIN");
    forget_identity();
}

void ScopedLan::become(const std::string& computer) {
    // Starts from the current settings so that only the computer changes.
    IdentitySettings s = identity_settings();
    s.computer = computer;
    set_identity(s);
}

ScopedMachine::ScopedMachine(const ScopedLan& lan)
    : dir_(lan.scratch() / "machine"), c_(dir_ / "C"), old_cwd_(std::filesystem::current_path()) {
    std::filesystem::create_directories(c_);
    setenv("QUILLON_MACHINE", dir_.c_str(), 1);
    std::filesystem::current_path(c_);
}

ScopedMachine::~ScopedMachine() {
    std::error_code ec;
    // The error code form does not throw, as a destructor must not.
    std::filesystem::current_path(old_cwd_, ec);
    unsetenv("QUILLON_MACHINE");
}

}  // namespace hrx::testing
