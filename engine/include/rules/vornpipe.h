// The engine's end of the engine pipe: opening, writing, waiting with a wake-up request and
// reading, and the output-level and log-directory packets.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/log.h"

namespace qn {

// The raw calls on the engine pipe, one message per write and per read.
class PipeIo {
public:
    virtual ~PipeIo() = default;
    virtual std::uint32_t open() = 0;
    virtual std::uint32_t write(const std::string& bytes) = 0;
    // Never blocks: the bytes of the next message waiting (0 when none) and whether the
    // server's end is still connected.
    virtual std::uint32_t peek(std::uint32_t& waiting, bool& connected, std::uint16_t& state) = 0;
    // Blocks for the next message; `truncated` when it was longer than `max` bytes.
    virtual std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) = 0;
};

// The pipe over the host layer's named pipes ("\pipe\sfmvn").
std::unique_ptr<PipeIo> host_pipe_io(std::string name = "\\pipe\\sfmvn");

class VornPipe {
public:
    static constexpr std::uint32_t kBuffer = 4096;

    // `pause` sleeps in milliseconds (hrx::sleep_ms when empty).
    VornPipe(PipeIo& io, LogFiles& files, std::function<void(int ms)> pause = {});

    std::int16_t ConnectToPipe();
    std::int16_t WriteToPipe(const std::string& text);
    // 0: a data packet in `target`; 1: failed; 2: a wake-up.
    std::int16_t WaitOnPipe(std::int16_t seconds, std::string& target);
    void SetOutputLevel(std::int16_t level);
    void SetLogPath(const std::string& dir);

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

// The wake-up request: 12 bytes, "10$" and the seconds, NUL-padded.
std::string wakeup_request(std::int16_t seconds);

}  // namespace qn
