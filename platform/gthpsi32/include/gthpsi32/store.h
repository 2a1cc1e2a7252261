// The capture store of a computer and the capture package's delivery call.
//
// Each computer keeps its captured records in its home ("capture/"): an append-only log of
// records and a delivery cursor, shared by every process of that computer and kept across
// restarts. Delivery hands out each record once, in order, whichever thread or process asks;
// the computer's consumer is its agent. A consumer that must not lose a record it has not yet
// passed on looks at the next record first (peek) and marks it delivered once it is safe
// elsewhere (mark_delivered); until then the record stays the next one, across restarts too.
//
// A process uses its computer's own store unless a test sets another one (set_capture_store),
// e.g. an in-memory store.
//
// Threads: every call may be made from any thread and any process of the computer. A store
// serialises its users with a mutex inside the process and a lock on its cursor file across
// processes; a blocked delivery waits with neither held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "hrx/codes.h"
#include "hrx/wait.h"

namespace gthpsi32 {

struct StoredRecord {
    std::vector<std::uint8_t> bytes;
    bool delivered = false;
};

class CaptureStore {
public:
    virtual ~CaptureStore() = default;
    // Appends one record (1 to kMaxRecordLength bytes; it is not checked further).
    virtual hrx::APIRET append(const std::uint8_t* data, std::size_t size) = 0;
    // Copies the next undelivered record into `area` (`size` bytes) and moves the cursor past it;
    // `*length` receives its length. Waits up to `timeout` ms of the layer's clock for a record:
    // ERROR_TIMEOUT when none came, ERROR_THREAD_STOPPED when the calling thread was asked to
    // stop. A record longer than `size` gives ERROR_INSUFFICIENT_BUFFER with `*length` its
    // length, and stays the next one.
    virtual hrx::APIRET deliver(void* area, std::size_t size, std::uint32_t* length,
                                hrx::Timeout timeout) = 0;
    // Copies the next undelivered record as deliver does, but leaves the cursor where it is;
    // `*at` receives the record's place, for mark_delivered. Results as for deliver.
    virtual hrx::APIRET peek(void* area, std::size_t size, std::uint32_t* length, std::uint64_t* at,
                             hrx::Timeout timeout) = 0;
    // Moves the cursor past the record at `at`, as peek gave it. ERROR_INVALID_PARAMETER when
    // that record is not the next undelivered one (already marked, or never peeked), and then
    // nothing changes.
    virtual hrx::APIRET mark_delivered(std::uint64_t at) = 0;
    // Every record of the store, oldest first, with its delivery mark.
    virtual hrx::APIRET list(std::vector<StoredRecord>& out) = 0;
};

// The store kept in the directory `dir` (created 0700 when missing).
hrx::APIRET open_file_store(const std::filesystem::path& dir, std::shared_ptr<CaptureStore>& out);

// The calling process's store: the one set with set_capture_store, else its computer's own
// (<computer home>/capture).
hrx::APIRET capture_store(std::shared_ptr<CaptureStore>& out);

// Appends a record built with build_record to the process's store.
hrx::APIRET submit_record(const std::vector<std::uint8_t>& record);

// The delivery call as the agent makes it: `function` kGetNextRecord, `area` the record area,
// `*length` its size on entry (the agent sets it to kMaxRecordLength before every call) and the
// record's length on return. Blocks until a record is there. Results: NO_ERROR, one record
// delivered; ERROR_INSUFFICIENT_BUFFER, `*length` holds the size needed and the record is kept;
// ERROR_THREAD_STOPPED when the calling thread is asked to stop; ERROR_INVALID_FUNCTION for
// another function; ERROR_INVALID_PARAMETER for a null area or length; a store's failure code.
inline constexpr std::uint32_t kGetNextRecord = 3;
std::uint32_t deliver_next_record(std::uint32_t function, void* area, std::uint32_t* length);
// The same with a time-out in ms of the layer's clock (ERROR_TIMEOUT when nothing came).
std::uint32_t deliver_next_record(std::uint32_t function, void* area, std::uint32_t* length,
                                  hrx::Timeout timeout);

// The two steps of a delivery for a consumer that passes records on: the next record into
// `area` (`*length` its size on entry, the record's length on return) without moving the
// cursor, `*at` its place; blocks until a record is there. Results as deliver_next_record,
// with ERROR_INVALID_PARAMETER also for a null `at`.
std::uint32_t peek_next_record(void* area, std::uint32_t* length, std::uint64_t* at);
// Marks the record at `at` delivered (CaptureStore::mark_delivered) in the process's store.
std::uint32_t mark_record_delivered(std::uint64_t at);

// ---- For tests only ----------------------------------------------------------------------

// A store that lives in memory only (for tests of the package's callers).
std::shared_ptr<CaptureStore> make_memory_store();
// Replaces the process's store; null goes back to the computer's own.
void set_capture_store(std::shared_ptr<CaptureStore> store);

}  // namespace gthpsi32
