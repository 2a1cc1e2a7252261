// Fuzzes the conversion of an agent's message (sender name and captured failure record) into
// an engine packet: any bytes are refused, shown or sent, without a crash, a leak or undefined
// behaviour. The engine link is the fake one of the tests, on a LAN root of its own.
#include <cstddef>
#include <cstdint>

#include "diag_capture.h"
#include "fake_engine.h"
#include "lan_fixture.h"
#include "zrsrdisc/event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once and kept for the process's life (the link's threads run meanwhile).
    static auto* lan = new hrx::testing::ScopedLan;
    static auto* quiet = new zrsrdisc::testing::ScopedDiagnostics;
    static auto* engine = new zrsrdisc::testing::EngineFixture;
    (void)lan, (void)quiet, (void)engine;
    zrsrdisc::Event_Class ev(reinterpret_cast<const char*>(data), int(size));
    if (ev.rc() == 0) (void)ev.Process_Event();
    return 0;
}
