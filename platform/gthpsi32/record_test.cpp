/*
 * Checks the record format from both sides: fixed numeric offsets in the built bytes, and a round
 * trip through read_record. The offsets are written out as numbers so that a layout change made
 * alike in builder and reader still fails. The other tests cover input that build_record must
 * refuse, damaged blocks that read_record must refuse, and the search for an alert's description
 * code. Most start from sample(), a record with insertions, raw data and an alert, and change one
 * thing in it.
 */
#include "gthpsi32/record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gthpsi32 {
namespace {

// at() throws when an offset lies past the end, so a wrong offset fails the test instead of
// reading foreign memory.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(u16(b, at)) | std::uint32_t(u16(b, at + 2)) << 16;
}

// The values differ from each other, so two swapped fields show up. Day 21 also cannot pass as a
// month.
hrx::DateTime when() {
    hrx::DateTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 21;
    t.hours = 13;
    t.minutes = 45;
    t.seconds = 7;
    t.hundredths = 42;
    return t;
}

// error_entry is left at its default, which has to be true here, as build_record accepts
// insertions and raw data only with an error entry.
FailureRecord sample() {
    FailureRecord r;
    r.originator = "SRV";
    r.time = when();
    r.error_number = 2315;
    r.insertions = {"a", "?", "b"};
    r.raw_data = {'R', 'A', 'W', 'D', 'A', 'T', 'A'};
    r.alert = alert_vector(0x5109);
    return r;
}

// Reads the record at the offsets a server reads, independently of read_record.
TEST(Record, FieldsSitAtTheirOffsets) {
    std::vector<std::uint8_t> b;
    ASSERT_EQ(build_record(sample(), b), hrx::NO_ERROR);
    EXPECT_EQ(u16(b, 0), b.size());
    EXPECT_EQ(b[22], 13);
    EXPECT_EQ(b[23], 45);
    EXPECT_EQ(b[24], 7);
    EXPECT_EQ(b[26], 21);
    EXPECT_EQ(b[27], 12);
    EXPECT_EQ(u16(b, 28), 2026);
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 41), "SRV");

    const std::size_t e = u16(b, 4), elen = u16(b, 6), ilen = u16(b, 8);
    ASSERT_NE(elen, 0);
    EXPECT_EQ(u32(b, e + 189), 2315u);
    // Two steps with different bases: the word at 83 counts from the start of the entry, and the
    // locator's first word counts from the locator itself.
    const std::size_t loc = e + u16(b, e + 83);
    const std::size_t raw = loc + u16(b, loc);
    // A raw position inside the entry is the sign that raw data is present; the next test covers
    // the opposite case.
    ASSERT_LT(raw - e, elen);
    // Built from a bare pointer, the string ends at the first NUL, so this also proves the
    // terminator behind the raw data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[raw])), "RAWDATA");

    const std::size_t ins = e + elen;
    ASSERT_EQ(b[ins + 4], 3);
    std::size_t at = ins + u16(b, ins + 10);
    std::vector<std::string> strings;
    for (int i = 0; i < 3; ++i) {
        strings.emplace_back(reinterpret_cast<const char*>(&b[at]));
        at += strings.back().size() + 1;
    }
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "?", "b"}));
    // The walk over the strings must stop exactly at the block's end, so a missing or extra byte
    // fails.
    EXPECT_EQ(at, ins + ilen);

    const std::size_t alert = e + elen + ilen;
    EXPECT_EQ(u16(b, 10), b.size() - alert);
    EXPECT_EQ((b[alert] << 8 | b[alert + 1]), 11);     // big-endian length
    EXPECT_EQ((b[alert + 2] << 8 | b[alert + 3]), 0);  // key: an alert
    EXPECT_EQ(b[alert + 5], 0x92);
    // The 4 skips the vector header; 5 and 6 are the code's bytes within the subvector.
    EXPECT_EQ((b[alert + 4 + 5] << 8 | b[alert + 4 + 6]), 0x5109);
}

TEST(Record, WithoutRawDataTheRawPositionIsOutsideTheEntry) {
    FailureRecord r = sample();
    r.raw_data.clear();
    std::vector<std::uint8_t> b;
    ASSERT_EQ(build_record(r, b), hrx::NO_ERROR);
    const std::size_t e = u16(b, 4), elen = u16(b, 6);
    // Here loc counts from the entry, not from the record as in the test above, so the sum can be
    // compared with elen directly.
    const std::size_t loc = u16(b, e + 83);
    EXPECT_GE(loc + u16(b, e + loc), elen);
}

TEST(Record, AlertRecordHasNoErrorEntry) {
    FailureRecord r;
    r.time = when();
    r.error_entry = false;
    r.alert = alert_vector(0x00AB);
    std::vector<std::uint8_t> b;
    ASSERT_EQ(build_record(r, b), hrx::NO_ERROR);
    EXPECT_EQ(u16(b, 6), 0);
    EXPECT_EQ(u16(b, 8), 0);
    EXPECT_EQ(u16(b, 10), 11);
    // With no error entry and no insertions, the alert starts at the offset the header gives for
    // the error entry, and its 11 bytes end the record.
    EXPECT_EQ(b.size(), u16(b, 4) + 11u);
    EXPECT_EQ(alert_description_code(std::vector<std::uint8_t>(b.begin() + u16(b, 4), b.end())),
              0x00AB);
}

TEST(Record, ReadsBackWhatWasBuilt) {
    FailureRecord probe_rec = sample();
    ProbeDetails p;
    p.value = 0xFFFE007D;
    p.id_string = "PXQVD";
    p.type_word = 1;
    p.symptom = "RIDS/X FLDS/Y ADRS/1";
    p.has_message = true;
    p.message_file = "ZR.MSG";
    p.message_number = 2;
    p.has_dump = true;
    p.dump_type = 'A';
    p.dump_file = "C:\\DUMP";
    // The length 5 differs from the 3 data bytes on purpose of the check below: both must come
    // back independently.
    p.dump.push_back({"label", 5, {1, 2, 3}});
    probe_rec.probe = p;
    FailureRecord bare;
    bare.time = when();
    bare.originator = "";
    FailureRecord alert_only;
    alert_only.time = when();
    alert_only.error_entry = false;
    alert_only.alert = {0x00, 0x04, 0x12, 0x34};  // any bytes are kept as given

    // The four shapes are a plain failure, one with all kinds of probe items, an error entry with
    // nothing optional, and an alert with no error entry.
    for (const FailureRecord& in : {sample(), probe_rec, bare, alert_only}) {
        std::vector<std::uint8_t> b;
        ASSERT_EQ(build_record(in, b), hrx::NO_ERROR);
        FailureRecord out;
        std::string why;
        ASSERT_EQ(read_record(b.data(), b.size(), out, &why), hrx::NO_ERROR) << why;
        EXPECT_EQ(out.originator, in.originator);
        EXPECT_EQ(out.time.hundredths, in.time.hundredths);
        EXPECT_EQ(out.error_entry, in.error_entry);
        EXPECT_EQ(out.error_number, in.error_number);
        EXPECT_EQ(out.insertions, in.insertions);
        EXPECT_EQ(out.raw_data, in.raw_data);
        EXPECT_EQ(out.alert, in.alert);
        ASSERT_EQ(out.probe.has_value(), in.probe.has_value());
        if (in.probe) {
            // Comparing with p is enough, since only one of the four records carries probe
            // details.
            EXPECT_EQ(out.probe->value, p.value);
            EXPECT_EQ(out.probe->id_string, p.id_string);
            EXPECT_EQ(out.probe->type_word, p.type_word);
            EXPECT_EQ(out.probe->symptom, p.symptom);
            EXPECT_EQ(out.probe->message_file, p.message_file);
            EXPECT_EQ(out.probe->message_number, p.message_number);
            EXPECT_EQ(out.probe->dump_type, 'A');
            EXPECT_EQ(out.probe->dump_file, p.dump_file);
            ASSERT_EQ(out.probe->dump.size(), 1u);
            EXPECT_EQ(out.probe->dump[0].label, "label");
            EXPECT_EQ(out.probe->dump[0].length, 5u);
            EXPECT_EQ(out.probe->dump[0].data, (std::vector<std::uint8_t>{1, 2, 3}));
        }
    }
}

TEST(Record, RefusesWhatCannotBeBuilt) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this pointer type, so each row can carry its own
        // change.
        void (*change)(FailureRecord&);
        hrx::APIRET rc;
    };
    // Each row spoils one thing in a sample that otherwise builds. Dropping the error entry fails
    // because the sample's strings and raw data remain, and raw data of kMaxRecordLength bytes
    // leaves no room for the header.
    const Case cases[] = {
        {"long originator", [](FailureRecord& r) { r.originator = "REQS"; },
         hrx::ERROR_INVALID_PARAMETER},
        {"month 13", [](FailureRecord& r) { r.time.month = 13; }, hrx::ERROR_INVALID_PARAMETER},
        {"hundredths 100", [](FailureRecord& r) { r.time.hundredths = 100; },
         hrx::ERROR_INVALID_PARAMETER},
        {"no date", [](FailureRecord& r) { r.time = {}; }, hrx::ERROR_INVALID_PARAMETER},
        {"insertions without entry", [](FailureRecord& r) { r.error_entry = false; },
         hrx::ERROR_INVALID_PARAMETER},
        {"NUL in insertion", [](FailureRecord& r) { r.insertions = {std::string("a\0b", 3)}; },
         hrx::ERROR_INVALID_PARAMETER},
        {"256 insertions", [](FailureRecord& r) { r.insertions.assign(256, "x"); },
         hrx::ERROR_INVALID_PARAMETER},
        {"too long", [](FailureRecord& r) { r.raw_data.assign(kMaxRecordLength, 'x'); },
         hrx::ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        FailureRecord r = sample();
        c.change(r);
        std::vector<std::uint8_t> b;
        std::string why;
        EXPECT_EQ(build_record(r, b, &why), c.rc) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

TEST(Record, ReadRefusesDamagedBlocks) {
    std::vector<std::uint8_t> good;
    ASSERT_EQ(build_record(sample(), good), hrx::NO_ERROR);
    FailureRecord out;
    // Ten bytes are fewer than a header, so the call must fail before any field is read.
    EXPECT_EQ(read_record(good.data(), 10, out), hrx::ERROR_INVALID_PARAMETER);
    auto bad = good;
    // Flipping this bit changes the low byte of the length by 64 while the record's size stays the
    // same.
    bad[6] ^= 0x40;  // error-entry length no longer adds up
    EXPECT_EQ(read_record(bad.data(), bad.size(), out), hrx::ERROR_INVALID_PARAMETER);
    bad = good;
    // The length field still holds the old size, one more than the bytes passed in.
    bad.resize(bad.size() - 1);
    EXPECT_EQ(read_record(bad.data(), bad.size(), out), hrx::ERROR_INVALID_PARAMETER);
}

TEST(Record, AlertDescriptionCodeSkipsOtherSubvectors) {
    // A subvector of key 0x10 before the generic alert data subvector.
    const std::vector<std::uint8_t> v = {0x00, 0x0E, 0x00, 0x00, 0x03, 0x10, 0xFF,
                                         0x07, 0x92, 0x00, 0x00, 0x01, 0x12, 0x34};
    // The walk starts at 4, steps 3 bytes over the key 0x10 subvector to 7, and finds the code at
    // 7 + 5 = 12.
    EXPECT_EQ(alert_description_code(v), 0x1234);
    const std::vector<std::uint8_t> zero_length = {0x00, 0x08, 0x00, 0x00, 0x00, 0x92, 0x00, 0x00};
    // The length byte at 4 is 0, so the search must give up there even though the key matches.
    EXPECT_EQ(alert_description_code(zero_length), std::nullopt);
}

}  // namespace
}  // namespace gthpsi32
