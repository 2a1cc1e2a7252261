// The correlation workload (a duplicate filter, a trigger pair and single causes over many
// machines) as event packets, for the differential test and the benchmarks. The events are the
// ones the workload's generator script writes: its pseudo-random sequence is reproduced here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/model.h"

namespace qn::testing {

// The Mersenne Twister with the seeding and the bounded draws of Python's `random` module, so
// that a seed gives the same choices as the generator script.
class PyRandom {
public:
    explicit PyRandom(std::uint32_t seed) {
        init(19650218u);
        // init_by_array with the one key word `seed`.
        std::size_t i = 1, j = 0;
        for (std::size_t k = kN; k; --k) {
            mt_[i] =
                (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525u)) + seed + std::uint32_t(j);
            ++i;
            j = 0;  // one key word
            if (i >= kN) {
                mt_[0] = mt_[kN - 1];
                i = 1;
            }
        }
        for (std::size_t k = kN - 1; k; --k) {
            mt_[i] =
                (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941u)) - std::uint32_t(i);
            ++i;
            if (i >= kN) {
                mt_[0] = mt_[kN - 1];
                i = 1;
            }
        }
        mt_[0] = 0x80000000u;
    }
    std::uint32_t next() {
        if (pos_ >= kN) twist();
        std::uint32_t y = mt_[pos_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }
    // A number below n (0 < n < 2^32), drawn as Python's randrange(n) and choice() draw it.
    std::uint32_t below(std::uint32_t n) {
        int k = 0;
        while (k < 32 && (std::uint64_t(1) << k) <= n) ++k;  // the bit length of n
        for (;;) {
            const std::uint32_t r = next() >> (32 - k);
            if (r < n) return r;
        }
    }

private:
    static constexpr std::size_t kN = 624;
    void init(std::uint32_t s) {
        mt_[0] = s;
        for (std::size_t i = 1; i < kN; ++i)
            mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + std::uint32_t(i);
        pos_ = kN;
    }
    void twist() {
        for (std::size_t k = 0; k < kN; ++k) {
            const std::uint32_t y = (mt_[k] & 0x80000000u) | (mt_[(k + 1) % kN] & 0x7fffffffu);
            mt_[k] = mt_[(k + 397) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        pos_ = 0;
    }
    std::uint32_t mt_[kN];
    std::size_t pos_ = kN;
};

struct CorrelationEvent {
    std::string host, msg, value;  // "WS0042", "BLF2102", "v7"
};

// The workload's events: n of them over `hosts` machines, with the generator's fixed seed.
inline std::vector<CorrelationEvent> correlation_events(long n, int hosts = 1000) {
    static const char* const kMsgs[] = {"BLF2102", "BLF2103", "BLF2104", "BLF2105", "BLF3001"};
    PyRandom rnd(7);
    std::vector<CorrelationEvent> out;
    out.reserve(std::size_t(n));
    for (long i = 0; i < n; ++i) {
        char host[16];
        std::snprintf(host, sizeof host, "WS%04u", unsigned(rnd.below(std::uint32_t(hosts))));
        const char* m = kMsgs[rnd.below(5)];
        out.push_back({host, m, "v" + std::to_string(rnd.below(50))});
    }
    return out;
}

// The reported (and receipt) time of event i: 10:00:00 on the workload's day plus one second
// for every 1,500 events.
inline Time correlation_time(long i) {
    const long s = 10 * 3600 + i / 1500;
    return Time{
        2026, 12, 21, std::int16_t(s / 3600), std::int16_t(s / 60 % 60), std::int16_t(s % 60)};
}

// Event i as the server's event packet: id i, message prefix and number, the one value, no raw
// data, no program, node the machine, domain controller "DC", domain "DOM".
inline std::string correlation_packet(long i, const CorrelationEvent& e) {
    const Time t = correlation_time(i);
    std::string s = "1$" + std::to_string(i) + "$" + e.msg.substr(0, 3) + "$" + e.msg.substr(3) +
                    "$1$" + e.value + "$$";
    for (int x : {t.year, t.month, t.day, t.hour, t.minute, t.second}) s += std::to_string(x) + "$";
    return s + "$" + e.host + "$DC$DOM$";
}

// The workload's knowledge base and configuration.
inline const char* const kCorrelationKb =
    "message(msg(\"BLF\",\"2102\"),1)\r\n"
    "message(msg(\"BLF\",\"2103\"),1)\r\n"
    "message(msg(\"BLF\",\"2104\"),1)\r\n"
    "message(msg(\"BLF\",\"2105\"),1)\r\n"
    "message(msg(\"BLF\",\"3001\"),1)\r\n"
    "fix_strs(\"KPF0010\",[\"Repair the component that BLF2102 and BLF2103 both name\"])\r\n"
    "fix_strs(\"KPF0020\",[\"Repair the failing component\"])\r\n"
    "cause(\"KPC0010\",\"Pair BLF2102/BLF2103\",[\"BLF2103 with value \",\" (BLF2102 of the same "
    "machine waits for it)\"])\r\n"
    "cause(\"KPC0020\",\"Message with one cause\",[\"Message BLF\",\" with value \",\"\"])\r\n"
    "msg_to_cause(1010,im(msg(\"BLF\",\"2103\"),[\"\"]),ic(\"KPC0010\",[\"%1\"]),\"%101\")\r\n"
    "msg_to_cause(1020,im(msg(\"BLF\",\"2104\"),[\"\"]),ic(\"KPC0020\",[\"2104\",\"%1\"]),\"%101\")"
    "\r\n"
    "msg_to_cause(1030,im(msg(\"BLF\",\"2105\"),[\"\"]),ic(\"KPC0020\",[\"2105\",\"%1\"]),\"%101\")"
    "\r\n"
    "msg_to_cause(1040,im(msg(\"BLF\",\"3001\"),[\"\"]),ic(\"KPC0020\",[\"3001\",\"%1\"]),\"%101\")"
    "\r\n"
    "cause_to_fix(1010,ic(\"KPC0010\",[\"\"]),fix(\"KPF0010\",[]),\"\")\r\n"
    "cause_to_fix(1020,ic(\"KPC0020\",[\"\",\"\"]),fix(\"KPF0020\",[]),\"\")\r\n"
    "triggers(1100,im(msg(\"BLF\",\"2103\"),[\"\"]),im(msg(\"BLF\",\"2102\"),[\"\"]),\"%101\")\r\n";

inline const char* const kCorrelationCfg =
    "/* Peer workload: 60 s duplicate filter, 120 s trigger window and wait, no log entries. */\r\n"
    "duplicationfiltering=60\r\n"
    "triggerwait=120\r\n"
    "forcedresolution=1\r\n"
    "problemlifetime=500\r\n"
    "conditionwait=10\r\n"
    "outputlevel=-1\r\n"
    "logfilepath=.\r\n";

}  // namespace qn::testing
