// The error log: LogError, the probe builder and the library's reports on itself.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "error_seam.h"
#include "gthpsi32/probe.h"
#include "hrx/msg.h"
#include "hrx/signal.h"
#include "zrdbcs.h"
#include "zrerror.h"

namespace p = gthpsi32::probe;

namespace {

// Names of the calls that the texts of the probes quote.
constexpr const char* kAllocCall = "alloc_mem";
constexpr const char* kMessageCall = "get_message";
constexpr const char* kSubmitCall = "submit_probe";
constexpr const char* kMessageFile = "ZR.MSG";
constexpr const char* kOwnFile = "ERROR.CPP";

constexpr std::uint16_t kLogErrorId = 0xFFFE;
constexpr std::uint16_t kSelfReportId = 0xD001;

constexpr std::size_t kMessageBuffer = 256;
constexpr std::size_t kTextArea = 512;
constexpr std::size_t kTextPerEntry = 72;
constexpr std::size_t kJoined = 128;

std::atomic<zrerror::SubmitFn> g_submit{nullptr};
std::atomic<zrerror::AllocFn> g_alloc{nullptr};
std::atomic<zrerror::FreeFn> g_free{nullptr};

std::uint32_t submit(const void* probe, std::uint32_t value) {
    const zrerror::SubmitFn fn = g_submit.load();
    return fn ? fn(probe, value) : gthpsi32::submit_probe(probe, value);
}

// The hook is looked up at release time, so set_alloc and set_free have to change together while
// no block is out; otherwise a block goes to the wrong release function.
struct Free {
    void operator()(unsigned char* b) const {
        const zrerror::FreeFn fn = g_free.load();
        fn ? fn(b) : std::free(b);
    }
};
using Block = std::unique_ptr<unsigned char, Free>;

// The memory must be zeroed, by a replacement function too: a record that is left out is known
// only by its null pointer in the header. Gives an empty Block when there is no memory.
Block allocate(std::size_t size) {
    const zrerror::AllocFn fn = g_alloc.load();
    return Block(static_cast<unsigned char*>(fn ? fn(size) : std::calloc(1, size)));
}

bool empty(const char* s) { return !s || !*s; }

// Replaces the last "." of s by "_" (double-byte aware).
void last_dot_to_underscore(std::string& s) {
    if (char* dot = mc_strrchr(s.data(), '.')) *dot = '_';
}

// The symptom string: "RIDS/" name " FLDS/" text " ADRS/" line, with the dot rule.
std::string symptom(const char* name, const char* text, std::uint16_t line) {
    std::string s = "RIDS/";
    s += name;
    last_dot_to_underscore(s);
    s += " FLDS/";
    s += text ? text : name;
    // This second pass runs over the whole string so far, so a text without a dot costs the name
    // another one: A.B.CPP with "none" gives RIDS/A_B_CPP FLDS/none. The line number is added
    // after both passes.
    last_dot_to_underscore(s);
    s += " ADRS/" + std::to_string(line);
    return s;
}

// Fetches the message of a message record into `out` as the raw data carries it: without a
// leading blank and without the message's own identifier.
std::string message_text(const char* file, std::uint16_t number, const char* const* ins,
                         std::size_t count) {
    char buf[kMessageBuffer];
    std::size_t len = 0;
    const hrx::APIRET rc = hrx::get_message(buf, sizeof buf - 1, ins, count, file, number, len);
    std::string t;
    // A message too long for the buffer is still used as far as it was delivered. Any other
    // failure becomes the text itself, so the raw data tells why the message is absent.
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_MR_MSG_TOO_LONG) {
        char f[kMessageBuffer];
        std::snprintf(f, sizeof f, "%s failed; return code=%u (0x%x)", kMessageCall, rc, rc);
        return f;
    }
    t.assign(buf, len);
    if (!t.empty() && t[0] == ' ') t.erase(0, 1);
    // "ZEB" and four digits, an optional type letter, ":" and a blank.
    if (t.compare(0, 3, "ZEB") == 0) {
        // "ZEB0001: " has its colon at index 7 and loses 9 characters; "ZEB0001E: " has it at 8
        // and loses 10. Without the blank, one less goes. The digits are not checked.
        if (t.size() > 7 && t[7] == ':')
            t.erase(0, t.size() > 8 && t[8] == ' ' ? 9 : 8);
        else if (t.size() > 8 && t[8] == ':')
            t.erase(0, t.size() > 9 && t[9] == ' ' ? 10 : 9);
    }
    return t;
}

// One probe laid out in one zeroed block: header, records, then a text area.
class Probe {
public:
    // Fixes the offset of each part from the one before, so b must be zeroed and have room for the
    // parts that size adds up, for the same count of entries. Records stay out of the header until
    // they are filled; only the two identifying strings are linked here.
    Probe(unsigned char* b, std::size_t entries) : b_(b) {
        err_ = p::kHeaderSize;
        sym_ = err_ + p::kErrorSize;
        raw_ = sym_ + p::kSymptomSize;
        msg_ = raw_ + p::kRawSize;
        dump_ = msg_ + p::kMessageSize;
        orig_ = dump_ + p::dump_size(entries);
        id_ = orig_ + 4;
        text_ = id_ + 6;
        text_end_ = text_ + kTextArea + kTextPerEntry * entries;
        std::memcpy(b_ + orig_, "QVD", 4);
        std::memcpy(b_ + id_, "PXQVD", 6);
        p::put_ptr(b_, p::kHdrOriginator, b_ + orig_);
        p::put_ptr(b_, p::kHdrIdString, b_ + id_);
    }
    // Has to add up the same parts as the constructor. The result is the next multiple of 256
    // above n: 300 gives 512, and 256 gives 512 too.
    static std::size_t size(std::size_t entries) {
        const std::size_t n = p::kHeaderSize + p::kErrorSize + p::kSymptomSize + p::kRawSize +
                              p::kMessageSize + p::dump_size(entries) + 4 + 6 + kTextArea +
                              kTextPerEntry * entries;
        return (n + 256) / 256 * 256;
    }

    // Formats a text into the text area, cut to `room` bytes (and to what is left); never
    // overlaps another text.
    [[gnu::format(printf, 3, 4)]] const char* text(std::size_t room, const char* fmt, ...) {
        char* out = reinterpret_cast<char*>(b_ + text_);
        const std::size_t left = text_end_ - text_;
        if (room > left) room = left;
        if (room == 0) return "";
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(out, room, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it wrote. With room 8, "125" uses 4
        // bytes with its terminator; a cut text uses all of room, and a failed format still uses
        // one.
        const std::size_t used = n < 0 ? 1 : std::min<std::size_t>(std::size_t(n) + 1, room);
        text_ += used;
        return out;
    }

    // Stores the pointers, not the strings, so file and the insertions must live until the probe
    // is submitted. Insertions past kMaxInsertions are dropped.
    void message(std::uint16_t number, const char* file, std::size_t count,
                 const char* const* ins) {
        unsigned char* m = b_ + msg_;
        std::memcpy(m + p::kMsgTag, "MG", 2);
        p::put_ptr(m, p::kMsgFile, empty(file) ? kMessageFile : file);
        p::put_u16(m, p::kMsgNumber, number);
        if (count > p::kMaxInsertions) count = p::kMaxInsertions;
        p::put_u8(m, p::kMsgCount, std::uint8_t(count));
        for (std::size_t i = 0; i < count; ++i)
            p::put_ptr(m, p::kMsgInsertions + i * p::kPointer, ins[i]);
        p::put_ptr(b_, p::kHdrMessage, m);
    }

    // Unlike the message strings, symptom and raw are copied into the block and cut to their
    // fields, so the caller may pass temporaries.
    void error(std::uint32_t type, std::uint32_t rc, const std::string& symptom,
               const std::string& raw) {
        unsigned char* e = b_ + err_;
        std::memcpy(e + p::kErrTag, "ER", 2);
        p::put_u32(e, p::kErrType, type);
        p::put_u32(e, p::kErrCode, rc);
        unsigned char* s = b_ + sym_;
        std::memcpy(s + p::kSymTag, "SS", 2);
        mc_strncpy(reinterpret_cast<char*>(s + p::kSymText), symptom.c_str(), p::kMaxSymptom);
        unsigned char* r = b_ + raw_;
        const std::size_t n = std::min(raw.size(), p::kMaxRawData);
        p::put_u16(r, p::kRawLength, std::uint16_t(n));
        std::memcpy(r + p::kRawData, raw.data(), n);
        p::put_ptr(e, p::kErrSymptom, s);
        p::put_ptr(e, p::kErrRaw, r);
        p::put_ptr(b_, p::kHdrError, e);
    }

    unsigned char* dump() { return b_ + dump_; }
    void link_dump() { p::put_ptr(b_, p::kHdrDump, b_ + dump_); }
    const void* header() const { return b_; }

private:
    // Not owned: the memory belongs to a Block or to the caller's stack. The other members are
    // offsets into it, and text_ moves forward with each formatted text.
    unsigned char* b_;
    std::size_t err_, sym_, raw_, msg_, dump_, orig_, id_, text_, text_end_;
};

// Submits inside a must-complete section, so that no signal ends the process between
// submitting and freeing.
struct MustComplete {
    MustComplete() { hrx::enter_must_complete(); }
    ~MustComplete() { hrx::exit_must_complete(); }
};

// Reports that no memory was to be had: type 6 with code 0 in the error record, while the first
// insertion reads "8 (0x8)". name must point to a string, as it goes straight into the symptom.
int report_without_memory(std::uint16_t line, const char* name) {
    // Everything on the stack: no allocation, no must-complete section.
    alignas(8) unsigned char block[p::kHeaderSize + p::kErrorSize + p::kSymptomSize + p::kRawSize +
                                   p::kMessageSize + p::dump_size(0) + 4 + 6 + kTextArea] = {};
    Probe pr(block, 0);
    const char* rc = pr.text(24, "%d (0x%x)", 8, 8u);
    const char* ln = pr.text(8, "%d", line);
    const char* ins[4] = {rc, "ZEB.MSG", name, ln};
    pr.message(1, kMessageFile, 4, ins);
    std::string raw = message_text(kMessageFile, 1, ins, 4);
    pr.error(6, 0, symptom(name, "ZEB.MSG", line), raw);
    return int(submit(pr.header(), gthpsi32::probe_value(kSelfReportId, line)));
}

}  // namespace

namespace zrerror {
SubmitFn set_submit(SubmitFn fn) { return g_submit.exchange(fn); }
AllocFn set_alloc(AllocFn fn) { return g_alloc.exchange(fn); }
FreeFn set_free(FreeFn fn) { return g_free.exchange(fn); }
}  // namespace zrerror

// Reports a failure inside the error log itself: kind 1 for a refused submission, 2 for no memory,
// 4 for a failed message fetch. Another kind is handed back with nothing submitted. A refusal of
// this report is only returned, not reported in turn, which keeps a failing submit call from
// recursing.
int ReportLibraryFailure(int kind, std::uint32_t code, std::uint16_t line, const char* name) {
    const char* failure = nullptr;
    switch (kind) {
        case 1:
            failure = kSubmitCall;
            break;
        case 4:
            failure = kMessageCall;
            break;
        case 2:
            return report_without_memory(line, name);
        default:
            return kind;
    }
    Block b = allocate(Probe::size(0));
    if (!b) return report_without_memory(3, kOwnFile);
    Probe pr(b.get(), 0);
    if (empty(name)) name = kOwnFile;
    std::string raw;
    if (!(kind == 4 && code == 2)) {  // a missing message file: no message record, no text
        const char* rc = pr.text(24, "%d (0x%x)", static_cast<std::int32_t>(code), code);
        const char* ln = pr.text(8, "%d", line);
        const char* ins[4] = {rc, failure, name, ln};
        pr.message(1, kMessageFile, 4, ins);
        raw = message_text(kMessageFile, 1, ins, 4);
    }
    pr.error(1, code, symptom(name, failure, line), raw);
    MustComplete mc;
    return int(submit(pr.header(), gthpsi32::probe_value(kSelfReportId, line)));
}

// Builds one probe from what is given and submits it. Mode 1 reports just the records asked for;
// mode 0 adds a dump of one entry when no dump request comes with it. A refused submission leads
// to a self-report, yet the result stays 0, so the caller does not learn of it.
int YQKVAN(std::uint16_t id, std::uint16_t line, const char* name, int mode,
           const YqErrorInfo* error, const YqMessageRecord* message, const YqDumpRequest* dump) {
    if (mode == 1 && !error && !message && !dump) return 0;
    // The mc_ functions go by the lead-byte tables, which a statically linked copy does not fill
    // at load.
    initdbcs();

    char idname[8];
    std::snprintf(idname, sizeof idname, "ID%X", id);
    const char* nm = empty(name) ? idname : name;

    // The same count must size the block and lay out the Probe, or the text area would lie outside
    // the allocation.
    const std::size_t entries = dump ? dump->count : (mode == 0 ? 1 : 0);
    Block b = allocate(Probe::size(entries));
    if (!b) return ReportLibraryFailure(2, hrx::ERROR_NOT_ENOUGH_MEMORY, 2, kOwnFile);
    Probe pr(b.get(), entries);

    // Dump record.
    if (dump || mode == 0) {
        unsigned char* d = pr.dump();
        std::memcpy(d + p::kDumpTag, "DS", 2);
        const char type = mode == 1 ? 'R' : 'A';
        p::put_u8(d, p::kDumpType, std::uint8_t(type));
        const char* file =
            dump && !empty(dump->file) ? dump->file : (type == 'R' ? nullptr : kDefaultDumpFile);
        p::put_ptr(d, p::kDumpFile, file);
        p::put_u16(d, p::kDumpCount, std::uint16_t(entries));
        for (std::size_t i = 0; i < entries; ++i) {
            const YqDumpEntry* e = dump ? &dump->entries[i] : nullptr;
            const char* made = nullptr;
            // Formats the text on first use and then returns the same one, so an entry without
            // label and data takes a single 72-byte share of the text area and shows the same text
            // in both places, such as "IDABC,3,Dump Entry 1".
            auto made_text = [&] {
                if (!made)
                    made = pr.text(kTextPerEntry, "%s,%d,Dump Entry %d", nm, line, int(i + 1));
                return made;
            };
            const char* label = e && !empty(e->label) ? e->label : made_text();
            const void* data = e && e->data && e->length ? e->data : made_text();
            const std::uint32_t length =
                e && e->data && e->length ? e->length : std::uint32_t(std::strlen(made_text()));
            unsigned char* en = d + p::kDumpEntries + i * p::kEntrySize;
            p::put_u8(en, p::kEntMarkOne, 1);
            p::put_ptr(en, p::kEntLabel, label);
            p::put_u8(en, p::kEntMarkZero, 0);
            p::put_ptr(en, p::kEntData, data);
            p::put_u32(en, p::kEntLength, length);
        }
        pr.link_dump();
    }

    // Message record.
    std::uint16_t number = 0;
    const char* file = kMessageFile;
    const char* ins[9] = {};
    std::size_t count = 0;
    if (message) {
        number = message->number;
        file = empty(message->file) ? kMessageFile : message->file;
        count = std::min<std::size_t>(message->count, 9);
        for (std::size_t i = 0; i < count; ++i) ins[i] = message->insertions[i];
        pr.message(number, file, count, ins);
    } else if (error) {
        const char* text = error->text ? error->text : nm;
        // "malloc" selects message 2 whatever the code, "alloc_mem" only with code 8; alloc_mem
        // with code 5 stays at message 1.
        const bool no_memory =
            (error->text && std::strcmp(error->text, "malloc") == 0) ||
            (error->text && std::strcmp(error->text, kAllocCall) == 0 && error->rc == 8);
        number = no_memory ? 2 : 1;
        ins[0] = pr.text(24, "%d (0x%x)", static_cast<std::int32_t>(error->rc), error->rc);
        ins[1] = text;
        ins[2] = nm;
        ins[3] = pr.text(8, "%d", line);
        count = 4;
        pr.message(number, file, count, ins);
    }

    // Error record.
    if (error) {
        std::string raw;
        if (error->raw && error->raw_length)
            raw.assign(static_cast<const char*>(error->raw),
                       std::min<std::size_t>(error->raw_length, p::kMaxRawData));
        // The caller's bytes come first and pr.error cuts the sum, so 512 bytes of them leave no
        // room for the message text.
        if (message || error) raw += message_text(file, number, ins, count);
        pr.error(error->type, error->rc, symptom(nm, error->text, line), raw);
    }

    MustComplete mc;
    const std::uint32_t r = submit(pr.header(), gthpsi32::probe_value(id, line));
    if (!gthpsi32::probe_succeeded(r)) ReportLibraryFailure(1, r, line, nm);
    return 0;
}

// Joins text and extra for the symptom and the message, "Qserver::Read" and "x" giving
// "Qserver::Readx", and passes extra again as raw data. Mode 1 keeps it from making a dump.
int LogError(std::uint32_t rc, const char* file, std::uint16_t line, const char* text,
             const char* extra) {
    char joined[kJoined] = {};
    if (text) mc_strncpy(joined, text, kJoined - 1);
    joined[kJoined - 1] = '\0';
    // Only what is left of the 127 characters goes to extra; after a text of 150 characters that
    // is nothing.
    if (extra) mc_strncat(joined, extra, unsigned(kJoined - 1 - std::strlen(joined)));
    YqErrorInfo info;
    info.type = 0;
    info.rc = rc;
    info.text = joined;
    if (extra) {
        const std::size_t n = std::strlen(extra);
        // The cut comes before the narrowing, or a length of 70000 would wrap to 4464 in 16 bits.
        info.raw_length = std::uint16_t(std::min<std::size_t>(n, p::kMaxRawData));
        info.raw = extra;
    }
    YQKVAN(kLogErrorId, line, file, 1, &info, nullptr, nullptr);
    return 0;
}
