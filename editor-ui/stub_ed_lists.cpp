// Do-nothing stand-ins for the notebook screens' entry points that the message screens call,
// until those screens are built into the same library.
#include "editor-ui/screens.h"

namespace qneditor {

void open_message_notebook(std::uint32_t, const std::string&, const std::string&, std::uint16_t) {}
void refresh_page_after_add(PageRecord&) {}
std::uint16_t add_condition_message(CondRecord&, const std::string&, std::uint32_t) { return 1; }

}  // namespace qneditor
