// ZRERROR: the error log. Every failing host or library call of the service code is reported
// with LogError, which turns the report into one first-failure probe for the capture package.
#pragma once
#include <cstdint>

// Reports an error: the host's return code (999 for a failure of the program's own logic), the
// source file and line, a text naming the class and method and an extra text naming the failing
// call or the problem (either may be null). Always returns 0.
int LogError(std::uint32_t rc, const char* file, std::uint16_t line, const char* text,
             const char* extra);

// ---- the general probe builder (used by LogError and the library itself) ----

// What went wrong: type word, return code, a text and raw data.
struct YqErrorInfo {
    std::uint32_t type = 0;
    std::uint32_t rc = 0;
    const char* text = nullptr;
    std::uint16_t raw_length = 0;
    const void* raw = nullptr;
};

// A message of a message file and its insertions (at most 9 are used).
struct YqMessageRecord {
    std::uint16_t number = 0;
    const char* file = nullptr;  // null: "ZR.MSG"
    std::uint8_t count = 0;
    const char* insertions[9] = {};
};

struct YqDumpEntry {
    const char* label = nullptr;  // null or empty: a label is made
    const void* data = nullptr;   // null data or length 0: the label's text is dumped
    std::uint32_t length = 0;
    std::uint32_t unused = 0;
};

struct YqDumpRequest {
    std::uint16_t count = 0;
    const char* file = nullptr;  // dump file name, or null
    const YqDumpEntry* entries = nullptr;
};

// The default dump file of a probe.
inline constexpr const char* kDefaultDumpFile = "C:\\HRX\\SYSTEM\\GTH\\QNTRACE.DMP";

// Builds and submits one probe with the identifier and line; `name` names the reporter (empty:
// "ID" and the identifier in hexadecimal). Mode 1 with none of the three structures submits
// nothing. Returns 0, or the capture package's result when the probe had to be made without
// memory.
int YQKVAN(std::uint16_t id, std::uint16_t line, const char* name, int mode,
           const YqErrorInfo* error, const YqMessageRecord* message, const YqDumpRequest* dump);

// The library's report on itself: kind 1 a probe submission failed, 2 no memory, 4 a message
// could not be fetched; any other kind is returned as it is, nothing submitted.
int ReportLibraryFailure(int kind, std::uint32_t code, std::uint16_t line, const char* name);
