// Links between the files of the windowing model (not used by the displays or the driver).
// Every function here is called with Model::mu held unless it says otherwise.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model.h"

namespace pnx::detail {

// model.cpp --------------------------------------------------------------------------------

// A message for a panel's window procedure, delivered once the model's state is settled.
struct Notice {
    HWND hwnd;
    std::uint32_t msg;
    MPARAM mp1, mp2;
};

// Runs the first job queued to `t` (which must have one), releasing `lk` while it runs.
void run_one(Task* t, std::unique_lock<std::mutex>& lk);

// Delivers `notices` through each panel's chain, releasing `lk` around every call; empties it.
void deliver(std::vector<Notice>& notices, std::unique_lock<std::mutex>& lk);

// panels.cpp -------------------------------------------------------------------------------

// The client `id`, or null.
Client* client_of(ULCLIENT id);
// Makes a panel of `cl` from `d`, owned by `owner`, with its controls and notebook pages.
Panel* make_panel(Client* cl, const PanelDef& d, HWND owner);
// The panel file of client base name `base` ("ZREDITOR" -> ZREDITOR.PDL, found like a message
// file; parsed once). Null with `rc` = PNXERR_PANEL_FILE when none is found or it is not valid.
std::shared_ptr<PanelFile> load_panel_file(const std::string& base, APIRET16& rc);
// Destroys the panel `hwnd`, the panels it owns first (takes Model::mu itself; call without it).
void destroy_panel(HWND hwnd);
// Drops `p`, its controls and its pages from the handle maps.
void unregister(Panel* p);
// Makes the most recently shown panel the active one.
void pick_active();
// The top-level panels of task `t` that are not being destroyed.
int top_level_count(Task* t);
// True when a required entry of `p` (or of its pages) is empty or a numeric one is not.
bool panel_invalid(Panel* p);

// controls.cpp -----------------------------------------------------------------------------

// Makes the control of definition `d` in panel `p` and registers its handle.
std::unique_ptr<Control> make_control(const ControlDef& d, Panel* p);
// The item `id` of `c` (its position in `*index`), or null.
Item* find_item(Control* c, std::uint16_t id, int* index = nullptr);
// Selects or deselects an item; a single-selection control drops its other selection.
void set_item_selected(Control* c, Item* it, bool on, std::vector<Notice>& notices);
// Selects the radio button `c` and deselects the others of its group.
void set_radio(Control* c, std::vector<Notice>& notices);
// Carries out message `msg` sent to control `c` (`item_hi`: the high half of the control id
// parameter); notices for the panel go to `notices`.
MRESULT control_message(Control* c, std::uint16_t item_hi, std::uint32_t msg, MPARAM mp1,
                        MPARAM mp2, std::vector<Notice>& notices);

}  // namespace pnx::detail
