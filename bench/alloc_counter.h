// Counts the heap allocations of this benchmark binary by interposing the C
// allocator (malloc, calloc, realloc, the aligned forms), which also sees
// FFmpeg's av_malloc and C++ new; memory mapped directly with mmap is not seen.
#pragma once

#include <cstdint>

namespace ovidra::bench {

uint64_t AllocationCount();

}  // namespace ovidra::bench
