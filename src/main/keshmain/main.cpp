// keshmain: sets the server process up (event queue, engine link, server object) and then hands
// every event the agent pipe threads queue to the engine, one at a time, in arrival order. The
// process ends through the engine link when the engine closes.
#include <memory>
#include <new>
#include <string>

#include "hrx/clock.h"
#include "hrx/queue.h"
#include "hrx/thread.h"
#include "zrdbcs.h"
#include "zrtrace.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/engine.h"
#include "zrsrdisc/event.h"
#include "zrsrdisc/result_window.h"
#include "zrsrdisc/server.h"

using namespace zrsrdisc;

namespace {

constexpr const char* kSource = "zrmain";
// A failed queue read waits this long before the next one.
constexpr std::int64_t kQueueRetryMs = 1000;

// The server object is never destroyed: the process ends through the engine link, and ending it
// from here would not run destructors under threads that still use them.
[[noreturn]] void end(int code) { hrx::exit_process(code); }

}  // namespace

int main() {
    Trace_Class trace(1);  // attaches the process to the shared trace state first
    initdbcs();
    hrx::HQUEUE queue = 0;
    hrx::APIRET qrc = hrx::create_queue(&queue, hrx::QUE_FIFO, kEventQueueName);
    if (qrc != hrx::NO_ERROR) {
        trace_if(kTraceDetail,
                 "zrmain: Failed to create the queue! Error = " + std::to_string(qrc) + "\n");
        LogError(qrc, kSource, __LINE__, "ZRMAIN: Failed to create the queue ");
        queue = 0;
    } else {
        trace_if(kTraceDetail, "keshmain: Queue to KVAN thread opened successfully \n");
    }

    use_window_result_console();
    if (int e = Start_Engine(); e != 0) {
        LogError(static_cast<std::uint32_t>(e), kSource, __LINE__, "START ENGINE FAILED");
    } else {
        trace_if(kTraceDetail, "keshmain: Start_Engine successfully \n");
    }

    auto* server = new (std::nothrow) Vorn_Server();
    if (!server) {
        trace_if(kTraceDetail, "keshmain: Vorn_Server could not be constructed \n");
        LogError(999, kSource, __LINE__, "Main : Vorn_Server could not be constructed");
        if (queue) hrx::close_queue(queue);
        end(1);
    }
    if (server->rc() != 0) {
        trace_if(kTraceDetail, "keshmain: Vorn_Server constructor returned error " +
                                   std::to_string(server->rc()) + "\n");
        LogError(server->rc(), kSource, __LINE__, "Main : Vorn_Server constructor returned error");
        if (queue) hrx::close_queue(queue);
        end(1);
    }
    trace_if(kTraceDetail, "zrmain: Vorn_Server construction successful \n");

    for (;;) {
        hrx::RequestData req;
        std::uint32_t length = 0;
        void* data = nullptr;
        hrx::APIRET rc = queue ? hrx::read_queue(queue, &req, &length, &data, 0, true, nullptr, 0)
                               : hrx::ERROR_QUE_INVALID_HANDLE;
        if (rc != hrx::NO_ERROR) {
            trace_if(kTraceDetail,
                     "keshmain: q.Read returned error : " + std::to_string(rc) + "\n");
            LogError(rc, kSource, __LINE__, "Main : q.Read");
            hrx::sleep_ms(kQueueRetryMs);  // a missing queue fails at once: no flood of reports
            continue;
        }
        auto* ev = static_cast<Event_Class*>(data);
        if (!ev) continue;
        ev->Process_Event();
        delete ev;
    }
}
