// The editor's panels: the table of its screens, opening a panel on top of another (or bringing
// it forward), the validity check that guards every command, the reading of a command, and what
// every screen works with (the boxes and the engine link of the one editor of the process).
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <string>

#include "editor-ui/boxes.h"
#include "editor-ui/link.h"
#include "pnx24/pnx.h"

namespace qneditor {

class App;

// What the screens work with. The editor's App fills it while it lives; tests may fill it
// themselves. Every screen routine expects `boxes` and `link` to be set.
struct Editor {
    const Boxes* boxes = nullptr;
    EngineLink* link = nullptr;
    App* app = nullptr;  // save and reload; null in tests that need neither
};
Editor& editor();

// One screen of the editor: its panel number and the second number its creation block carries.
struct PanelInfo {
    std::uint32_t panel;
    std::uint16_t second;
    const char* screen;
};
// The entry of panel `panel` in the table of screens; null for a panel that is none of them.
const PanelInfo* panel_info(std::uint32_t panel);

// Results of open_next_panel besides the library's codes.
inline constexpr std::uint16_t kPanelOpened = 0;
inline constexpr std::uint16_t kPanelShownAlready = 1;

// Makes panel `panel` owned by `owner` (its creation block carrying the panel's second number
// and the command source `source`), puts `proc` in front of its window procedures (the one it
// calls on goes to `*default_proc`) and shows it: kPanelOpened; the caller then fills it. A panel
// made already is brought to the front and left as it is: kPanelShownAlready. Else the
// library's code (PNXERR_BAD_PANEL for a panel that is not in the panel file; a failed subclass
// is also printed on standard output).
std::uint16_t open_next_panel(std::uint32_t panel, std::uint32_t owner, std::uint16_t source,
                              pnx::PNXWNDPROC proc, pnx::PNXWNDPROC* default_proc);

// True when the command source asks for the validity check (its bit 2) and panel `panel`
// reports input that is not valid.
bool panel_not_valid(std::uint32_t panel, std::uint16_t source);
// The check as every command of a screen makes it: true (the command must be ignored) after
// error box 1011 owned by `panel`.
bool refuse_invalid(std::uint32_t panel, std::uint16_t source);
// The check as the screens make it that only report an invalid panel: true (the command must be
// ignored) after "Panel Not Valid, usRC : 1" on standard output.
bool report_invalid(std::uint32_t panel, std::uint16_t source);

// A command as a window procedure receives it (PNX_ACTIONSELECTION): a menu choice (its code)
// or a control (a push button, a list), and the command source.
struct Command {
    bool menu = false;
    std::uint16_t code = 0;
    std::uint16_t source = 0;
};
Command read_command(pnx::MPARAM mp1, pnx::MPARAM mp2);

// What a screen's window procedure does with a message when it only reads commands: for
// PNX_ACTIONSELECTION the command is read and, unless refuse_invalid(panel, source) refuses it,
// given to `handle`; then every message goes on to `next`, whose result is returned.
pnx::MRESULT pass_command(std::uint32_t panel, void (*handle)(const Command&), pnx::PNXWNDPROC next,
                          pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2);

// Saves the base (request 99; its boxes owned by `panel`) when the editor has an App.
void save_base(std::uint32_t panel);
// Question 1025 naming list `list_name`, owned by `panel`; when confirmed the base is loaded
// anew (request 1). True when it was loaded (the caller then refills its list); false when
// declined, without an App, or after a failed load (its box shown).
bool reload_base(std::uint32_t panel, const std::string& list_name);

// What a list screen with change, create and add-to-page panels keeps: the window procedures
// its four panels' subclasses call on, and the identifier its create panel shows.
struct ListScreenState {
    pnx::PNXWNDPROC list_default = nullptr;
    pnx::PNXWNDPROC change_default = nullptr;
    pnx::PNXWNDPROC create_default = nullptr;
    pnx::PNXWNDPROC add_default = nullptr;
    std::string new_id;
};

// Closes panel `panel` (its window procedures see PNX_DESTROY as from its frame).
void close_panel(std::uint32_t panel);
// Gives control `control` of panel `panel` the input focus.
void focus_control(std::uint32_t panel, std::uint16_t control);
// Hides or shows control `control` of panel `panel`.
void hide_control(std::uint32_t panel, std::uint16_t control, bool hidden);
// Enables or disables control `control` of panel `panel`.
void enable_control(std::uint32_t panel, std::uint16_t control, bool enabled);
// The text of entry field `control` of panel `panel`, whole.
std::string field_text(std::uint32_t panel, std::uint16_t control);
// Sets the text of field `control` of panel `panel`.
void set_field_text(std::uint32_t panel, std::uint16_t control, const std::string& text);
// The text typed into field `control` of panel `panel`, without the line ends at its end.
std::string typed_text(std::uint32_t panel, std::uint16_t control);

}  // namespace qneditor
