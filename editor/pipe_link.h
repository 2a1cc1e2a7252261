// The editing engine's end of the editor pipe "\pipe\pnxvn": it is the pipe's client. Opening
// (the server must be the process that started this engine), polling with peek, reading one
// request, writing one reply, and the pauses between them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qe {

// The raw calls on the editor pipe, one message per write and per read.
class EditorPipe {
public:
    virtual ~EditorPipe() = default;
    // Opens the client end. 0 when the pipe is open and its server is the parent process of
    // this one; otherwise the host code of the failure (the end is then closed again).
    virtual std::uint32_t open() = 0;
    // Never blocks: the bytes waiting in the pipe (0 when none) and whether the server's end
    // is connected. A host code when the peek fails.
    virtual std::uint32_t peek(std::uint32_t& waiting, bool& connected) = 0;
    // One message of at most `max` bytes; `truncated` when it was longer (the rest is dropped).
    virtual std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) = 0;
    // One message.
    virtual std::uint32_t write(const std::string& bytes) = 0;
};

// The editor pipe over the host layer's named pipes.
// Threads: the returned object is used by one thread.
std::unique_ptr<EditorPipe> host_editor_pipe(std::string name = "\\pipe\\pnxvn");

// Sleeps a number of milliseconds of the host clock (hrx::sleep_ms), or what a test puts in.
using Pause = std::function<void(int ms)>;
Pause host_pause();

// Status codes of the link's calls.
enum LinkStatus : std::int16_t { LINK_OK = 0, LINK_FAILED = 1, LINK_NOTHING = 2 };

class PipeLink {
public:
    static constexpr std::uint32_t kReadBuffer = 5120;  // the pipe read
    static constexpr std::size_t kRequestMax = 2048;    // the request the loop takes
    static constexpr int kOpenAttempts = 21;
    static constexpr int kWriteTries = 20;

    PipeLink(EditorPipe& pipe, Pause pause) : pipe_(pipe), pause_(std::move(pause)) {}

    // Pause 5 s, then open the pipe: LINK_OK or LINK_FAILED.
    std::int16_t ConnectToPipe();
    // Up to 21 attempts of ConnectToPipe, 100 ms apart; true when one opened the pipe.
    bool connect_to_pipe();
    // LINK_OK with the request in `request`, LINK_FAILED (peek or read failed, or the editor's
    // end is not connected) or LINK_NOTHING (nothing waiting). A message longer than the read
    // buffer, or a request longer than kRequestMax, gives LINK_OK with `too_long` set (its text
    // is not served). The text ends at a NUL byte, as the host's strings do.
    std::int16_t ReadFromPipe(std::string& request, bool& too_long);
    // One message: LINK_OK or LINK_FAILED.
    std::int16_t WriteToPipe(const std::string& text);
    // Up to 20 tries, each after a 100 ms pause; true when one wrote.
    bool write_with_retries(const std::string& text);

    void pause(int ms) { pause_(ms); }

private:
    EditorPipe& pipe_;
    Pause pause_;
};

}  // namespace qe
