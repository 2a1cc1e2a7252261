// A generated knowledge base in the proportions of a real one, for the load benchmarks.
#pragma once
#include <cstdio>
#include <string>

namespace qn::bench {

// A knowledge base of `n` facts in the proportions of a real one: per 20 facts 3 messages,
// 3 causes, 3 fixes, 5 message-cause links, 4 cause-fix links, 1 trigger and 1 implication.
inline std::string make_kb(int n) {
    std::string out;
    char line[512];
    for (int k = 0; k < n; ++k) {
        const int u = k / 20, r = k % 20;
        if (r < 3)
            std::snprintf(line, sizeof line, "message(msg(\"BLF\",\"%d\"),2)\r\n", u * 3 + r);
        else if (r < 6)
            std::snprintf(line, sizeof line,
                          "cause(\"KPC%04d\",\"Cable or adapter fault\",[\"The adapter of \","
                          "\" cannot reach \",\" on the network.\"])\r\n",
                          (u * 3 + r) % 10000);
        else if (r < 9)
            std::snprintf(line, sizeof line,
                          "fix_strs(\"KPF%04d\",[\"Check the cable of \",\" and restart the "
                          "requester.\"])\r\n",
                          (u * 3 + r) % 10000);
        else if (r < 14)
            std::snprintf(line, sizeof line,
                          "msg_to_cause(%d,im(msg(\"BLF\",\"%d\"),[\"%%1\",\"\"]),ic(\"KPC%04d\","
                          "[\"%%1\",\"%%102\"]),\"%%101\")\r\n",
                          k % 30000, u * 3, (u * 3) % 10000);
        else if (r < 18)
            std::snprintf(
                line, sizeof line,
                "cause_to_fix(%d,ic(\"KPC%04d\",[\"%%1\",\"\"]),fix(\"KPF%04d\",[\"%%1\"]),"
                "\"\")\r\n",
                k % 30000, (u * 3) % 10000, (u * 3) % 10000);
        else if (r < 19)
            std::snprintf(line, sizeof line,
                          "triggers(%d,im(msg(\"BLF\",\"%d\"),[]),im(msg(\"BLF\",\"%d\"),[\"\"]),"
                          "\"%%101\")\r\n",
                          k % 30000, u * 3, u * 3 + 1);
        else
            std::snprintf(
                line, sizeof line,
                "implies(%d,ic(\"KPC%04d\",[\"%%1\"]),ic(\"KPC%04d\",[\"%%1\",\"\"]))\r\n",
                k % 30000, (u * 3) % 10000, (u * 3 + 1) % 10000);
        out += line;
    }
    return out;
}

}  // namespace qn::bench
