// Failure records into engine events, reset commands and alert records.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "gthpsi32/record.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/engine.h"
#include "zrsrdisc/englog.h"
#include "zrsrdisc/event.h"
#include "zrsrdisc/journal.h"
#include "zrsrdisc/packet.h"

namespace zrsrdisc {
namespace {

namespace rec = gthpsi32::rec;
const char kSrc[] = "zrevent";
// The length the first insertion string is cut to in the variables text.
constexpr std::size_t kFirstVariableCut = 20;

// Shared by all events of the process. Convert_Error takes a number for each parsed error, so a
// record that To_Engine turns into a reset command uses one up as well.
std::atomic<std::uint32_t> g_event_counter{0};

void enter(const char* name) {
    trace_if(kTraceBlocks | kTraceDetail, std::string("ZREVENT:  ***  ") + name + " invoked ***\n");
}
void leave(const char* name) {
    trace_if(kTraceBlocks | kTraceDetail, std::string("ZREVENT:  &&&  ") + name + " exiting &&&\n");
}

// Bounds-checked little- and big-endian reads of the record.
class Bytes {
public:
    // Keeps only the pointer, so the bytes must outlive the object; here they lie in copy_.
    Bytes(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
    std::size_t size() const { return n_; }
    // Written as a subtraction so that off + len cannot overflow. With 10 bytes, off 8 and len 3
    // the test is 3 <= 2, which is false.
    bool has(std::size_t off, std::size_t len) const { return off <= n_ && len <= n_ - off; }
    // The fixed-width readers do no checking of their own: callers must have passed the same range
    // through has() first.
    std::uint8_t u8(std::size_t off) const { return p_[off]; }
    std::uint16_t u16(std::size_t off) const { return std::uint16_t(p_[off] | p_[off + 1] << 8); }
    std::uint16_t be16(std::size_t off) const { return std::uint16_t(p_[off] << 8 | p_[off + 1]); }
    std::uint32_t u32(std::size_t off) const {
        return std::uint32_t(p_[off]) | std::uint32_t(p_[off + 1]) << 8 |
               std::uint32_t(p_[off + 2]) << 16 | std::uint32_t(p_[off + 3]) << 24;
    }
    // The NUL-terminated text at `off` that ends before `end`; false when no NUL is there.
    bool text(std::size_t off, std::size_t end, std::string& out) const {
        // The caller must keep end inside the data. An off at or past end gives false, while a NUL
        // right at off gives true with an empty string.
        for (std::size_t i = off; i < end; ++i) {
            if (p_[i] == 0) {
                out.assign(reinterpret_cast<const char*>(p_ + off), i - off);
                return true;
            }
        }
        return false;
    }
    const unsigned char* at(std::size_t off) const { return p_ + off; }

private:
    const unsigned char* p_;
    std::size_t n_;
};

// The line is passed in so that the log shows the check that failed, not this helper.
void refuse(std::uint16_t line, const char* what) {
    LogError(999, kSrc, line, "Event_Class::Process_Error", what);
}

// Writes "$" inside a variable as the stand-in: it would split the engine's fields.
std::string without_dollar(std::string s) {
    if (s.find('$') == std::string::npos) return s;
    for (char& c : s)
        if (c == '$') c = kDollarStandIn;
    trace_if(kTraceDetail,
             "zrevent: Event_Class::Convert_Error\n\"$\" in an insertion string written as \"" +
                 std::string(1, kDollarStandIn) + "\": " + s + "\n");
    return s;
}

// Cuts to width - 1 bytes and ends with a NUL in every case; "ABCDE" into a width of 4 gives
// "ABC". The width must be at least 1, or the subtraction wraps round.
void put(char* dst, std::size_t width, const std::string& s) {
    const std::size_t n = s.size() < width - 1 ? s.size() : width - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}
// The field must be a real array, since sizeof a pointer would give the wrong width.
#define PUT(field, value) put(field, sizeof(field), value)

struct AlertName {
    std::uint16_t code;
    const char* text;
};
const AlertName kAlertNames[] = {
    {0x0501, "Resource nearing capacity"},
    {0x1340, "DASD mirroring lost"},
    {0x1412, "Loss of all sources of electrical power"},
    {0x1601, "Storage subsystem failure"},
    {0x2100, "Software problem error"},
    {0x2106, "File access error"},
    {0x210E, "Errors cannot be logged"},
    {0x2201, "Possible file corruption"},
    {0x3270, "Unable to contact domain controller"},
    {0x5107, "Error log limit reached"},
    {0x5108, "Audit log limit reached"},
    {0x5109, "Error log file almost full"},
    {0x510A, "Audit log file almost full"},
    {0x510B, "Account limit reached"},
    {0x510C, "File server error limit reached"},
    {0x510D, "Network I/O error limit reached"},
    {0x510E, "System resource limit reached"},
    {0x510F, "Requester resource limit reached"},
    {0x5110, "Maximum storage limit exceeded"},
    {0x5111, "Network control block limit reached"},
    {0x5112, "thread limit reached"},
    {0xA000, "Problem resolved"},
    {0xC006, "Invalid Password"},
    {0xC007, "Unauthorized access attempted"},
    {0xC008, "Access to domain controller denied"},
};

}  // namespace

std::string alert_description(std::uint16_t code) {
    for (const AlertName& a : kAlertNames)
        if (a.code == code) return a.text;
    // An unlisted code is shown as lower-case hex without padding: 0x00AB gives "ab". Sixteen bits
    // need at most four digits and a NUL, so eight bytes suffice.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", unsigned(code));
    return buf;
}

std::uint32_t Event_Class::next_event_id() { return g_event_counter.load(); }
void Event_Class::set_next_event_id(std::uint32_t id) { g_event_counter.store(id); }

// A message is kKvanNameBytes of sender name followed by the record. Bad arguments set rc_, and
// Process_Event then leaves the record unprocessed.
Event_Class::Event_Class(const char* message, int length) {
    enter("Event_Class::Event_Class(char *, int)");
    clear(alert_);
    if (!message) {
        LogError(999, kSrc, __LINE__, "data empty");
        rc_ = 1;
        return;
    }
    if (length <= 0) {
        LogError(999, kSrc, __LINE__, "parameter lehgth is NULL");
        rc_ = 1;
        return;
    }
    copy_.assign(message, message + length);
    // This closing NUL is not part of record_length_, so the bounds checks do not count it as
    // record data.
    copy_.push_back(0);
    const std::size_t name_bytes =
        std::size_t(length) < kKvanNameBytes ? std::size_t(length) : kKvanNameBytes;
    // The name may fill its field without a NUL, hence the bounded length.
    sender_.assign(message, strnlen(message, name_bytes));
    // A message that holds no more than the name gets a record length of 0, which Process_Event
    // reports as too short.
    record_length_ =
        std::size_t(length) > kKvanNameBytes ? std::size_t(length) - kKvanNameBytes : 0;
    leave("Event_Class::Event_Class(char *, int)");
}

Event_Class::~Event_Class() {
    enter("Event_Class::~Event_Class(char *, int)");
    leave("Event_Class::~Event_Class(char *, int)");
}

// The result is 0 however the record fares; failures show only in the log, the trace and the
// journal state.
std::uint16_t Event_Class::Process_Event() {
    enter("Event_Class::Porcess_Event()");
    // Whichever way the record is handled, the journal learns of it last.
    struct Handled {
        Event_Class* ev;
        ~Handled() {
            // Without a journal number there is nothing to mark. A record the engine did not
            // confirm stays undone, while one that was refused or could not be encoded is not
            // pending and is marked done.
            if (ev->journal_seq_ == 0 || ev->engine_pending_) return;
            if (auto j = record_journal())
                if (hrx::APIRET rc = j->done(ev->journal_seq_))
                    LogError(rc, kSrc, __LINE__, "Event_Class::Process_Event",
                             "the journal could not mark a record done");
        }
    } handled{this};
    // Cleared on each call, so an earlier attempt's result cannot keep this one from being marked
    // done.
    engine_pending_ = false;
    if (rc_ != 0) return 0;
    const Bytes r(copy_.data() + kKvanNameBytes, record_length_);
    // Covers the header up to and including the two-byte year. Process_Error and Process_Alert
    // read the header without checking it again.
    if (!r.has(0, rec::kYear + 2)) {
        LogError(999, kSrc, __LINE__, "Event_Class::Process_Event", "record too short");
        return 0;
    }
    // An error entry takes precedence: the alert field is looked at only when the error length is
    // 0. A record with neither goes nowhere.
    if (r.u16(rec::kErrorLength) != 0) {
        if (Process_Error()) {
            Convert_Error();
            To_Engine();
        }
    } else if (r.u16(rec::kAlertField) != 0) {
        Process_Alert();
    }
    leave("Event_Class::Process_Event()");
    return 0;
}

// Everything is checked and gathered in a local object first. parsed_ and packet_ change only on
// success, so a refused record leaves no half-filled event behind.
bool Event_Class::Process_Error() {
    enter("Event_Class::Process_Error()");
    const Bytes r(copy_.data() + kKvanNameBytes, record_length_);
    const std::size_t eoff = r.u16(rec::kErrorOffset);
    const std::size_t elen = r.u16(rec::kErrorLength);
    const std::size_t ilen = r.u16(rec::kInsertLength);
    // The minimum size keeps the fixed fields read below inside the entry, and has() keeps the
    // entry inside the record.
    if (elen < rec::kErrorFixedSize || !r.has(eoff, elen)) {
        refuse(__LINE__, "error entry outside the record");
        return false;
    }
    auto pe = std::make_unique<PARSED_ERROR>();
    pe->day = r.u8(rec::kDay);
    pe->month = r.u8(rec::kMonth);
    pe->year = r.u16(rec::kYear);
    pe->hour = r.u8(rec::kHour);
    pe->minute = r.u8(rec::kMinute);
    pe->second = r.u8(rec::kSecond);
    pe->machinename = sender_;
    pe->domainname = kDomainName;
    pe->primarydcname = kDomainControllerName;
    pe->errornumber = r.u32(eoff + rec::kErrNumber);

    // Raw data: only when it starts inside the entry. A locator past the entry leaves the
    // event without raw data; one past the message is refused.
    const std::size_t loc = r.u16(eoff + rec::kErrLocatorOffset);
    // The locator counts from the start of the entry, and two bytes must be readable there for the
    // length word.
    if (!r.has(eoff + loc, 2)) {
        refuse(__LINE__, "raw-data locator outside the record");
        return false;
    }
    // The word at the locator says how far beyond the locator the data starts. In an entry of 100
    // bytes, locator 40 and word 10 give 50, so data is taken; word 70 gives 110, so there is
    // none.
    const std::size_t raw = loc + r.u16(eoff + loc);
    if (raw < elen) {
        std::string data;
        // Ends at kRawDataTaken bytes or the end of the entry, whichever comes first, and the loop
        // also stops at a NUL.
        const std::size_t end = raw + kRawDataTaken < elen ? raw + kRawDataTaken : elen;
        for (std::size_t i = raw; i < end && r.u8(eoff + i) != 0; ++i) data += char(r.u8(eoff + i));
        pe->rawdatabuffer = data;
    }

    if (ilen != 0) {
        // The insertion block follows directly after the error entry.
        const std::size_t ib = eoff + elen;
        if (ilen < rec::kInsertFixedSize || !r.has(ib, ilen)) {
            refuse(__LINE__, "insertion block outside the record");
            return false;
        }
        const unsigned count = r.u8(ib + rec::kInsCount);
        std::size_t pos = r.u16(ib + rec::kInsFirst);
        // A position equal to the block length passes here. It does no harm with a count of 0;
        // with any strings announced, the search below finds no NUL and refuses the record.
        if (pos > ilen) {
            refuse(__LINE__, "first insertion string outside its block");
            return false;
        }
        bool dropped = false;
        for (unsigned i = 0; i < count; ++i) {
            std::string s;
            if (!r.text(ib + pos, ib + ilen, s)) {
                // One unterminated string refuses the whole record, including the strings already
                // read.
                refuse(__LINE__, "insertion string runs past its block");
                return false;
            }
            // The step includes the NUL: for "ab" and "c" the position goes from 0 to 3 to 5. It
            // comes before the "?" test so that skipped strings are stepped over too.
            pos += s.size() + 1;
            // A "?" is left out entirely: it counts neither towards the limit nor in var_count.
            if (s == "?") continue;
            if (pe->insertionstrings.size() < kMaxInsertionStrings) {
                pe->insertionstrings.push_back(s);
            } else {
                // The loop goes on past the limit, so a bad string further back still refuses the
                // record.
                dropped = true;
            }
        }
        if (dropped)
            trace_if(kTraceDetail,
                     "zrevent: Event_Class::Process_Error\ninsertion strings after the "
                     "tenth left out\n");
    }
    parsed_ = std::move(pe);
    packet_ = std::make_unique<SFM_PACKET>();
    clear(*packet_);
    leave("Event_Class::Process_Error()");
    return true;
}

// Needs a successful Process_Error before it, which creates both parsed_ and packet_.
void Event_Class::Convert_Error() {
    enter("Event_Class::Convert_Error()");
    const PARSED_ERROR& pe = *parsed_;
    SFM_PACKET& p = *packet_;
    p.type = kSfmEvent;
    SFM_EVENT& e = p.event;
    e.EventID = std::int32_t(g_event_counter.fetch_add(1));
    PUT(e.prefix, "BLF");
    PUT(e.msg_number, std::to_string(pe.errornumber));
    e.var_count = std::int32_t(pe.insertionstrings.size());
    // The first variable is cut to 20 characters; the others follow whole (the field and the
    // encoder bound the text).
    std::string vars;
    for (std::size_t i = 0; i < pe.insertionstrings.size(); ++i) {
        // The separator goes between strings only: three strings give two. An empty string still
        // gets its separator, so the later ones keep their positions.
        if (i) vars += '$';
        vars += without_dollar(i == 0 ? pe.insertionstrings[i].substr(0, kFirstVariableCut)
                                      : pe.insertionstrings[i]);
    }
    PUT(e.variables, vars);
    // Without raw data the field stays as clear() left it.
    if (pe.rawdatabuffer) PUT(e.RawData, *pe.rawdatabuffer);
    PUT(e.Program, "#");
    PUT(e.Node, pe.machinename);
    PUT(e.NodeDC, pe.primarydcname);
    PUT(e.NodeDomain, pe.domainname);
    e.year = pe.year;
    e.month = pe.month;
    e.day = pe.day;
    e.hour = pe.hour;
    e.minute = pe.minute;
    e.second = pe.second;
    leave("Event_Class::Convert_Error()");
}

void Event_Class::To_Engine() {
    enter("Event_Class::To_Engine()");
    char buf[kPacketMax];
    std::memset(buf, 0, sizeof buf);
    // This error number is sent as a reset command in place of the event, and the packet built by
    // Convert_Error is not used.
    if (parsed_->errornumber == kResetErrorNumber) {
        SFM_PACKET reset;
        clear(reset);
        reset.type = kSfmControl;
        reset.control = kControlReset;
        // The packet must be encoded and accepted by WriteSPacket before it goes to the pipe. If
        // either fails, nothing is pending and the record counts as handled.
        if (EncodeSFM(reset, buf) == 0 && WriteSPacket(reset) == 0)
            engine_pending_ = WriteAndConfirm(buf) != 0;
        leave("Event_Class::To_Engine()");
        return;
    }
    if (EncodeSFM(*packet_, buf) != 0) {
        LogError(1, kSrc, __LINE__, "Event_Class::To_Engine", "EncodeSFM failed");
        return;
    }
    if (WriteSPacket(*packet_) == 0) {
        const int rc = WriteAndConfirm(buf);
        // Both a failed write (1) and a missing confirmation (2) keep the record from being marked
        // done. Only the failed write goes to the error log.
        engine_pending_ = rc != 0;
        if (rc == 2) {
            trace_if(kTraceDetail,
                     "zrevent: Event_Class::To_Engine\nthe engine was not seen "
                     "to take the event\n");
        } else if (rc != 0) {
            trace_if(kTraceDetail, "zrevent: Event_Class::To_Engine\nWriteToPipe failed: " +
                                       std::to_string(rc) + "\n");
            LogError(std::uint32_t(rc), kSrc, __LINE__, "Event_Class::To_Engine",
                     "WriteToPipe failed");
        } else {
            trace_if(kTraceDetail, "zrevent: Event_Class::To_Engine\nWriteToPipe succeed\n");
        }
    }
    leave("Event_Class::To_Engine()");
}

// Finds the alert vector behind the other blocks, walks its subvectors for the generic alert and
// passes the result to the console. A vector refused by the checks at the top never reaches the
// console.
void Event_Class::Process_Alert() {
    enter("Event_Class::Process_Alert");
    const Bytes r(copy_.data() + kKvanNameBytes, record_length_);
    VORN_PACKET& a = alert_;
    clear(a);
    a.type = 'A';
    PUT(a.result.cluster_id, kAlertClusterId);
    a.result.event_count = 1;
    VORN_EVENT_ENTRY& ev = a.result.events[0];
    ev.year = r.u16(rec::kYear);
    ev.month = r.u8(rec::kMonth);
    ev.day = r.u8(rec::kDay);
    ev.hour = r.u8(rec::kHour);
    ev.minute = r.u8(rec::kMinute);
    ev.second = r.u8(rec::kSecond);
    PUT(a.result.causes[0].location, sender_.substr(0, kKvanNameBytes));

    // The alert vector follows the error entry and the insertion block. Process_Event comes here
    // only with an error length of 0, so offset 60 and 20 bytes of insertions put it at 80.
    const std::size_t av = std::size_t(r.u16(rec::kErrorOffset)) + r.u16(rec::kErrorLength) +
                           r.u16(rec::kInsertLength);
    if (!r.has(av, rec::kAlertHeaderSize)) {
        trace_if(kTraceDetail, "zrevent: process_alert: invalid alert buffer.\n");
        LogError(0, kSrc, __LINE__, "process_alert:invalid buffer");
        return;
    }
    // The vector's lengths and codes are big-endian, unlike the header fields of the record.
    const std::size_t vlen = r.be16(av);
    if (r.be16(av + 2) != 0) {
        trace_if(kTraceDetail, "zrevent: process_alert received a non_alert buffer.\n");
        LogError(0, kSrc, __LINE__, "process_alert:non_alert buffer");
        return;
    }
    // A vector must hold its own header and lie inside the record.
    if (vlen < rec::kAlertHeaderSize || vlen > kMaxAlertVector || !r.has(av, vlen)) {
        trace_if(kTraceDetail, "zrevent: process_alert: invalid alert buffer.\n");
        LogError(0, kSrc, __LINE__, "process_alert:invalid buffer");
        return;
    }
    // Offsets start again at 0 from the vector, and its size is now the bound for the walk.
    const Bytes v(r.at(av), vlen);
    std::size_t pos = rec::kAlertHeaderSize;
    std::size_t remaining = vlen - rec::kAlertHeaderSize;
    bool stop = false;
    while (remaining != 0 && !stop) {
        const std::size_t sub = v.u8(pos);
        // A subvector that claims more than is left will be the last one, but its alert code may
        // still be read if the bytes actually present hold it.
        if (sub > remaining) stop = true;
        if (sub < 2) {
            trace_if(kTraceDetail,
                     "zrevent: process_alert:\na subvector of length <2 encounted.\n");
            if (sub == 1) {
                // A length of 1 covers just the length byte, so the walk steps over it and goes
                // on.
                pos += 1;
                remaining -= 1;
                continue;
            }
            trace_if(kTraceDetail, "zrevent: process_alert:\nskip the rest of vector.\n");
            // A length of 0 would never move the position forward, so the walk has to end here.
            break;
        }
        if (remaining < 2) break;  // no room for the subvector's key
        if (v.u8(pos + 1) == rec::kGenericAlertKey) {
            stop = true;
            // The code lies in the subvector's bytes 5-6, which must be inside it and the vector.
            const std::size_t held = sub < remaining ? sub : remaining;
            if (held >= rec::kGenericAlertCode + 2) {
                a.result.cause_count = 1;
                PUT(a.result.causes[0].cause_text,
                    alert_description(v.be16(pos + rec::kGenericAlertCode)));
            } else {
                LogError(0, kSrc, __LINE__, "process_alert:invalid buffer");
            }
        }
        // The counter is unsigned: subtracting a longer subvector would wrap it to a huge value
        // and lead the walk out of the vector.
        if (sub > remaining) break;
        pos += sub;
        // With 20 bytes left, a subvector of 12 leaves 8; at exactly 0 the loop ends.
        remaining -= sub;
    }
    // Also reached when the walk found no usable alert code. The console then gets the time and
    // the sender, with no cause counted.
    result_console().AddResultRec(a);
    leave("Event_Class::Process_Alert");
}

}  // namespace zrsrdisc
