#include "zrsrdisc/diag.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace zrsrdisc {
namespace {

class DefaultDiagnostics : public Diagnostics {
public:
    void log_error(std::uint32_t rc, const char* source, std::uint16_t line, const char* text,
                   const char* extra) override {
        std::fprintf(stderr, "%s(%u): rc %u: %s%s%s\n", source ? source : "?", unsigned(line),
                     unsigned(rc), text ? text : "", extra ? " : " : "", extra ? extra : "");
    }
    unsigned trace_items() override { return 0; }
    void trace(const std::string&) override {}
};

std::mutex g_mutex;
std::shared_ptr<Diagnostics> g_sink;

}  // namespace

Diagnostics& diag() {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_sink) g_sink = std::make_shared<DefaultDiagnostics>();
    return *g_sink;
}

void set_diagnostics(std::shared_ptr<Diagnostics> sink) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace zrsrdisc
