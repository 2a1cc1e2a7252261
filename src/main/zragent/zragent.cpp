// The agent program: one agent service object, run until a host signal arrives or any thread
// of the process ends; then the object is destroyed, which tells every connected server.
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "hrx/signal.h"
#include "hrx/thread.h"
#include "zragdisc/client.h"
#include "zrerror.h"
#include "zrmsdisc/diag.h"
#include "zrtrace.h"

namespace {

constexpr const char* kSource = "zragent";

// Reports go to the error log, traces to the trace file, under the shared switches.
class HostDiagnostics : public zrsrdisc::Diagnostics {
public:
    void log_error(std::uint32_t rc, const char* source, std::uint16_t line, const char* text,
                   const char* extra) override {
        ::LogError(rc, source, line, text, extra);
    }
    unsigned trace_items() override {
        return static_cast<unsigned>(Trace_Class::active_trace_items.load());
    }
    void trace(const std::string& record) override { trace_.Write(record.c_str()); }

private:
    Trace_Class trace_{1};
};

bool detail() { return (Trace_Class::active_trace_items.load() & Trace_Class::kDetail) != 0; }

struct SignalName {
    hrx::HostSignal sig;
    const char* name;
};
constexpr SignalName kSignals[] = {{hrx::SIG_BREAK, "SIGBREAK"},
                                   {hrx::SIG_INTERRUPT, "SIGINT"},
                                   {hrx::SIG_ABORT, "SIGABRT"},
                                   {hrx::SIG_TERMINATE, "SIGTERM"}};

int Create_Signal_Handler(Trace_Class& trace) {
    int result = 0;
    for (const SignalName& s : kSignals) {
        std::string sig = s.name;
        if (hrx::install_signal(s.sig) != hrx::NO_ERROR) {
            if (detail())
                trace.Write("yqvorn: Create_Signal_Handler\n",
                            ("yqvorn: Signal(" + sig + ") returned error \n").c_str());
            ::LogError(999, kSource, __LINE__,
                       ("Create_Signal_Handler : Signal(" + sig + ") returned error").c_str(),
                       nullptr);
            result = -1;
        } else if (detail()) {
            trace.Write("yqvorn: Create_Signal_Handler \n",
                        ("yqvorn: Signal(" + sig + ") successful \n").c_str());
        }
    }
    return result;
}

}  // namespace

int main() {
    zrsrdisc::set_diagnostics(std::make_shared<HostDiagnostics>());
    Trace_Class trace(1);
    if (Trace_Class::active_trace_items.load() & Trace_Class::kMethods)
        trace.Entering("main", nullptr);
    if (detail())
        trace.Write("yqvorn: main \n", "yqvorn: About to instantiate Vorn_Client object \n");

    auto* client = new (std::nothrow) zragdisc::Vorn_Client;
    if (client == nullptr) {
        if (detail())
            trace.Write("yqvorn: Main\n", "yqvorn: Vorn_Client could not be constructed \n");
        ::LogError(999, kSource, __LINE__, "Main : Vorn_Client could not be constructed", nullptr);
        hrx::exit_process(1);
    }
    if (std::uint32_t rc = client->return_code(); rc != 0) {
        if (detail())
            trace.Write("yqvorn: Main \n", ("yqvorn: Vorn_Client constructor returned error " +
                                            std::to_string(rc) + "\n")
                                               .c_str());
        ::LogError(rc, kSource, __LINE__, "Main : Vorn_Client constructor returned error", nullptr);
        // Whatever threads it started end with the process; no notices are sent.
        hrx::exit_process(1);
    }
    if (detail()) trace.Write("yqvorn: Vorn_Client construction successful \n");

    if (Create_Signal_Handler(trace) != 0) {
        if (detail())
            trace.Write("yqvorn: Create_Signal_Handler returned error \n",
                        "yqvorn: Call destructor and return ! \n");
        ::LogError(999, kSource, __LINE__, "Main: Create_Signal_Handler returned error", nullptr);
        delete client;
        return 1;
    }
    if (detail()) trace.Write("yqvorn: Create_Signal_Handler successful \n");

    // The handler hands the signal over; this thread leaves its wait and shuts the agent down.
    hrx::HostSignal sig{};
    hrx::TID ended = 0;
    hrx::APIRET rc = hrx::wait_signal_or_thread(&sig, &ended, hrx::kIndefinite);
    if (rc != hrx::NO_ERROR) {
        if (detail())
            trace.Write(
                "yqvorn: Main \n",
                ("yqvorn: wait_signal_or_thread returned error : " + std::to_string(rc) + "\n")
                    .c_str());
        ::LogError(rc, kSource, __LINE__, "Main : wait_signal_or_thread returned error", nullptr);
    } else if (ended == 0) {
        if (detail())
            trace.Write("yqvorn: SignalRoutine\n",
                        "yqvorn: Now performing longjmp to restore stack\n",
                        "yqvorn: to point to loc in main function where\n",
                        "yqvorn: recovery will occur.\n");
    } else if (detail()) {
        trace.Write("yqvorn: Main \n", "yqvorn: wait_signal_or_thread successful \n",
                    "yqvorn: We should never get here!\n");
    }
    delete client;
    if (Trace_Class::active_trace_items.load() & Trace_Class::kMethods)
        trace.Exiting("main", nullptr);
    return 0;
}
