/*
 * Gives the run its text buffers and turns a failed allocation into a message and a return code
 * instead of an exception. PoolInit reserves the long-lived texts in the run state through
 * AllocPathBuffers and PoolAlloc, and PoolRelease gives them back. The allocation_failures seam
 * lets a test make any PoolAlloc fail.
 */
#include "install/pool.h"

#include <new>

#include "hrxinst/drives.h"
#include "install/messages.h"
#include "install/run_state.h"

namespace inst {

namespace {

class NeverFail final : public AllocationFailures {
public:
    bool fail(std::size_t) override { return false; }
};

}  // namespace

hrx::Seam<AllocationFailures> allocation_failures([]() -> std::shared_ptr<AllocationFailures> {
    return std::make_shared<NeverFail>();
});

// On success the block holds size zero bytes; on failure it is empty and the message has already
// been shown, so callers just pass the code on.
Irc PoolAlloc(std::string& block, std::size_t size) {
    block.clear();
    try {
        // A simulated failure throws the same exception as a real one and so takes the same path.
        if (allocation_failures.get().fail(size)) throw std::bad_alloc();
        block.assign(size, '\0');
    } catch (const std::bad_alloc&) {
        block = std::string();
        ShowMessage(9, {"operator new", FormatSysErrorId(hrx::ERROR_NOT_ENOUGH_MEMORY)});
        return MapReturnCode(hrx::ERROR_NOT_ENOUGH_MEMORY);
    }
    return IRC_OK;
}

// Swapping with a fresh string gives the storage back, where clear() would normally keep it.
void PoolFree(std::string& block) { std::string().swap(block); }

Irc AllocPathBuffers(std::initializer_list<std::string*> buffers) {
    std::size_t taken = 0;
    for (std::string* b : buffers) {
        if (Irc rc = PoolAlloc(*b, hrxinst::kMaxPathLength)) {
            // All or nothing: if the third buffer fails, taken is 2, so the first two are freed
            // and the loop stops.
            for (std::string* t : buffers) {
                if (taken-- == 0) break;
                PoolFree(*t);
            }
            return rc;
        }
        ++taken;
    }
    return IRC_OK;
}

void FreePathBuffers(std::initializer_list<std::string*> buffers) {
    for (std::string* b : buffers) PoolFree(*b);
}

Irc PoolInit() {
    // The long-lived buffers: program directory, target texts, source path (path length) and
    // program name, title, second title copy (101 bytes each).
    RunState& r = run();
    if (Irc rc = AllocPathBuffers({&r.own_dir, &r.target_text, &r.target_full, &r.source_path}))
        return rc;
    for (std::string* b : {&r.program_name, &r.title, &r.title2}) {
        if (Irc rc = PoolAlloc(*b, 101)) {
            // Frees all seven strings; those not yet allocated are merely empty, which does no
            // harm.
            PoolRelease();
            return rc;
        }
    }
    // The buffers hold texts, not bytes: start them empty with their room kept.
    for (std::string* b : {&r.own_dir, &r.target_text, &r.target_full, &r.source_path,
                           &r.program_name, &r.title, &r.title2})
        b->clear();
    return IRC_OK;
}

void PoolRelease() {
    RunState& r = run();
    for (std::string* b : {&r.own_dir, &r.target_text, &r.target_full, &r.source_path,
                           &r.program_name, &r.title, &r.title2})
        PoolFree(*b);
    r.deferred.clear();
}

}  // namespace inst
