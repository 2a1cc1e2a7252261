// Test support: every test runs under a LAN root of its own in a fresh temporary directory,
// removed at the end, and names its computer and domain in the environment (for the processes
// it starts) and in the layer's identity (for itself).
#pragma once
#include <filesystem>
#include <string>

namespace hrx::testing {

class ScopedLan {
public:
    // Makes a fresh LAN root, sets QUILLON_LAN, QUILLON_COMPUTERNAME and QUILLON_DOMAIN and
    // makes them this process's identity. Construct it before the test starts threads.
    explicit ScopedLan(const std::string& computer = "TESTPC",
                       const std::string& domain = "TESTDOM");
    ~ScopedLan();
    ScopedLan(const ScopedLan&) = delete;
    ScopedLan& operator=(const ScopedLan&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // A scratch directory inside the temporary directory (outside the LAN root).
    const std::filesystem::path& scratch() const { return scratch_; }
    // Switches this process to another computer of the same domain. Safe while threads run:
    // the environment is left alone, so processes started afterwards keep the first computer.
    void become(const std::string& computer);

private:
    std::filesystem::path base_, root_, scratch_;
};

}  // namespace hrx::testing
