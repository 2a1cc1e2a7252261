/*
 * Lays out probes in memory, submits them and reads the resulting records back through the
 * delivery call. ProbeBlock builds valid probes and keeps pointers to their records, so a test can
 * damage one field afterwards. The tests cover a full round trip, the cutting of dump data and
 * long texts, and the refusal of malformed probes without leaving a record behind.
 */
#include "gthpsi32/probe.h"

#include <gtest/gtest.h>

#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/clock.h"
#include "lan_fixture.h"

namespace gthpsi32 {
namespace {

using namespace probe;

// A probe laid out as the error log builds it: one zero-filled block holding the header, the
// records and the texts they point to.
class ProbeBlock {
public:
    // The zero fill already supplies the header's leading zero word, null record pointers and the
    // NULs after texts. Both strings set here are mandatory, so a fresh block is already a valid
    // probe with no records.
    ProbeBlock() : b_(8192, 0) {
        put_ptr(hdr(), kHdrOriginator, text("QVD"));
        put_ptr(hdr(), kHdrIdString, text("PXQVD"));
    }
    void* hdr() { return b_.data(); }

    // Error record with a symptom record and a raw-data record.
    void error(std::uint32_t type, std::uint32_t rc, const std::string& symptom,
               const std::string& raw) {
        // The symptom may have at most 119 characters and the raw data at most 512 bytes, or the
        // copies below run past their records. The symptom's NUL comes from the zero fill; raw
        // data has a length instead.
        char* er = alloc(kErrorSize);
        std::memcpy(er, "ER", 2);
        put_u32(er, kErrType, type);
        put_u32(er, kErrCode, rc);
        char* ss = alloc(kSymptomSize);
        std::memcpy(ss, "SS", 2);
        std::memcpy(ss + kSymText, symptom.data(), symptom.size());
        put_ptr(er, kErrSymptom, ss);
        char* rd = alloc(kRawSize);
        put_u16(rd, kRawLength, std::uint16_t(raw.size()));
        std::memcpy(rd + kRawData, raw.data(), raw.size());
        put_ptr(er, kErrRaw, rd);
        put_ptr(hdr(), kHdrError, er);
        er_ = er;
        ss_ = ss;
        rd_ = rd;
    }
    // A null file leaves a null name pointer, which decodes to an empty name. Insertion slots
    // beyond ins.size() stay null and are not read, because the count stops the decoder first.
    void message(const char* file, std::uint16_t number, const std::vector<std::string>& ins) {
        char* mg = alloc(kMessageSize);
        std::memcpy(mg, "MG", 2);
        put_ptr(mg, kMsgFile, file ? text(file) : nullptr);
        put_u16(mg, kMsgNumber, number);
        put_u8(mg, kMsgCount, std::uint8_t(ins.size()));
        for (std::size_t i = 0; i < ins.size(); ++i)
            put_ptr(mg, kMsgInsertions + i * kPointer, text(ins[i]));
        put_ptr(hdr(), kHdrMessage, mg);
        mg_ = mg;
    }
    // The label is copied into the block, but data is stored as the caller's own pointer. The
    // buffer must therefore outlive the submit_probe call; it may also be larger than the block,
    // as the 20000-byte one below is.
    struct Entry {
        std::string label;
        const void* data;
        std::uint32_t length;
    };
    void dump(char type, const char* file, const std::vector<Entry>& entries) {
        char* ds = alloc(dump_size(entries.size()));
        std::memcpy(ds, "DS", 2);
        put_u8(ds, kDumpType, std::uint8_t(type));
        put_ptr(ds, kDumpFile, file ? text(file) : nullptr);
        put_u16(ds, kDumpCount, std::uint16_t(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            char* e = ds + kDumpEntries + i * kEntrySize;
            put_u8(e, kEntMarkOne, 1);
            put_ptr(e, kEntLabel, text(entries[i].label));
            put_ptr(e, kEntData, entries[i].data);
            put_u32(e, kEntLength, entries[i].length);
        }
        put_ptr(hdr(), kHdrDump, ds);
        ds_ = ds;
    }
    char* text(const std::string& s) {
        char* p = alloc(s.size() + 1);
        std::memcpy(p, s.data(), s.size());
        return p;
    }
    // Set by the matching builder and null until then. A test that edits a record through one of
    // these must build that record first.
    char *er_ = nullptr, *ss_ = nullptr, *rd_ = nullptr, *mg_ = nullptr, *ds_ = nullptr;

private:
    // Hands out consecutive pieces without alignment, which suits the packed layout and its memcpy
    // helpers. Running out throws before the pointer can be used. The buffer must never be
    // resized, because the probe holds raw addresses into it.
    char* alloc(std::size_t n) {
        char* p = reinterpret_cast<char*>(b_.data()) + used_;
        used_ += n;
        if (used_ > b_.size()) throw std::runtime_error("probe block too small");
        return p;
    }
    std::vector<std::uint8_t> b_;
    // Leaves the first 512 bytes to the header, which needs 44 with 8-byte pointers, and 7680
    // bytes for records and texts.
    std::size_t used_ = 512;  // the header lies at the start
};

// Takes the next record out of the store, so a second call would look for the one after it. The
// zero time-out makes a missing record fail the test instead of blocking it.
FailureRecord delivered() {
    std::vector<std::uint8_t> area(kMaxRecordLength);
    std::uint32_t len = kMaxRecordLength;
    FailureRecord r;
    EXPECT_EQ(deliver_next_record(kGetNextRecord, area.data(), &len, 0), hrx::NO_ERROR);
    std::string why;
    EXPECT_EQ(read_record(area.data(), len, r, &why), hrx::NO_ERROR) << why;
    return r;
}

// Installs a manual clock for each test, so that a time read after submission can be compared with
// the record's time down to hundredths.
class Probe : public ::testing::Test {
protected:
    void SetUp() override { hrx::set_clock(clock_); }
    void TearDown() override { hrx::set_clock(nullptr); }
    hrx::testing::ScopedLan lan;
    std::shared_ptr<hrx::ManualClock> clock_ = std::make_shared<hrx::ManualClock>();
};

TEST_F(Probe, ErrorLogProbeBecomesItsRecord) {
    ProbeBlock p;
    p.error(0, 6, "RIDS/QSERVER_CPP FLDS/Qserver::Readx ADRS/125", "xZR0001: failed");
    p.message("ZR.MSG", 1, {"6 (0x6)", "Qserver::Readx", "QSERVER.CPP", "125"});
    ASSERT_EQ(submit_probe(p.hdr(), probe_value(0xFFFE, 125)), kProbeRecorded);

    const FailureRecord r = delivered();
    const hrx::DateTime now = hrx::local_time();
    EXPECT_EQ(r.originator, "QVD");
    EXPECT_EQ(r.time.year, now.year);
    EXPECT_EQ(r.time.minutes, now.minutes);
    EXPECT_EQ(r.time.hundredths, now.hundredths);
    EXPECT_TRUE(r.error_entry);
    EXPECT_EQ(r.error_number, 6u);
    EXPECT_EQ(r.insertions,
              (std::vector<std::string>{"6 (0x6)", "Qserver::Readx", "QSERVER.CPP", "125"}));
    EXPECT_EQ(std::string(r.raw_data.begin(), r.raw_data.end()), "xZR0001: failed");
    ASSERT_TRUE(r.probe);
    EXPECT_EQ(r.probe->value, 0xFFFE007Du);
    EXPECT_EQ(r.probe->identifier(), 0xFFFE);
    EXPECT_EQ(r.probe->line(), 125);
    EXPECT_EQ(r.probe->id_string, "PXQVD");
    EXPECT_EQ(r.probe->type_word, 0u);
    EXPECT_EQ(r.probe->symptom, "RIDS/QSERVER_CPP FLDS/Qserver::Readx ADRS/125");
    EXPECT_TRUE(r.probe->has_message);
    EXPECT_EQ(r.probe->message_file, "ZR.MSG");
    EXPECT_EQ(r.probe->message_number, 1);
    EXPECT_FALSE(r.probe->has_dump);
}

TEST_F(Probe, DumpEntriesAreKeptAndCutToTheRecord) {
    const std::string small = "trace,10,Dump Entry 1";
    // Larger than a whole 12288-byte record, so this entry must be cut wherever it starts.
    const std::vector<std::uint8_t> big(20000, 0xAB);
    ProbeBlock p;
    p.dump('A', "C:\\HRX\\SYSTEM\\GTH\\QNTRACE.DMP",
           {{"first", small.data(), std::uint32_t(small.size())},
            {"second", big.data(), std::uint32_t(big.size())},
            {"third", small.data(), std::uint32_t(small.size())}});
    ASSERT_EQ(submit_probe(p.hdr(), probe_value(0xD001, 3)), kProbeRecordedCut);

    const FailureRecord r = delivered();
    // The probe has no error record, so the number keeps its default of 0 although the record
    // still has an error entry.
    EXPECT_EQ(r.error_number, 0u);
    EXPECT_TRUE(r.insertions.empty());
    ASSERT_TRUE(r.probe && r.probe->has_dump);
    EXPECT_FALSE(r.probe->has_message);
    EXPECT_EQ(r.probe->dump_type, 'A');
    EXPECT_EQ(r.probe->dump_file, "C:\\HRX\\SYSTEM\\GTH\\QNTRACE.DMP");
    // The second entry's data takes all the room left, so even the label and fixed fields of the
    // third are too much.
    ASSERT_EQ(r.probe->dump.size(), 2u);  // the third no longer fits
    EXPECT_EQ(r.probe->dump[0].label, "first");
    EXPECT_EQ(std::string(r.probe->dump[0].data.begin(), r.probe->dump[0].data.end()), small);
    // The length stays as submitted, so a reader can tell how much was lost; the bounds below
    // check the part kept.
    EXPECT_EQ(r.probe->dump[1].length, 20000u);
    EXPECT_LT(r.probe->dump[1].data.size(), 12288u);
    EXPECT_GT(r.probe->dump[1].data.size(), 10000u);
}

TEST_F(Probe, LongTextsAreCutAndRecorded) {
    ProbeBlock p;
    p.message(nullptr, 2, {std::string(300, 'i')});
    // The 300-character insertion is kept to 255 and causes the cut result. The null file name
    // does not count as a cut.
    ASSERT_EQ(submit_probe(p.hdr(), 0), kProbeRecordedCut);
    const FailureRecord r = delivered();
    ASSERT_EQ(r.insertions.size(), 1u);
    EXPECT_EQ(r.insertions[0], std::string(kMaxText, 'i'));
    EXPECT_TRUE(r.probe->has_message);
    EXPECT_EQ(r.probe->message_file, "");
    EXPECT_EQ(r.probe->message_number, 2);
}

TEST_F(Probe, MalformedProbesAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(ProbeBlock&);
    };
    // Each case makes one change to an otherwise valid probe, so a refusal can be put down to that
    // change. The numeric cases sit just past their limits: 513 raw bytes against 512, ten
    // insertions against nine, and 120 symptom characters with no NUL.
    const Case cases[] = {
        {"header word not 0", [](ProbeBlock& p) { put_u32(p.hdr(), kHdrZero, 1); }},
        {"no originator", [](ProbeBlock& p) { put_ptr(p.hdr(), kHdrOriginator, nullptr); }},
        {"no identifier string", [](ProbeBlock& p) { put_ptr(p.hdr(), kHdrIdString, nullptr); }},
        {"error tag", [](ProbeBlock& p) { p.er_[0] = 'X'; }},
        {"symptom tag", [](ProbeBlock& p) { p.ss_[1] = 'X'; }},
        {"symptom not terminated",
         [](ProbeBlock& p) { std::memset(p.ss_ + kSymText, 'S', kSymptomSize - kSymText); }},
        {"raw data over 512", [](ProbeBlock& p) { put_u16(p.rd_, kRawLength, 513); }},
        {"message tag", [](ProbeBlock& p) { p.mg_[0] = 'm'; }},
        {"ten insertions", [](ProbeBlock& p) { put_u8(p.mg_, kMsgCount, 10); }},
        {"null insertion",
         [](ProbeBlock& p) { put_ptr(p.mg_, kMsgInsertions + kPointer, nullptr); }},
        {"dump tag", [](ProbeBlock& p) { p.ds_[0] = 'd'; }},
        {"dump type", [](ProbeBlock& p) { put_u8(p.ds_, kDumpType, 'X'); }},
        {"entry mark", [](ProbeBlock& p) { put_u8(p.ds_, kDumpEntries + kEntMarkOne, 0); }},
        {"entry without data",
         [](ProbeBlock& p) { put_ptr(p.ds_, kDumpEntries + kEntData, nullptr); }},
    };
    const char data[] = "data";
    for (const Case& c : cases) {
        // Built afresh for each case with all three record kinds, since the edits write through
        // the saved record pointers and must not add up.
        ProbeBlock p;
        p.error(1, 5, "RIDS/A FLDS/B ADRS/1", "raw");
        p.message("ZR.MSG", 1, {"a", "b"});
        p.dump('R', nullptr, {{"label", data, 4}});
        c.spoil(p);
        EXPECT_EQ(submit_probe(p.hdr(), 1), hrx::ERROR_INVALID_PARAMETER) << c.name;
    }
    EXPECT_EQ(submit_probe(nullptr, 1), hrx::ERROR_INVALID_PARAMETER);
    std::shared_ptr<CaptureStore> s;
    ASSERT_EQ(capture_store(s), hrx::NO_ERROR);
    std::vector<StoredRecord> all;
    // Lists the store rather than asking for delivery, which shows that none of the refused probes
    // left a record.
    ASSERT_EQ(s->list(all), hrx::NO_ERROR);
    EXPECT_TRUE(all.empty());

    // The same probe unspoilt is recorded.
    ProbeBlock p;
    // Guards against a false pass: if the common base were itself invalid, every case above would
    // be refused for the wrong reason.
    p.error(1, 5, "RIDS/A FLDS/B ADRS/1", "raw");
    p.message("ZR.MSG", 1, {"a", "b"});
    p.dump('R', nullptr, {{"label", data, 4}});
    EXPECT_TRUE(probe_succeeded(submit_probe(p.hdr(), 1)));
}

}  // namespace
}  // namespace gthpsi32
