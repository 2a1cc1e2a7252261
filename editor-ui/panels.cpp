/*
 * Opens the editor's panels and talks to them and their controls through PNX messages. Everything
 * sent goes through the one client held by the shared editor's boxes, so these must be set before
 * any panel is opened or addressed. Opening a panel gets it, puts the caller's window procedure on
 * it and then processes it. That procedure can hand its messages to pass_command(), which
 * validates the panel where the command asks for it, runs the handler and then calls the next
 * procedure.
 */
#include "editor-ui/panels.h"

#include <cstdio>
#include <algorithm>
#include <string>

#include "editor-ui/app.h"
#include "editor-ui/texts.h"

namespace qneditor {
namespace {

// Searched by the first number, and the first match wins, so panel numbers must stay unique. The
// second number goes into the panel block when the panel is opened.
constexpr PanelInfo kPanels[] = {
    {200, 205, "main panel"},
    {210, 206, "message list"},
    {220, 207, "create message"},
    {225, 208, "message notebook"},
    {235, 212, "add-message list"},
    {240, 214, "cause list"},
    {245, 215, "change cause"},
    {250, 216, "create cause"},
    {255, 217, "cause notebook"},
    {265, 213, "add-cause list"},
    {285, 225, "find"},
    {290, 211, "undelete"},
    {295, 210, "conditions notebook"},
    {300, 219, "fix list"},
    {305, 220, "change fix"},
    {310, 221, "create fix"},
    {315, 218, "add-fix list"},
};

pnx::ULCLIENT client() { return editor().boxes->client(); }

// Callers pass object 0 for messages to the panel as a whole, and a control number otherwise.
pnx::MRESULT send(std::uint32_t panel, std::uint32_t object, std::uint32_t msg, pnx::MPARAM mp1,
                  pnx::MPARAM mp2) {
    return pnx::PnxSendMessage(client(), panel, object, msg, mp1, mp2, 1);
}

}  // namespace

// Built on the first call and shared from then on; access to its members is not locked.
Editor& editor() {
    static Editor e;
    return e;
}

const PanelInfo* panel_info(std::uint32_t panel) {
    for (const auto& p : kPanels)
        if (p.panel == panel) return &p;
    return nullptr;
}

// Returns kPanelShownAlready, the status of the step that failed, or the result of processing the
// panel.
std::uint16_t open_next_panel(std::uint32_t panel, std::uint32_t owner, std::uint16_t source,
                              pnx::PNXWNDPROC proc, pnx::PNXWNDPROC* default_proc) {
    pnx::PANEL_BLOCK block;
    const auto* info = panel_info(panel);
    // Panel 225 puts 208 here; a panel that is not in the table puts its own number.
    block.words[0] = info ? info->second : static_cast<std::uint16_t>(panel);
    block.words[2] = source;
    auto rc = pnx::PnxGetPanel(client(), panel, &block, 1, owner);
    // A panel that is already open is brought into focus, and neither proc nor default_proc is
    // used.
    if (rc == pnx::PNXERR_PANEL_EXISTS) {
        pnx::ACCESS_BLOCK access;
        send(panel, 0, pnx::PNX_ACCESSOBJECT, 1, pnx::mp_ptr(&access));
        // Copied before the second request, which is given the same block.
        const auto hwnd = access.hwnd;
        send(panel, 0, pnx::PNX_ACCESSOBJECT, 2, pnx::mp_ptr(&access));
        if (hwnd) pnx::PnxSetFocus(hwnd);
        return kPanelShownAlready;
    }
    if (rc != pnx::PNX_OK) return rc;
    // Must come before processing, so that proc is in place when the panel's messages arrive.
    rc = pnx::PnxSubclassObject(client(), panel, 0, proc, default_proc);
    if (rc != pnx::PNX_OK) {
        std::printf("PnxSubClassObject...usRC = %d\n", rc);
        std::fflush(stdout);
        return rc;
    }
    return pnx::PnxProcessPanel(client(), panel);
}

// Only commands with bit 2 in their source cause a validation: source 3 asks the panel, source 1
// gives false without asking.
bool panel_not_valid(std::uint32_t panel, std::uint16_t source) {
    if (!(source & 2)) return false;
    return pnx::mp_hi(send(panel, 0, pnx::PNX_VALIDATEPANEL, 0, 0)) == 1;
}

// True means the user has been told and the command must be dropped.
bool refuse_invalid(std::uint32_t panel, std::uint16_t source) {
    if (!panel_not_valid(panel, source)) return false;
    editor().boxes->error(panel, kMsgPanelInvalid);
    return true;
}

// Same check as refuse_invalid(), but it reports to standard output instead of a box.
bool report_invalid(std::uint32_t panel, std::uint16_t source) {
    if (!panel_not_valid(panel, source)) return false;
    std::printf("\nPanel Not Valid, usRC : %d", 1);
    std::fflush(stdout);
    return true;
}

Command read_command(pnx::MPARAM mp1, pnx::MPARAM mp2) {
    Command c;
    // For a menu choice the low word only says "menu" and the item is in the high word; otherwise
    // the low word is the control itself. Item 401 and button 401 thus give the same code and
    // differ in c.menu.
    c.menu = pnx::mp_lo(mp1) == pnx::PNX_MENU_CONTROL;
    c.code = c.menu ? pnx::mp_hi(mp1) : pnx::mp_lo(mp1);
    c.source = pnx::mp_lo(mp2);
    return c;
}

pnx::MRESULT pass_command(std::uint32_t panel, void (*handle)(const Command&), pnx::PNXWNDPROC next,
                          pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto cmd = read_command(mp1, mp2);
        if (!refuse_invalid(panel, cmd.source)) handle(cmd);
    }
    // Reached for every message, including refused and handled commands, so next must not be null.
    return next(hwnd, msg, mp1, mp2);
}

void save_base(std::uint32_t panel) {
    if (editor().app) editor().app->save_all(panel);
}

// False covers a declined question, a missing app and a failed load alike; callers cannot tell
// them apart.
bool reload_base(std::uint32_t panel, const std::string& list_name) {
    if (editor().boxes->question(panel, kMsgReload, {list_name}) != kOk) return false;
    return editor().app && editor().app->load_kb(panel) == 0;
}

void close_panel(std::uint32_t panel) { send(panel, 0, pnx::PNX_DESTROY, 0, 0); }

void focus_control(std::uint32_t panel, std::uint16_t control) {
    send(panel, control, pnx::PNX_SETOBJECTPROPERTY, 0,
         pnx::mp_shorts(pnx::PNX_PROP_FOCUS, pnx::PNX_PROP_FOCUS));
}

void hide_control(std::uint32_t panel, std::uint16_t control, bool hidden) {
    // The first short names the property, the second gives its new state, where 0 switches it off.
    send(panel, control, pnx::PNX_SETOBJECTPROPERTY, 0,
         pnx::mp_shorts(pnx::PNX_PROP_HIDDEN, hidden ? pnx::PNX_PROP_HIDDEN : 0));
}

void enable_control(std::uint32_t panel, std::uint16_t control, bool enabled) {
    send(panel, control, pnx::PNX_SETOBJECTPROPERTY, 0,
         pnx::mp_shorts(pnx::PNX_PROP_ENABLED, enabled ? pnx::PNX_PROP_ENABLED : 0));
}

// Asks twice: the first reply gives the length in its high word, the second fills a buffer of that
// size. A failed first query returns empty text, just like an empty field.
std::string field_text(std::uint32_t panel, std::uint16_t control) {
    pnx::USER_DATA probe;
    const auto r = send(panel, control, pnx::PNX_QUERYUSERDATA, 0, pnx::mp_ptr(&probe));
    if (pnx::mp_lo(r) != pnx::PNX_OK) return {};
    // One more byte for the terminating zero. The size field has 16 bits, so a length of 65535
    // needs 65536 bytes but is announced as 65535.
    std::string text(std::size_t(pnx::mp_hi(r)) + 1, '\0');
    pnx::USER_DATA ud;
    ud.data = reinterpret_cast<std::uintptr_t>(text.data());
    ud.size = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
    send(panel, control, pnx::PNX_QUERYUSERDATA, 0, pnx::mp_ptr(&ud));
    // Drops the unused zero bytes. As the buffer starts zeroed, a second query that writes nothing
    // yields empty text.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

void set_field_text(std::uint32_t panel, std::uint16_t control, const std::string& text) {
    pnx::USER_DATA ud;
    // Points into the caller's string, which must stay alive until the send returns.
    ud.data = reinterpret_cast<std::uintptr_t>(text.c_str());
    send(panel, control, pnx::PNX_SETUSERDATA, 0, pnx::mp_ptr(&ud));
}

std::string typed_text(std::uint32_t panel, std::uint16_t control) {
    auto text = field_text(panel, control);
    trim_line_ends(text);
    return text;
}

}  // namespace qneditor
