// The engine link: starts the inference engine in a session of its own, serves the engine pipe
// "\pipe\sfmvn", reads and dispatches the engine's packets on a read thread, answers its clock
// requests and ends the process when the engine closes.
//
// What the link needs of the host (the session, its threads, the pipe, the end of the process)
// comes through EngineHost, so that a test can play the engine's side.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hrx/codes.h"
#include "hrx/session.h"
#include "zrsrdisc/vorn_packet.h"

namespace zrsrdisc {

inline constexpr const char* kEnginePipeName = "\\pipe\\sfmvn";
inline constexpr const char* kEngineProgram = "qnengine.exe";
inline constexpr const char* kEngineTitle = "Engine";
inline constexpr std::uint32_t kReadThreadStack = 512000;
inline constexpr std::uint32_t kClockThreadStack = 4096;
inline constexpr int kMaxFailedReads = 10;

// Exit codes of the server process as the link ends it.
inline constexpr int kExitEngineClosed = 0;  // the engine's closed packet
inline constexpr int kExitEngineFailed = 1;  // no engine, no pipe, no read thread, or lost

// The process's result console, as the link and the event class use it.
class ResultConsole {
public:
    virtual ~ResultConsole() = default;
    virtual std::uint16_t AddResultRec(const VORN_PACKET& p) = 0;
    virtual std::uint16_t DisplayPanel() = 0;
    virtual std::uint16_t DismissPanel() = 0;
};
// The console in use; without one set, records are dropped.
ResultConsole& result_console();
void set_result_console(std::shared_ptr<ResultConsole> console);

// The server end of the engine pipe.
class EnginePipe {
public:
    virtual ~EnginePipe() = default;
    // Creates the one instance: duplex message pipe, 4096-byte buffers, not inherited.
    virtual hrx::APIRET create() = 0;
    // NO_ERROR once a client is connected; ERROR_PIPE_NOT_CONNECTED while none is yet.
    virtual hrx::APIRET connect() = 0;
    virtual hrx::APIRET disconnect() = 0;
    // The process id of the connected client.
    virtual hrx::APIRET peer_pid(int* pid) = 0;
    // The pipe's state without taking anything: whether a client is connected, and whether a
    // message is waiting (also after the client closed its end).
    virtual hrx::APIRET peek(bool* connected, bool* waiting) = 0;
    // Reads one whole message of any length, waiting until one arrives. ERROR_NO_DATA when
    // nothing was there.
    virtual hrx::APIRET read(std::string& message) = 0;
    virtual hrx::APIRET write(std::string_view message) = 0;
};

class EngineHost {
public:
    virtual ~EngineHost() = default;
    // Starts "qnengine.exe" as a related background session.
    virtual hrx::APIRET start_session(hrx::SessionId* sid, int* pid) = 0;
    virtual hrx::APIRET stop_session(hrx::SessionId sid) = 0;
    // Starts a thread with the stack size given; no start confirmation.
    virtual hrx::APIRET start_thread(std::function<void()> body, std::uint32_t stack) = 0;
    virtual std::unique_ptr<EnginePipe> make_pipe() = 0;
    // Ends the process (the real host never returns).
    virtual void exit_process(int code) = 0;
};

// The host layer's own services.
std::shared_ptr<EngineHost> make_host_engine_host();
std::unique_ptr<EnginePipe> make_host_engine_pipe();

class EngineLink {
public:
    explicit EngineLink(std::shared_ptr<EngineHost> host);
    ~EngineLink();
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    // Starts the engine, connects its pipe, starts the read thread and shows the console. 0; a
    // failure ends the process with kExitEngineFailed.
    int Start_Engine();
    // 0; 1 the pipe cannot be made; 2 the connection failed.
    int CreateConnectPipe();
    int StartReadRoutine();
    // The read loop; gives the exit code the process ends with.
    int ReadRoutine();
    // 0 a packet is in `text`; 1 the pipe failed; 2 nothing to decode.
    int ReadFromPipe(std::string& text);
    // 0 written; 1 the write failed. Cancels a pending clock answer first.
    int WriteToPipe(std::string_view text);
    int StartClockRoutine(std::string_view seconds);
    // Asks the engine to stop (the console's close callback).
    void TerminateVORN();
    int DisconnectPipe();

private:
    void ClockRoutine(std::uint64_t generation, std::int64_t due_us);
    void cancel_tick();
    void trace_enter(const char* fn);
    void trace_exit(const char* fn);

    std::shared_ptr<EngineHost> host_;
    std::unique_ptr<EnginePipe> pipe_;
    hrx::SessionId sid_ = 0;
    int pid_ = 0;

    std::mutex pipe_lock_;  // every write to the engine pipe

    // Clock answers: each request gets a new generation; only the thread of the newest
    // generation may answer, and only while its tick is pending.
    std::mutex clock_m_;
    std::condition_variable_any clock_cv_;
    std::uint64_t generation_ = 0;
    bool tick_pending_ = false;
    bool closing_ = false;
};

// The process's link; made with the host layer's services on first use.
EngineLink& engine_link();
void set_engine_link(std::shared_ptr<EngineLink> link);

// Shorthands on the process's link.
int Start_Engine();
int WriteToPipe(std::string_view text);
void TerminateVORN();

}  // namespace zrsrdisc
