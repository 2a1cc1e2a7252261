/*
 * Checks what the error log submits, by putting record in place of the submit call and decoding
 * each probe into a Seen. record hands back the results queued in g_results, so a test can let
 * chosen submissions be refused. The fixture clears both lists and installs the hook before each
 * test, and restores the default submit, allocation and release afterwards. Other hooks make
 * allocation fail or count the blocks given out and taken back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "error_seam.h"
#include "gthpsi32/probe.h"
#include "lan_fixture.h"
#include "zrerror.h"

namespace p = gthpsi32::probe;

namespace {

// What a submitted probe held, decoded while the submit call runs.
struct Seen {
    std::uint32_t value = 0;
    // Strings are copies, since the probe's memory is released soon after the submit call returns.
    std::string originator, id_string;
    bool has_error = false, has_message = false, has_dump = false;
    std::uint32_t type = 0, rc = 0;
    std::string symptom, raw;
    std::string msg_file;
    std::uint16_t msg_number = 0;
    std::vector<std::string> insertions;
    char dump_type = 0;
    std::string dump_file;
    std::vector<std::string> labels, data;
};

std::vector<Seen> g_seen;
std::vector<std::uint32_t> g_results;  // results handed out in turn; then 0

// Gives null when the field holds no string; a std::string must not be built from that, so the
// dump file, which may be absent, is tested first.
const char* cstr(const void* base, std::size_t off) {
    return static_cast<const char*>(p::get_ptr(base, off));
}

std::uint32_t record(const void* probe, std::uint32_t value) {
    Seen s;
    s.value = value;
    s.originator = cstr(probe, p::kHdrOriginator);
    s.id_string = cstr(probe, p::kHdrIdString);
    EXPECT_EQ(p::get_u32(probe, p::kHdrZero), 0u);
    if (const void* e = p::get_ptr(probe, p::kHdrError)) {
        s.has_error = true;
        EXPECT_EQ(std::string(static_cast<const char*>(e), 2), "ER");
        s.type = p::get_u32(e, p::kErrType);
        s.rc = p::get_u32(e, p::kErrCode);
        const char* sym = static_cast<const char*>(p::get_ptr(e, p::kErrSymptom));
        EXPECT_EQ(std::string(sym, 2), "SS");
        s.symptom = sym + p::kSymText;
        const void* raw = p::get_ptr(e, p::kErrRaw);
        // The raw data is taken by its length, as it may hold zero bytes or fill its field without
        // a terminator.
        s.raw.assign(static_cast<const char*>(raw) + p::kRawData, p::get_u16(raw, p::kRawLength));
    }
    if (const void* m = p::get_ptr(probe, p::kHdrMessage)) {
        s.has_message = true;
        EXPECT_EQ(std::string(static_cast<const char*>(m), 2), "MG");
        s.msg_file = cstr(m, p::kMsgFile);
        s.msg_number = p::get_u16(m, p::kMsgNumber);
        for (unsigned i = 0; i < p::get_u8(m, p::kMsgCount); ++i)
            s.insertions.emplace_back(cstr(m, p::kMsgInsertions + i * p::kPointer));
    }
    if (const void* d = p::get_ptr(probe, p::kHdrDump)) {
        s.has_dump = true;
        s.dump_type = char(p::get_u8(d, p::kDumpType));
        if (const char* f = cstr(d, p::kDumpFile)) s.dump_file = f;
        for (unsigned i = 0; i < p::get_u16(d, p::kDumpCount); ++i) {
            const unsigned char* en =
                static_cast<const unsigned char*>(d) + p::kDumpEntries + i * p::kEntrySize;
            s.labels.emplace_back(cstr(en, p::kEntLabel));
            s.data.emplace_back(cstr(en, p::kEntData), p::get_u32(en, p::kEntLength));
        }
    }
    g_seen.push_back(s);
    // An empty queue means acceptance, so a test that sets no results sees no self-report of a
    // refusal.
    if (g_results.empty()) return 0;
    const std::uint32_t r = g_results.front();
    g_results.erase(g_results.begin());
    return r;
}

class ErrorLog : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        g_results.clear();
        zrerror::set_submit(record);
    }
    // The hooks are global to the process, so a test that replaced the allocation must not leave
    // it to the next.
    void TearDown() override {
        zrerror::set_submit(nullptr);
        zrerror::set_alloc(nullptr);
        zrerror::set_free(nullptr);
    }
    hrx::testing::ScopedLan lan;
};

TEST_F(ErrorLog, LogErrorMakesOneProbe) {
    EXPECT_EQ(LogError(6, "QSERVER.CPP", 125, "Qserver::Read", "x"), 0);
    ASSERT_EQ(g_seen.size(), 1u);
    const Seen& s = g_seen[0];
    EXPECT_EQ(s.value, 0xFFFE007Du);
    EXPECT_EQ(s.originator, "QVD");
    EXPECT_EQ(s.id_string, "PXQVD");
    EXPECT_EQ(s.type, 0u);
    EXPECT_EQ(s.rc, 6u);
    EXPECT_EQ(s.symptom, "RIDS/QSERVER_CPP FLDS/Qserver::Readx ADRS/125");
    // The text of the message follows the extra text and depends on the message file, so only the
    // start is compared.
    EXPECT_EQ(s.raw.substr(0, 1), "x");
    EXPECT_EQ(s.msg_file, "ZR.MSG");
    EXPECT_EQ(s.msg_number, 1);
    EXPECT_EQ(s.insertions,
              (std::vector<std::string>{"6 (0x6)", "Qserver::Readx", "QSERVER.CPP", "125"}));
    EXPECT_FALSE(s.has_dump) << "LogError asks for no dump";
}

TEST_F(ErrorLog, ReturnCodesTextsAndMessageNumbers) {
    // joined is text followed by extra, and the choice of message number goes by that joined text:
    // neither "mal" nor "loc" alone would select message 2.
    struct Case {
        std::uint32_t rc;
        const char *text, *extra;
        std::string rc_text, joined;
        int number;
    } const cases[] = {
        {0xFFFFFFFFu, "T", nullptr, "-1 (0xffffffff)", "T", 1},
        {999, "mal", "loc", "999 (0x3e7)", "malloc",
         2},  // "malloc" selects message 2 whatever the code
        {8, "alloc_mem", nullptr, "8 (0x8)", "alloc_mem", 2},
        {5, "alloc_mem", nullptr, "5 (0x5)", "alloc_mem", 1},
        {3, nullptr, "only", "3 (0x3)", "only", 1},
        {3, nullptr, nullptr, "3 (0x3)", "", 1},
    };
    for (const auto& c : cases) {
        g_seen.clear();
        LogError(c.rc, "A.CPP", 7, c.text, c.extra);
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].insertions[0], c.rc_text);
        EXPECT_EQ(g_seen[0].insertions[1], c.joined);
        EXPECT_EQ(g_seen[0].msg_number, c.number) << c.joined;
        EXPECT_EQ(g_seen[0].raw.substr(0, c.extra ? std::strlen(c.extra) : 0),
                  c.extra ? c.extra : "");
    }
}

TEST_F(ErrorLog, LongTextsAreCut) {
    const std::string text(150, 't'), extra(50, 'e');
    LogError(1, "A.CPP", 1, text.c_str(), extra.c_str());
    ASSERT_EQ(g_seen.size(), 1u);
    // The text alone fills the 127 characters, so nothing of extra gets in. The symptom would be
    // 16 + 127 + 7 = 150 characters with its keywords, and the cut to 119 drops the whole ADRS
    // part.
    EXPECT_EQ(g_seen[0].insertions[1].size(), 127u);
    EXPECT_EQ(g_seen[0].symptom.size(), 119u);
    const std::string raw(600, 'r');
    LogError(1, "A.CPP", 1, "T", raw.c_str());
    EXPECT_EQ(g_seen[1].raw, std::string(512, 'r')) << "raw data stops at 512 bytes";
}

// The name is treated first, then the string with the text added. With "x.y" the second
// replacement falls on the text, so A.B.CPP keeps its first dot.
TEST_F(ErrorLog, SymptomDotRule) {
    struct Case {
        const char *name, *text, *want;
    } const cases[] = {
        {"A.B.CPP", "x.y", "RIDS/A.B_CPP FLDS/x_y ADRS/9"},
        {"A.CPP", "none", "RIDS/A_CPP FLDS/none ADRS/9"},
        {"A.B.CPP", "none",
         "RIDS/A_B_CPP FLDS/none ADRS/9"},  // the second replacement falls on the name
    };
    for (const auto& c : cases) {
        g_seen.clear();
        LogError(1, c.name, 9, c.text, nullptr);
        EXPECT_EQ(g_seen.at(0).symptom, c.want);
    }
}

TEST_F(ErrorLog, RefusedSubmissionGivesOneSelfReport) {
    g_results = {0x100000, 5,
                 7};  // "recorded, cut" is success; then a refusal, then the self-report refused
    LogError(1, "A.CPP", 1, "T", nullptr);
    ASSERT_EQ(g_seen.size(), 1u) << "0x100000 is success";
    LogError(1, "A.CPP", 2, "T", nullptr);
    ASSERT_EQ(g_seen.size(), 3u) << "one self-report, not reported again when it fails";
    // The 2 is the line of the refused report, and the 5 below is the result that refused it. The
    // final 7 is the answer to the self-report and causes nothing more.
    EXPECT_EQ(g_seen[2].value, 0xD0010002u);
    EXPECT_EQ(g_seen[2].type, 1u);
    EXPECT_EQ(g_seen[2].rc, 5u);
    EXPECT_EQ(g_seen[2].insertions[1], "submit_probe");
}

void* no_memory(std::size_t) { return nullptr; }

TEST_F(ErrorLog, WithoutMemoryTheStackReportIsMade) {
    zrerror::set_alloc(no_memory);
    LogError(1, "A.CPP", 40, "T", nullptr);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].value, 0xD0010002u);
    EXPECT_EQ(g_seen[0].type, 6u);
    EXPECT_EQ(g_seen[0].rc, 0u);
    EXPECT_EQ(g_seen[0].insertions,
              (std::vector<std::string>{"8 (0x8)", "ZEB.MSG", "ERROR.CPP", "2"}));
}

// Blocks handed out for probes and those given back; from allocation number g_fail_from on,
// there is no memory.
std::set<void*> g_live;
// g_fail_from 0 switches the failures off; attempts are then not counted either.
int g_allocated = 0, g_attempts = 0, g_fail_from = 0, g_bad_frees = 0;

// With g_fail_from 2 the first call succeeds and the second fails. The memory is zeroed because
// the probe builder relies on it.
void* counted_alloc(std::size_t size) {
    if (g_fail_from && ++g_attempts >= g_fail_from) return nullptr;
    void* b = std::calloc(1, size);
    if (b) {
        g_live.insert(b);
        ++g_allocated;
    }
    return b;
}

void counted_free(void* b) {
    // A block that is unknown or already given back is not in the set, so erase returns 0.
    if (!g_live.erase(b)) ++g_bad_frees;
    std::free(b);
}

// Each row runs one path through the builder and counts blocks against submissions. They differ
// when the stack report steps in: a refused probe followed by a failed allocation gives one block
// but two submissions.
TEST_F(ErrorLog, EveryProbeBlockIsFreedOnceOnEveryPath) {
    zrerror::set_alloc(counted_alloc);
    zrerror::set_free(counted_free);
    YqDumpEntry entry;
    YqDumpRequest dump;
    dump.count = 1;
    dump.entries = &entry;
    struct Case {
        const char* path;
        std::vector<std::uint32_t> results;  // what the submissions give in turn
        int fail_from;                       // first allocation without memory (0: none)
        std::function<void()> call;
        int blocks;  // handed out (and so to be freed)
        std::size_t submitted;
    } cases[] = {
        {"accepted", {}, 0, [] { LogError(1, "A.CPP", 1, "T", "extra"); }, 1, 1},
        {"refused: self-report", {5}, 0, [] { LogError(1, "A.CPP", 1, "T", nullptr); }, 2, 2},
        {"self-report refused too", {5, 7}, 0, [] { LogError(1, "A.CPP", 1, "T", nullptr); }, 2, 2},
        {"no memory for the probe", {}, 1, [] { LogError(1, "A.CPP", 1, "T", nullptr); }, 0, 1},
        {"no memory for the self-report",
         {5},
         2,
         [] { LogError(1, "A.CPP", 1, "T", nullptr); },
         1,
         2},
        {"dump request", {}, 0, [&] { YQKVAN(1, 2, "N", 1, nullptr, nullptr, &dump); }, 1, 1},
        {"default dump", {5}, 0, [] { YQKVAN(1, 2, "N", 0, nullptr, nullptr, nullptr); }, 2, 2},
        {"nothing to report", {}, 0, [] { YQKVAN(1, 2, "N", 1, nullptr, nullptr, nullptr); }, 0, 0},
        {"library failure", {}, 0, [] { ReportLibraryFailure(4, 2, 5, "N"); }, 1, 1},
        {"library failure without memory", {}, 0, [] { ReportLibraryFailure(2, 8, 5, "N"); }, 0, 1},
    };
    for (const auto& k : cases) {
        g_seen.clear();
        g_results = k.results;
        // The bookkeeping starts afresh, so a leak in one row does not show up in the next.
        g_live.clear();
        g_allocated = g_attempts = g_bad_frees = 0;
        g_fail_from = k.fail_from;
        k.call();
        EXPECT_EQ(g_seen.size(), k.submitted) << k.path;
        EXPECT_EQ(g_allocated, k.blocks) << k.path;
        EXPECT_TRUE(g_live.empty()) << k.path << ": " << g_live.size() << " never freed";
        EXPECT_EQ(g_bad_frees, 0) << k.path;
    }
}

TEST_F(ErrorLog, ProbeBuilderModesAndDumps) {
    // Mode 1 with nothing to report submits nothing.
    EXPECT_EQ(YQKVAN(0x1234, 1, "N", 1, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(g_seen.empty());

    // Mode 0 without a dump request: a default dump, and the name from the identifier.
    YQKVAN(0xABC, 3, "", 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].dump_type, 'A');
    EXPECT_EQ(g_seen[0].dump_file, kDefaultDumpFile);
    EXPECT_EQ(g_seen[0].labels, (std::vector<std::string>{"IDABC,3,Dump Entry 1"}));
    // Without given data the made label text is dumped as well.
    EXPECT_EQ(g_seen[0].data, g_seen[0].labels);
    EXPECT_FALSE(g_seen[0].has_error);

    // A dump request: given labels and data are kept, missing ones made; long labels never
    // overflow their field.
    const std::string long_name(200, 'n');
    const char blob[] = "\x01\x02\x03";
    YqDumpEntry entries[3];
    entries[0].label = "mine";
    entries[0].data = blob;
    entries[0].length = 3;
    entries[1].data = blob;  // length 0: the made text is dumped
    // The third entry is left empty, so both its label and its data are made.
    YqDumpRequest req;
    req.count = 3;
    req.entries = entries;
    YqMessageRecord msg;
    msg.number = 15;
    msg.count = 12;  // cut to 9
    for (auto& i : msg.insertions) i = "i";
    YQKVAN(1, 4, long_name.c_str(), 1, nullptr, &msg, &req);
    ASSERT_EQ(g_seen.size(), 2u);
    const Seen& s = g_seen[1];
    EXPECT_EQ(s.dump_type, 'R');
    // A null file name is recorded as an empty string; mode 1 does not fall back to the default
    // file.
    EXPECT_EQ(s.dump_file, "");
    EXPECT_EQ(s.labels[0], "mine");
    EXPECT_EQ(s.data[0], std::string(blob, 3));
    // The 200-character name alone overruns the 72-byte field, so 71 characters and the terminator
    // remain.
    EXPECT_EQ(s.labels[1].size(), 71u);
    EXPECT_EQ(s.labels[1], s.data[1]);
    EXPECT_EQ(s.msg_file, "ZR.MSG");
    EXPECT_EQ(s.msg_number, 15);
    EXPECT_EQ(s.insertions.size(), 9u);
}

TEST_F(ErrorLog, LibraryFailureKinds) {
    // An unknown kind comes back as the result, and no probe is made.
    EXPECT_EQ(ReportLibraryFailure(9, 1, 1, "N"), 9);
    EXPECT_TRUE(g_seen.empty());
    ReportLibraryFailure(4, 2, 5, "N");
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_FALSE(g_seen[0].has_message) << "a missing message file: no message record";
    EXPECT_EQ(g_seen[0].symptom, "RIDS/N FLDS/get_message ADRS/5");
    ReportLibraryFailure(4, 318, 5, "N");
    // With a code other than 2 the message record is made, even though the failure was in fetching
    // a message.
    EXPECT_TRUE(g_seen[1].has_message);
}

}  // namespace
