/*
 * Drives a record journal through opens, appends and done marks, and checks both what it reports
 * and the exact bytes it leaves. Most tests put it on a fake file whose contents sit in a separate
 * struct, so a test can build a fresh journal on the same bytes, as a restart would, or damage
 * them in between. The same struct logs the calls and injects write and flush errors. The last
 * test repeats the cycle of append, done and reopen on a real file in the temporary directory.
 */
#include "zrsrdisc/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zrsrdisc {
namespace {

namespace fs = std::filesystem;

// A journal file in memory that notes each call, and can be told to fail one.
struct MemFile {
    std::string data;
    bool exists = false;
    // Holds one entry per call in the order made, with the size where there is one, so a test can
    // check order and sizes in one comparison.
    std::vector<std::string> calls;
    // Stays in force until the test clears it, so each append in between fails with this code.
    hrx::APIRET fail_append = hrx::NO_ERROR;
    std::size_t append_keeps = 0;  // bytes of a failing append that reach the file
    hrx::APIRET fail_sync = hrx::NO_ERROR;
};

// Keeps only a reference to the MemFile, so the bytes and the call log outlast the journal that
// owns this object and the next journal opens on them.
class FakeFile : public JournalFile {
public:
    explicit FakeFile(MemFile& m) : m_(m) {}
    hrx::APIRET read_all(std::string& out) override {
        m_.calls.push_back("read");
        // A missing file is reported differently from an empty one; the journal's open still
        // succeeds on it and starts a new journal.
        if (!m_.exists) return hrx::ERROR_FILE_NOT_FOUND;
        out = m_.data;
        return hrx::NO_ERROR;
    }
    hrx::APIRET append(std::string_view bytes) override {
        m_.calls.push_back("append " + std::to_string(bytes.size()));
        m_.exists = true;
        if (m_.fail_append) {
            // A failing append can leave part of its bytes behind: with append_keeps at 11, a
            // longer frame leaves its first 11 bytes in the file.
            m_.data.append(bytes.substr(0, m_.append_keeps));
            return m_.fail_append;
        }
        m_.data.append(bytes);
        return hrx::NO_ERROR;
    }
    hrx::APIRET sync() override {
        m_.calls.push_back("sync");
        return m_.fail_sync;
    }
    hrx::APIRET truncate(std::uint64_t size) override {
        m_.calls.push_back("truncate " + std::to_string(size));
        m_.exists = true;
        m_.data.resize(size);
        return hrx::NO_ERROR;
    }

private:
    MemFile& m_;
};

struct Opened {
    hrx::APIRET rc;
    JournalOpen found;
};

// Stands for a process restart: the journal in j is replaced without any closing call, so the new
// one finds only what had already reached m.
Opened reopen(MemFile& m, std::unique_ptr<RecordJournal>& j) {
    j = std::make_unique<RecordJournal>(std::make_unique<FakeFile>(m));
    Opened o;
    o.rc = j->open(o.found);
    return o;
}

std::vector<std::uint64_t> seqs(const JournalOpen& o) {
    std::vector<std::uint64_t> v;
    for (const auto& e : o.pending) v.push_back(e.seq);
    return v;
}

std::uint64_t add(RecordJournal& j, const std::string& bytes) {
    std::uint64_t seq = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(j.append(bytes, &seq), hrx::NO_ERROR);
    return seq;
}

TEST(RecordJournal, ARecordIsFlushedBeforeAppendReturns) {
    MemFile m;
    std::unique_ptr<RecordJournal> j;
    ASSERT_EQ(reopen(m, j).rc, hrx::NO_ERROR);
    EXPECT_EQ(m.data, kJournalMagic);
    // The open has already read the file and written the magic; dropping those entries leaves only
    // the calls of the two appends.
    m.calls.clear();
    EXPECT_EQ(add(*j, "first"), 1u);
    EXPECT_EQ(add(*j, "second"), 2u);
    const std::string f1 = journal_frame('R', 1, "first"), f2 = journal_frame('R', 2, "second");
    // Each append needs its own sync: a single one after both would leave the first record
    // unflushed when its append returned.
    EXPECT_EQ(m.calls, (std::vector<std::string>{"append " + std::to_string(f1.size()), "sync",
                                                 "append " + std::to_string(f2.size()), "sync"}));
    EXPECT_EQ(m.data, std::string(kJournalMagic) + f1 + f2);
    EXPECT_EQ(j->pending(), 2u);
}

TEST(RecordJournal, ReopenGivesThePendingRecordsInOrder) {
    MemFile m;
    std::unique_ptr<RecordJournal> j;
    ASSERT_EQ(reopen(m, j).rc, hrx::NO_ERROR);
    for (const char* r : {"one", "two", "three", "four"}) add(*j, r);
    EXPECT_EQ(j->done(2), hrx::NO_ERROR);
    EXPECT_EQ(j->done(2), hrx::NO_ERROR);  // twice: nothing more
    // A number that was never handed out is accepted too, and leaves the pending records as they
    // are.
    EXPECT_EQ(j->done(99), hrx::NO_ERROR);
    Opened o = reopen(m, j);
    ASSERT_EQ(o.rc, hrx::NO_ERROR);
    EXPECT_EQ(seqs(o.found), (std::vector<std::uint64_t>{1, 3, 4}));
    EXPECT_EQ(o.found.pending[0].bytes, "one");
    EXPECT_EQ(o.found.pending[1].bytes, "three");
    EXPECT_EQ(o.found.pending[2].bytes, "four");
    EXPECT_FALSE(o.found.torn_tail);
    EXPECT_TRUE(o.found.damage.empty());
    // Numbers go on after the highest one in the file.
    EXPECT_EQ(add(*j, "five"), 5u);
    // Records 1, 3 and 4 came over with the reopen and 5 is new, which makes four.
    EXPECT_EQ(j->pending(), 4u);
}

TEST(RecordJournal, ATornLastFrameIsDroppedAndTheFileCutBack) {
    MemFile whole;
    std::unique_ptr<RecordJournal> j;
    ASSERT_EQ(reopen(whole, j).rc, hrx::NO_ERROR);
    add(*j, "kept-1");
    add(*j, "kept-2");
    const std::size_t good = whole.data.size();
    add(*j, "cut-in-its-write");
    // Every length at which a kill can leave the last frame, and a last frame whose bytes are
    // all there but wrong (a write that never fully reached the disk).
    std::vector<std::string> files;
    // Starts one byte past good because a cut exactly there leaves only whole frames, and stops
    // short of the full size because that file is intact.
    for (std::size_t n = good + 1; n < whole.data.size(); ++n)
        files.push_back(whole.data.substr(0, n));
    std::string garbled = whole.data;
    // The size stays right and only the last byte changes, so the length alone cannot reveal this
    // one.
    garbled.back() ^= 0x55;
    files.push_back(garbled);
    for (const std::string& f : files) {
        SCOPED_TRACE(f.size());
        MemFile m;
        m.exists = true;
        m.data = f;
        Opened o = reopen(m, j);
        ASSERT_EQ(o.rc, hrx::NO_ERROR);
        EXPECT_TRUE(o.found.torn_tail);
        EXPECT_TRUE(o.found.damage.empty());
        EXPECT_EQ(seqs(o.found), (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(m.data.size(), good);
        // What comes next follows the last whole frame and reads back.
        EXPECT_EQ(add(*j, "after"), 3u);
        // The dropped record had number 3 and "after" was given 3 again, so exactly one record 3
        // may come back.
        Opened again = reopen(m, j);
        EXPECT_EQ(seqs(again.found), (std::vector<std::uint64_t>{1, 2, 3}));
        EXPECT_FALSE(again.found.torn_tail);
    }
}

TEST(RecordJournal, ADamagedMiddleFrameIsReportedAndTheRestKept) {
    MemFile m;
    std::unique_ptr<RecordJournal> j;
    ASSERT_EQ(reopen(m, j).rc, hrx::NO_ERROR);
    add(*j, "alpha");
    const std::size_t second = m.data.size();
    add(*j, "bravo");
    add(*j, "charlie");
    // The payload starts 17 bytes into the frame, so this hits its third byte and turns the 'a'
    // into 'A'. The length is untouched, so the frame after it can still be found.
    m.data[second + 8 + 9 + 2] ^= 0x20;  // inside "bravo"
    Opened o = reopen(m, j);
    ASSERT_EQ(o.rc, hrx::NO_ERROR);
    ASSERT_EQ(o.found.damage.size(), 1u);
    EXPECT_NE(o.found.damage[0].find("offset " + std::to_string(second)), std::string::npos)
        << o.found.damage[0];
    EXPECT_NE(o.found.damage[0].find("checksum"), std::string::npos) << o.found.damage[0];
    EXPECT_FALSE(o.found.torn_tail);
    EXPECT_EQ(seqs(o.found), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(o.found.pending[1].bytes, "charlie");
}

TEST(RecordJournal, AnImpossibleLengthDropsWhatFollowsWithAnError) {
    MemFile m;
    std::unique_ptr<RecordJournal> j;
    ASSERT_EQ(reopen(m, j).rc, hrx::NO_ERROR);
    add(*j, "alpha");
    const std::size_t second = m.data.size();
    add(*j, "bravo");
    // The length is stored low byte first, so 0x7f in its fourth byte makes it at least
    // 0x7f000000, over two billion.
    m.data[second + 3] = '\x7f';  // the length's top byte
    Opened o = reopen(m, j);
    ASSERT_EQ(o.rc, hrx::NO_ERROR);
    ASSERT_EQ(o.found.damage.size(), 1u);
    EXPECT_NE(o.found.damage[0].find("impossible length"), std::string::npos);
    EXPECT_EQ(seqs(o.found), (std::vector<std::uint64_t>{1}));
    // Without a usable length the start of the next frame is unknown, so the file is cut where the
    // bad frame began.
    EXPECT_EQ(m.data.size(), second);
}

TEST(RecordJournal, TheFileIsCutToItsMagicOnceEveryRecordIsDone) {
    MemFile m;
    std::unique_ptr<RecordJournal> j;
    ASSERT_EQ(reopen(m, j).rc, hrx::NO_ERROR);
    const std::uint64_t a = add(*j, "a"), b = add(*j, "b");
    // The newer record is finished first, so the file still holds a pending record ahead of the
    // done one and cannot be cut yet.
    EXPECT_EQ(j->done(b), hrx::NO_ERROR);
    EXPECT_GT(m.data.size(), kJournalMagic.size());  // a is still pending: a done mark only
    EXPECT_EQ(j->done(a), hrx::NO_ERROR);
    EXPECT_EQ(m.data, kJournalMagic);
    EXPECT_EQ(j->pending(), 0u);
    // Numbers keep rising in the process: a number handed out before is never handed out again.
    EXPECT_EQ(add(*j, "c"), 3u);

    // A file left with every record done (a kill before the cut) is cut at the open.
    MemFile left;
    left.exists = true;
    // The record and the done mark carry the same number, 7, so nothing is pending although the
    // file is longer than its magic.
    left.data = std::string(kJournalMagic) + journal_frame('R', 7, "x") + journal_frame('D', 7, "");
    Opened o = reopen(left, j);
    ASSERT_EQ(o.rc, hrx::NO_ERROR);
    EXPECT_TRUE(o.found.pending.empty());
    EXPECT_EQ(left.data, kJournalMagic);
}

TEST(RecordJournal, AFileThatIsNoJournalIsLeftAlone) {
    MemFile m;
    m.exists = true;
    m.data = "YQVORN statistics\r\n";
    std::unique_ptr<RecordJournal> j;
    Opened o = reopen(m, j);
    EXPECT_EQ(o.rc, hrx::ERROR_GEN_FAILURE);
    // A nonzero start value shows that the failed append itself sets the number to 0.
    std::uint64_t seq = 9;
    EXPECT_EQ(j->append("x", &seq), hrx::ERROR_GEN_FAILURE);
    EXPECT_EQ(seq, 0u);
    EXPECT_EQ(m.data, "YQVORN statistics\r\n");
    // The read is the only call, so the file was not even rewritten with the same bytes.
    EXPECT_EQ(m.calls, (std::vector<std::string>{"read"}));

    // An empty file (made, then killed before its magic) is taken as a new journal.
    MemFile empty;
    empty.exists = true;
    ASSERT_EQ(reopen(empty, j).rc, hrx::NO_ERROR);
    EXPECT_EQ(empty.data, kJournalMagic);
}

TEST(RecordJournal, AFailedWriteKeepsNothingOfTheRecord) {
    struct Case {
        const char* what;
        hrx::APIRET append_rc, sync_rc;
        std::size_t keeps;
    };
    // The short write leaves 11 bytes of the frame in the file, the failed flush leaves the whole
    // frame. Both must be taken out again, or a restart would bring back a record whose caller was
    // told that it failed.
    for (const Case& c : {Case{"short write", hrx::ERROR_DISK_FULL, 0, 11},
                          Case{"failed flush", 0, hrx::ERROR_WRITE_FAULT, 0}}) {
        SCOPED_TRACE(c.what);
        MemFile m;
        std::unique_ptr<RecordJournal> j;
        ASSERT_EQ(reopen(m, j).rc, hrx::NO_ERROR);
        add(*j, "before");
        const std::string kept = m.data;
        m.fail_append = c.append_rc;
        m.append_keeps = c.keeps;
        m.fail_sync = c.sync_rc;
        std::uint64_t seq = 5;
        EXPECT_EQ(j->append("lost", &seq), c.append_rc ? c.append_rc : c.sync_rc);
        EXPECT_EQ(seq, 0u);
        EXPECT_EQ(m.data, kept);
        EXPECT_EQ(j->pending(), 1u);
        m.fail_append = m.fail_sync = hrx::NO_ERROR;
        // The lost record used up no number: "before" has 1 and "after" gets 2.
        EXPECT_EQ(add(*j, "after"), 2u);
        Opened o = reopen(m, j);
        EXPECT_EQ(seqs(o.found), (std::vector<std::uint64_t>{1, 2}));
    }
    MemFile m;
    std::unique_ptr<RecordJournal> j =
        std::make_unique<RecordJournal>(std::make_unique<FakeFile>(m));
    std::uint64_t seq = 0;
    EXPECT_EQ(j->append("x", &seq), hrx::ERROR_INVALID_HANDLE);  // not opened
    ASSERT_EQ(reopen(m, j).rc, hrx::NO_ERROR);
    EXPECT_EQ(j->append("", &seq), hrx::ERROR_INVALID_PARAMETER);
    // The limit is exclusive for the caller's bytes: a record of exactly kJournalMaxPayload is
    // already refused.
    EXPECT_EQ(j->append(std::string(kJournalMaxPayload, 'x'), &seq), hrx::ERROR_INVALID_PARAMETER);
}

// The journal on a real file: what one process appended, another start reads back.
TEST(RecordJournal, OnTheHostFile) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("jnl_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string name = (dir / kJournalName).string();
    {
        RecordJournal j(host_journal_file(name));
        JournalOpen o;
        ASSERT_EQ(j.open(o), hrx::NO_ERROR);
        // The explicit length of 9 keeps the zero byte and what follows; from the bare literal the
        // string would end at "rec".
        add(j, std::string("rec\0ord-1", 9));
        add(j, "record-2");
        EXPECT_EQ(j.done(1), hrx::NO_ERROR);
    }
    {
        RecordJournal j(host_journal_file(name));
        JournalOpen o;
        ASSERT_EQ(j.open(o), hrx::NO_ERROR);
        EXPECT_EQ(seqs(o), (std::vector<std::uint64_t>{2}));
        EXPECT_EQ(o.pending[0].bytes, "record-2");
        EXPECT_EQ(j.done(2), hrx::NO_ERROR);
    }
    // Marking record 2 done left nothing pending, so only the magic remains on disk.
    EXPECT_EQ(fs::file_size(name), kJournalMagic.size());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zrsrdisc
