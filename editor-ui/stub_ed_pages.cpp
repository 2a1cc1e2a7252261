// Stand-ins for the add-cause and add-fix lists until they are merged in: they open nothing.
#include "editor-ui/screens.h"

namespace qneditor {

void open_add_causes(std::uint32_t, PageRecord*, std::uint16_t) {}
void open_add_fixes(std::uint32_t, const std::string&, PageRecord*, std::uint16_t) {}

}  // namespace qneditor
