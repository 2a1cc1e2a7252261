// The engine link: starts the inference engine in a session of its own, serves the engine pipe
// "\pipe\sfmvn", reads and dispatches the engine's packets on a read thread, answers its clock
// requests and ends the process when the engine closes.
//
// What the link needs of the host (the session, its threads, the pipe, the end of the process)
// comes through EngineHost, so that a test can play the engine's side.
//
// Threads: Start_Engine runs on the server's main thread; the read thread (ReadRoutine) and the
// clock threads are the link's own; WriteToPipe and TerminateVORN may be called from any thread.
// Every write to the engine pipe holds pipe_lock_; clock answers are decided under clock_m_.
// Failures are also reported through diag().
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
// How often WriteAndConfirm looks whether the engine has read what was written, in ms.
inline constexpr std::int64_t kTakenPollMs = 2;
// How long WriteAndConfirm still waits for the engine once its caller was stopped, in ms.
inline constexpr std::int64_t kConfirmGraceMs = 5000;

// Exit codes of the server process as the link ends it.
inline constexpr int kExitEngineClosed = 0;  // the engine's closed packet
inline constexpr int kExitEngineFailed = 1;  // no engine, no pipe, no read thread, or lost

// The process's result console, as the link and the event class use it. Each call gives 0 or
// the console's code. Threads: AddResultRec on the engine read thread and the pipe threads,
// the others on the main and read threads; the console locks what it shares.
class ResultConsole {
public:
    virtual ~ResultConsole() = default;
    virtual std::uint16_t AddResultRec(const VORN_PACKET& p) = 0;
    virtual std::uint16_t DisplayPanel() = 0;
    virtual std::uint16_t DismissPanel() = 0;
};
// The console in use; without one set, records are dropped (AddResultRec and DismissPanel
// give 999). set_result_console(null) goes back to that. Threads: any; the seam's lock (a
// console replaced stays alive for a thread still inside it).
ResultConsole& result_console();
void set_result_console(std::shared_ptr<ResultConsole> console);

// The server end of the engine pipe. Each call gives NO_ERROR or the host's pipe code; a
// blocking call gives ERROR_THREAD_STOPPED on a stop. Threads: connect and disconnect on the
// main thread, read and peek on the read thread, write under the link's pipe_lock_.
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
    // Whether the engine has read every message written to it, then (looked at after that) the
    // bytes of the engine's messages that wait here. ERROR_INVALID_FUNCTION where the pipe
    // cannot tell (the default).
    virtual hrx::APIRET flow(bool* all_read, std::uint32_t* waiting_bytes) {
        *all_read = false;
        *waiting_bytes = 0;
        return hrx::ERROR_INVALID_FUNCTION;
    }
};

// Threads: any; the host locks what it shares.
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

// The host layer's own services. Threads: any; no lock.
std::shared_ptr<EngineHost> make_host_engine_host();
std::unique_ptr<EnginePipe> make_host_engine_pipe();

class EngineLink {
public:
    explicit EngineLink(std::shared_ptr<EngineHost> host);
    // Cancels a pending clock answer; clock threads still waiting return without writing.
    // Threads: the owning thread; locks clock_m_.
    ~EngineLink();
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    // Starts the engine, connects its pipe, starts the read thread and shows the console. 0; a
    // failure ends the process with kExitEngineFailed (a test host that returns gives the
    // code: the session's, CreateConnectPipe's or StartReadRoutine's).
    // Threads: the main thread, once.
    int Start_Engine();
    // Makes the pipe and waits until the engine session started here connects (any other
    // process is refused and waited past). 0; 1 the pipe cannot be made; 2 the connection
    // failed or the caller was stopped. Threads: the main thread.
    int CreateConnectPipe();
    // Starts the read thread, which ends the process with ReadRoutine's code. 0, or the code of
    // start_thread. Threads: the main thread.
    int StartReadRoutine();
    // The read loop: decodes, logs and shows each packet until the engine's closed packet or
    // kMaxFailedReads failed reads in a row, then stops the engine session. kExitEngineClosed
    // or kExitEngineFailed. Threads: the read thread.
    int ReadRoutine();
    // 0 a packet is in `text`; 1 the pipe failed (or there is none); 2 nothing to decode.
    // Threads: the read thread.
    int ReadFromPipe(std::string& text);
    // 0 written; 1 the write failed (or there is no pipe). Cancels a pending clock answer
    // first. Threads: any; locks clock_m_, then pipe_lock_.
    int WriteToPipe(std::string_view text);
    // Writes a record's packet as WriteToPipe does, then waits until the engine has taken it:
    // it has read the packet and then written a message of its own, which it does only after
    // it has logged what it read. 0 taken; 1 the write failed (or there is no pipe); 2 written,
    // but the taking was not seen: the engine's pipe failed or cannot tell, the read thread
    // lost the engine, or the caller was stopped and the engine did not take it within
    // kConfirmGraceMs. Threads: one caller at a time (the event loop); as WriteToPipe, then
    // locks flow_m_.
    int WriteAndConfirm(std::string_view text);
    // Answers the engine's clock request `seconds` (as text; -1 means 30, below 0 means 0) with
    // a tick packet that long after now, unless a newer request or any write comes first. 0, or
    // the code of start_thread. Threads: the read thread (ReadFromPipe); locks clock_m_.
    int StartClockRoutine(std::string_view seconds);
    // Asks the engine to stop (the console's close callback): writes the stop control packet
    // and waits one second. Threads: any; as WriteToPipe.
    void TerminateVORN();
    // Cancels a pending clock answer and disconnects the pipe. 0; 1 there is no pipe or the
    // disconnect failed. Threads: the main or read thread; locks clock_m_.
    int DisconnectPipe();

    // ---- For tests only ------------------------------------------------------------------

    // Waits until every clock thread started so far has ended, or has looked at the clock at
    // `mono_us` or later and gone back to waiting because its answer was not yet due: then each
    // answer due by `mono_us` has been written. True when that happens within `limit` of real
    // time (a manual clock does not move by itself). Threads: any but a clock thread; locks
    // clock_m_.
    bool wait_clock_settled(std::int64_t mono_us, std::chrono::milliseconds limit);

private:
    void ClockRoutine(std::uint64_t generation, std::int64_t due_us);
    void cancel_tick();
    void trace_enter(const char* fn);
    void trace_exit(const char* fn);

    std::shared_ptr<EngineHost> host_;
    std::unique_ptr<EnginePipe> pipe_;  // set by CreateConnectPipe before the read thread starts
    hrx::SessionId sid_ = 0;            // set by Start_Engine
    int pid_ = 0;

    std::mutex pipe_lock_;  // every write to the engine pipe

    // What the read thread has taken from the engine, for WriteAndConfirm; guarded by flow_m_,
    // flow_cv_ told of each change. A probe names a read that was under way when a writer
    // looked, and receives the byte count at its end.
    struct Probe {
        std::uint64_t read = 0;  // the read's number; 0: none
        std::uint64_t end = 0;   // received_ after it
        bool seen = true;
    };
    std::mutex flow_m_;
    std::condition_variable_any flow_cv_;
    std::uint64_t received_ = 0;  // bytes of every message read from the engine
    std::uint64_t reads_ = 0;     // reads begun
    bool reading_ = false;        // a read is under way
    bool engine_lost_ = false;    // a read failed: no taking can be seen any more
    Probe probe_;

    // Clock answers: each request gets a new generation; only the thread of the newest
    // generation may answer, and only while its tick is pending.
    std::mutex clock_m_;
    std::condition_variable_any clock_cv_;
    std::uint64_t generation_ = 0;  // guarded by clock_m_
    bool tick_pending_ = false;     // guarded by clock_m_
    bool closing_ = false;          // guarded by clock_m_
    // The running clock threads by generation, each with the latest clock time at which it
    // found its answer not yet due (the lowest value before its first look); guarded by
    // clock_m_. settled_cv_ is told of each change.
    std::map<std::uint64_t, std::int64_t> clock_seen_;
    std::condition_variable_any settled_cv_;
};

// The process's link; made with the host layer's services on first use. Threads: any; the
// seam's lock.
EngineLink& engine_link();
void set_engine_link(std::shared_ptr<EngineLink> link);

// Shorthands on the process's link; as the methods of the same names.
int Start_Engine();
int WriteToPipe(std::string_view text);
int WriteAndConfirm(std::string_view text);
void TerminateVORN();

}  // namespace zrsrdisc
