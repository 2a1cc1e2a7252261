/*
 * Runs the main panel and turns its commands into screens and engine requests. The windowing
 * library calls MainProc, which passes each message to the App registered in g_app; main_proc then
 * works out the command number and command() acts on it. Requests go through link_, whose
 * callbacks show unasked errors and record a failed pipe. An App must exist before the panel gets
 * messages, and ended_ and closing_ tell main_proc how far an exit has gone.
 */
#include "editor-ui/app.h"

#include <cstdio>

#include "editor-ui/panels.h"
#include "editor-ui/screens.h"
#include "hrx/clock.h"

namespace qneditor {
namespace {

// The window procedures are plain functions: the one editor of the process.
App* g_app = nullptr;

}  // namespace

App::App(const Boxes& boxes, Channel& channel, std::int64_t reply_wait_ms)
    : boxes_(boxes),
      channel_(channel),
      link_(channel,
            {[this](std::string_view data) { show_engine_error(boxes_, kNoOwner, data); },
             [this] {
                 engine_gone_ = true;
                 boxes_.error(kNoOwner, kMsgPipeFailure);
             }},
            reply_wait_ms) {
    g_app = this;
    editor() = Editor{&boxes_, &link_, this};
}

App::~App() {
    // Clears each registration only while it still names this App, so that a newer App's
    // registration survives the end of an older one.
    if (editor().app == this) editor() = Editor{};
    if (g_app == this) g_app = nullptr;
}

pnx::APIRET16 App::open_main() {
    pnx::PANEL_BLOCK block;
    block.words[0] = 205;
    block.words[2] = 2;
    const auto client = boxes_.client();
    auto rc = pnx::PnxGetPanel(client, kMainPanel, &block, 1, pnx::PNX_DESKTOP);
    if (rc != pnx::PNX_OK) return rc;
    // Subclassing comes before PnxProcessPanel so that messages sent during it reach MainProc.
    // default_proc_ receives the replaced procedure, which main_proc needs for whatever it does
    // not handle itself.
    rc = pnx::PnxSubclassObject(client, kMainPanel, 0, &App::MainProc, &default_proc_);
    if (rc != pnx::PNX_OK) return rc;
    return pnx::PnxProcessPanel(client, kMainPanel);
}

std::uint32_t App::save_all(std::uint32_t owner) {
    const auto r = link_.transact(99);
    if (r.status == 0)
        boxes_.note(owner, kMsgSaved);
    else
        show_engine_error(boxes_, owner, r.data);
    return r.status;
}

std::uint32_t App::load_kb(std::uint32_t owner) {
    const auto r = link_.transact(1);
    if (r.status == 0)
        boxes_.note(owner, kMsgKbLoaded);
    else
        show_engine_error(boxes_, owner, r.data);
    return r.status;
}

bool App::exit() {
    // Cleared first so that only a failure of this request 101 counts; a flag left by an earlier
    // failed save would turn a plain engine error into an exit.
    engine_gone_ = false;
    const auto r = link_.transact(101);
    bool go = false;
    if (r.status == 0)
        go = true;
    else if (r.status == 2)
        go = boxes_.question(kMainPanel, kMsgUnsavedExit) == kOk;
    else if (engine_gone_)
        go = true;  // nothing left to ask: the engine is gone
    if (!go) return false;
    ended_ = true;
    // Must be set before PNX_DESTROY is sent: main_proc would otherwise take the message for a
    // frame close and call exit() again.
    closing_ = true;
    pnx::PnxSendMessage(boxes_.client(), kMainPanel, 0, pnx::PNX_DESTROY, 0, 0, 1);
    link_.send_raw("100");  // the stop request, obeyed without a reply
    hrx::sleep_ms(100);
    return true;
}

void App::command(std::uint16_t code, std::uint16_t source) {
    switch (code) {
        case kCmdMessageList:
            open_message_list(kMainPanel, source);
            break;
        case kCmdCauseList:
            open_cause_list(kMainPanel, source);
            break;
        case kCmdFixList:
            open_fix_list(kMainPanel, source);
            break;
        case kCmdSave:
            save_all(kMainPanel);
            break;
        case kCmdExit:
            exit();
            break;
        default:
            break;
    }
}

pnx::MRESULT App::MainProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    return g_app->main_proc(hwnd, msg, mp1, mp2);
}

pnx::MRESULT App::main_proc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    // Closing the window by its frame runs the orderly exit; the library's own destroy, and the
    // notices sent while the panel goes, pass on.
    if (msg == pnx::PNX_DESTROY && mp1 == 0 && !closing_) {
        exit();
        return pnx::mr_make(pnx::PNX_OK);
    }
    if (msg != pnx::PNX_ACTIONSELECTION) return default_proc_(hwnd, msg, mp1, mp2);
    // A menu selection has PNX_MENU_CONTROL in the low word and the command in the high word;
    // otherwise the low word is the command, so 260 saves either way.
    const std::uint16_t code =
        pnx::mp_lo(mp1) == pnx::PNX_MENU_CONTROL ? pnx::mp_hi(mp1) : pnx::mp_lo(mp1);
    if ((pnx::mp_lo(mp2) & 2) &&
        pnx::mp_hi(pnx::PnxSendMessage(boxes_.client(), kMainPanel, 0, pnx::PNX_VALIDATEPANEL, 0, 0,
                                       1)) == 1)
        std::printf("\nPanel Not Valid, usRC : %d", 1);
    // What the engine sent unasked is shown before the command; an engine that is gone ends
    // the editor.
    link_.drain();
    if (!channel_.connected()) {
        exit();
        return pnx::mr_make(pnx::PNX_OK);
    }
    command(code, pnx::mp_lo(mp2));
    // After an exit the panel is destroyed, so the message must not go on to default_proc_.
    if (ended_) return pnx::mr_make(pnx::PNX_OK);
    return default_proc_(hwnd, msg, mp1, mp2);
}

}  // namespace qneditor
