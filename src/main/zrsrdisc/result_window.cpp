// Binds the result console library's window to the engine link.
#include "zrsrdisc/result_window.h"

#include <memory>

#include "zrpmwm/vorn_console.h"
#include "zrsrdisc/engine.h"

namespace zrsrdisc {
namespace {

void (*g_close_action)() = nullptr;  // set before the console is made

void close_callback() {
    if (g_close_action)
        g_close_action();
    else
        TerminateVORN();
}

class WindowConsole : public ResultConsole {
public:
    std::uint16_t AddResultRec(const VORN_PACKET& p) override { return console_.AddResultRec(&p); }
    std::uint16_t DisplayPanel() override { return console_.DisplayPanel(); }
    std::uint16_t DismissPanel() override { return console_.DismissPanel(); }

private:
    Vorn_Console console_{&close_callback};
};

}  // namespace

void use_window_result_console(void (*close_action)()) {
    g_close_action = close_action;
    set_result_console(std::make_shared<WindowConsole>());
}

}  // namespace zrsrdisc
