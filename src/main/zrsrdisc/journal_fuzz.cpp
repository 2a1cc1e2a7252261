// Fuzzes the reader of the journal of accepted records: any file opens without a crash or
// undefined behaviour, what it keeps is a prefix of the file, and opening that again gives the
// same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zrsrdisc/journal.h"

namespace {

class MemFile : public zrsrdisc::JournalFile {
public:
    explicit MemFile(std::string& data) : data_(data) {}
    hrx::APIRET read_all(std::string& out) override {
        out = data_;
        return hrx::NO_ERROR;
    }
    hrx::APIRET append(std::string_view bytes) override {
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string file = input;
    zrsrdisc::RecordJournal j(std::make_unique<MemFile>(file));
    zrsrdisc::JournalOpen first;
    if (j.open(first) != hrx::NO_ERROR) return 0;
    if (!input.empty() && input.compare(0, file.size(), file) != 0) std::abort();
    zrsrdisc::RecordJournal again(std::make_unique<MemFile>(file));
    zrsrdisc::JournalOpen second;
    if (again.open(second) != hrx::NO_ERROR || second.pending.size() != first.pending.size())
        std::abort();
    for (std::size_t i = 0; i < first.pending.size(); ++i)
        if (first.pending[i].seq != second.pending[i].seq ||
            first.pending[i].bytes != second.pending[i].bytes)
            std::abort();
    return 0;
}
