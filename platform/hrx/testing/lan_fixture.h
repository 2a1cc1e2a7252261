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

// A machine directory "machine" in the LAN's scratch area with its drive C, named by
// QUILLON_MACHINE, and this process's working directory in C; both are put back at the end.
// Construct it after the ScopedLan, before the test starts threads.
class ScopedMachine {
public:
    explicit ScopedMachine(const ScopedLan& lan);
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& c() const { return c_; }

private:
    std::filesystem::path dir_, c_, old_cwd_;
};

}  // namespace hrx::testing
