// The agent program: one agent service object, run until a host signal arrives or any thread
// of the process ends; then the object is destroyed, which tells every connected server.
//
// Before that it says on standard error who and where it runs; a start-up failure is one line
// there and a non-zero exit.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "hrx/codes.h"
#include "hrx/computer.h"
#include "hrx/program.h"
#include "hrx/signal.h"
#include "hrx/thread.h"
#include "zragdisc/client.h"
#include "zrerror.h"
#include "zrmsdisc/diag.h"
#include "zrtrace.h"

namespace {

// Runs one agent object from start-up to an orderly end. main settles the options and the start
// place, installs a diagnostics sink, builds the client and then the signal handlers, and sleeps
// until a signal, the end of a thread or a failed wait. The sink has to be in place before the
// client is built, because its memory of the first report is what main prints when the client
// fails to start. Once the wait has returned, its three outcomes meet at the same delete of the
// client and differ in exit status: 0 for a signal, 1 otherwise.
constexpr const char* kSource = "zragent";

constexpr const char* kUsage =
    "usage: zragent [--help | --version]\n"
    "The agent of a monitored computer: it finds the servers of its domain and sends each\n"
    "failure record captured on its computer (originators REQ and SRV) to every server that\n"
    "is connected. Run it once per computer; it works in the computer's home under the LAN\n"
    "root.\n"
    "Environment: QUILLON_LAN (LAN root), QUILLON_DOMAIN, QUILLON_COMPUTERNAME.\n"
    "SIGTERM, SIGINT, SIGQUIT or SIGABRT ends it in order (the servers are told).\n";

// Flushes after the line, so that nothing is left in a buffer when exit_process follows directly.
void say(const std::string& line) {
    std::fprintf(stderr, "zragent: %s\n", line.c_str());
    std::fflush(stderr);
}

// Reports go to the error log, traces to the trace file, under the shared switches. The first
// report is remembered, so that a start-up failure can name what failed on standard error.
class HostDiagnostics : public zrsrdisc::Diagnostics {
public:
    void log_error(std::uint32_t rc, const char* source, std::uint16_t line, const char* text,
                   const char* extra) override {
        ::LogError(rc, source, line, text, extra);
        // Taken after the log call, so a slow log write does not hold up a thread in first(). It
        // guards first_ and first_rc_, which must change together.
        std::lock_guard lk(mu_);
        if (first_.empty()) {
            // Text and extra are joined by one blank: "open" and "X" give "open X", while a null
            // or empty extra adds nothing. A report with neither leaves first_ empty, so the next
            // report is still taken.
            first_ = std::string(text ? text : "") +
                     (extra && *extra ? std::string(" ") + extra : std::string());
            first_rc_ = rc;
        }
    }
    unsigned trace_items() override {
        return static_cast<unsigned>(Trace_Class::active_trace_items.load());
    }
    void trace(const std::string& record) override { trace_.Write(record.c_str()); }
    // "what failed (error N, NAME)", or "error N" when nothing was reported.
    std::string first(std::uint32_t rc) {
        // A remembered report wins over the code passed in: after a report "open" with code 5,
        // first(8) gives "open (error 5, ...)". Without a report, first(8) names code 8 and
        // first(0) says that nothing was reported.
        std::lock_guard lk(mu_);
        if (first_.empty() && rc == 0) return "no failure was reported";
        if (first_.empty()) return "error " + std::to_string(rc) + ", " + hrx::code_name(rc);
        return first_ + " (error " + std::to_string(first_rc_) + ", " + hrx::code_name(first_rc_) +
               ")";
    }

private:
    Trace_Class trace_{1};
    std::mutex mu_;
    std::string first_;
    std::uint32_t first_rc_ = 0;
};

// Loads the shared switches afresh at each call, so a change made while the agent runs takes
// effect at the next trace point.
bool detail() { return (Trace_Class::active_trace_items.load() & Trace_Class::kDetail) != 0; }

struct SignalName {
    hrx::HostSignal sig;
    const char* name;
};
constexpr SignalName kSignals[] = {{hrx::SIG_BREAK, "SIGBREAK"},
                                   {hrx::SIG_INTERRUPT, "SIGINT"},
                                   {hrx::SIG_ABORT, "SIGABRT"},
                                   {hrx::SIG_TERMINATE, "SIGTERM"}};

// Goes on after a failure so that each signal that cannot be installed is reported by name; one
// failure is enough to make the result -1.
int Create_Signal_Handler(Trace_Class& trace) {
    int result = 0;
    for (const SignalName& s : kSignals) {
        std::string sig = s.name;
        if (hrx::install_signal(s.sig) != hrx::NO_ERROR) {
            if (detail())
                trace.Write("yqvorn: Create_Signal_Handler\n",
                            ("yqvorn: Signal(" + sig + ") returned error \n").c_str());
            ::LogError(999, kSource, __LINE__,
                       ("Create_Signal_Handler : Signal(" + sig + ") returned error").c_str(),
                       nullptr);
            result = -1;
        } else if (detail()) {
            trace.Write("yqvorn: Create_Signal_Handler \n",
                        ("yqvorn: Signal(" + sig + ") successful \n").c_str());
        }
    }
    return result;
}

}  // namespace

// Returns 2 for a bad option, 1 for a failure or an ended thread, and 0 after a signal.
int main(int argc, char** argv) {
    // A value here means that the option was dealt with in the call, and it is the exit code.
    if (auto code = hrx::common_options(argc, argv, "zragent", kUsage)) return *code;
    // The agent takes no operands, so an argument still here is refused before anything has been
    // started.
    if (argc > 1) {
        say(std::string("unknown option \"") + argv[1] + "\" (see zragent --help)");
        return 2;
    }
    {
        // Checked before the client exists, so a bad environment ends the program with nothing to
        // undo.
        hrx::StartPlace place;
        std::string problem;
        if (hrx::check_start(&place, &problem) != hrx::NO_ERROR) {
            say("cannot start: " + problem);
            return 1;
        }
        say("running as " + hrx::describe_start(place) + "; working directory " +
            place.home.string());
    }
    // main keeps its own reference beside the one it hands to the seam, because it calls first()
    // on this object later.
    auto diagnostics = std::make_shared<HostDiagnostics>();
    zrsrdisc::set_diagnostics(diagnostics);
    Trace_Class trace(1);
    if (Trace_Class::active_trace_items.load() & Trace_Class::kMethods)
        trace.Entering("main", nullptr);
    if (detail())
        trace.Write("yqvorn: main \n", "yqvorn: About to instantiate Vorn_Client object \n");

    // nothrow turns a lack of memory for the object into null; an exception thrown inside the
    // constructor would still pass through.
    auto* client = new (std::nothrow) zragdisc::Vorn_Client;
    if (client == nullptr) {
        if (detail())
            trace.Write("yqvorn: Main\n", "yqvorn: Vorn_Client could not be constructed \n");
        ::LogError(999, kSource, __LINE__, "Main : Vorn_Client could not be constructed", nullptr);
        say("cannot start the agent: out of memory");
        hrx::exit_process(1);
    }
    // The constructor tells of its failure through return_code(), so a non-null pointer alone does
    // not mean a working agent.
    if (std::uint32_t rc = client->return_code(); rc != 0) {
        if (detail())
            trace.Write("yqvorn: Main \n", ("yqvorn: Vorn_Client constructor returned error " +
                                            std::to_string(rc) + "\n")
                                               .c_str());
        ::LogError(rc, kSource, __LINE__, "Main : Vorn_Client constructor returned error", nullptr);
        std::string what = diagnostics->first(rc);
        // A mailslot that already has a reader gives ERROR_ALREADY_EXISTS, which is what a second
        // agent on the same computer runs into; hence the hint.
        if (rc == hrx::ERROR_ALREADY_EXISTS || rc == hrx::ERROR_ACCESS_DENIED)
            what += ": is another agent running on this computer?";
        say("cannot start the agent: " + what);
        // Whatever threads it started end with the process; no notices are sent.
        hrx::exit_process(1);
    }
    if (detail()) trace.Write("yqvorn: Vorn_Client construction successful \n");

    if (Create_Signal_Handler(trace) != 0) {
        if (detail())
            trace.Write("yqvorn: Create_Signal_Handler returned error \n",
                        "yqvorn: Call destructor and return ! \n");
        ::LogError(999, kSource, __LINE__, "Main: Create_Signal_Handler returned error", nullptr);
        say("cannot start the agent: its signal handlers cannot be installed");
        // The client is fully started at this point, so it is destroyed in order here, unlike
        // after a failed construction.
        delete client;
        return 1;
    }
    if (detail()) trace.Write("yqvorn: Create_Signal_Handler successful \n");

    // The handler hands the signal over; this thread leaves its wait and shuts the agent down.
    hrx::HostSignal sig{};
    // Stays 0 when a signal ends the wait, which is how the branches below tell a signal from an
    // ended thread.
    hrx::TID ended = 0;
    hrx::APIRET rc = hrx::wait_signal_or_thread(&sig, &ended, hrx::kIndefinite);
    int status = 0;
    if (rc != hrx::NO_ERROR) {
        status = 1;
        say("stopping: the wait for a signal failed (error " + std::to_string(rc) + ")");
        if (detail())
            trace.Write(
                "yqvorn: Main \n",
                ("yqvorn: wait_signal_or_thread returned error : " + std::to_string(rc) + "\n")
                    .c_str());
        ::LogError(rc, kSource, __LINE__, "Main : wait_signal_or_thread returned error", nullptr);
    } else if (ended == 0) {
        // The ordinary end: status stays 0, and apart from the trace nothing happens before the
        // delete below.
        if (detail())
            trace.Write("yqvorn: SignalRoutine\n",
                        "yqvorn: Now performing longjmp to restore stack\n",
                        "yqvorn: to point to loc in main function where\n",
                        "yqvorn: recovery will occur.\n");
    } else {
        // The agent is not meant to lose a thread while it runs, so this counts as a failure.
        // first(0) gives the earliest report of the run, which may be older than the end of the
        // thread.
        status = 1;
        say("stopping: one of its threads ended (" + diagnostics->first(0) + ")");
        if (detail())
            trace.Write("yqvorn: Main \n", "yqvorn: wait_signal_or_thread successful \n",
                        "yqvorn: We should never get here!\n");
    }
    // Must come before the return on each path, since the destructor is what tells the servers.
    delete client;
    if (Trace_Class::active_trace_items.load() & Trace_Class::kMethods)
        trace.Exiting("main", nullptr);
    return status;
}
