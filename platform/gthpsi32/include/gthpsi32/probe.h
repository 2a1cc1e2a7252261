// First-failure probes: the layout a submitter builds and hands to submit_probe.
//
// A probe is a probe header and the records it points to, usually in one allocation of the
// submitter. Records are packed (no alignment gaps), integers little-endian, and every pointer
// field is a native pointer of kPointer bytes (4 on a 32-bit build, 8 on a 64-bit one), so the
// offsets below follow the pointer width. Read and write fields with the helpers at the end
// (memcpy), never through casts: fields are not aligned.
//
// Probe header:        u32 0; pointers to the message record, dump record, error record, the
//                      originator text ("QVD") and the probe identifier string ("PXQVD"); each
//                      record pointer may be null.
// Error record:        "ER", u32 type word, u32 return code, pointer to the symptom record,
//                      pointer to the raw-data record (either may be null).
// Symptom record:      "SS", then the symptom string, NUL-terminated, at most 119 characters.
// Raw-data record:     u16 length (0 to 512), then the data.
// Message record:      "MG", pointer to the message file name (null: none), u16 message number,
//                      5 zero bytes, u8 insertion count (at most 9), 9 pointers to the insertion
//                      strings, u32 0.
// Dump record:         "DS", type byte 'R' or 'A', pointer to the dump file name (or null),
//                      u16 entry count, then the entries: u8 1, pointer to the label, u8 0,
//                      pointer to the data, u32 data length.
//
// Threads: any; a submission appends through the computer's capture store (gthpsi32/store.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gthpsi32 {

namespace probe {
inline constexpr std::size_t kPointer = sizeof(void*);

// Probe header.
inline constexpr std::size_t kHdrZero = 0;
inline constexpr std::size_t kHdrMessage = 4;
inline constexpr std::size_t kHdrDump = kHdrMessage + kPointer;
inline constexpr std::size_t kHdrError = kHdrDump + kPointer;
inline constexpr std::size_t kHdrOriginator = kHdrError + kPointer;
inline constexpr std::size_t kHdrIdString = kHdrOriginator + kPointer;
inline constexpr std::size_t kHeaderSize = kHdrIdString + kPointer;

// Error record.
inline constexpr std::size_t kErrTag = 0;
inline constexpr std::size_t kErrType = 2;
inline constexpr std::size_t kErrCode = 6;
inline constexpr std::size_t kErrSymptom = 10;
inline constexpr std::size_t kErrRaw = kErrSymptom + kPointer;
inline constexpr std::size_t kErrorSize = kErrRaw + kPointer;

// Symptom record.
inline constexpr std::size_t kSymTag = 0;
inline constexpr std::size_t kSymText = 2;
inline constexpr std::size_t kSymptomSize = 122;
inline constexpr std::size_t kMaxSymptom = 119;

// Raw-data record.
inline constexpr std::size_t kRawLength = 0;
inline constexpr std::size_t kRawData = 2;
inline constexpr std::size_t kMaxRawData = 512;
inline constexpr std::size_t kRawSize = kRawData + kMaxRawData;

// Message record.
inline constexpr std::size_t kMsgTag = 0;
inline constexpr std::size_t kMsgFile = 2;
inline constexpr std::size_t kMsgNumber = kMsgFile + kPointer;
inline constexpr std::size_t kMsgCount = kMsgNumber + 2 + 5;
inline constexpr std::size_t kMsgInsertions = kMsgCount + 1;
inline constexpr std::size_t kMaxInsertions = 9;
inline constexpr std::size_t kMsgTrailer = kMsgInsertions + kMaxInsertions * kPointer;
inline constexpr std::size_t kMessageSize = kMsgTrailer + 4;

// Dump record and its entries.
inline constexpr std::size_t kDumpTag = 0;
inline constexpr std::size_t kDumpType = 2;
inline constexpr std::size_t kDumpFile = 3;
inline constexpr std::size_t kDumpCount = kDumpFile + kPointer;
inline constexpr std::size_t kDumpEntries = kDumpCount + 2;
inline constexpr std::size_t kEntMarkOne = 0;  // u8 1
inline constexpr std::size_t kEntLabel = 1;
inline constexpr std::size_t kEntMarkZero = kEntLabel + kPointer;  // u8 0
inline constexpr std::size_t kEntData = kEntMarkZero + 1;
inline constexpr std::size_t kEntLength = kEntData + kPointer;
inline constexpr std::size_t kEntrySize = kEntLength + 4;
constexpr std::size_t dump_size(std::size_t entries) { return kDumpEntries + entries * kEntrySize; }

// Texts of a probe other than the symptom string (originator, identifier string, file names,
// insertions, labels) are kept up to this many bytes each.
inline constexpr std::size_t kMaxText = 255;

// Field access at byte offsets (unaligned, little-endian host).
inline void put_u8(void* base, std::size_t off, std::uint8_t v) {
    static_cast<std::uint8_t*>(base)[off] = v;
}
inline void put_u16(void* base, std::size_t off, std::uint16_t v) {
    std::memcpy(static_cast<char*>(base) + off, &v, 2);
}
inline void put_u32(void* base, std::size_t off, std::uint32_t v) {
    std::memcpy(static_cast<char*>(base) + off, &v, 4);
}
inline void put_ptr(void* base, std::size_t off, const void* p) {
    std::memcpy(static_cast<char*>(base) + off, &p, kPointer);
}
inline std::uint8_t get_u8(const void* base, std::size_t off) {
    return static_cast<const std::uint8_t*>(base)[off];
}
inline std::uint16_t get_u16(const void* base, std::size_t off) {
    std::uint16_t v;
    std::memcpy(&v, static_cast<const char*>(base) + off, 2);
    return v;
}
inline std::uint32_t get_u32(const void* base, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, static_cast<const char*>(base) + off, 4);
    return v;
}
inline const void* get_ptr(const void* base, std::size_t off) {
    const void* p;
    std::memcpy(&p, static_cast<const char*>(base) + off, kPointer);
    return p;
}
}  // namespace probe

// The 32-bit value passed with a probe.
constexpr std::uint32_t probe_value(std::uint16_t identifier, std::uint16_t line) {
    return std::uint32_t(identifier) << 16 | line;
}

// Results of submit_probe. Both "recorded" results mean success; any other result is a host
// code (ERROR_INVALID_PARAMETER for a probe that is not in the layout above, or the code of the
// store's failure, e.g. ERROR_DISK_FULL when the store is full) and nothing was recorded.
inline constexpr std::uint32_t kProbeRecorded = 0;
inline constexpr std::uint32_t kProbeRecordedCut = 0x100000;  // recorded; some data cut to fit
constexpr bool probe_succeeded(std::uint32_t result) {
    return result == kProbeRecorded || result == kProbeRecordedCut;
}

// Submits a probe: decodes it and appends one record for it to the calling process's capture
// store (the computer's own, or the one set with set_capture_store). Reads the probe only during
// the call. Never traces and never reports errors itself.
std::uint32_t submit_probe(const void* probe_header, std::uint32_t value);

}  // namespace gthpsi32
