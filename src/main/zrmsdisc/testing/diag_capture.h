// Test support: a diagnostics sink that keeps every report and trace record.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmsdisc/diag.h"

namespace zrsrdisc::testing {

struct Report {
    std::uint32_t rc;
    std::string source;
    std::string text;
    std::string extra;
};

class CapturedDiagnostics : public Diagnostics {
public:
    explicit CapturedDiagnostics(unsigned items = 0) : items_(items) {}
    void log_error(std::uint32_t rc, const char* source, std::uint16_t line, const char* text,
                   const char* extra) override;
    unsigned trace_items() override { return items_; }
    void trace(const std::string& record) override;

    std::vector<Report> reports();
    std::vector<std::string> traces();
    // True when some report has this extra text (or, with an empty extra, this text).
    bool reported(const std::string& text, const std::string& extra = "");
    void clear();

private:
    unsigned items_;
    std::mutex m_;
    std::vector<Report> reports_;
    std::vector<std::string> traces_;
};

// Installs a CapturedDiagnostics for the life of the object, then puts back the one before.
class ScopedDiagnostics {
public:
    explicit ScopedDiagnostics(unsigned items = 0);
    ~ScopedDiagnostics();
    CapturedDiagnostics& operator*() { return *sink_; }
    CapturedDiagnostics* operator->() { return sink_.get(); }

private:
    std::shared_ptr<CapturedDiagnostics> sink_;
    std::shared_ptr<Diagnostics> previous_;
};

}  // namespace zrsrdisc::testing
