#include "editor-ui/find.h"

#include <algorithm>
#include <string>

#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "editor-ui/screens.h"

namespace qneditor {
namespace {

enum : std::uint32_t { kMsgNotFound = 1023 };

// The list being searched; taken anew at every opening.
struct FindTarget {
    std::uint32_t panel = 0;
    std::uint16_t list = 0;
};
FindTarget g_target;
pnx::PNXWNDPROC g_default = nullptr;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return out;
}

bool panel_made(std::uint32_t panel) {
    pnx::HWND hwnd = 0;
    return pnx::PnxQueryHWND(editor().boxes->client(), panel, 0, &hwnd) == pnx::PNX_OK;
}

// The owner of a made panel, as the library keeps it.
std::uint32_t owner_of(std::uint32_t panel) {
    return panel == kFindPanel && panel_made(panel) ? g_target.panel : 0;
}

void find(std::uint16_t source) {
    if (refuse_invalid(kFindPanel, source)) return;
    const auto text = field_text(kFindPanel, kFindField);
    const auto id = find_item_by_text(g_target.panel, g_target.list, text);
    if (id != 0) {
        select_item_by_id(g_target.panel, g_target.list, id);
        close_panel(kFindPanel);
        return;
    }
    // Not found: the user chooses between another search and the end of this one.
    if (editor().boxes->question(kFindPanel, kMsgNotFound, {text}) != kOk) close_panel(kFindPanel);
}

pnx::MRESULT FindProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    const auto proc = g_default;
    if (msg == pnx::PNX_ACTIONSELECTION) {
        const auto c = read_command(mp1, mp2);
        if (!c.menu && c.code == kFindButton) {
            find(c.source);
            return pnx::mr_make(pnx::PNX_OK);
        }
    }
    return proc(hwnd, msg, mp1, mp2);
}

}  // namespace

std::uint16_t find_item_by_text(std::uint32_t panel, std::uint16_t list, std::string_view text) {
    const auto wanted = lower(text);
    for (const auto& item : list_items(panel, list))
        if (lower(item.text).find(wanted) != std::string::npos) return item.id;
    return 0;
}

void open_find(std::uint32_t parent, std::uint16_t list, std::uint16_t source) {
    // A find panel open for another panel goes: the new one belongs to this parent.
    if (panel_made(kFindPanel) && owner_of(kFindPanel) != parent) close_panel(kFindPanel);
    const auto rc = open_next_panel(kFindPanel, parent, source, &FindProc, &g_default);
    if (rc != kPanelOpened && rc != kPanelShownAlready) return;
    g_target = {parent, list};
    if (rc == kPanelOpened) set_field_text(kFindPanel, kFindField, "");
}

}  // namespace qneditor
