// The undelete panel (290): the links removed from a notebook page's item, or the accompanying
// messages removed from a link's conditions, that the engine keeps until the notebook is
// cancelled; restores the chosen ones.
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "editor-ui/screens.h"

namespace qneditor {

enum : std::uint16_t {
    kUndeleteCaption = 251,
    kUndeleteList = 258,
    kUndeleteRestore = 267,
    kUndeleteClose = 268,
};
// At most this many deleted rows are offered (the most a multiple selection reports).
constexpr std::size_t kMaxUndeleteRows = 20;

// Opens the undelete panel for the page `page` (owned by its page) or for the conditions
// `cond` (owned by panel 295); exactly one is given. Note 1022 when nothing was removed.
void open_undelete(std::uint32_t parent, PageRecord* page, CondRecord* cond, std::uint16_t source);

// The deleted rows of the page's own end (request of the page's "deleted" column), at most
// twenty: status 0 with them, else the request's status (the error box shown, owned by `owner`).
std::uint32_t read_deleted_links(const PageRecord& page, std::uint32_t owner,
                                 std::vector<std::string>* rows, std::string* data = nullptr);

}  // namespace qneditor
