// Captured failure records (KVAN_RECORD) as the capture package stores and delivers them.
//
// A record is a byte block; numbers are little-endian unless marked big-endian. The agent reads
// the originator at offset 38; the server reads the header fields, the error entry's error
// number and raw data, the insertion block and the alert vector. Fields marked "ours" are the
// capture package's own bookkeeping and are read only by its listing.
//
// Record header (kHeaderSize bytes):
//   0  u16  whole record length (ours)
//   2  u16  header length, kHeaderSize (ours)
//   4  u16  offset of the error entry from the record's start
//   6  u16  length of the error entry; 0: no error entry (an alert record)
//   8  u16  length of the insertion block after the error entry; 0: no insertion strings
//  10  u16  alert field: length of the alert vector; 0: none
//  12  u8   source: 1 failure record, 2 first-failure probe (ours)
//  22  u8   hour         23 u8 minute      24 u8 second     25 u8 hundredths (ours)
//  26  u8   day          27 u8 month       28 u16 year
//  38  3 characters: originator code, NUL-padded; 41 NUL
//  other bytes zero
//
// Error entry (at the error-entry offset; kErrorFixedSize bytes, then its variable part):
//   0  "ER" (ours)
//   4  u32  type word of a probe's error record (ours; 0 in failure records)
//   8  u32  probe value: identifier << 16 | source line (ours; 0 in failure records)
//  12  u16  message number of a probe's message record (ours)
//  16  8 bytes: probe identifier string, NUL-padded (ours)
//  83  u16  offset of the raw-data locator from the entry (kErrorFixedSize)
// 189  u32  error number
// 193  raw-data locator (kLocatorSize bytes):
//        +0 u16 offset of the raw data from the locator
//        +2 u16 raw data length (ours)
//        +4 u16 offset of the item area from the entry (ours; 0: none)
//        +6 u16 length of the item area (ours)
//      item area (probe records only): items of u8 tag, u16 length, bytes (ItemTag)
//      raw data, then one NUL when there is raw data. Without raw data the raw-data offset points
//      at the end of the entry, so that readers who check it against the entry length find none.
//
// Insertion block (directly after the error entry):
//   0  u16  block length (ours)
//   4  u8   number of strings
//  10  u16  offset of the first string from the block's start (kInsertFixedSize)
//  12  the strings, each NUL-terminated, one after the other
//
// Alert vector (after the insertion block, or at the error-entry offset in an alert record):
// a network-management alert major vector: bytes 0-1 its length counting these four bytes
// (big-endian), bytes 2-3 its key (0 for an alert), then subvectors of byte 0 length (counting
// the two header bytes) and byte 1 key. The generic alert data subvector has the key 0x92 and
// carries the alert description code in its bytes 5-6 (big-endian).
//
// Threads: any; the functions here work on the caller's buffers only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hrx/clock.h"
#include "hrx/codes.h"

namespace gthpsi32 {

// The largest record the store accepts and delivers: the agent's record area.
inline constexpr std::size_t kMaxRecordLength = 12288;

namespace rec {
// Record header.
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kHeaderLength = 2;
inline constexpr std::size_t kErrorOffset = 4;
inline constexpr std::size_t kErrorLength = 6;
inline constexpr std::size_t kInsertLength = 8;
inline constexpr std::size_t kAlertField = 10;
inline constexpr std::size_t kSource = 12;
inline constexpr std::size_t kHour = 22;
inline constexpr std::size_t kMinute = 23;
inline constexpr std::size_t kSecond = 24;
inline constexpr std::size_t kHundredths = 25;
inline constexpr std::size_t kDay = 26;
inline constexpr std::size_t kMonth = 27;
inline constexpr std::size_t kYear = 28;
inline constexpr std::size_t kOriginator = 38;
inline constexpr std::size_t kOriginatorLength = 3;
inline constexpr std::size_t kHeaderSize = 48;

// Error entry.
inline constexpr std::size_t kErrTag = 0;
inline constexpr std::size_t kErrTypeWord = 4;
inline constexpr std::size_t kErrProbeValue = 8;
inline constexpr std::size_t kErrMessageNumber = 12;
inline constexpr std::size_t kErrProbeId = 16;
inline constexpr std::size_t kErrProbeIdSize = 8;
inline constexpr std::size_t kErrLocatorOffset = 83;
inline constexpr std::size_t kErrNumber = 189;
inline constexpr std::size_t kErrorFixedSize = 193;

// Raw-data locator, at kErrorFixedSize in the error entry.
inline constexpr std::size_t kLocRawOffset = 0;
inline constexpr std::size_t kLocRawLength = 2;
inline constexpr std::size_t kLocItemsOffset = 4;
inline constexpr std::size_t kLocItemsLength = 6;
inline constexpr std::size_t kLocatorSize = 8;

// Insertion block.
inline constexpr std::size_t kInsLength = 0;
inline constexpr std::size_t kInsCount = 4;
inline constexpr std::size_t kInsFirst = 10;
inline constexpr std::size_t kInsertFixedSize = 12;
inline constexpr std::size_t kMaxInsertions = 255;

// Alert vector.
inline constexpr std::size_t kAlertHeaderSize = 4;
inline constexpr std::uint8_t kGenericAlertKey = 0x92;
inline constexpr std::size_t kGenericAlertCode = 5;  // in the subvector, big-endian
}  // namespace rec

enum class Source : std::uint8_t { Failure = 1, Probe = 2 };

// Items of a probe record's item area.
enum class ItemTag : std::uint8_t {
    Symptom = 1,      // the symptom string
    MessageFile = 2,  // the message file of the probe's message record
    DumpFile = 3,     // dump type ('R' or 'A'), then the dump file name (may be empty)
    DumpEntry = 4,    // u32 data length as given, u16 label length, label, the data kept
};

struct DumpEntry {
    std::string label;
    std::uint32_t length = 0;        // data length as the probe gave it
    std::vector<std::uint8_t> data;  // the data kept (cut to the room left in the record)
};

// What a first-failure probe carried beyond the error number, insertions and raw data.
struct ProbeDetails {
    std::uint32_t value = 0;  // probe identifier << 16 | source line
    std::string id_string;    // e.g. "PXQVD", at most 7 characters
    std::uint32_t type_word = 0;
    std::string symptom;  // empty when the probe had no error record
    bool has_message = false;
    std::string message_file;
    std::uint16_t message_number = 0;
    bool has_dump = false;
    char dump_type = 0;  // 'R' or 'A'
    std::string dump_file;
    std::vector<DumpEntry> dump;

    std::uint16_t identifier() const { return std::uint16_t(value >> 16); }
    std::uint16_t line() const { return std::uint16_t(value & 0xFFFF); }
};

// One failure record as the host's components submit it.
struct FailureRecord {
    std::string originator = "REQ";  // 0 to 3 characters, no NUL
    hrx::DateTime time;              // year, month, day, hours, minutes, seconds, hundredths
    bool error_entry = true;         // false: no error entry (an alert record, or an empty one)
    std::uint32_t error_number = 0;
    std::vector<std::string> insertions;  // at most 255, none containing NUL
    std::vector<std::uint8_t> raw_data;
    std::vector<std::uint8_t> alert;    // one whole alert major vector; empty for none
    std::optional<ProbeDetails> probe;  // set in records made from probes
};

// Builds the record's bytes. A record that cannot be built (a field out of range, insertions or
// raw data without an error entry, more than kMaxRecordLength bytes) gives ERROR_INVALID_PARAMETER
// or ERROR_INSUFFICIENT_BUFFER and, when `why` is given, a one-line reason.
hrx::APIRET build_record(const FailureRecord& r, std::vector<std::uint8_t>& out,
                         std::string* why = nullptr);

// The number of bytes build_record makes of `r` (whether or not it can be built).
std::size_t record_size(const FailureRecord& r);

// Reads back a record made by build_record (for listings). A block that does not hold such a
// record gives ERROR_INVALID_PARAMETER and a reason.
hrx::APIRET read_record(const std::uint8_t* data, std::size_t size, FailureRecord& out,
                        std::string* why = nullptr);

// An alert major vector with one generic alert data subvector carrying `description_code`.
std::vector<std::uint8_t> alert_vector(std::uint16_t description_code);

// The description code of the first generic alert data subvector of `alert`, if any.
std::optional<std::uint16_t> alert_description_code(const std::vector<std::uint8_t>& alert);

}  // namespace gthpsi32
