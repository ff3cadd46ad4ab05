// SPDX-License-Identifier: MIT
#include "allocation_interposer.hpp"

namespace rmap::test {

// Stands in for malloc and its relatives so a test can count heap traffic and make one request
// fail. Each allocating entry point asks admit first, calls glibc only if allowed, and passes the
// result through granted. All of them share this one record, which startWatchingHeap resets and
// stopWatchingHeap freezes for reading.
HeapWatch& heapWatch() {
    static HeapWatch watch;  // constant-initialised: usable from the first malloc on
    return watch;
}

void startWatchingHeap(bool refuse) {
    HeapWatch& w = heapWatch();
    // Goes off before the reset and on again last, so calls from other threads do not count
    // against half-cleared fields.
    w.active = false;
    w.allocations = 0;
    w.refusals = 0;
    w.releases = 0;
    w.lastSize = 0;
    w.lastBlock = nullptr;
    w.lastReleased = nullptr;
    w.refuseNext = refuse;
    w.active = true;
}

void stopWatchingHeap() { heapWatch().active = false; }

}  // namespace rmap::test

#if RMAP_TEST_INTERPOSES_MALLOC
namespace {

using rmap::test::heapWatch;

// Whether this allocation of size bytes may go ahead.
bool admit(std::size_t size) {
    auto& w = heapWatch();
    if (!w.active.load(std::memory_order_relaxed)) return true;
    w.lastSize = size;
    // The exchange consumes the request, so even with racing threads just one allocation is
    // refused; its size is already in lastSize.
    if (w.refuseNext.exchange(false)) {
        ++w.refusals;
        return false;
    }
    ++w.allocations;
    return true;
}

void* granted(void* block) {
    if (heapWatch().active.load(std::memory_order_relaxed)) heapWatch().lastBlock = block;
    return block;
}

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) noexcept { return admit(size) ? granted(__libc_malloc(size)) : nullptr; }
void* calloc(std::size_t count, std::size_t size) noexcept {
    return admit(count * size) ? granted(__libc_calloc(count, size)) : nullptr;
}
void* realloc(void* pointer, std::size_t size) noexcept {
    // A refusal returns before glibc sees the pointer, so the old block stays valid and still
    // belongs to the caller.
    return admit(size) ? granted(__libc_realloc(pointer, size)) : nullptr;
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return admit(size) ? granted(__libc_memalign(alignment, size)) : nullptr;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return admit(size) ? granted(__libc_memalign(alignment, size)) : nullptr;
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    void* pointer = admit(size) ? granted(__libc_memalign(alignment, size)) : nullptr;
    // Failure is reported through the return value, and *out keeps its earlier content.
    if (pointer == nullptr) return 12;  // ENOMEM
    *out = pointer;
    return 0;
}
void free(void* pointer) noexcept {
    auto& w = heapWatch();
    if (pointer != nullptr && w.active.load(std::memory_order_relaxed)) {
        ++w.releases;
        w.lastReleased = pointer;
    }
    __libc_free(pointer);
}
}  // extern "C"
#endif
