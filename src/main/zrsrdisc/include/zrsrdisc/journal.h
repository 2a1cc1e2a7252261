// The journal of accepted records: every agent record the server has accepted and the engine
// has not yet been seen to take, kept on disk in the server's working directory, so that a
// record an agent was answered for survives a kill of the server or of the engine.
//
// Use: `append` a record (on disk before it returns) before the agent is answered; `done` once
// the engine has taken it (or once it needs no engine); at the next start, `open` gives back the
// records not yet done, oldest first, and the server hands them to the engine again.
//
// File format: an 8-byte magic "QLJRNL1\n", then frames, each
//     u32 little-endian payload length, u32 little-endian CRC-32 of the payload, the payload;
// a payload is one byte of kind, then a u64 little-endian sequence number, then for kind 'R'
// the record's bytes (kind 'D' marks that record done and has nothing more). Sequence numbers
// rise by one for each record appended (from 1 in a new or compacted file at a start).
//
// Damage: a frame cut short at the end of the file (a kill during its write) is dropped and the
// file cut back to the last whole frame. A frame whose checksum does not match is dropped with
// an error naming its offset; the frames after it are kept when its length leads to the next
// whole frame (a record whose checksum fails is never handed over). A file whose magic is wrong
// is refused: nothing is read, nothing written to it.
//
// Compaction: once every record appended is done, the file is cut back to the magic.
//
// Durability: a record's frame is written and flushed to disk before `append` returns. A done
// mark is written but not flushed: a done mark lost with the machine makes the record go to the
// engine once more, never makes one missing.
//
// Threads: every method may be called from any thread; each locks the journal's mutex (also
// while it writes and flushes the file).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"

namespace zrsrdisc {

inline constexpr const char* kJournalName = "keshmain.jnl";
inline constexpr std::string_view kJournalMagic{"QLJRNL1\n", 8};
// The longest payload a frame may have: a longer length is damage, not a record.
inline constexpr std::uint32_t kJournalMaxPayload = 1u << 20;

// The journal file's operations, so that tests can watch their order and fail them. Each gives
// NO_ERROR or the host's code.
class JournalFile {
public:
    virtual ~JournalFile() = default;
    // The whole file; ERROR_FILE_NOT_FOUND when it does not exist.
    virtual hrx::APIRET read_all(std::string& out) = 0;
    // Appends `bytes` in one write at the end (creating the file when missing).
    virtual hrx::APIRET append(std::string_view bytes) = 0;
    // Flushes what was written to the disk.
    virtual hrx::APIRET sync() = 0;
    // Cuts the file to `size` bytes and flushes it.
    virtual hrx::APIRET truncate(std::uint64_t size) = 0;
};
// The file `name` through the host layer's file calls (hrx/file.h). Threads: one at a time.
std::unique_ptr<JournalFile> host_journal_file(std::string name);

struct JournalEntry {
    std::uint64_t seq = 0;
    std::string bytes;
};

// What `open` found.
struct JournalOpen {
    std::vector<JournalEntry> pending;  // records not done, oldest first
    std::vector<std::string> damage;    // one line per frame dropped for damage
    bool torn_tail = false;             // a cut frame at the end was dropped
};

class RecordJournal {
public:
    explicit RecordJournal(std::unique_ptr<JournalFile> file);
    RecordJournal(const RecordJournal&) = delete;
    RecordJournal& operator=(const RecordJournal&) = delete;

    // Reads the file (made with the magic when missing), drops a torn tail, and compacts it
    // when nothing is pending. NO_ERROR; ERROR_GEN_FAILURE when the file is not a journal (then
    // every later call fails with it); else the code of the file call that failed.
    hrx::APIRET open(JournalOpen& out);
    // Appends record `bytes` (1 to kJournalMaxPayload - 9 bytes) and flushes it; `*seq`
    // receives its number. NO_ERROR; ERROR_INVALID_PARAMETER for a size out of range;
    // ERROR_INVALID_HANDLE before a successful open; else the file's code (then the record is
    // not kept: the file is cut back to where it was when it can be).
    hrx::APIRET append(std::string_view bytes, std::uint64_t* seq);
    // Marks record `seq` done; when it was the last one pending the file is compacted. NO_ERROR
    // (also for a number not pending: nothing changes); ERROR_INVALID_HANDLE before a
    // successful open; else the file's code.
    hrx::APIRET done(std::uint64_t seq);
    // The records appended or reopened and not yet done.
    std::size_t pending() const;

private:
    hrx::APIRET write_frame(char kind, std::uint64_t seq, std::string_view bytes);

    mutable std::mutex m_;
    std::unique_ptr<JournalFile> file_;              // guarded by m_, as are the members below
    hrx::APIRET state_ = hrx::ERROR_INVALID_HANDLE;  // NO_ERROR once opened
    std::uint64_t size_ = 0;                         // the file's length as written
    std::uint64_t next_seq_ = 1;
    std::vector<std::uint64_t> pending_;  // ascending
};

// The frame of one payload, as the file holds it (for tests that write damaged files).
// Threads: any; no lock.
std::string journal_frame(char kind, std::uint64_t seq, std::string_view bytes);

// The process's journal: the server's main opens it; the pipe threads append to it and the
// event loop marks records done. Without one set, nothing is journaled. Threads: any; the seam's
// lock.
std::shared_ptr<RecordJournal> record_journal();
void set_record_journal(std::shared_ptr<RecordJournal> journal);

}  // namespace zrsrdisc
