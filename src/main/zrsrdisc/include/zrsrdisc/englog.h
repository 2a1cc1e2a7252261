// The engine log: the server's result lines appended to the inference engine's own log file, and
// the dispatch of every decoded engine packet (log directory, output level, error texts).
//
// The log directory (initially ".") and the output level (initially 3) are the engine's, as it
// sends them; they are used on the engine read thread only.
//
// Threads: the settings may be read and set from any thread (each call locks the log state's
// mutex, and the appends read the settings under it). The replay aid is for one thread (the
// replay's) and locks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "zrsrdisc/vorn_packet.h"

namespace zrsrdisc {

inline constexpr std::size_t kLogDirectoryChars = 107;
inline constexpr const char* kLogBaseName = "YQVORN";

void SetLogDirectory(std::string_view dir);  // longer than kLogDirectoryChars: kept as before
void SetLogLevel(std::int32_t level);        // the low 16 bits
std::string LogDirectory();
std::int16_t LogLevel();

// The log file of an entry level: "<dir>\YQVORN.LOG", or ".ERR" for level -1.
std::string LogFileName(std::int32_t level);

// Appends a dated entry with message `number` and up to three insertions. 0, or the code of a
// failed message retrieval (reported; nothing written).
std::uint32_t AddToFile(std::int32_t level, std::uint32_t number, int count, const char* ins1,
                        const char* ins2, const char* ins3, const char* title);
// Appends a line end and `text`.
void AddToFile1(std::int32_t level, std::string_view text);

// Logs and adopts one decoded packet (the log directory, the output level, an error text).
// 0, or 1 for a type it does not handle (reported). Threads: the engine read thread.
int WritePacket(const VORN_PACKET& p);
// Traces an outgoing packet. 0 when it may be sent, 1 when not (a replay marker).
// Threads: any.
int WriteSPacket(const SFM_PACKET& p);

// Replay aid: packets read from a text file, one a line.
void OpenTestFile(std::string_view name);  // ends the process (code 1) when it cannot
int ReadTestPacket(SFM_PACKET& p);         // 0, or 99 at the end of the file
void CloseTestFile();

// For tests only.
// The message file of the dated entries (normally "ENGINE.MSG", found by the host's search).
void SetLogMessageFile(std::string_view file);

}  // namespace zrsrdisc
