// An engine started on its files and fed events straight through its packet intake, for tests
// that look at the rules step by step.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "rules/engine_fixture_test.h"

namespace qn::testing {

struct RuleRig : Rig {
    KbBuilder b;
    void start() {
        kb(b);
        cfg("");
        put("YQVORN.stt", "");
        ASSERT_TRUE(engine.init());
    }
    void event(const std::string& id, const std::string& number, const Strings& vars,
               Time t = Time{2026, 12, 21, 10, 0, 0}, const std::string& raw = "") {
        engine.process_packet(
            SfmEv{id, Imr{{"BLF", number}, vars, raw}, t, "", "PC1", "DC1", "DOM"});
    }
};

}  // namespace qn::testing
