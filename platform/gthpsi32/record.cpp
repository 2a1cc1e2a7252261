/*
 * Turns a FailureRecord into one contiguous byte block and back, and makes and searches the alert
 * vector that such a block can carry at its end. The parts follow each other without gaps: header,
 * error entry (fixed part, locator, probe items, raw data), insertion block, alert bytes.
 * build_record checks its input, sizes a zeroed buffer with record_size and fills it with a
 * running position, so the sizing and writing code must change together. read_record walks the
 * same layout and refuses a block whose lengths disagree. Numbers are little-endian, except inside
 * the alert vector, which is big-endian.
 */
#include "gthpsi32/record.h"

#include <cstring>

namespace gthpsi32 {
namespace {

using hrx::APIRET;

// Stores the low byte first whatever the host's byte order: 0x1234 at offset 6 gives b[6] = 0x34
// and b[7] = 0x12. The vector must already be large enough, as nothing here grows it or checks the
// offset.
void put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
    b[off] = std::uint8_t(v & 0xFF);
    b[off + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = std::uint8_t(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, because p[3] promoted to a signed int
    // would not fit there once shifted by 24 if it is 0x80 or more.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Lets a check report and leave in one statement: the text is stored only if the caller passed a
// string, and the code comes back as the value to return.
APIRET fail(std::string* why, APIRET rc, const char* text) {
    if (why) *why = text;
    return rc;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Bytes of the item area a probe's details take.
std::size_t items_size(const ProbeDetails& p) {
    // Must add up exactly what put_item writes for the same details, since the buffer is sized
    // from it. The 3 stands for the tag byte and 16-bit length ahead of each item. A dump entry
    // with a 5-character label and 3 data bytes takes 3 + 4 + 2 + 5 + 3 = 17 bytes.
    std::size_t n = 0;
    if (!p.symptom.empty()) n += 3 + p.symptom.size();
    if (p.has_message) n += 3 + p.message_file.size();
    if (p.has_dump) {
        // The 1 is the dump type character stored ahead of the file name. Dump entries count only
        // while has_dump is set, the same condition under which build_record writes them.
        n += 3 + 1 + p.dump_file.size();
        for (const auto& e : p.dump) n += 3 + 4 + 2 + e.label.size() + e.data.size();
    }
    return n;
}

// Writes one item at `at` and moves `at` past it: tag, 16-bit length of head plus tail, then both
// parts back to back. The length fits its field because build_record has already held the whole
// record to kMaxRecordLength.
void put_item(std::vector<std::uint8_t>& b, std::size_t& at, ItemTag tag, const std::string& head,
              const std::uint8_t* tail, std::size_t tail_size) {
    const std::size_t len = head.size() + tail_size;
    b[at] = std::uint8_t(tag);
    put16(b, at + 1, std::uint16_t(len));
    std::memcpy(b.data() + at + 3, head.data(), head.size());
    // Items without a tail pass nullptr, which memcpy does not allow even for zero bytes.
    if (tail_size) std::memcpy(b.data() + at + 3 + head.size(), tail, tail_size);
    at += 3 + len;
}

}  // namespace

// Mirrors build_record part by part; a part counted here but not written there leaves stray bytes,
// and the reverse overruns the buffer. Without an error entry only the header and the alert count.
// The result may exceed kMaxRecordLength, which is for build_record to refuse.
std::size_t record_size(const FailureRecord& r) {
    std::size_t n = rec::kHeaderSize;
    if (r.error_entry) {
        n += rec::kErrorFixedSize + rec::kLocatorSize;
        if (r.probe) n += items_size(*r.probe);
        // The extra byte is the NUL behind the raw data, which the raw length field does not
        // include.
        if (!r.raw_data.empty()) n += r.raw_data.size() + 1;
        if (!r.insertions.empty()) {
            n += rec::kInsertFixedSize;
            for (const auto& s : r.insertions) n += s.size() + 1;
        }
    }
    return n + r.alert.size();
}

// All checks come before the buffer is allocated, and out is assigned only at the end, so a
// refused record leaves out as it was.
APIRET build_record(const FailureRecord& r, std::vector<std::uint8_t>& out, std::string* why) {
    const hrx::DateTime& t = r.time;
    // A full-length originator fills its field with no terminator. A NUL inside it would cut the
    // name short on reading, since read_record stops at the first one.
    if (r.originator.size() > rec::kOriginatorLength || has_nul(r.originator))
        return fail(why, hrx::ERROR_INVALID_PARAMETER,
                    "the originator is longer than 3 characters or holds a NUL");
    // The values are narrowed below to one byte each, two for the year, so they must be in range
    // here: an unchecked month of 256 would be stored as 0.
    if (t.year < 0 || t.year > 0xFFFF || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
        t.hours < 0 || t.hours > 23 || t.minutes < 0 || t.minutes > 59 || t.seconds < 0 ||
        t.seconds > 59 || t.hundredths < 0 || t.hundredths > 99)
        return fail(why, hrx::ERROR_INVALID_PARAMETER, "the date or time is out of range");
    if (!r.error_entry && (!r.insertions.empty() || !r.raw_data.empty() || r.probe))
        return fail(why, hrx::ERROR_INVALID_PARAMETER,
                    "insertion strings, raw data and probe details need an error entry");
    // The count is stored in one byte, where 256 would become 0.
    if (r.insertions.size() > rec::kMaxInsertions)
        return fail(why, hrx::ERROR_INVALID_PARAMETER, "more than 255 insertion strings");
    // Strings are stored NUL-terminated. One holding a, NUL, b would read back as just a, with
    // bytes left over that read_record refuses.
    for (const auto& s : r.insertions)
        if (has_nul(s))
            return fail(why, hrx::ERROR_INVALID_PARAMETER, "an insertion string holds a NUL");
    if (r.probe) {
        const ProbeDetails& p = *r.probe;
        // Using >= keeps at least one NUL at the end of the fixed-size field.
        if (p.id_string.size() >= rec::kErrProbeIdSize || has_nul(p.id_string))
            return fail(why, hrx::ERROR_INVALID_PARAMETER,
                        "the probe identifier string is longer than 7 characters");
        if (p.has_dump && p.dump_type != 'R' && p.dump_type != 'A')
            return fail(why, hrx::ERROR_INVALID_PARAMETER, "the dump type is neither R nor A");
        // The label size has a 16-bit field of its own inside the item.
        for (const auto& e : p.dump)
            if (e.label.size() > 0xFFFF)
                return fail(why, hrx::ERROR_INVALID_PARAMETER, "a dump label is too long");
    }
    const std::size_t size = record_size(r);
    // The 16-bit lengths and offsets written below rely on this limit, as no position inside such
    // a record can pass 65535.
    if (size > kMaxRecordLength)
        return fail(why, hrx::ERROR_INSUFFICIENT_BUFFER, "the record is longer than 12288 bytes");

    // The zero fill supplies what is not written explicitly: the NULs after raw data and insertion
    // strings, the padding of the originator and probe identifier, and the lengths of parts left
    // out.
    std::vector<std::uint8_t> b(size, 0);
    put16(b, rec::kLength, std::uint16_t(size));
    put16(b, rec::kHeaderLength, std::uint16_t(rec::kHeaderSize));
    // read_record decides from this byte alone whether to fill in probe details, so it has to
    // follow r.probe.
    b[rec::kSource] = std::uint8_t(r.probe ? Source::Probe : Source::Failure);
    b[rec::kHour] = std::uint8_t(t.hours);
    b[rec::kMinute] = std::uint8_t(t.minutes);
    b[rec::kSecond] = std::uint8_t(t.seconds);
    b[rec::kHundredths] = std::uint8_t(t.hundredths);
    b[rec::kDay] = std::uint8_t(t.day);
    b[rec::kMonth] = std::uint8_t(t.month);
    put16(b, rec::kYear, std::uint16_t(t.year));
    std::memcpy(b.data() + rec::kOriginator, r.originator.data(), r.originator.size());

    std::size_t at = rec::kHeaderSize;
    // Set even without an error entry: read_record insists on it, and the next part present then
    // starts at this place.
    put16(b, rec::kErrorOffset, std::uint16_t(at));
    if (r.error_entry) {
        const std::size_t e = at;
        std::memcpy(b.data() + e + rec::kErrTag, "ER", 2);
        put16(b, e + rec::kErrLocatorOffset, std::uint16_t(rec::kErrorFixedSize));
        put32(b, e + rec::kErrNumber, r.error_number);
        const std::size_t loc = e + rec::kErrorFixedSize;
        at = loc + rec::kLocatorSize;
        if (r.probe) {
            const ProbeDetails& p = *r.probe;
            put32(b, e + rec::kErrTypeWord, p.type_word);
            put32(b, e + rec::kErrProbeValue, p.value);
            put16(b, e + rec::kErrMessageNumber, p.message_number);
            std::memcpy(b.data() + e + rec::kErrProbeId, p.id_string.data(), p.id_string.size());
            const std::size_t items = at;
            // Order and conditions match items_size. A message file or dump file with no name
            // still gets its item, because the item's presence is what sets has_message or
            // has_dump on reading.
            if (!p.symptom.empty()) put_item(b, at, ItemTag::Symptom, p.symptom, nullptr, 0);
            if (p.has_message) put_item(b, at, ItemTag::MessageFile, p.message_file, nullptr, 0);
            if (p.has_dump) {
                put_item(b, at, ItemTag::DumpFile, std::string(1, p.dump_type) + p.dump_file,
                         nullptr, 0);
                for (const auto& d : p.dump) {
                    // The head of a dump entry is its 32-bit length, the 16-bit label size and the
                    // label. d.length is stored as given and need not equal d.data.size(), which
                    // the item's own length implies.
                    std::string head(6, '\0');
                    for (int i = 0; i < 4; ++i) head[i] = char(d.length >> (8 * i));
                    head[4] = char(d.label.size() & 0xFF);
                    head[5] = char(d.label.size() >> 8);
                    head += d.label;
                    put_item(b, at, ItemTag::DumpEntry, head, d.data.data(), d.data.size());
                }
            }
            // Without items both fields stay 0, which read_record takes as no item area. The item
            // offset counts from the start of the entry, while the raw data offset counts from the
            // locator.
            if (at > items) {
                put16(b, loc + rec::kLocItemsOffset, std::uint16_t(items - e));
                put16(b, loc + rec::kLocItemsLength, std::uint16_t(at - items));
            }
        }
        if (!r.raw_data.empty()) {
            put16(b, loc + rec::kLocRawOffset, std::uint16_t(at - loc));
            put16(b, loc + rec::kLocRawLength, std::uint16_t(r.raw_data.size()));
            std::memcpy(b.data() + at, r.raw_data.data(), r.raw_data.size());
            at += r.raw_data.size() + 1;  // and its NUL
        } else {
            put16(b, loc + rec::kLocRawOffset, std::uint16_t(at - loc));  // the end of the entry
        }
        // Set once the items and raw data are in, so that it covers them. The insertion block that
        // follows is counted separately.
        put16(b, rec::kErrorLength, std::uint16_t(at - e));

        if (!r.insertions.empty()) {
            const std::size_t ins = at;
            b[ins + rec::kInsCount] = std::uint8_t(r.insertions.size());
            put16(b, ins + rec::kInsFirst, std::uint16_t(rec::kInsertFixedSize));
            at = ins + rec::kInsertFixedSize;
            for (const auto& s : r.insertions) {
                std::memcpy(b.data() + at, s.data(), s.size());
                at += s.size() + 1;
            }
            // The block's length goes into both the block and the header, and read_record wants
            // them equal. The strings a, ? and b with their NULs add 6 bytes to kInsertFixedSize.
            put16(b, ins + rec::kInsLength, std::uint16_t(at - ins));
            put16(b, rec::kInsertLength, std::uint16_t(at - ins));
        }
    }
    if (!r.alert.empty()) {
        // The alert bytes are copied as given, with no look at their structure, and are the last
        // part of the record.
        std::memcpy(b.data() + at, r.alert.data(), r.alert.size());
        put16(b, rec::kAlertField, std::uint16_t(r.alert.size()));
        at += r.alert.size();
    }
    out = std::move(b);
    return hrx::NO_ERROR;
}

// Parses into a local record and moves it to out only when the whole block has been accepted, so a
// refusal leaves out unchanged. d must point to size readable bytes.
APIRET read_record(const std::uint8_t* d, std::size_t size, FailureRecord& out, std::string* why) {
    const APIRET bad = hrx::ERROR_INVALID_PARAMETER;
    if (!d || size < rec::kHeaderSize) return fail(why, bad, "shorter than a record header");
    if (get16(d + rec::kLength) != size)
        return fail(why, bad, "the record length field does not match");
    if (get16(d + rec::kHeaderLength) != rec::kHeaderSize)
        return fail(why, bad, "unknown header length");
    FailureRecord r;
    const std::uint8_t source = d[rec::kSource];
    if (source != std::uint8_t(Source::Failure) && source != std::uint8_t(Source::Probe))
        return fail(why, bad, "unknown record source");
    r.time.hours = d[rec::kHour];
    r.time.minutes = d[rec::kMinute];
    r.time.seconds = d[rec::kSecond];
    r.time.hundredths = d[rec::kHundredths];
    r.time.day = d[rec::kDay];
    r.time.month = d[rec::kMonth];
    r.time.year = get16(d + rec::kYear);
    // The search is bounded because an originator of full length has no NUL after it.
    r.originator.assign(
        reinterpret_cast<const char*>(d + rec::kOriginator),
        strnlen(reinterpret_cast<const char*>(d + rec::kOriginator), rec::kOriginatorLength));

    const std::size_t e = get16(d + rec::kErrorOffset);
    const std::size_t elen = get16(d + rec::kErrorLength);
    const std::size_t ilen = get16(d + rec::kInsertLength);
    const std::size_t alen = get16(d + rec::kAlertField);
    // The parts must fill the block exactly, which bounds the positions derived from these
    // lengths. The sum is made in std::size_t, so four 16-bit values cannot wrap it.
    if (e != rec::kHeaderSize || e + elen + ilen + alen != size)
        return fail(why, bad, "the entry lengths do not add up to the record length");
    r.error_entry = elen != 0;
    if (r.error_entry) {
        // The fixed part and the locator are read below without further checks, so the entry must
        // be at least that long.
        if (elen < rec::kErrorFixedSize + rec::kLocatorSize || std::memcmp(d + e, "ER", 2) != 0 ||
            get16(d + e + rec::kErrLocatorOffset) != rec::kErrorFixedSize)
            return fail(why, bad, "malformed error entry");
        r.error_number = get32(d + e + rec::kErrNumber);
        const std::uint8_t* loc = d + e + rec::kErrorFixedSize;
        // Turns the locator-relative offset into an entry-relative one that can be compared with
        // elen. With a raw length of 0 the offset is not checked, as it then points at the entry's
        // end.
        const std::size_t raw_at = rec::kErrorFixedSize + get16(loc + rec::kLocRawOffset);
        const std::size_t raw_len = get16(loc + rec::kLocRawLength);
        if (raw_len) {
            if (raw_at + raw_len + 1 > elen)
                return fail(why, bad, "raw data outside the error entry");
            r.raw_data.assign(d + e + raw_at, d + e + raw_at + raw_len);
        }
        if (source == std::uint8_t(Source::Probe)) {
            ProbeDetails p;
            p.type_word = get32(d + e + rec::kErrTypeWord);
            p.value = get32(d + e + rec::kErrProbeValue);
            p.message_number = get16(d + e + rec::kErrMessageNumber);
            const char* id = reinterpret_cast<const char*>(d + e + rec::kErrProbeId);
            p.id_string.assign(id, strnlen(id, rec::kErrProbeIdSize));
            // An offset of 0 means no items; a real area cannot begin before the end of the
            // locator.
            std::size_t at = get16(loc + rec::kLocItemsOffset);
            const std::size_t end = at + get16(loc + rec::kLocItemsLength);
            if (at && (at < rec::kErrorFixedSize + rec::kLocatorSize || end > elen))
                return fail(why, bad, "item area outside the error entry");
            while (at && at < end) {
                // The tag and length must lie inside the area before they are read, and the value
                // is then checked in turn. Each item moves `at` by at least 3, so the loop ends.
                if (at + 3 > end) return fail(why, bad, "truncated item");
                const ItemTag tag = ItemTag(d[e + at]);
                const std::size_t len = get16(d + e + at + 1);
                const char* v = reinterpret_cast<const char*>(d + e + at + 3);
                if (at + 3 + len > end) return fail(why, bad, "truncated item");
                switch (tag) {
                    case ItemTag::Symptom:
                        p.symptom.assign(v, len);
                        break;
                    case ItemTag::MessageFile:
                        p.has_message = true;
                        p.message_file.assign(v, len);
                        break;
                    case ItemTag::DumpFile:
                        if (len < 1) return fail(why, bad, "empty dump file item");
                        p.has_dump = true;
                        p.dump_type = v[0];
                        p.dump_file.assign(v + 1, len - 1);
                        break;
                    case ItemTag::DumpEntry: {
                        if (len < 6) return fail(why, bad, "short dump entry item");
                        DumpEntry de;
                        const auto* u = reinterpret_cast<const std::uint8_t*>(v);
                        de.length = get32(u);
                        const std::size_t ll = get16(u + 4);
                        if (6 + ll > len) return fail(why, bad, "dump label outside its item");
                        de.label.assign(v + 6, ll);
                        // The data has no length of its own and runs to the item's end: a length
                        // of 14 with a 5-byte label leaves 14 - 6 - 5 = 3 bytes.
                        de.data.assign(u + 6 + ll, u + len);
                        p.dump.push_back(std::move(de));
                        break;
                    }
                    default:
                        return fail(why, bad, "unknown item");
                }
                at += 3 + len;
            }
            r.probe = std::move(p);
        }
        if (ilen) {
            const std::uint8_t* ins = d + e + elen;
            if (ilen < rec::kInsertFixedSize || get16(ins + rec::kInsLength) != ilen ||
                get16(ins + rec::kInsFirst) != rec::kInsertFixedSize)
                return fail(why, bad, "malformed insertion block");
            std::size_t at = rec::kInsertFixedSize;
            for (unsigned i = 0; i < ins[rec::kInsCount]; ++i) {
                const char* s = reinterpret_cast<const char*>(ins + at);
                // `at` stays at or below ilen, so the search cannot leave the block. If no NUL is
                // found, n is ilen - at and the next check refuses the string.
                const std::size_t n = strnlen(s, ilen - at);
                if (at + n >= ilen)
                    return fail(why, bad, "an insertion string runs past its block");
                r.insertions.emplace_back(s, n);
                at += n + 1;
            }
            // Bytes left over after the counted strings are refused as well.
            if (at != ilen)
                return fail(why, bad, "insertion block length does not match its strings");
        }
    } else if (ilen) {
        return fail(why, bad, "insertion block without an error entry");
    }
    if (alen) r.alert.assign(d + e + elen + ilen, d + size);
    out = std::move(r);
    return hrx::NO_ERROR;
}

// The length 0x0B is the 4 header bytes plus the 7 of the subvector. Numbers here have the high
// byte first, so code 0x5109 ends the vector as 0x51, 0x09.
std::vector<std::uint8_t> alert_vector(std::uint16_t code) {
    // Major vector header (length, key 0), then one generic alert data subvector: length 7,
    // key 0x92, two flag bytes, an alert type byte, then the description code.
    std::vector<std::uint8_t> v = {0x00,
                                   0x0B,
                                   0x00,
                                   0x00,
                                   0x07,
                                   rec::kGenericAlertKey,
                                   0x00,
                                   0x00,
                                   0x01,
                                   std::uint8_t(code >> 8),
                                   std::uint8_t(code & 0xFF)};
    return v;
}

// Steps from subvector to subvector by their length bytes until one with the generic alert key is
// long enough to hold a code. Gives nullopt when the walk ends without one.
std::optional<std::uint16_t> alert_description_code(const std::vector<std::uint8_t>& a) {
    if (a.size() < rec::kAlertHeaderSize) return std::nullopt;
    std::size_t len = std::size_t(a[0]) << 8 | a[1];
    // A length field larger than the data is cut down to the bytes present, so a shortened vector
    // is still searched as far as it goes.
    if (len > a.size()) len = a.size();
    std::size_t at = rec::kAlertHeaderSize;
    while (at + 2 <= len) {
        const std::size_t sl = a[at];
        // A subvector's length counts its own length and key bytes, so less than 2 is malformed,
        // and 0 would keep the loop in place.
        if (sl < 2) break;
        // Both code bytes must lie inside the subvector, and the subvector inside the vector. One
        // that fails this is stepped over like one with another key.
        if (a[at + 1] == rec::kGenericAlertKey && sl > rec::kGenericAlertCode + 1 && at + sl <= len)
            return std::uint16_t(a[at + rec::kGenericAlertCode] << 8 |
                                 a[at + rec::kGenericAlertCode + 1]);
        at += sl;
    }
    return std::nullopt;
}

}  // namespace gthpsi32
