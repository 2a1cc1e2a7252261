#include "zrsrdisc/diag.h"

#include <mutex>
#include <vector>

#include "zrerror.h"
#include "zrtrace.h"

namespace zrsrdisc {
namespace {

// Reports go to the error log, trace records to the trace facility.
class DefaultDiagnostics : public Diagnostics {
public:
    void log_error(std::uint32_t rc, const char* source, std::uint16_t line, const char* text,
                   const char* extra) override {
        ::LogError(rc, source, line, text, extra);
    }
    unsigned trace_items() override { return unsigned(Trace_Class::active_trace_items.load()); }
    void trace(const std::string& record) override {
        Trace_Class& t = tracer();
        t.Stream() << record;
        t.Log();
    }

private:
    // One trace object for the library, made on first use and kept for the process's life.
    static Trace_Class& tracer() {
        static Trace_Class* t = new Trace_Class(1);
        return *t;
    }
};

std::mutex g_mutex;
std::shared_ptr<Diagnostics> g_sink;
// Sinks replaced so far. diag() hands out a reference, so a thread may still be inside a call
// of a sink when it is replaced: replaced sinks stay alive for the process's life.
std::vector<std::shared_ptr<Diagnostics>> g_replaced;

}  // namespace

Diagnostics& diag() {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_sink) g_sink = std::make_shared<DefaultDiagnostics>();
    return *g_sink;
}

std::shared_ptr<Diagnostics> diagnostics() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_sink;
}

void set_diagnostics(std::shared_ptr<Diagnostics> sink) {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_sink) g_replaced.push_back(std::move(g_sink));
    g_sink = std::move(sink);
}

}  // namespace zrsrdisc
