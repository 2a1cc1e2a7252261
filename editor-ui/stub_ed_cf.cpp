// Temporary stand-ins for screens of other files, so that the cause and fix screens link.
#include "editor-ui/screens.h"

namespace qneditor {

void open_cause_notebook(std::uint32_t, const std::string&, std::uint16_t) {}
void refresh_page_after_add(PageRecord&) {}
void open_find(std::uint32_t, std::uint16_t, std::uint16_t) {}

}  // namespace qneditor
