// keshmain: sets the server process up (event queue, engine link, server object) and then hands
// every event the agent pipe threads queue to the engine, one at a time, in arrival order. The
// process ends through the engine link when the engine closes.
//
// Before that it says on standard error who and where it runs and what is wrong with the
// engine's files; a start-up failure is one line there and a non-zero exit. SIGTERM, SIGINT and
// SIGQUIT, like closing the result console, run the orderly close: the agents are told, the
// records already queued reach the engine, the engine is told to stop (it saves its statistics
// and logs its closing entry) and the process ends with status 0 once the engine has closed.
//
// Every record taken from an agent is in the journal (keshmain.jnl) before the agent is let go,
// and leaves it once the engine has taken it; what a killed server or engine left there goes to
// the engine first at the next start.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "hrx/clock.h"
#include "hrx/computer.h"
#include "hrx/program.h"
#include "hrx/queue.h"
#include "hrx/signal.h"
#include "hrx/thread.h"
#include "kb_check.h"
#include "zrdbcs.h"
#include "zrerror.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/engine.h"
#include "zrsrdisc/event.h"
#include "zrsrdisc/journal.h"
#include "zrsrdisc/result_window.h"
#include "zrsrdisc/server.h"
#include "zrtrace.h"

using namespace zrsrdisc;

namespace {

constexpr const char* kSource = "zrmain";
// A failed queue read waits this long before the next one.
constexpr std::int64_t kQueueRetryMs = 1000;
// How long the orderly close waits for the engine's closed packet before it gives up.
constexpr std::int64_t kEngineCloseMs = 120000;

constexpr const char* kUsage =
    "usage: keshmain [--help | --version]\n"
    "The server: run it in the server computer's working directory, which holds the engine's\n"
    "files (YQVORN.kb, YQVORN.cfg; the logs and YQVORN.stt are written there). It starts the\n"
    "engine qnengine, discovers the agents of its domain and shows the discovery and result\n"
    "consoles (on the terminal, or headless when standard output is no terminal or\n"
    "QUILLON_DISPLAY=headless).\n"
    "Environment: QUILLON_LAN (LAN root), QUILLON_DOMAIN, QUILLON_COMPUTERNAME, QUILLON_MSGPATH.\n"
    "Closing the result console, SIGTERM or SIGINT stops the engine (statistics saved), tells\n"
    "the agents and ends the server with status 0.\n"
    "Every record taken from an agent stays in keshmain.jnl there until the engine has it; the\n"
    "records a killed server or engine left in it go to the engine first at the next start.\n";

void say(const std::string& line) {
    std::fprintf(stderr, "keshmain: %s\n", line.c_str());
    std::fflush(stderr);
}

// The error log as the sink of the server library's reports. While the server starts, each
// report is also said on standard error (a failing step may end the process from inside the
// library), and the first one is remembered for the failure line.
class StartDiagnostics : public Diagnostics {
public:
    void log_error(std::uint32_t rc, const char* source, std::uint16_t line, const char* text,
                   const char* extra) override {
        ::LogError(rc, source, line, text, extra);
        const std::string what =
            std::string(text ? text : "") + (extra && *extra ? std::string(" ") + extra : "");
        std::lock_guard lk(mu_);
        if (starting_)
            say("start-up failed at " + what + " (error " + std::to_string(rc) + ", " +
                hrx::code_name(rc) + ")" + hint(what, rc));
        if (first_.empty()) {
            first_ = what;
            first_rc_ = rc;
        }
    }
    // From now on reports go to the error log only.
    void started() {
        std::lock_guard lk(mu_);
        starting_ = false;
    }
    unsigned trace_items() override {
        return static_cast<unsigned>(Trace_Class::active_trace_items.load());
    }
    void trace(const std::string& record) override { trace_.Write(record.c_str()); }
    // "what failed (error N, NAME)", or "" when nothing was reported.
    std::string first() {
        std::lock_guard lk(mu_);
        if (first_.empty()) return {};
        return first_ + " (error " + std::to_string(first_rc_) + ", " + hrx::code_name(first_rc_) +
               ")";
    }

private:
    // What a failed step of the start most likely means.
    static std::string hint(const std::string& what, std::uint32_t rc) {
        if (rc == hrx::ERROR_ALREADY_EXISTS || rc == hrx::ERROR_PIPE_BUSY ||
            rc == hrx::ERROR_ACCESS_DENIED || rc == hrx::ERROR_SHARING_VIOLATION)
            return ": is another server running on this computer?";
        if (what.find("start_session") != std::string::npos)
            return ": qnengine must be beside keshmain";
        return "";
    }

    Trace_Class trace_{1};
    std::mutex mu_;
    bool starting_ = true;
    std::string first_;
    std::uint32_t first_rc_ = 0;
};

// What the failure of the server object means for the person who started it.
std::string server_failure(std::uint32_t rc, const std::string& reported) {
    std::string what = reported.empty() ? "error " + std::to_string(rc) : reported;
    return "cannot start the server: " + what;
}

// The process's start: who and where, and the engine's files. False when it cannot start.
bool check_start() {
    hrx::StartPlace place;
    std::string problem;
    if (hrx::check_start(&place, &problem) != hrx::NO_ERROR) {
        say("cannot start: " + problem);
        return false;
    }
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (hrx::check_writable_dir(cwd, "working directory", &problem) != hrx::NO_ERROR) {
        say("cannot start: " + problem + " (the engine writes its logs and statistics there)");
        return false;
    }
    say("running as " + hrx::describe_start(place) + "; working directory " + cwd.string());
    const std::filesystem::path kb = cwd / "YQVORN.kb";
    const keshmain::KbCheck c = keshmain::check_knowledge_base(kb);
    if (!c.found) {
        say("no knowledge base " + kb.string() +
            ": the engine runs with an empty knowledge base and every event comes back "
            "unexplained");
    } else if (c.facts == 0) {
        say("knowledge base " + kb.string() +
            " holds no facts: every event comes back unexplained");
    }
    if (c.damaged > 0)
        say("knowledge base " + kb.string() + ": " + std::to_string(c.damaged) + " damaged line" +
            (c.damaged == 1 ? "" : "s") + " not loaded; each is listed in " +
            (keshmain::engine_log_dir(cwd) / "yqvorn.ERR").string());
    if (!c.missing_msg_files.empty()) {
        std::string names;
        for (const auto& n : c.missing_msg_files) names += (names.empty() ? "" : ", ") + n;
        say("message files of the components not found (QUILLON_MSGPATH, the program's "
            "directory, the working directory): " +
            names + "; their messages are shown without their texts");
    }
    return true;
}

// Test support, set by the system tests only: with QUILLON_TEST_JOURNAL_HOLD=PATH, every
// record's journal write first appends a line to the file PATH.marks and then waits as long as
// the file PATH exists, so that a test can kill the server while an agent waits for its record
// to be kept.
class HeldJournalFile : public JournalFile {
public:
    HeldJournalFile(std::unique_ptr<JournalFile> file, std::string hold)
        : file_(std::move(file)), marks_(host_journal_file(hold + ".marks")), hold_(hold) {}
    hrx::APIRET read_all(std::string& out) override { return file_->read_all(out); }
    hrx::APIRET append(std::string_view bytes) override {
        // A frame: length (4), checksum (4), then the payload, whose first byte is its kind.
        if (bytes.size() > 8 && bytes[8] == 'R') {
            marks_->append("held\n");
            std::error_code ec;
            while (std::filesystem::exists(hold_, ec))
                if (hrx::sleep_ms(10) != hrx::NO_ERROR) break;
        }
        return file_->append(bytes);
    }
    hrx::APIRET sync() override { return file_->sync(); }
    hrx::APIRET truncate(std::uint64_t size) override { return file_->truncate(size); }

private:
    std::unique_ptr<JournalFile> file_, marks_;
    std::filesystem::path hold_;
};

std::unique_ptr<JournalFile> journal_file() {
    auto file = host_journal_file(kJournalName);
    const std::optional<std::string> hold = hrx::environment_value("QUILLON_TEST_JOURNAL_HOLD");
    if (!hold || hold->empty()) return file;
    return std::make_unique<HeldJournalFile>(std::move(file), *hold);
}

// The journal of accepted records in the working directory: opened before any agent record can
// come, and the records it still holds (accepted before the last end, not taken by the engine)
// handed to the engine first, in their order. Without a usable journal the server runs as
// before, and says so.
void open_journal() {
    auto journal = std::make_shared<RecordJournal>(journal_file());
    JournalOpen found;
    if (hrx::APIRET rc = journal->open(found)) {
        ::LogError(rc, kSource, __LINE__, "Main : the journal cannot be used", kJournalName);
        say(std::string("the journal ") + kJournalName + " cannot be used (error " +
            std::to_string(rc) + ", " + hrx::code_name(rc) +
            "): records in the server when it ends are lost");
        return;
    }
    for (const std::string& d : found.damage) {
        ::LogError(999, kSource, __LINE__, "Main : journal damaged", d.c_str());
        say(std::string("journal ") + kJournalName + ": " + d);
    }
    set_record_journal(journal);
    if (found.pending.empty()) return;
    say("handing " + std::to_string(found.pending.size()) + " record" +
        (found.pending.size() == 1 ? "" : "s") + " of the journal to the engine");
    for (const JournalEntry& e : found.pending) {
        Event_Class ev(e.bytes.data(), static_cast<int>(e.bytes.size()));
        ev.set_journal_seq(e.seq);
        ev.Process_Event();
    }
}

// The main thread, which the stopping signals and the result console's close stop.
hrx::TID g_main = 0;

// The result console's close: the main thread runs the orderly close.
void close_requested() { hrx::kill_thread(g_main, 0); }

// The orderly close, on a thread of its own (the main thread's waits end at once once it is
// stopped): the agents are told and no record is taken any more, the records queued reach
// the engine, and the engine is told to stop; the engine link ends the process when the
// engine has closed.
[[noreturn]] void orderly_close(Vorn_Server* server, hrx::HQUEUE queue) {
    std::thread closer([server, queue] {
        delete server;  // pipe threads stopped, DISCONNECT notices sent, console dismissed
        for (;;) {
            hrx::RequestData req;
            std::uint32_t length = 0;
            void* data = nullptr;
            if (!queue ||
                hrx::read_queue(queue, &req, &length, &data, 0, false, nullptr, 0) != hrx::NO_ERROR)
                break;
            if (auto* ev = static_cast<Event_Class*>(data)) {
                ev->Process_Event();
                delete ev;
            }
        }
        TerminateVORN();
        hrx::sleep_ms(kEngineCloseMs);
        LogError(hrx::ERROR_TIMEOUT, kSource, __LINE__, "Main : the engine did not close");
        say("the engine did not close within " + std::to_string(kEngineCloseMs / 1000) + " s");
        hrx::exit_process(1);
    });
    closer.join();
    hrx::exit_process(1);
}

// Ends the process after a start-up failure. The server object is never destroyed here: the
// process ends through the engine link, and ending it from here would not run destructors
// under threads that still use them.
[[noreturn]] void end(int code) { hrx::exit_process(code); }

}  // namespace

int main(int argc, char** argv) {
    if (auto code = hrx::common_options(argc, argv, "keshmain", kUsage)) return *code;
    if (argc > 1) {
        say(std::string("unknown option \"") + argv[1] + "\" (see keshmain --help)");
        return 2;
    }
    if (!check_start()) return 1;
    auto diagnostics = std::make_shared<StartDiagnostics>();
    set_diagnostics(diagnostics);

    Trace_Class trace(1);  // attaches the process to the shared trace state first
    initdbcs();
    hrx::HQUEUE queue = 0;
    hrx::APIRET qrc = hrx::create_queue(&queue, hrx::QUE_FIFO, kEventQueueName);
    if (qrc != hrx::NO_ERROR) {
        trace_if(kTraceDetail,
                 "zrmain: Failed to create the queue! Error = " + std::to_string(qrc) + "\n");
        LogError(qrc, kSource, __LINE__, "ZRMAIN: Failed to create the queue ");
        say("the event queue cannot be made (error " + std::to_string(qrc) + ", " +
            hrx::code_name(qrc) + "): no record will reach the engine");
        queue = 0;
    } else {
        trace_if(kTraceDetail, "keshmain: Queue to KVAN thread opened successfully \n");
    }

    g_main = hrx::current_thread();
    use_window_result_console(&close_requested);
    if (int e = Start_Engine(); e != 0) {
        LogError(static_cast<std::uint32_t>(e), kSource, __LINE__, "START ENGINE FAILED");
    } else {
        trace_if(kTraceDetail, "keshmain: Start_Engine successfully \n");
    }

    open_journal();

    auto* server = new (std::nothrow) Vorn_Server();
    if (!server) {
        trace_if(kTraceDetail, "keshmain: Vorn_Server could not be constructed \n");
        LogError(999, kSource, __LINE__, "Main : Vorn_Server could not be constructed");
        say("cannot start the server: out of memory");
        if (queue) hrx::close_queue(queue);
        end(1);
    }
    if (server->rc() != 0) {
        trace_if(kTraceDetail, "keshmain: Vorn_Server constructor returned error " +
                                   std::to_string(server->rc()) + "\n");
        LogError(server->rc(), kSource, __LINE__, "Main : Vorn_Server constructor returned error");
        say(server_failure(server->rc(), diagnostics->first()));
        if (queue) hrx::close_queue(queue);
        end(1);
    }
    trace_if(kTraceDetail, "zrmain: Vorn_Server construction successful \n");
    diagnostics->started();
    if (hrx::stop_on_signals({hrx::SIG_BREAK, hrx::SIG_INTERRUPT, hrx::SIG_TERMINATE}) !=
        hrx::NO_ERROR)
        say("the stopping signals cannot be caught: close the result console to stop");

    for (;;) {
        hrx::RequestData req;
        std::uint32_t length = 0;
        void* data = nullptr;
        hrx::APIRET rc = queue ? hrx::read_queue(queue, &req, &length, &data, 0, true, nullptr, 0)
                               : hrx::ERROR_QUE_INVALID_HANDLE;
        if (rc == hrx::ERROR_THREAD_STOPPED ||
            (rc != hrx::NO_ERROR && hrx::sleep_ms(kQueueRetryMs) == hrx::ERROR_THREAD_STOPPED)) {
            const hrx::HostSignal sig = hrx::stop_signal();
            if (sig != 0)
                say(std::string("closing on ") + (sig == hrx::SIG_TERMINATE   ? "SIGTERM"
                                                  : sig == hrx::SIG_INTERRUPT ? "SIGINT"
                                                                              : "SIGQUIT"));
            orderly_close(server, queue);
        }
        if (rc != hrx::NO_ERROR) {
            trace_if(kTraceDetail,
                     "keshmain: q.Read returned error : " + std::to_string(rc) + "\n");
            LogError(rc, kSource, __LINE__, "Main : q.Read");
            continue;  // paused above: a missing queue fails at once, no flood of reports
        }
        auto* ev = static_cast<Event_Class*>(data);
        if (!ev) continue;
        ev->Process_Event();
        delete ev;
    }
}
