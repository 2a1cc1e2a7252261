// Error reports and trace records of the server and agent libraries.
//
// Every failure goes to log_error (the error log's one report call: code, source file, line,
// text, extra text); trace records go to trace when the switch bits ask for them. The default
// sink is the error log (LogError) and the trace facility (Trace_Class); tests replace it to
// read what was reported. A replaced sink stays alive, so that a thread still inside one of its
// calls is safe; what such a thread writes after the replacement may go to either sink.
//
// Threads: every function may be called from any thread; the sink is held by a seam
// (hrx/seam.h) and each sink locks what it shares.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace zrsrdisc {

inline constexpr unsigned kTraceBlocks = 0x08;  // entering and exiting blocks
inline constexpr unsigned kTraceDetail = 0x10;  // detail lines

class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void log_error(std::uint32_t rc, const char* source, std::uint16_t line,
                           const char* text, const char* extra) = 0;
    // The process-shared trace switches.
    virtual unsigned trace_items() = 0;
    // Appends one trace record (one or more lines, each ended by a newline).
    virtual void trace(const std::string& record) = 0;
};

// The sink in use (the default one made on first use).
Diagnostics& diag();
// Replaces the process's sink; null goes back to the default one.
void set_diagnostics(std::shared_ptr<Diagnostics> sink);
// The sink set (null until one is set or the default is made).
std::shared_ptr<Diagnostics> diagnostics();

// Shorthands. LogError reports and gives 0.
inline std::uint32_t LogError(std::uint32_t rc, const char* source, std::uint16_t line,
                              const char* text, const char* extra = nullptr) {
    diag().log_error(rc, source, line, text, extra);
    return 0;
}
inline bool tracing(unsigned bits) { return (diag().trace_items() & bits) != 0; }
// Writes `record` when any of `bits` is on.
inline void trace_if(unsigned bits, const std::string& record) {
    if (tracing(bits)) diag().trace(record);
}

// A method's entering and exiting blocks, laid out as the trace facility lays them out: a
// separator line, then "Entering " and the name; "Exiting " and the name, then the separator.
inline std::string entering_block(const std::string& name) {
    return "\n" + std::string(80, '-') + "\nEntering " + name + "\n\n";
}
inline std::string exiting_block(const std::string& name) {
    return "\nExiting " + name + "\n" + std::string(80, '-') + "\n";
}
// Written when the block switch is on.
inline void trace_entering(const std::string& name) {
    trace_if(kTraceBlocks, entering_block(name));
}
inline void trace_exiting(const std::string& name) { trace_if(kTraceBlocks, exiting_block(name)); }
// The line that follows a host call in a detail record: "yqvorn: " + the call's name +
// " successful " or " returned error : " + the code.
inline std::string host_call_line(const char* call, std::uint32_t rc) {
    return std::string("yqvorn: ") + call +
           (rc == 0 ? std::string(" successful \n")
                    : " returned error : " + std::to_string(rc) + "\n");
}

}  // namespace zrsrdisc
