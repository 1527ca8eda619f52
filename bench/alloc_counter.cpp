/*
 * Replaces the C allocator's entry points with versions that add one to a process-wide atomic
 * counter and then pass the call on to glibc's __libc_* functions. AllocationCount reads that
 * counter, so callers take a reading before and after a region and subtract.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
std::atomic<uint64_t> g_Allocations{0};
void CountAllocation() {
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    CountAllocation();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    // Invalid alignments are rejected before counting: on a 64-bit target 8 passes, 4 is below
    // sizeof(void*), and 24 fails the power-of-two test because 24 & 23 is 16.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    CountAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
// Frees are not counted, so the total is blocks obtained, not blocks live.
void free(void* p) {
    __libc_free(p);
}
}

namespace ovidra::bench {

uint64_t AllocationCount() {
    return g_Allocations.load(std::memory_order_relaxed);
}

}  // namespace ovidra::bench
