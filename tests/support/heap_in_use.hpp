// SPDX-License-Identifier: MIT
// Bytes the process holds on its heap right now, from whichever allocator
// serves it (glibc's, or a sanitizer's), so a test can see memory growth.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RMAP_HEAP_FROM_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RMAP_HEAP_FROM_SANITIZER 1
#endif

#if defined(RMAP_HEAP_FROM_SANITIZER)
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace rmap::test {

// 0 where neither source exists; a test that needs it checks heapIsVisible().
inline std::size_t heapInUse() {
#if defined(RMAP_HEAP_FROM_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

inline bool heapIsVisible() {
#if defined(RMAP_HEAP_FROM_SANITIZER) || defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

}  // namespace rmap::test
