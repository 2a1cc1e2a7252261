// The commands on the knowledge base as a whole and the notebook cancels: load ("1"), save
// ("99"), close ("101") and the cancels of the message, cause and conditions notebooks ("56",
// "57", "58"). Their fields are ignored.
// Threads: the engine's one thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "editor/context.h"

namespace qe {

bool cmd_load(Context& c, std::string_view rest, std::vector<std::string>& data);
bool cmd_save_kb(Context& c, std::string_view rest, std::vector<std::string>& data);
bool cmd_close_vorn(Context& c, std::string_view rest, std::vector<std::string>& data);
bool cmd_cancel_msgnb(Context& c, std::string_view rest, std::vector<std::string>& data);
bool cmd_cancel_causenb(Context& c, std::string_view rest, std::vector<std::string>& data);
bool cmd_cancel_nbcnd(Context& c, std::string_view rest, std::vector<std::string>& data);

}  // namespace qe
