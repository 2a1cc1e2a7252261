// The journal of accepted records: frames, their checks, the host file.
#include "zrsrdisc/journal.h"

#include <zlib.h>

#include <algorithm>

#include "hrx/file.h"
#include "hrx/seam.h"

namespace zrsrdisc {
namespace {

// Keeps accepted records on disk as checksummed frames behind a magic and finds the unfinished
// ones again at the next start. open must succeed first: it walks the file frame by frame, sets
// records against done marks, and leaves the file ending on a frame boundary. After that append
// and done build frames through journal_frame and write them through the JournalFile, while size_
// follows the file's length so that a failed write can be cut off. The journal's mutex covers the
// file and the counters together, and the process-wide journal sits in a seam of its own.
constexpr std::size_t kFrameHead = 8;    // length, checksum
constexpr std::size_t kPayloadHead = 9;  // kind, sequence number

// Lowest byte first, whatever the host's byte order: 300 in 4 bytes becomes 2C 01 00 00.
void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
}

// The caller must have checked that `bytes` bytes exist from `at`. The cast to uint8_t stops a
// byte of 0x80 or more from being sign-extended over the higher bytes.
std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(std::uint8_t(in[at + i])) << (8 * i);
    return v;
}

std::uint32_t checksum(std::string_view payload) {
    return std::uint32_t(::crc32(::crc32(0L, Z_NULL, 0),
                                 reinterpret_cast<const Bytef*>(payload.data()),
                                 uInt(payload.size())));
}

class HostJournalFile : public JournalFile {
public:
    explicit HostJournalFile(std::string name) : name_(std::move(name)) {}
    ~HostJournalFile() override {
        if (h_ != hrx::INVALID_HFILE) hrx::file_close(h_);
    }
    hrx::APIRET read_all(std::string& out) override {
        out.clear();
        if (!hrx::file_exists(name_)) return hrx::ERROR_FILE_NOT_FOUND;
        return hrx::read_text_file(name_, out);
    }
    hrx::APIRET append(std::string_view bytes) override {
        if (hrx::APIRET rc = ensure_open()) return rc;
        std::size_t written = 0;
        const hrx::APIRET rc = hrx::file_write(h_, bytes.data(), bytes.size(), written);
        // A short write counts as a failure, so that write_frame cuts the partial frame off.
        if (rc == hrx::NO_ERROR && written != bytes.size()) return hrx::ERROR_WRITE_FAULT;
        return rc;
    }
    hrx::APIRET sync() override {
        if (hrx::APIRET rc = ensure_open()) return rc;
        return hrx::file_flush(h_);
    }
    hrx::APIRET truncate(std::uint64_t size) override {
        if (hrx::APIRET rc = ensure_open()) return rc;
        if (hrx::APIRET rc = hrx::file_set_size(h_, size)) return rc;
        return hrx::file_flush(h_);
    }

private:
    // The handle is opened at the first write, flush or cut and then kept; read_all goes by name,
    // so reading a missing journal does not create it.
    hrx::APIRET ensure_open() {
        if (h_ != hrx::INVALID_HFILE) return hrx::NO_ERROR;
        return hrx::file_open(name_, hrx::Access::append, hrx::OpenAction::open_or_create, h_);
    }

    std::string name_;
    hrx::HFILE h_ = hrx::INVALID_HFILE;
};

std::shared_ptr<RecordJournal> no_journal() { return nullptr; }
constinit hrx::Seam<RecordJournal> g_journal{no_journal};

}  // namespace

std::unique_ptr<JournalFile> host_journal_file(std::string name) {
    return std::make_unique<HostJournalFile>(std::move(name));
}

// A record of 100 bytes gives a payload of 109 and a frame of 117; a done mark has no bytes and
// takes 17. The checksum covers kind, number and record, but not the length before it.
std::string journal_frame(char kind, std::uint64_t seq, std::string_view bytes) {
    std::string payload;
    payload.reserve(kPayloadHead + bytes.size());
    payload += kind;
    put_le(payload, seq, 8);
    payload.append(bytes);
    std::string frame;
    frame.reserve(kFrameHead + payload.size());
    put_le(frame, payload.size(), 4);
    put_le(frame, checksum(payload), 4);
    frame += payload;
    return frame;
}

RecordJournal::RecordJournal(std::unique_ptr<JournalFile> file) : file_(std::move(file)) {}

hrx::APIRET RecordJournal::open(JournalOpen& out) {
    std::lock_guard lk(m_);
    out = JournalOpen{};
    // Until the end is reached the state stays an error, so append and done refuse to work after
    // an open that failed halfway.
    state_ = hrx::ERROR_INVALID_HANDLE;
    pending_.clear();
    std::string data;
    hrx::APIRET rc = file_->read_all(data);
    if (rc == hrx::ERROR_FILE_NOT_FOUND || (rc == hrx::NO_ERROR && data.empty())) {
        // A new journal, or one whose magic was never written (a kill as it was made).
        if ((rc = file_->truncate(0)) || (rc = file_->append(kJournalMagic)) ||
            (rc = file_->sync()))
            return rc;
        size_ = kJournalMagic.size();
        next_seq_ = 1;
        state_ = hrx::NO_ERROR;
        return hrx::NO_ERROR;
    }
    if (rc != hrx::NO_ERROR) return rc;
    if (data.size() < kJournalMagic.size() ||
        std::string_view(data).substr(0, kJournalMagic.size()) != kJournalMagic) {
        // Not a journal that this server wrote: left as it is.
        state_ = hrx::ERROR_GEN_FAILURE;
        return state_;
    }
    std::vector<JournalEntry> records;
    std::vector<std::uint64_t> done;
    std::uint64_t last_seq = 0;
    std::size_t at = kJournalMagic.size();
    // End of the last frame whose extent is known; what lies beyond it is cut off after the loop.
    std::size_t good_end = at;
    while (at < data.size()) {
        if (data.size() - at < kFrameHead) {
            out.torn_tail = true;
            break;
        }
        const std::uint64_t len = get_le(data, at, 4);
        const std::uint32_t sum = std::uint32_t(get_le(data, at + 4, 4));
        // Nine bytes, the size of a done mark, is the smallest valid payload.
        if (len < kPayloadHead || len > kJournalMaxPayload) {
            // The length itself is damaged: nothing after it can be found again.
            out.damage.push_back("frame at offset " + std::to_string(at) +
                                 " has an impossible length " + std::to_string(len) + "; the " +
                                 std::to_string(data.size() - at) +
                                 " bytes from there are dropped");
            break;
        }
        // The check above guarantees at least 8 bytes here, so the unsigned subtraction cannot
        // wrap.
        if (data.size() - at - kFrameHead < len) {
            out.torn_tail = true;
            break;
        }
        const std::string_view payload = std::string_view(data).substr(at + kFrameHead, len);
        const std::size_t next = at + kFrameHead + len;
        if (checksum(payload) != sum) {
            if (next == data.size()) {
                out.torn_tail = true;  // the last frame, not whole on disk
                break;
            }
            // Only the record is dropped: good_end moves past this frame, so its bytes stay in the
            // file until a compaction and are reported again by an open before then.
            out.damage.push_back("frame at offset " + std::to_string(at) +
                                 " fails its checksum and is dropped");
        } else {
            const char kind = payload[0];
            const std::uint64_t seq = get_le(payload, 1, 8);
            if (kind == 'R') {
                records.push_back({seq, std::string(payload.substr(kPayloadHead))});
            } else if (kind == 'D') {
                done.push_back(seq);
            } else {
                out.damage.push_back("frame at offset " + std::to_string(at) +
                                     " is of unknown kind " + std::to_string(int(kind)) +
                                     " and is dropped");
            }
            // Done marks count too, so a number seen in an intact frame is not given out again
            // while its mark is in the file.
            last_seq = std::max(last_seq, seq);
        }
        at = next;
        good_end = next;
    }
    if (good_end < data.size() && (rc = file_->truncate(good_end))) return rc;
    size_ = good_end;
    // Sorted for the binary search below. With records 1, 2, 3 and a done mark for 2, records 1
    // and 3 are pending and the next number is 4.
    std::sort(done.begin(), done.end());
    for (JournalEntry& r : records) {
        if (std::binary_search(done.begin(), done.end(), r.seq)) continue;
        pending_.push_back(r.seq);
        out.pending.push_back(std::move(r));
    }
    std::stable_sort(out.pending.begin(), out.pending.end(),
                     [](const JournalEntry& a, const JournalEntry& b) { return a.seq < b.seq; });
    // done() searches this list by halves, so it must ascend; append keeps that order because
    // next_seq_ is above every number in it.
    std::sort(pending_.begin(), pending_.end());
    next_seq_ = last_seq + 1;
    if (pending_.empty() && size_ > kJournalMagic.size()) {
        if ((rc = file_->truncate(kJournalMagic.size()))) return rc;
        size_ = kJournalMagic.size();
    }
    state_ = hrx::NO_ERROR;
    return hrx::NO_ERROR;
}

// The caller holds m_. size_ grows only after a whole frame was written, so on a failure it still
// names the point to cut back to.
hrx::APIRET RecordJournal::write_frame(char kind, std::uint64_t seq, std::string_view bytes) {
    const std::string frame = journal_frame(kind, seq, bytes);
    hrx::APIRET rc = file_->append(frame);
    if (rc != hrx::NO_ERROR) {
        // Whatever part of the frame reached the file goes, so that the next frame follows a
        // whole one.
        file_->truncate(size_);
        return rc;
    }
    size_ += frame.size();
    return hrx::NO_ERROR;
}

hrx::APIRET RecordJournal::append(std::string_view bytes, std::uint64_t* seq) {
    // Set before the checks, so a failed call leaves 0, the number that stands for a record not in
    // the journal.
    if (seq) *seq = 0;
    if (bytes.empty() || bytes.size() > kJournalMaxPayload - kPayloadHead)
        return hrx::ERROR_INVALID_PARAMETER;
    std::lock_guard lk(m_);
    if (state_ != hrx::NO_ERROR) return state_;
    const std::uint64_t n = next_seq_;
    const std::uint64_t before = size_;
    if (hrx::APIRET rc = write_frame('R', n, bytes)) return rc;
    if (hrx::APIRET rc = file_->sync()) {
        // The caller is told the record was not kept, so its frame must not turn up at the next
        // open. next_seq_ has not moved yet, and the next append uses the same number.
        file_->truncate(before);
        size_ = before;
        return rc;
    }
    ++next_seq_;
    pending_.push_back(n);
    if (seq) *seq = n;
    return hrx::NO_ERROR;
}

hrx::APIRET RecordJournal::done(std::uint64_t seq) {
    std::lock_guard lk(m_);
    if (state_ != hrx::NO_ERROR) return state_;
    auto it = std::lower_bound(pending_.begin(), pending_.end(), seq);
    if (it == pending_.end() || *it != seq) return hrx::NO_ERROR;
    // Cutting back to the 8 bytes of magic replaces the done mark. If the cut fails, the record
    // stays pending and done can be called again. next_seq_ runs on, so numbers do not repeat
    // within this run.
    if (pending_.size() == 1) {
        // The last one pending: nothing in the file is needed any more.
        if (hrx::APIRET rc = file_->truncate(kJournalMagic.size())) return rc;
        size_ = kJournalMagic.size();
        pending_.clear();
        return hrx::NO_ERROR;
    }
    // The mark is written before the number leaves the list, so a failed write leaves the record
    // pending in memory as well. Without a flush, a lost mark means the record is handed over once
    // more.
    if (hrx::APIRET rc = write_frame('D', seq, {})) return rc;
    pending_.erase(it);
    return hrx::NO_ERROR;
}

std::size_t RecordJournal::pending() const {
    std::lock_guard lk(m_);
    return pending_.size();
}

std::shared_ptr<RecordJournal> record_journal() { return g_journal.shared(); }

void set_record_journal(std::shared_ptr<RecordJournal> journal) {
    g_journal.set(std::move(journal));
}

}  // namespace zrsrdisc
