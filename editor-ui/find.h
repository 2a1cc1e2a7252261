// The find panel (285): searches the items of the list it was opened for and selects the first
// that holds the text typed, in any case. open_find (screens.h) opens it.
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <string_view>

namespace qneditor {

enum : std::uint32_t { kFindPanel = 285 };
enum : std::uint16_t { kFindField = 250, kFindButton = 257, kFindCancel = 258 };

// The number of the first item of list `list` of panel `panel`, in list order, whose text holds
// `text` (letters of either case match; an empty text matches the first item); 0 when none does
// or the list is empty.
std::uint16_t find_item_by_text(std::uint32_t panel, std::uint16_t list, std::string_view text);

}  // namespace qneditor
