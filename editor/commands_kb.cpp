/*
 * Passes the commands on the whole knowledge base to load, save_kb and close_vorn, whose result
 * becomes the command's own, and the notebook cancels to the database. The cancels have no failure
 * to report and return true.
 */
#include "editor/commands_kb.h"

#include "editor/kbfile.h"

namespace qe {

bool cmd_load(Context& c, std::string_view, std::vector<std::string>&) { return load(c); }

bool cmd_save_kb(Context& c, std::string_view, std::vector<std::string>&) { return save_kb(c); }

bool cmd_close_vorn(Context& c, std::string_view, std::vector<std::string>&) {
    return close_vorn(c);
}

bool cmd_cancel_msgnb(Context& c, std::string_view, std::vector<std::string>&) {
    c.db.cancel_msgnb();
    return true;
}

bool cmd_cancel_causenb(Context& c, std::string_view, std::vector<std::string>&) {
    c.db.cancel_causenb();
    return true;
}

bool cmd_cancel_nbcnd(Context& c, std::string_view, std::vector<std::string>&) {
    c.db.cancel_nbcnd();
    return true;
}

}  // namespace qe
