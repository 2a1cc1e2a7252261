// Temporary stand-in for the cause notebook's entry point, which the cause list calls, until the
// notebook screens are built into the same library (refresh_page_after_add is stubbed in
// stub_ed_lists.cpp).
#include "editor-ui/screens.h"

namespace qneditor {

void open_cause_notebook(std::uint32_t, const std::string&, std::uint16_t) {}

}  // namespace qneditor
