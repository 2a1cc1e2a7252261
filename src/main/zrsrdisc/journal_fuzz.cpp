// Fuzzes the reader of the journal of accepted records: any file opens without a crash or
// undefined behaviour, what it keeps is a prefix of the file, and opening that again gives the
// same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memory_journal.h"
#include "zrsrdisc/journal.h"

using zrsrdisc::testing::MemoryJournalFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string file = input;
    zrsrdisc::RecordJournal j(std::make_unique<MemoryJournalFile>(file));
    zrsrdisc::JournalOpen first;
    if (j.open(first) != hrx::NO_ERROR) return 0;
    if (!input.empty() && input.compare(0, file.size(), file) != 0) std::abort();
    zrsrdisc::RecordJournal again(std::make_unique<MemoryJournalFile>(file));
    zrsrdisc::JournalOpen second;
    if (again.open(second) != hrx::NO_ERROR || second.pending.size() != first.pending.size())
        std::abort();
    for (std::size_t i = 0; i < first.pending.size(); ++i)
        if (first.pending[i].seq != second.pending[i].seq ||
            first.pending[i].bytes != second.pending[i].bytes)
            std::abort();
    return 0;
}
