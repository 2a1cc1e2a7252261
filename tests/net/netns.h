// Test support: a sandbox of network namespaces made by the test itself. One namespace holds a
// bridge (the "switch", no address of its own); each machine is a namespace with one veth port on
// it and an address of 10.77.0.0/24. Nothing touches the host's own namespace: no address, no
// route, no rule there. Everything is deleted at the end, also when the test fails, and
// namespaces left by an earlier run that died are deleted at the start.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quillon_test/process.h"

namespace net_test {

inline int sh(const std::string& cmd) {
    const int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Sandbox {
public:
    static constexpr const char* kPrefix = "qnt";

    Sandbox() : tag_(std::to_string(::getpid())) {
        remove_stale();
        sw_ = ns_name("sw");
        if (sh("ip netns add " + sw_) != 0) {
            why_ = "network namespaces cannot be made here (needs root and iproute2)";
            return;
        }
        made_.push_back(sw_);
        if (sh("ip -n " + sw_ + " link add br0 type bridge") != 0 ||
            sh("ip -n " + sw_ + " link set br0 up") != 0)
            why_ = "no bridge can be made in a namespace";
    }
    ~Sandbox() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) sh("ip netns del " + *it);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Empty when the sandbox stands, else why it cannot be made.
    const std::string& why_not() const { return why_; }

    // A machine `name` with the address 10.77.0.`host`; gives its namespace's name.
    std::string add(const std::string& name, int host) {
        const std::string ns = ns_name(name);
        const std::string a = "qa" + tag_ + "_" + std::to_string(host);
        const std::string b = "qb" + tag_ + "_" + std::to_string(host);
        if (sh("ip netns add " + ns) != 0) return "";
        made_.push_back(ns);
        const std::string ip = "10.77.0." + std::to_string(host);
        if (sh("ip link add " + a + " netns " + ns + " type veth peer name " + b + " netns " +
               sw_) != 0 ||
            sh("ip -n " + ns + " link set " + a + " name eth0") != 0 ||
            sh("ip -n " + ns + " addr add " + ip + "/24 brd + dev eth0") != 0 ||
            sh("ip -n " + ns + " link set eth0 up") != 0 ||
            sh("ip -n " + ns + " link set lo up") != 0 ||
            sh("ip -n " + sw_ + " link set " + b + " master br0 up") != 0)
            return "";
        addr_[name] = ip;
        return ns;
    }
    std::string ip(const std::string& name) { return addr_[name]; }
    std::string ns_name(const std::string& name) const {
        return std::string(kPrefix) + tag_ + "-" + name;
    }
    static std::string broadcast() { return "10.77.0.255"; }
    // The multicast group a test may use instead of the broadcast address.
    static std::string group() { return "239.192.77.1"; }

    // Lets the machines use multicast: the switch floods every group to all its ports (no IGMP
    // querier runs on it to tell it the members), and each machine named routes 224.0.0.0/4 out
    // of its port (the machines have no default route). False when it cannot.
    bool carry_multicast(const std::vector<std::string>& machines) {
        if (sh("ip -n " + sw_ + " link set br0 type bridge mcast_snooping 0") != 0) return false;
        for (const auto& m : machines)
            if (sh("ip -n " + ns_name(m) + " route add 224.0.0.0/4 dev eth0") != 0) return false;
        return true;
    }

    // Cuts the machine off (nftables in its own namespace drop everything but loopback), or
    // lets it back.
    bool cut(const std::string& name, bool off) {
        const std::string nft = "ip netns exec " + ns_name(name) + " nft ";
        if (!off) return sh(nft + "delete table inet qcut") == 0;
        return sh(nft + "add table inet qcut") == 0 &&
               sh(nft +
                  "'add chain inet qcut in { type filter hook input priority 0; policy "
                  "drop; }'") == 0 &&
               sh(nft +
                  "'add chain inet qcut out { type filter hook output priority 0; policy "
                  "drop; }'") == 0 &&
               sh(nft + "add rule inet qcut in iif lo accept") == 0 &&
               sh(nft + "add rule inet qcut out oif lo accept") == 0;
    }

    // Runs `fn` in a child process that has entered the machine's namespace (the calling
    // process stays where it is; an empty name stays in this process's namespace). The child's
    // pid, or -1. `fn` must make no allocation: the test may run threads.
    template <class Fn>
    pid_t in(const std::string& name, Fn fn) {
        const std::string path = name.empty() ? "" : "/var/run/netns/" + ns_name(name);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (!path.empty()) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(125);
            ::close(fd);
        }
        fn();
        ::_exit(126);
    }

    // Enters the machine's namespace in the calling thread (sockets made later by this thread
    // are in it). False when it cannot.
    bool enter_thread(const std::string& name) {
        const int fd = ::open(("/var/run/netns/" + ns_name(name)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

private:
    // Namespaces of this test left by a run whose process no longer exists.
    void remove_stale() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/var/run/netns", ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(kPrefix, 0) != 0) continue;
            const std::string pid = n.substr(3, n.find('-') - 3);
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) sh("ip netns del " + n);
        }
    }

    std::string tag_, sw_, why_;
    std::vector<std::string> made_;
    std::map<std::string, std::string> addr_;
};

// A program of the build run as one computer in a machine's namespace: in a process group of
// its own, in `dir`, with exactly the variables of `env` and its output in `dir`/`prog`.out.
class NsProcess {
public:
    NsProcess(Sandbox& box, const std::string& machine, const std::string& prog,
              const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
              const std::vector<std::string>& args = {}) {
        std::filesystem::create_directories(dir);
        // Everything the child needs is made before the fork: after it, only system calls.
        const std::string path = quillon_test::bin(prog);
        const std::string out = (dir / (prog + ".out")).string();
        const std::string where = dir.string();
        std::vector<std::string> vars, all{path};
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : all) argv.push_back(a.data());
        for (auto& v : vars) envp.push_back(v.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_ = box.in(machine, [&] {
            ::setpgid(0, 0);
            if (::chdir(where.c_str()) != 0) ::_exit(120);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execve(path.c_str(), argv.data(), envp.data());
            ::_exit(121);
        });
    }
    ~NsProcess() {
        if (pid_ <= 0 || done_) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    NsProcess(const NsProcess&) = delete;
    NsProcess& operator=(const NsProcess&) = delete;

    // The exit code once the program ended within the bound (128 + signal), else -1.
    int wait_exit(int tenths = 300) {
        for (int i = 0; i < tenths && !done_; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                done_ = true;
                code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            ::usleep(100'000);
        }
        return done_ ? code_ : -1;
    }
    bool running() {
        if (done_) return false;
        return wait_exit(0) < 0;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = 0;
};

}  // namespace net_test
