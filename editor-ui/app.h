// The editor's main panel: its commands, saving and reloading the knowledge base, the messages
// the engine sends unasked, and the orderly exit that tells the engine to end.
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>

#include "editor-ui/boxes.h"
#include "editor-ui/link.h"
#include "pnx24/pnx.h"

namespace qneditor {

// Panel and command numbers of the main panel.
enum : std::uint32_t { kMainPanel = 200 };
enum : std::uint16_t {
    kCmdFixList = 257,
    kCmdCauseList = 258,
    kCmdMessageList = 259,
    kCmdSave = 260,
    kCmdExit = 261,
};

class App {
public:
    // Makes itself the editor the screens work with (panels.h) until it goes.
    App(const Boxes& boxes, Channel& channel, std::int64_t reply_wait_ms = 60000);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Makes, subclasses and shows the main panel. PNX_OK or the library's code.
    pnx::APIRET16 open_main();

    // Request 99; note 1019 on success, else the engine's error box. The request's status.
    std::uint32_t save_all(std::uint32_t owner);
    // Request 1; note 1014 on success, else the engine's error box. The request's status.
    std::uint32_t load_kb(std::uint32_t owner);
    // The exit procedure: request 101, the question 1017 when the engine has unsaved changes,
    // then the main panel goes and the stop request "100" is written. True when the editor
    // ends; false when it stays open (the question declined, an engine error). An engine that
    // is gone (the transaction failed) does not keep the editor open.
    bool exit();
    // True once the exit procedure has ended the editor.
    bool ended() const { return ended_; }

    EngineLink& link() { return link_; }

private:
    static pnx::MRESULT MainProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1,
                                 pnx::MPARAM mp2);
    pnx::MRESULT main_proc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2);
    void command(std::uint16_t code, std::uint16_t source);

    const Boxes& boxes_;
    Channel& channel_;
    EngineLink link_;
    pnx::PNXWNDPROC default_proc_ = nullptr;
    bool ended_ = false;
    bool closing_ = false;
    bool engine_gone_ = false;
};

}  // namespace qneditor
