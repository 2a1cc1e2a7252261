/*
 * Keeps reports and trace records under one mutex, so threads can write while a test reads copies.
 * ScopedDiagnostics puts such a sink in place for its own lifetime and then restores the one
 * before.
 */
#include "diag_capture.h"

namespace zrsrdisc::testing {

void CapturedDiagnostics::log_error(std::uint32_t rc, const char* source, std::uint16_t,
                                    const char* text, const char* extra) {
    std::lock_guard<std::mutex> lk(m_);
    // A null pointer becomes an empty text, because a std::string must not be built from null.
    reports_.push_back({rc, source ? source : "", text ? text : "", extra ? extra : ""});
}

void CapturedDiagnostics::trace(const std::string& record) {
    std::lock_guard<std::mutex> lk(m_);
    traces_.push_back(record);
}

std::vector<Report> CapturedDiagnostics::reports() {
    std::lock_guard<std::mutex> lk(m_);
    return reports_;
}

std::vector<std::string> CapturedDiagnostics::traces() {
    std::lock_guard<std::mutex> lk(m_);
    return traces_;
}

bool CapturedDiagnostics::reported(const std::string& text, const std::string& extra) {
    std::lock_guard<std::mutex> lk(m_);
    for (const Report& r : reports_) {
        // With a non-empty extra, the text argument plays no part in the match.
        if (extra.empty() ? r.text == text : r.extra == extra) return true;
    }
    return false;
}

void CapturedDiagnostics::clear() {
    std::lock_guard<std::mutex> lk(m_);
    reports_.clear();
    traces_.clear();
}

// previous_ is read before the body installs sink_, so it holds the earlier sink.
ScopedDiagnostics::ScopedDiagnostics(unsigned items)
    : sink_(std::make_shared<CapturedDiagnostics>(items)), previous_(diagnostics()) {
    set_diagnostics(sink_);
}

ScopedDiagnostics::~ScopedDiagnostics() { set_diagnostics(previous_); }

}  // namespace zrsrdisc::testing
