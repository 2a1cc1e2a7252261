// The named shared data segment of a computer: a file in the computer's home mapped shared by
// every process of that computer, holding plain data and lock-free atomics.
//
// Names begin with "\SHAREMEM\" and compare without regard to case. The first process that maps
// a segment (no other process has it mapped) finds it zeroed; later ones see what is there. A
// process that dies unmaps it. Within one process, mapping the same name again gives the same
// address.
//
// Threads: every function may be called from any thread; the registry of mappings is locked
// for each call (a first mapping also takes the segment file's guard lock).
#pragma once
#include <cstddef>

#include "hrx/codes.h"

namespace hrx {

// Maps the segment `name` of `size` bytes, making it when no process maps it (then zeroed).
// ERROR_ALREADY_EXISTS when some process maps it already.
APIRET alloc_shared_mem(const char* name, std::size_t size, void** addr);
// Maps an existing segment that some process maps; ERROR_FILE_NOT_FOUND when none does.
// `size` 0 takes the segment's size.
APIRET get_shared_mem(const char* name, std::size_t size, void** addr);
// Maps the segment whether or not others map it; `*first` is true when this call zeroed it.
APIRET map_shared_mem(const char* name, std::size_t size, void** addr, bool* first = nullptr);
// Unmaps one mapping of `addr`; ERROR_INVALID_PARAMETER when it is not a mapped segment.
APIRET free_shared_mem(void* addr);

}  // namespace hrx
