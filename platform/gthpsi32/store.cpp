/*
 * Queues captured records and hands them to consumers in the order they were appended, either
 * through files that several processes can share or in memory. Producers come in through
 * submit_record and consumers through deliver_next_record, or through peek_next_record followed by
 * mark_record_delivered; each call asks capture_store for the store to use. FileStore keeps its
 * state in two files, and each operation locks, reads the cursor, does its work and writes the
 * cursor back if it moved. MemoryStore keeps the same contract with a mutex and a condition
 * variable. Delivered records stay in both stores and remain visible to list.
 */
#include "gthpsi32/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "gthpsi32/record.h"
#include "hrx/clock.h"
#include "hrx/computer.h"
#include "hrx/unique_fd.h"
#include "hrx/wait.h"

namespace gthpsi32 {
namespace fs = std::filesystem;
using hrx::APIRET;

namespace {

// Store files (all numbers little-endian):
//   records  frames one after the other: u32 kFrameMagic, u32 record length, the record.
//   cursor   u32 kCursorMagic, u32 0, u64 end of the complete frames, u64 offset of the next
//            frame to deliver, u64 number of records delivered. It is also the store's lock
//            file: every change holds an exclusive open-file-description lock on it, and
//            waiting consumers watch it for changes.
// A frame is complete once `end` covers it, so bytes past `end` (a writer that died mid-write,
// a full disk) are never delivered and the next append writes over them.
constexpr std::uint32_t kFrameMagic = 0x31524351;   // "QCR1"
constexpr std::uint32_t kCursorMagic = 0x31534351;  // "QCS1"
// A frame header is magic and length, 4 bytes each. The cursor is two 4-byte fields and three
// 8-byte ones, 8 + 24 = 32.
constexpr std::size_t kFrameHeader = 8;
constexpr std::size_t kCursorSize = 32;
constexpr APIRET kEmpty = ~APIRET(0);  // internal: nothing to deliver yet

// Both offsets lie on frame boundaries, with next at or below end. They are equal when nothing is
// waiting, and in a new store all three values are 0.
struct Cursor {
    std::uint64_t end = 0, next = 0, delivered = 0;
};

// memcpy lets a field sit at any address in a byte buffer, with no alignment to respect.
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Carries on after short reads and interrupted calls. A caller that passes got accepts an early
// end of file and judges the count itself; without got, fewer than n bytes is an error.
APIRET pread_all(int fd, void* buf, std::size_t n, off_t at, std::size_t* got = nullptr) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, at + off_t(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return hrx::from_errno(errno);
        }
        if (r == 0) break;
        done += std::size_t(r);
    }
    if (got) *got = done;
    return done == n || got ? hrx::NO_ERROR : hrx::ERROR_OPEN_FAILED;
}

// Like pread, pwrite takes the offset as an argument, so the file position that threads share
// through the descriptor plays no part.
APIRET pwrite_all(int fd, const void* buf, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, at + off_t(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return hrx::from_errno(errno);
        }
        done += std::size_t(r);
    }
    return hrx::NO_ERROR;
}

// Keeps no copy of the cursor in memory: another process may have moved it, so each operation
// reads it again under the lock.
class FileStore final : public CaptureStore {
public:
    FileStore(fs::path dir, hrx::UniqueFd log_fd, hrx::UniqueFd cur_fd)
        : dir_(std::move(dir)), log_fd_(std::move(log_fd)), cur_fd_(std::move(cur_fd)) {}

    APIRET append(const std::uint8_t* data, std::size_t size) override {
        if (!data || size == 0 || size > kMaxRecordLength) return hrx::ERROR_INVALID_PARAMETER;
        // The frame is put together before the lock is taken, so other users of the store wait
        // only for the file work.
        std::vector<std::uint8_t> frame(kFrameHeader + size);
        put32(frame.data(), kFrameMagic);
        put32(frame.data() + 4, std::uint32_t(size));
        std::memcpy(frame.data() + kFrameHeader, data, size);
        Locked l(*this);
        if (l.rc) return l.rc;
        Cursor c;
        APIRET rc = read_cursor(c);
        if (rc) return rc;
        // The frame goes in first and the cursor second, since moving end is what makes the record
        // visible. In the reverse order, a writer that stopped in between would leave end covering
        // bytes that were not written. A 100-byte record in a new store takes bytes 0 to 107 and
        // moves end to 108.
        if ((rc = pwrite_all(log_fd_.get(), frame.data(), frame.size(), off_t(c.end)))) return rc;
        c.end += frame.size();
        return write_cursor(c);
    }

    APIRET deliver(void* area, std::size_t size, std::uint32_t* length,
                   hrx::Timeout timeout) override {
        return wait_and_take(area, size, length, nullptr, timeout);
    }

    // Leaves the cursor alone, so further peeks return the same record until mark_delivered or
    // deliver moves past it. A consumer that fails between peek and mark therefore finds the
    // record again.
    APIRET peek(void* area, std::size_t size, std::uint32_t* length, std::uint64_t* at,
                hrx::Timeout timeout) override {
        if (!at) return hrx::ERROR_INVALID_PARAMETER;
        return wait_and_take(area, size, length, at, timeout);
    }

    APIRET mark_delivered(std::uint64_t at) override {
        Locked l(*this);
        if (l.rc) return l.rc;
        Cursor c;
        APIRET rc = read_cursor(c);
        if (rc) return rc;
        // Only the record that is next can be marked. Frames are not empty, so the cursor moves
        // with each delivery, and a second mark for the same place is refused, as is one for a
        // record another consumer has taken.
        if (c.next >= c.end || c.next != at) return hrx::ERROR_INVALID_PARAMETER;
        std::uint32_t len = 0;
        if ((rc = frame_at(c.next, c, len))) return rc;
        c.next += kFrameHeader + len;
        c.delivered += 1;
        return write_cursor(c);
    }

    // Walks the frames from offset 0 to end under the lock, so the result is one consistent state.
    // If a frame cannot be read, out holds the records before it.
    APIRET list(std::vector<StoredRecord>& out) override {
        out.clear();
        Locked l(*this);
        if (l.rc) return l.rc;
        Cursor c;
        APIRET rc = read_cursor(c);
        if (rc) return rc;
        std::uint64_t at = 0;
        while (at < c.end) {
            std::uint32_t len = 0;
            if ((rc = frame_at(at, c, len))) return rc;
            StoredRecord r;
            r.bytes.resize(len);
            if ((rc = pread_all(log_fd_.get(), r.bytes.data(), len, off_t(at + kFrameHeader))))
                return rc;
            r.delivered = at < c.next;
            out.push_back(std::move(r));
            at += kFrameHeader + len;
        }
        return hrx::NO_ERROR;
    }

private:
    // deliver (at null) or peek (at set): waits for the next record as deliver describes.
    APIRET wait_and_take(void* area, std::size_t size, std::uint32_t* length, std::uint64_t* at,
                         hrx::Timeout timeout) {
        if (!area || !length) return hrx::ERROR_INVALID_PARAMETER;
        hrx::ClockSource& clk = hrx::clock();
        // The timeout is in milliseconds and the clock in microseconds. One absolute deadline
        // keeps repeated wakes from stretching the wait; a timeout of 0 looks once, and a negative
        // one has no deadline.
        const std::int64_t deadline = timeout > 0 ? clk.mono_us() + timeout * 1000 : 0;
        bool armed = false;
        APIRET rc;
        for (;;) {
            // Anything but kEmpty ends the wait, errors and a too small area included.
            rc = take(area, size, length, at);
            if (rc != kEmpty) break;
            if (timeout == 0) {
                rc = hrx::ERROR_TIMEOUT;
                break;
            }
            if (!armed) {
                // Watch the cursor file, then look again: an append between the first look
                // and the watch is not missed.
                if ((rc = hrx::arm_watch(dir_ / "cursor", hrx::WatchFor::Contents)) !=
                    hrx::NO_ERROR)
                    break;
                armed = true;
                continue;
            }
            hrx::Timeout ms = hrx::kIndefinite;
            if (timeout > 0) {
                const std::int64_t rem = deadline - clk.mono_us();
                if (rem <= 0) {
                    rc = hrx::ERROR_TIMEOUT;
                    break;
                }
                // Rounded up, so that 1500 us waits 2 ms. Rounding down would turn the last
                // fraction of a millisecond into waits of 0 that spin until the deadline.
                ms = (rem + 999) / 1000;
            }
            // A wake does not promise a record: deliveries by other consumers write the cursor
            // file too, or another consumer may have been quicker. The loop simply looks again.
            if (hrx::wait_watch(ms) == hrx::Wake::Stopped) {
                rc = hrx::ERROR_THREAD_STOPPED;
                break;
            }
        }
        return rc;
    }

    // Holds the store's lock: the in-process mutex (open-file-description locks do not exclude
    // threads that share one description) and the lock on the cursor file.
    struct Locked {
        explicit Locked(FileStore& s) : s(s), lk(s.mu_) {
            // Zeroed because l_len 0 extends the lock over the whole file and l_pid must be 0 for
            // open-file-description locks.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            while (::fcntl(s.cur_fd_.get(), F_OFD_SETLKW, &fl) < 0) {
                if (errno != EINTR) {
                    rc = hrx::from_errno(errno);
                    return;
                }
            }
            held = true;
        }
        // The file lock is dropped here while lk is still held, as members are destroyed after
        // this body. Were the mutex released first, another thread could lock through the same
        // description, and this unlock would take its lock away.
        ~Locked() {
            if (!held) return;
            struct flock fl {};
            fl.l_type = F_UNLCK;
            fl.l_whence = SEEK_SET;
            ::fcntl(s.cur_fd_.get(), F_OFD_SETLK, &fl);
        }
        FileStore& s;
        std::lock_guard<std::mutex> lk;
        APIRET rc = hrx::NO_ERROR;
        // Stays false when locking failed, so the destructor does not unlock. Users must check rc
        // before touching the files.
        bool held = false;
    };

    // The caller must hold Locked, here and in write_cursor and frame_at, or the cursor could
    // change between reading and writing it.
    APIRET read_cursor(Cursor& c) {
        std::uint8_t b[kCursorSize];
        std::size_t got = 0;
        APIRET rc = pread_all(cur_fd_.get(), b, kCursorSize, 0, &got);
        if (rc) return rc;
        if (got == 0) {  // a new store
            c = Cursor{};
            return hrx::NO_ERROR;
        }
        if (got != kCursorSize || get32(b) != kCursorMagic) return hrx::ERROR_OPEN_FAILED;
        c.end = get64(b + 8);
        c.next = get64(b + 16);
        c.delivered = get64(b + 24);
        struct stat st {};
        if (::fstat(log_fd_.get(), &st) < 0) return hrx::from_errno(errno);
        // Refuses a cursor that points past the records actually in the file, for example after
        // that file was cut short.
        if (c.next > c.end || c.end > std::uint64_t(st.st_size)) return hrx::ERROR_OPEN_FAILED;
        return hrx::NO_ERROR;
    }

    // Writing this file is also what wakes consumers waiting in wait_and_take, so it must follow
    // the frame it announces.
    APIRET write_cursor(const Cursor& c) {
        std::uint8_t b[kCursorSize] = {};
        put32(b, kCursorMagic);
        put64(b + 8, c.end);
        put64(b + 16, c.next);
        put64(b + 24, c.delivered);
        return pwrite_all(cur_fd_.get(), b, kCursorSize, 0);
    }

    // The length of the frame at `at`, checked against the store's end.
    APIRET frame_at(std::uint64_t at, const Cursor& c, std::uint32_t& len) {
        std::uint8_t h[kFrameHeader];
        if (at + kFrameHeader > c.end) return hrx::ERROR_OPEN_FAILED;
        APIRET rc = pread_all(log_fd_.get(), h, kFrameHeader, off_t(at));
        if (rc) return rc;
        len = get32(h + 4);
        // The length is checked before callers use it to size a buffer or to move on. A length of
        // 0 is not something append writes.
        if (get32(h) != kFrameMagic || len == 0 || len > kMaxRecordLength ||
            at + kFrameHeader + len > c.end)
            return hrx::ERROR_OPEN_FAILED;
        return hrx::NO_ERROR;
    }

    // Copies the next record; moves the cursor past it unless `at` is set, which then receives
    // the record's place.
    APIRET take(void* area, std::size_t size, std::uint32_t* length, std::uint64_t* at) {
        Locked l(*this);
        if (l.rc) return l.rc;
        Cursor c;
        APIRET rc = read_cursor(c);
        if (rc) return rc;
        if (c.next >= c.end) return kEmpty;
        std::uint32_t len = 0;
        if ((rc = frame_at(c.next, c, len))) return rc;
        *length = len;
        // *length is already set, so the caller learns the size it needs. The cursor has not
        // moved, and a retry with a larger area gets the same record.
        if (len > size) return hrx::ERROR_INSUFFICIENT_BUFFER;
        // The copy comes before the cursor moves, so a failed read leaves the record to be
        // delivered later.
        if ((rc = pread_all(log_fd_.get(), area, len, off_t(c.next + kFrameHeader)))) return rc;
        if (at) {
            *at = c.next;
            return hrx::NO_ERROR;
        }
        c.next += kFrameHeader + len;
        c.delivered += 1;
        return write_cursor(c);
    }

    fs::path dir_;
    hrx::UniqueFd log_fd_;  // the records
    hrx::UniqueFd cur_fd_;  // the delivery cursor
    // Taken by Locked ahead of the file lock, to keep threads that share this store apart.
    std::mutex mu_;
};

// Same behaviour within one process, with nothing kept on disk. A record's place is its index in
// records_, where FileStore uses a byte offset.
class MemoryStore final : public CaptureStore {
public:
    APIRET append(const std::uint8_t* data, std::size_t size) override {
        if (!data || size == 0 || size > kMaxRecordLength) return hrx::ERROR_INVALID_PARAMETER;
        {
            std::lock_guard<std::mutex> lk(mu_);
            records_.emplace_back(data, data + size);
        }
        // All waiters are woken, and each checks again under the mutex whether a record is left
        // for it. The mutex is released first so that they need not wait for this thread.
        cv_.notify_all();
        return hrx::NO_ERROR;
    }

    APIRET deliver(void* area, std::size_t size, std::uint32_t* length,
                   hrx::Timeout timeout) override {
        return take(area, size, length, nullptr, timeout);
    }

    APIRET peek(void* area, std::size_t size, std::uint32_t* length, std::uint64_t* at,
                hrx::Timeout timeout) override {
        if (!at) return hrx::ERROR_INVALID_PARAMETER;
        return take(area, size, length, at, timeout);
    }

    APIRET mark_delivered(std::uint64_t at) override {
        std::lock_guard<std::mutex> lk(mu_);
        // next_ only grows, so a place that was marked or delivered once does not match again.
        if (next_ >= records_.size() || next_ != at) return hrx::ERROR_INVALID_PARAMETER;
        ++next_;
        return hrx::NO_ERROR;
    }

    APIRET list(std::vector<StoredRecord>& out) override {
        std::lock_guard<std::mutex> lk(mu_);
        out.clear();
        for (std::size_t i = 0; i < records_.size(); ++i) out.push_back({records_[i], i < next_});
        return hrx::NO_ERROR;
    }

private:
    // deliver (at null) or peek (at set, the record's index).
    APIRET take(void* area, std::size_t size, std::uint32_t* length, std::uint64_t* at,
                hrx::Timeout timeout) {
        if (!area || !length) return hrx::ERROR_INVALID_PARAMETER;
        std::unique_lock<std::mutex> lk(mu_);
        const hrx::Wake w =
            hrx::wait_for(cv_, lk, timeout, [&] { return next_ < records_.size(); });
        if (w != hrx::Wake::Ready) return hrx::wake_code(w, hrx::ERROR_TIMEOUT);
        // The wait returned Ready with lk held, so next_ is a valid index here and stays so during
        // the copy. A too small area returns before next_ moves, with *length already set.
        const auto& r = records_[next_];
        *length = std::uint32_t(r.size());
        if (r.size() > size) return hrx::ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(area, r.data(), r.size());
        if (at)
            *at = next_;
        else
            ++next_;
        return hrx::NO_ERROR;
    }

    std::mutex mu_;
    std::condition_variable_any cv_;
    // Records are not removed after delivery: list reports them, and the index peek gave out keeps
    // its meaning.
    std::deque<std::vector<std::uint8_t>> records_;
    std::size_t next_ = 0;
};

APIRET open_file(const fs::path& p, hrx::UniqueFd& fd) {
    // Creates a missing file but does not truncate an existing one, so earlier records and the
    // cursor survive a reopening. Only the owner gets access.
    fd.reset(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    return fd ? hrx::NO_ERROR : hrx::from_errno(errno);
}

// Guards both g_override and g_own.
std::mutex g_mu;
std::shared_ptr<CaptureStore> g_override;
std::map<fs::path, std::shared_ptr<CaptureStore>> g_own;  // by directory

}  // namespace

APIRET open_file_store(const fs::path& dir, std::shared_ptr<CaptureStore>& out) {
    // Creates only the last directory level, so the parent must exist. One that is already there
    // is accepted.
    if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) return hrx::from_errno(errno);
    hrx::UniqueFd log_fd, cur_fd;
    APIRET rc = open_file(dir / "records", log_fd);
    if (rc) return rc;
    if ((rc = open_file(dir / "cursor", cur_fd))) return rc;
    out = std::make_shared<FileStore>(dir, std::move(log_fd), std::move(cur_fd));
    return hrx::NO_ERROR;
}

std::shared_ptr<CaptureStore> make_memory_store() { return std::make_shared<MemoryStore>(); }

// An override set by set_capture_store wins; otherwise the store belongs to the capture directory
// under the caller's home, opened on first use and shared afterwards. The mutex is held
// throughout, so two threads do not open the same directory twice.
APIRET capture_store(std::shared_ptr<CaptureStore>& out) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_override) {
        out = g_override;
        return hrx::NO_ERROR;
    }
    fs::path home;
    APIRET rc = hrx::own_home(home);
    if (rc) return rc;
    const fs::path dir = home / "capture";
    auto it = g_own.find(dir);
    if (it == g_own.end()) {
        std::shared_ptr<CaptureStore> s;
        // A failed open adds nothing to the map, so the next call tries again.
        if ((rc = open_file_store(dir, s))) return rc;
        it = g_own.emplace(dir, std::move(s)).first;
    }
    out = it->second;
    return hrx::NO_ERROR;
}

// Passing null brings back the directory stores. Callers that already hold the earlier store keep
// using it through their shared_ptr.
void set_capture_store(std::shared_ptr<CaptureStore> store) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_override = std::move(store);
}

APIRET submit_record(const std::vector<std::uint8_t>& record) {
    std::shared_ptr<CaptureStore> s;
    APIRET rc = capture_store(s);
    if (rc) return rc;
    return s->append(record.data(), record.size());
}

std::uint32_t deliver_next_record(std::uint32_t function, void* area, std::uint32_t* length) {
    return deliver_next_record(function, area, length, hrx::kIndefinite);
}

std::uint32_t deliver_next_record(std::uint32_t function, void* area, std::uint32_t* length,
                                  hrx::Timeout timeout) {
    if (function != kGetNextRecord) return hrx::ERROR_INVALID_FUNCTION;
    if (!area || !length) return hrx::ERROR_INVALID_PARAMETER;
    std::shared_ptr<CaptureStore> s;
    APIRET rc = capture_store(s);
    if (rc) return rc;
    // *length works both ways: its value on entry is passed as the size of the area, and the store
    // then overwrites it with the record's length, also when the area is too small.
    return s->deliver(area, *length, length, timeout);
}

// Waits without limit for a record and leaves it undelivered. The place stored in *at is what
// mark_record_delivered expects once the record has been dealt with.
std::uint32_t peek_next_record(void* area, std::uint32_t* length, std::uint64_t* at) {
    if (!area || !length || !at) return hrx::ERROR_INVALID_PARAMETER;
    std::shared_ptr<CaptureStore> s;
    APIRET rc = capture_store(s);
    if (rc) return rc;
    return s->peek(area, *length, length, at, hrx::kIndefinite);
}

// The store is looked up again here, so `at` has meaning only if the override and the home are the
// same as at the peek.
std::uint32_t mark_record_delivered(std::uint64_t at) {
    std::shared_ptr<CaptureStore> s;
    APIRET rc = capture_store(s);
    if (rc) return rc;
    return s->mark_delivered(at);
}

}  // namespace gthpsi32
