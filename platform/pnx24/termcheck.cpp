// Whether curses can drive the terminal that $TERM names. Kept apart from the display: the
// terminfo header defines macros (lines, columns) that clash with ordinary names.
#include <cstdlib>
#include <string>

#include "model.h"  // first: the terminfo header's macros must not reach it

#include <curses.h>
#include <term.h>

namespace pnx::detail {

bool terminal_usable(std::string& why) {
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        why = "TERM is not set";
        return false;
    }
    int err = 0;
    TERMINAL* t = nullptr;
    if (setupterm(term, 1, &err) != OK) {
        why = "the terminal type \"" + std::string(term) + "\" is unknown to curses";
        return false;
    }
    t = cur_term;
    const char* cup = tigetstr(const_cast<char*>("cup"));
    const bool can_move = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(t);
    if (!can_move) {
        why = "the terminal type \"" + std::string(term) + "\" cannot move the cursor";
        return false;
    }
    return true;
}

}  // namespace pnx::detail
