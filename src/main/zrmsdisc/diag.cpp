#include "zrmsdisc/diag.h"

#include "hrx/seam.h"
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

std::shared_ptr<Diagnostics> make_default_diagnostics() {
    return std::make_shared<DefaultDiagnostics>();
}
constinit hrx::Seam<Diagnostics> g_sink{make_default_diagnostics};

}  // namespace

Diagnostics& diag() { return g_sink.get(); }

std::shared_ptr<Diagnostics> diagnostics() { return g_sink.shared(); }

void set_diagnostics(std::shared_ptr<Diagnostics> sink) { g_sink.set(std::move(sink)); }

}  // namespace zrsrdisc
