// The engine's end of the engine pipe: opening, writing, waiting with a wake-up request and
// reading, and the output-level and log-directory packets.
//
// Threads: one. A VornPipe and its PipeIo are used by the engine's thread only and lock nothing;
// failures are written to the error log through LogFiles, which they share with that thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/log.h"

namespace qn {

// The raw calls on the engine pipe, one message per write and per read. Each returns the host
// layer's code: 0 on success, else the error of the pipe call (the outputs are then unset).
class PipeIo {
public:
    virtual ~PipeIo() = default;
    // Opens the client end of the pipe; fails while the server has not created it.
    virtual std::uint32_t open() = 0;
    // Writes `bytes` as one message.
    virtual std::uint32_t write(const std::string& bytes) = 0;
    // Never blocks: the bytes of the next message waiting (0 when none), whether the server's
    // end is still connected, and the host's pipe state.
    virtual std::uint32_t peek(std::uint32_t& waiting, bool& connected, std::uint16_t& state) = 0;
    // Blocks for the next message; `truncated` when it was longer than `max` bytes (`out` then
    // holds its first `max` bytes, and the result is 0).
    virtual std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) = 0;
};

// The pipe over the host layer's named pipes ("\pipe\sfmvn"); closed when destroyed. Nothing is
// opened until open().
std::unique_ptr<PipeIo> host_pipe_io(std::string name = "\\pipe\\sfmvn");

class VornPipe {
public:
    static constexpr std::uint32_t kBuffer = 4096;

    // `pause` sleeps in milliseconds (hrx::sleep_ms when empty). `io` and `files` must outlive
    // the VornPipe.
    VornPipe(PipeIo& io, LogFiles& files, std::function<void(int ms)> pause = {});

    // Up to 201 attempts to open the pipe, 50 ms apart. 0 when open; 1 when every attempt
    // failed (the last code goes to the error log).
    std::int16_t ConnectToPipe();
    // Writes one message and logs it (level 2), then pauses 100 ms. 0 when written; 1 when the
    // write failed (error log).
    std::int16_t WriteToPipe(const std::string& text);
    // Asks for a wake-up after `seconds` (the engine passes -1 when it needs none) when no
    // message is waiting, then blocks for the next message and pauses 100 ms. 0: a data packet
    // in `target` (up to its first NUL; emptied for a message longer than kBuffer, which is
    // reported and dropped); 1: the pipe failed or the server's end is gone (error log, `target`
    // unchanged); 2: the wake-up.
    std::int16_t WaitOnPipe(std::int16_t seconds, std::string& target);
    // Sends the output-level packet ("8$level$") and sets the log filter to `level`, also when
    // the packet could not be written (message 64 in the error log).
    void SetOutputLevel(std::int16_t level);
    // Sets the log directory and sends the log-directory packet ("9$dir$"); a failed write goes
    // to the error log as message 65.
    void SetLogPath(const std::string& dir);

    // The numbers that the next message written and read are logged with: from 1, wrapping at
    // 32767 to -32768.
    std::int16_t written_count() const { return written_; }
    std::int16_t read_count() const { return read_; }

private:
    void pause(int ms);
    PipeIo& io_;
    LogFiles& files_;
    std::function<void(int)> pause_;
    std::int16_t written_ = 1;
    std::int16_t read_ = 1;
};

// The wake-up request: 12 bytes, "10$" and the seconds, NUL-padded (cut at 12 bytes).
// Threads: any.
std::string wakeup_request(std::int16_t seconds);

}  // namespace qn
