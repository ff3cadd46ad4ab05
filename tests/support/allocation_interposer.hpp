// SPDX-License-Identifier: MIT
// One replacement of malloc and its relatives for a whole test binary (link
// allocation_interposer.cpp into it). Each forwards to glibc's own entry
// points, so every allocation in the process is seen, a shared library's
// included, and a test can refuse the next one. Under a sanitizer (which owns
// malloc) or another C library nothing is replaced and interposed() is false.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define RMAP_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RMAP_TEST_SANITIZED 1
#endif
#if defined(__GLIBC__) && !defined(RMAP_TEST_SANITIZED)
#define RMAP_TEST_INTERPOSES_MALLOC 1
#endif

namespace rmap::test {

// What the heap saw while watched. Atomics, since malloc must not allocate to
// record itself and other threads may allocate meanwhile.
struct HeapWatch {
    std::atomic<bool> active{false};
    std::atomic<bool> refuseNext{false};
    std::atomic<long> allocations{0};  // granted while active
    std::atomic<int> refusals{0};
    std::atomic<int> releases{0};      // non-null blocks freed while active
    std::atomic<std::size_t> lastSize{0};
    std::atomic<void*> lastBlock{nullptr};
    std::atomic<void*> lastReleased{nullptr};
};

HeapWatch& heapWatch();

constexpr bool interposed() {
#if RMAP_TEST_INTERPOSES_MALLOC
    return true;
#else
    return false;
#endif
}

// Clears the counts and starts watching; with refuse, the next allocation fails.
void startWatchingHeap(bool refuse = false);
void stopWatchingHeap();

// The allocations that work makes. work must not allocate for itself: it keeps its results in
// fixed storage, and the assertions come afterwards.
template <typename Work>
long allocationsDuring(Work&& work) {
    startWatchingHeap();
    work();
    stopWatchingHeap();
    return heapWatch().allocations.load();
}

}  // namespace rmap::test
