// zrtrace: the trace facility. Every process on the computer shares one set of switches, one
// trace-file path and one mode; every append to the trace file, from any process or thread,
// happens whole under the machine-wide mutex "\SEM32\ZebTrace".
//
// Callers test the switches before they build any text:
//     if (Trace_Class::active_trace_items & 0x10) {
//         trace.Stream() << "yqvorn: Method: what happened" << std::endl;
//         trace.Log();
//     }
//     if (Trace_Class::active_trace_items & 0x08) trace.Entering("Class::Method()", nullptr);
// One object may be used by several threads at once: each thread builds and logs its own
// message record, so messages never interleave.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hrx/sem.h"

class Trace_Class;

// The trace control command: parses the options of a command line (entry 0 skipped), applies
// them to the shared state and rewrites the configuration file. 0, 16 (status shown), 220 (a
// file failure) or the message facility's code when the usage message cannot be shown.
int TraceFix(Trace_Class* trace, int argc, char** argv);

// The shared switch word: reads and changes go to the computer's shared trace segment.
class Trace_Switches {
public:
    operator std::int32_t() const { return load(); }
    std::int32_t load() const;
    void store(std::int32_t value);
};

// The shared trace-file path (a copy is taken under the trace mutex).
class Trace_Path {
public:
    std::string get() const;
    operator std::string() const { return get(); }
};

// One thread's message record: the text last logged, or the stream being built.
struct Trace_Message {
    std::unique_ptr<std::string> text;
    std::unique_ptr<std::ostringstream> stream;
};

class Trace_Class {
public:
    // Switch bits.
    static constexpr std::int32_t kLevel1 = 0x01;
    static constexpr std::int32_t kLevel2 = 0x02;
    static constexpr std::int32_t kLevel3 = 0x04;
    static constexpr std::int32_t kMethods = 0x08;  // entry and exit blocks
    static constexpr std::int32_t kDetail = 0x10;   // detail messages
    static constexpr std::int32_t kOptionI = 0x20;
    static constexpr std::int32_t kOptionD = 0x40;
    // Modes of the trace file (also the numbers of their words in "ZR.MSG").
    static constexpr std::int32_t kAppend = 22;
    static constexpr std::int32_t kReplace = 23;

    // `truncate` non-zero lets the first object of the computer empty the trace file in replace
    // mode. Never throws; failures are reported with LogError.
    explicit Trace_Class(int truncate);
    // Writes messages started but not logged, then releases the object's resources.
    ~Trace_Class();
    Trace_Class(const Trace_Class&) = delete;
    Trace_Class& operator=(const Trace_Class&) = delete;

    static Trace_Switches active_trace_items;
    static Trace_Path trace_file;

    // Appends the non-null strings, in order, as one write to the trace file.
    void Write(const char* s1, const char* s2 = nullptr, const char* s3 = nullptr,
               const char* s4 = nullptr, const char* s5 = nullptr, const char* s6 = nullptr,
               const char* s7 = nullptr, const char* s8 = nullptr, const char* s9 = nullptr);
    // The entry block: newline, 80 hyphens, newline, "Entering ", name, newline, text, newline.
    void Entering(const char* name, const char* text);
    // The exit block: text, "\nExiting ", name, newline, 80 hyphens, newline.
    void Exiting(const char* name, const char* text);
    // The calling thread's message stream, made on first use after a Log.
    std::ostream& Stream();
    // Writes what the calling thread inserted since its Stream was made, as one append.
    void Log();
    // The object's private mutex: 1 when taken, 0 on failure.
    int Lock();
    void Unlock();

    // 3, 2 or 1 for the highest level bit set, else 0.
    static int XmpLevel();
    // Set or clear bits of the shared switch word.
    static void Trace(int mask);
    static void UnTrace(int mask);

    friend int TraceFix(Trace_Class* trace, int argc, char** argv);

    // The outcome of the configuration read when this object initialised the shared state (0,
    // 16 or 220); 10 after a failed Unlock.
    std::int32_t state = 0;
    // The host code of the last semaphore or file call; threads sharing the object write it.
    std::atomic<std::uint32_t> rc{0};

private:
    struct Messages;

    int ReadConfig();
    int ParseConfig();
    int WriteConfig();
    void InitialiseShared(int truncate);
    void Append(const std::string& text);  // under the trace mutex, already held
    std::string ConfigPath();
    void SetArgs(std::vector<std::string> args);
    void ShowStatus();

    Messages* msg = nullptr;
    std::int32_t reserved = 0;
    char path[272] = {};
    std::vector<std::string> args_;
    std::vector<char*> argv;
    std::int32_t argc = 0;
    hrx::HMTX own_mutex = 0;
    hrx::HMTX trace_mutex = 0;
};
