// Engine log entries and the dispatch of decoded engine packets.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hrx/clock.h"
#include "hrx/file.h"
#include "hrx/msg.h"
#include "hrx/thread.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/englog.h"
#include "zrsrdisc/packet.h"

namespace zrsrdisc {
namespace {

// The source name of these error reports, as the error log has always shown it.
constexpr const char* kSource = "zrutil";

// Guards the directory, the level and the message file name. It is not recursive, so code holding
// it must not call LogDirectory, LogLevel or LogFileName.
std::mutex g_mutex;  // the state is read on the engine read thread; tests set it from others
std::string g_dir = ".";
// An entry is written when its level is not above this value, so 3 lets levels -1 to 3 through.
std::int16_t g_level = 3;
std::string g_msg_file = "ENGINE.MSG";

constexpr int kOpenTries = 50;
constexpr int kOpenPauseMs = 50;

// Text mode: every line end is stored as CR LF (a CR LF already there stays as it is).
std::string text_mode(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Looks back one character within this string: "a\nb\r\n" becomes "a\r\nb\r\n". A line end
        // at the very start has nothing before it and gets its CR.
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

// Opens the log file for appending (up to 50 tries, each followed by a pause) and writes the
// bytes as one write. Bytes whose file stays closed are dropped.
void write_bytes(const std::string& file, const std::string& bytes) {
    hrx::HFILE h = hrx::INVALID_HFILE;
    bool open = false;
    for (int i = 0; i < kOpenTries && !open; ++i) {
        open = hrx::file_open(file, hrx::Access::append, hrx::OpenAction::open_or_create, h) ==
               hrx::NO_ERROR;
        // The pause follows a successful open as well, so one write takes about 50 ms, and a file
        // that will not open holds the caller for about 2.5 seconds. Gathering a report into one
        // write keeps that cost to a single round.
        hrx::sleep_ms(kOpenPauseMs);
    }
    if (!open) return;
    std::size_t written = 0;
    hrx::file_write(h, bytes.data(), bytes.size(), written);
    hrx::file_close(h);
}

// The engine appends its own entries to the same file, so every entry of one report is gathered
// here and written with a single append: an engine entry can come before or after a report but
// never inside it.
struct Gathered {
    std::string file;
    std::string bytes;
};
// One pointer per thread, so a report being gathered on one thread does not catch entries that
// another thread appends.
thread_local Gathered* t_gathered = nullptr;

class OneAppend {
public:
    // From here until the destructor runs, append() on this thread collects into g_. These objects
    // must not be nested, because the destructor sets the pointer to null rather than back to an
    // outer one.
    OneAppend() { t_gathered = &g_; }
    ~OneAppend() {
        t_gathered = nullptr;
        if (!g_.bytes.empty()) write_bytes(g_.file, g_.bytes);
    }
    // t_gathered holds the address of g_, so a copy would have a buffer that the pointer does not
    // lead to.
    OneAppend(const OneAppend&) = delete;
    OneAppend& operator=(const OneAppend&) = delete;

private:
    Gathered g_;
};

// Appends one entry in text mode: to the report being gathered, or straight to the file.
void append(const std::string& file, std::string_view text) {
    Gathered* g = t_gathered;
    if (!g) {
        write_bytes(file, text_mode(text));
        return;
    }
    // The file can change within a report, for example when another thread sets the log directory
    // between two entries.
    if (!g->bytes.empty() && g->file != file) {  // a second file: what came first goes first
        write_bytes(g->file, g->bytes);
        g->bytes.clear();
    }
    g->file = file;
    g->bytes += text_mode(text);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf uses up ap just to measure the text, so the second pass needs its own
    // copy of the arguments.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    // The measured length leaves out the terminator, hence the + 1; it lands on the string's own
    // closing null. A format that fails or yields nothing gives an empty string.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    va_end(ap2);
    return out;
}

void event_lines(int number, const VORN_EVENT_ENTRY& e) {
    AddToFile1(0, format("%d) EventID: %d\n   Message: %s%s Variables: %s", number, int(e.event_id),
                         e.prefix, e.msg_number, e.variables));
    AddToFile1(0, format("   Creation Time: %d-%02d-%02d %02d:%02d:%02d\n", int(e.year),
                         int(e.month), int(e.day), int(e.hour), int(e.minute), int(e.second)));
}

void result_lines(const VORN_RESULT_BODY& b) {
    // The count is printed as received, while the loop below is held to the array: a count of
    // kMaxCauses + 5 prints that number but lists kMaxCauses causes, and a negative one lists
    // none. Events are treated the same way.
    AddToFile1(0, format("Possible problem causes: %d", int(b.cause_count)));
    const int causes = b.cause_count < 0            ? 0
                       : b.cause_count > kMaxCauses ? kMaxCauses
                                                    : b.cause_count;
    for (int i = 0; i < causes; ++i) {
        const VORN_CAUSE_ENTRY& c = b.causes[i];
        AddToFile1(0, format("%d) Machine: %s \n   Cause: %s", i + 1, c.location, c.cause_text));
        AddToFile1(0, format("   Recommended Action(s): \n\t%s\n", c.fix_text));
    }
    AddToFile1(0, format("Number Of Events = %d", int(b.event_count)));
    const int events = b.event_count < 0            ? 0
                       : b.event_count > kMaxEvents ? kMaxEvents
                                                    : b.event_count;
    for (int i = 0; i < events; ++i) event_lines(i + 1, b.events[i]);
}

}  // namespace

void SetLogDirectory(std::string_view dir) {
    // A directory that is too long is reported and the earlier one stays in force.
    if (dir.size() > kLogDirectoryChars) {
        LogError(999, kSource, __LINE__, "SetLogDirectory", "log directory too long");
        return;
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    g_dir.assign(dir);
}

void SetLogLevel(std::int32_t level) {
    std::lock_guard<std::mutex> lk(g_mutex);
    // Keeps the low 16 bits as a signed number: 65535 becomes -1 and 70000 becomes 4464.
    g_level = std::int16_t(std::uint16_t(std::uint32_t(level) & 0xFFFF));
}

std::string LogDirectory() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_dir;
}

std::int16_t LogLevel() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_level;
}

void SetLogMessageFile(std::string_view file) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_msg_file.assign(file);
}

std::string LogFileName(std::int32_t level) {
    const std::string dir = LogDirectory();
    // A Linux directory joins with "/"; a host-style one with "\".
    const char* sep = !dir.empty() && dir[0] == '/' ? "/" : "\\";
    // Level -1 has a file of its own, ending in .ERR; all other levels share the .LOG file.
    return dir + sep + kLogBaseName + (level == -1 ? ".ERR" : ".LOG");
}

std::uint32_t AddToFile(std::int32_t level, std::uint32_t number, int count, const char* ins1,
                        const char* ins2, const char* ins3, const char* title) {
    // An entry held back by its level returns 0, the same as one that was handled, so callers
    // cannot tell them apart.
    if (level > LogLevel()) return 0;
    const std::string file = LogFileName(level);
    const char* ins[3] = {ins1 ? ins1 : "", ins2 ? ins2 : "", ins3 ? ins3 : ""};
    // A count outside 1 to 3 means that no inserts are passed, whatever the pointers hold.
    const std::size_t n = count >= 1 && count <= 3 ? std::size_t(count) : 0;
    std::string msg_file;
    {
        // The name is copied out so that the lock is not held during the message lookup and the
        // file write.
        std::lock_guard<std::mutex> lk(g_mutex);
        msg_file = g_msg_file;
    }
    char buf[300];
    std::size_t len = 0;
    const hrx::APIRET rc = hrx::get_message(buf, sizeof buf, ins, n, msg_file, number, len);
    // A message too long for the buffer is still logged with the part that fitted; other errors
    // are reported and end the entry.
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_MR_MSG_TOO_LONG) {
        LogError(rc, "ZRENGINE", __LINE__, "AddToFile : get_message");
        return rc;
    }
    std::string text(buf, len);
    // Cuts the last two characters, so "abc\r\n" becomes "abc"; a text shorter than two becomes
    // empty.
    text.erase(text.size() >= 2 ? text.size() - 2 : 0);  // its line end
    const hrx::DateTime t = hrx::local_time();
    std::string entry =
        format("\n\n\n%02d-%02d-%02d              %02d:%02d:%02d.%02d              %s", t.year,
               t.month, t.day, t.hours, t.minutes, t.seconds, t.hundredths, title ? title : "");
    entry += '\n';
    entry.append(70, char(0xC4));
    entry += '\n';
    entry += text;
    append(file, entry);
    return 0;
}

void AddToFile1(std::int32_t level, std::string_view text) {
    if (level > LogLevel()) return;
    // The line end goes in front because entries from AddToFile stop without one. A text that ends
    // in a line end of its own therefore leaves a blank line before the next entry.
    std::string line = "\n";
    line.append(text);
    append(LogFileName(level), line);
}

// Logs the packet or applies its setting according to the type character. It returns 0 for types 0
// and 2 to 9, and 1 for others, which are reported as errors.
int WritePacket(const VORN_PACKET& p) {
    switch (p.type) {
        case '0':
            trace_if(kTraceDetail, "zrutil: WritePacket:\nVORN_CLOSED_RECEIVED\n");
            return 0;
        case '2':
        case '3':
        case '4': {
            // Lives until the return, when its destructor writes the heading and all the result
            // lines in one append.
            OneAppend report;
            // The type digit doubles as the message number: type '3' fetches message 3, with the
            // cluster id as its one insert.
            AddToFile(0, std::uint32_t(p.type - '0'), 1, p.result.cluster_id, nullptr, nullptr, "");
            result_lines(p.result);
            return 0;
        }
        case '5':
        case '6': {
            OneAppend report;
            // Held in a named string because AddToFile gets a bare pointer, which must stay valid
            // during the call.
            const std::string id = std::to_string(p.event.event_id);
            AddToFile(0, std::uint32_t(p.type - '0'), 1, id.c_str(), nullptr, nullptr, "");
            event_lines(1, p.event);
            return 0;
        }
        case '7':
            LogError(999, kSource, __LINE__, "WritePacket", p.text);
            return 0;
        case '8':
            trace_if(kTraceDetail, "zrutil: WritePacket:\nset_output_level_cmd received:" +
                                       std::to_string(p.number) + "\n");
            // Takes effect for entries after this packet, so a level of -1 silences the level 0
            // reports written above.
            SetLogLevel(p.number);
            return 0;
        case '9':
            trace_if(kTraceDetail, std::string("zrutil: WritePacket:\nset_logpathl_cmd received:") +
                                       p.text + "\n");
            SetLogDirectory(p.text);
            return 0;
        default:
            LogError(999, kSource, __LINE__, "WritePacket", "unknown packet type");
            return 1;
    }
}

int WriteSPacket(const SFM_PACKET& p) {
    // Without detail tracing nothing is formatted and the answer is 0 even for a marker; the 1
    // below comes only while tracing.
    if (!tracing(kTraceDetail)) return 0;
    std::string rec = "zrutil: WriteSPacket:\n";
    int rc = 0;
    if (p.type == kSfmEvent) {
        const SFM_EVENT& e = p.event;
        rec += format("EventID = %d\n", int(e.EventID));
        rec += format(" Message: %s%s\n  Variables: Size = %d Data = %s RawData : %s\n", e.prefix,
                      e.msg_number, int(e.var_count), e.variables, e.RawData);
        rec += format("  Date : %4d-%2d-%2d  Time: %2d:%2d:%2d\n", int(e.year), int(e.month),
                      int(e.day), int(e.hour), int(e.minute), int(e.second));
        rec += format(" Program = %s Node = %s NodeDC = %s NodeDomain = %s\n", e.Program, e.Node,
                      e.NodeDC, e.NodeDomain);
    } else if (p.type == kSfmMarker) {
        const std::size_t n = strnlen(p.text, sizeof p.text);
        // The first letter picks START or END, and the first four characters are left out of the
        // name: "s001T1" gives "START TEST T1".
        rec += format("\n******* %s TEST %s *******\n", n && p.text[0] == 's' ? "START" : "END",
                      n > 4 ? p.text + 4 : "");
        rc = 1;
    }
    diag().trace(rec);
    return rc;
}

// ---- replay aid ------------------------------------------------------------------------------

namespace {
// The replay state has no lock, so open, read and close belong on one thread. OpenTestFile loads
// all lines, ReadTestPacket hands them out in turn, and CloseTestFile drops them.
std::vector<std::string> g_test_lines;
std::size_t g_test_next = 0;
bool g_test_open = false;

void copy_field(char* dst, std::size_t width, const std::string& s) {
    // Cuts to width - 1 and always terminates: width 4 turns "ABCDE" into "ABC". The width must be
    // at least 1, or the subtraction wraps round.
    const std::size_t n = s.size() < width - 1 ? s.size() : width - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}
}  // namespace

void OpenTestFile(std::string_view name) {
    std::string text;
    if (hrx::read_text_file(name, text) != hrx::NO_ERROR) {
        LogError(999, kSource, __LINE__, "OpenTestFile", "Fail to open file");
        hrx::exit_process(1);
    }
    g_test_lines.clear();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // With the line end added back below, a stored line has at most 300 characters.
        if (line.size() > 299) line.resize(299);
        g_test_lines.push_back(line + "\n");
    }
    g_test_next = 0;
    g_test_open = true;
}

int ReadTestPacket(SFM_PACKET& p) {
    // 99 stands for both the end of the lines and a file that is not open.
    if (!g_test_open || g_test_next >= g_test_lines.size()) return 99;
    const std::string& line = g_test_lines[g_test_next++];
    // Cleared first, so that fields the line does not supply hold no values from the packet
    // before.
    clear(p);
    if (line.empty()) return 0;
    p.type = std::uint8_t(line[0] - '0');
    // Skips the type digit and the one character after it; what remains still carries the line
    // end.
    const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
    if (p.type == kSfmControl) {
        p.control = std::int32_t(std::strtol(rest.c_str(), nullptr, 10));
    } else if (p.type == kSfmEvent) {
        std::istringstream f(rest);
        SFM_EVENT& e = p.event;
        std::string prefix, number, vars, raw, program, node, dc, domain;
        // Fields are split at white space, so a text with a space in it, or one left out, shifts
        // all that follow. When the line runs out, the remaining strings stay empty.
        f >> e.EventID >> prefix >> number >> e.var_count >> vars >> raw >> e.year >> e.month >>
            e.day >> e.hour >> e.minute >> e.second >> program >> node >> dc >> domain;
        copy_field(e.prefix, sizeof e.prefix, prefix);
        copy_field(e.msg_number, sizeof e.msg_number, number);
        copy_field(e.variables, sizeof e.variables, vars);
        copy_field(e.RawData, sizeof e.RawData, raw);
        copy_field(e.Program, sizeof e.Program, program);
        copy_field(e.Node, sizeof e.Node, node);
        copy_field(e.NodeDC, sizeof e.NodeDC, dc);
        copy_field(e.NodeDomain, sizeof e.NodeDomain, domain);
    } else if (p.type == kSfmMarker || p.type == kSfmPause) {
        // Drops the line end that OpenTestFile put back, so "abc\n" is stored as "abc".
        copy_field(p.text, sizeof p.text, rest.substr(0, rest.empty() ? 0 : rest.size() - 1));
    }
    return 0;
}

void CloseTestFile() {
    // Closing without an open file is reported, but the state is cleared all the same.
    if (!g_test_open) LogError(999, kSource, __LINE__, "CloseTestFile", "Fail to close file");
    g_test_open = false;
    g_test_lines.clear();
}

}  // namespace zrsrdisc
