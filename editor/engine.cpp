/*
 * Runs the request cycle: pause, read one request, split off its code and hand the rest to the
 * dispatcher. The code is recorded before anything can answer, because replies begin with it. The
 * command's outcome then decides what goes out: the command's own reply, the general error, or
 * success with the collected data.
 */
#include "editor/engine.h"

#include <exception>
#include <new>
#include <vector>

#include "editor/catalogue.h"
#include "editor/kbfile.h"
#include "editor/wire.h"

namespace qe {

namespace {
constexpr int kOutOfMemory = 8;   // the host's "not enough memory"
constexpr int kOwnFailure = 999;  // any other run-time error of our own
}  // namespace

// ctx_ refers to link_, db_ and replies_, so it must stay declared after them in the class.
Engine::Engine(EditorPipe& pipe, Pause pause, qf::HostFiles& files)
    : link_(pipe, std::move(pause)), replies_(link_), ctx_{db_, replies_, files, link_, false} {}

bool Engine::init() {
    if (!link_.connect_to_pipe()) return false;
    replies_.record_ft("0", false);
    load(ctx_);
    return true;
}

int Engine::main() {
    if (!init()) return 1;
    for (;;) {
        link_.pause(250);
        std::string request;
        bool too_long = false;
        if (link_.ReadFromPipe(request, too_long) != LINK_OK) continue;
        if (process_packet(request, too_long)) return exit_code_;
    }
}

bool Engine::process_packet(std::string_view request, bool too_long) {
    std::string_view code, rest;
    peel_st(request, code, rest);
    replies_.record_ft(std::string(code), false);
    if (code == "100") {
        exit_code_ = 0;
        return true;
    }
    // Tested after the stop code, so an overlong "100" request still stops the engine.
    if (too_long) {
        replies_.error(ids::kNotCarriedOut, {});
        return false;
    }
    std::vector<std::string> data;
    bool ok = false;
    try {
        ok = exec_function(ctx_, code, rest, data);
    } catch (const std::bad_alloc&) {
        ok = replies_.runtime_error(kOutOfMemory);
    } catch (const std::exception&) {
        ok = replies_.runtime_error(kOwnFailure);
    }
    // Checked before `ok`, because the close command has already sent its own reply.
    if (ctx_.end) {
        exit_code_ = 0;
        return true;
    }
    if (!ok) {
        // A command that failed without an error or warning of its own still gets one reply.
        if (!replies_.sent()) replies_.error(ids::kNotCarriedOut, {});
        return false;
    }
    // True means the reply could not be written.
    if (replies_.send_success(data)) {
        exit_code_ = 1;
        return true;
    }
    return false;
}

}  // namespace qe
