// Test support: a journal file held in a string, for RecordJournal without a disk.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "zrsrdisc/journal.h"

namespace zrsrdisc::testing {

// The file's bytes are `data` (an empty string is a file that does not exist yet). While
// `*fail` is set, appends fail with ERROR_DISK_FULL and change nothing.
// Threads: one journal's calls at a time; `fail` may be set from any thread.
class MemoryJournalFile : public JournalFile {
public:
    explicit MemoryJournalFile(std::string& data, const std::atomic<bool>* fail = nullptr)
        : data_(data), fail_(fail) {}
    hrx::APIRET read_all(std::string& out) override {
        out = data_;
        return data_.empty() ? hrx::ERROR_FILE_NOT_FOUND : hrx::NO_ERROR;
    }
    hrx::APIRET append(std::string_view bytes) override {
        if (fail_ && *fail_) return hrx::ERROR_DISK_FULL;
        data_.append(bytes);
        return hrx::NO_ERROR;
    }
    hrx::APIRET sync() override { return hrx::NO_ERROR; }
    hrx::APIRET truncate(std::uint64_t size) override {
        data_.resize(size);
        return hrx::NO_ERROR;
    }

private:
    std::string& data_;
    const std::atomic<bool>* fail_;
};

}  // namespace zrsrdisc::testing
