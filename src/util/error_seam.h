// Test seam of ZRERROR: where probes go and how memory for them is taken.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zrerror {

using SubmitFn = std::uint32_t (*)(const void* probe, std::uint32_t value);
using AllocFn = void* (*)(std::size_t size);

// Replaces the capture package's submit call (null restores it); returns the previous one.
SubmitFn set_submit(SubmitFn fn);
using FreeFn = void (*)(void* block);

// Replaces the allocation of probes (null restores calloc-like zeroed allocation).
AllocFn set_alloc(AllocFn fn);
// Replaces the release of probes (null restores free); set with set_alloc to count blocks.
FreeFn set_free(FreeFn fn);

}  // namespace zrerror
