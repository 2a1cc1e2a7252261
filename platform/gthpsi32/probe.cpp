/*
 * Turns a caller's packed probe into one stored failure record. submit_probe stamps the time, then
 * decode checks the layout and copies texts and raw data, and fill_dump copies dump data last,
 * when the size of everything else is known. The finished record is then built and appended. A
 * single cut flag runs through these steps and decides which of the two success codes is returned.
 */
#include "gthpsi32/probe.h"

#include <cstring>

#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/clock.h"

namespace gthpsi32 {
namespace {

using namespace probe;
using hrx::APIRET;

// A text the probe points to, kept up to `max` bytes; `cut` is set when it was longer.
std::string text_at(const void* p, std::size_t max, bool& cut) {
    // Scanning max + 1 bytes tells a text that just fits from a longer one without reading
    // further. With max 3, "QVD" gives 3 and is kept whole, while "QVDX" gives 4 and becomes
    // "QVD". The flag is set but never cleared here, so one flag can gather the cuts of many
    // calls.
    const char* s = static_cast<const char*>(p);
    const std::size_t n = strnlen(s, max + 1);
    if (n > max) cut = true;
    return std::string(s, n > max ? max : n);
}

bool tag_is(const void* rec, const char* tag) { return std::memcmp(rec, tag, 2) == 0; }

// Decodes a probe into a failure record; dump data is left for fill_dump.
APIRET decode(const void* hdr, std::uint32_t value, FailureRecord& r,
              std::vector<const void*>& dump_data, bool& cut) {
    if (get_u32(hdr, kHdrZero) != 0) return hrx::ERROR_INVALID_PARAMETER;
    const void* originator = get_ptr(hdr, kHdrOriginator);
    const void* id = get_ptr(hdr, kHdrIdString);
    if (!originator || !id) return hrx::ERROR_INVALID_PARAMETER;
    bool org_cut = false;
    r.originator = text_at(originator, rec::kOriginatorLength, org_cut);
    cut = cut || org_cut;
    ProbeDetails p;
    p.value = value;
    // One byte less than the field, so the 8-byte identifier field still ends in a NUL.
    const std::string id_text = text_at(id, rec::kErrProbeIdSize - 1, cut);
    p.id_string = id_text;

    if (const void* er = get_ptr(hdr, kHdrError)) {
        if (!tag_is(er, "ER")) return hrx::ERROR_INVALID_PARAMETER;
        p.type_word = get_u32(er, kErrType);
        r.error_number = get_u32(er, kErrCode);
        if (const void* ss = get_ptr(er, kErrSymptom)) {
            if (!tag_is(ss, "SS")) return hrx::ERROR_INVALID_PARAMETER;
            const char* s = static_cast<const char*>(ss) + kSymText;
            // The text area is 122 - 2 = 120 bytes. A result of 120 means no NUL was found there;
            // 119 is the longest valid text.
            const std::size_t n = strnlen(s, kSymptomSize - kSymText);
            if (n > kMaxSymptom)
                return hrx::ERROR_INVALID_PARAMETER;  // not terminated in its record
            p.symptom.assign(s, n);
        }
        if (const void* raw = get_ptr(er, kErrRaw)) {
            const std::size_t n = get_u16(raw, kRawLength);
            if (n > kMaxRawData) return hrx::ERROR_INVALID_PARAMETER;
            const auto* d = static_cast<const std::uint8_t*>(raw) + kRawData;
            r.raw_data.assign(d, d + n);
        }
    }

    if (const void* mg = get_ptr(hdr, kHdrMessage)) {
        if (!tag_is(mg, "MG")) return hrx::ERROR_INVALID_PARAMETER;
        const std::size_t count = get_u8(mg, kMsgCount);
        // Must precede the loop: the record has nine pointer slots, and a tenth would be read from
        // the trailer after them.
        if (count > kMaxInsertions) return hrx::ERROR_INVALID_PARAMETER;
        p.has_message = true;
        if (const void* f = get_ptr(mg, kMsgFile)) p.message_file = text_at(f, kMaxText, cut);
        p.message_number = get_u16(mg, kMsgNumber);
        for (std::size_t i = 0; i < count; ++i) {
            const void* s = get_ptr(mg, kMsgInsertions + i * kPointer);
            if (!s) return hrx::ERROR_INVALID_PARAMETER;
            r.insertions.push_back(text_at(s, kMaxText, cut));
        }
    }

    if (const void* ds = get_ptr(hdr, kHdrDump)) {
        if (!tag_is(ds, "DS")) return hrx::ERROR_INVALID_PARAMETER;
        const char type = char(get_u8(ds, kDumpType));
        if (type != 'R' && type != 'A') return hrx::ERROR_INVALID_PARAMETER;
        p.has_dump = true;
        p.dump_type = type;
        if (const void* f = get_ptr(ds, kDumpFile)) p.dump_file = text_at(f, kMaxText, cut);
        const std::size_t count = get_u16(ds, kDumpCount);
        const auto* entries = static_cast<const char*>(ds) + kDumpEntries;
        for (std::size_t i = 0; i < count; ++i) {
            const char* e = entries + i * kEntrySize;
            if (get_u8(e, kEntMarkOne) != 1 || get_u8(e, kEntMarkZero) != 0)
                return hrx::ERROR_INVALID_PARAMETER;
            DumpEntry d;
            if (const void* l = get_ptr(e, kEntLabel)) d.label = text_at(l, kMaxText, cut);
            d.length = get_u32(e, kEntLength);
            const void* data = get_ptr(e, kEntData);
            // A null data pointer is accepted for a zero length, since fill_dump then copies
            // nothing.
            if (!data && d.length) return hrx::ERROR_INVALID_PARAMETER;
            p.dump.push_back(std::move(d));
            // Pushed for every entry, null pointers included, so that index i means the same entry
            // here and in p.dump.
            dump_data.push_back(data);
        }
    }
    r.probe = std::move(p);
    return hrx::NO_ERROR;
}

// Keeps as many dump entries and as much of their data as the record has room for.
void fill_dump(FailureRecord& r, const std::vector<const void*>& data, bool& cut) {
    auto& dump = r.probe->dump;
    // The entries are taken out and put back one at a time, so record_size measures just those
    // admitted so far.
    std::vector<DumpEntry> all = std::move(dump);
    dump.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The entry goes in without data first, so the size covers its label and fixed fields, and
        // what remains is room for its data. An entry that does not fit even empty is removed, and
        // the loop ends there.
        dump.push_back(std::move(all[i]));
        const std::size_t size = record_size(r);
        if (size > kMaxRecordLength) {
            dump.pop_back();
            cut = true;
            return;
        }
        const std::size_t room = kMaxRecordLength - size;
        DumpEntry& d = dump.back();
        const std::size_t keep = d.length < room ? d.length : room;
        if (keep < d.length) cut = true;
        const auto* p = static_cast<const std::uint8_t*>(data[i]);
        if (keep) d.data.assign(p, p + keep);
    }
}

}  // namespace

std::uint32_t submit_probe(const void* probe_header, std::uint32_t value) {
    if (!probe_header) return hrx::ERROR_INVALID_PARAMETER;
    FailureRecord r;
    r.time = hrx::local_time();
    std::vector<const void*> dump_data;
    bool cut = false;
    APIRET rc = decode(probe_header, value, r, dump_data, cut);
    // Nothing has reached the store yet, so a half-filled r is simply dropped.
    if (rc) return rc;
    fill_dump(r, dump_data, cut);
    std::vector<std::uint8_t> bytes;
    if ((rc = build_record(r, bytes))) return rc;
    if ((rc = submit_record(bytes))) return rc;
    return cut ? kProbeRecordedCut : kProbeRecorded;
}

}  // namespace gthpsi32
