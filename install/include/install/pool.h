// The installers' text buffers.
//
// Buffers are strings from the C++ allocator. An allocation that fails is reported as the host's
// sub-allocation failure: message 9 (the name of the allocation call and the error id of
// ERROR_NOT_ENOUGH_MEMORY) and the mapped code. Tests make allocations fail through
// `allocation_failures`.
#pragma once
#include <cstddef>
#include <string>

#include "hrx/seam.h"
#include "install/codes.h"

namespace inst {

// Decides whether an allocation of the pool fails (tests); the default never fails.
class AllocationFailures {
public:
    virtual ~AllocationFailures() = default;
    virtual bool fail(std::size_t size) = 0;
};
extern hrx::Seam<AllocationFailures> allocation_failures;

// Takes the host's path length and the long-lived buffers of the run (program directory,
// target texts, source path, program name, titles). 0 or the mapped code after message 9.
// Threads: the main thread.
Irc PoolInit();

// A block of `size` bytes (zeroed) in `block`; on failure `block` is empty, message 9 is shown
// and the mapped code is returned.
// Threads: the main thread.
Irc PoolAlloc(std::string& block, std::size_t size);

// Gives a block back (empty afterwards); an empty block does nothing.
void PoolFree(std::string& block);

// Gives every long-lived buffer back.
void PoolRelease();

// A path buffer (the host's path length) for each pointer, all or none: when one fails the
// ones taken are given back and the failing code is returned.
Irc AllocPathBuffers(std::initializer_list<std::string*> buffers);
void FreePathBuffers(std::initializer_list<std::string*> buffers);

}  // namespace inst
