// SPDX-License-Identifier: MIT
// Which forms the library's own sources take: the fast ones (slicing tables
// for the CRC, a check and a fill specialised for every kind) or, for a small
// target, the size profile (the published 256-byte CRC table alone, copies and
// CRCs taken one after the other, one check that reads its offsets from the
// wire description at run time). The size profile is chosen by optimising for
// size (-Os, CMake's MinSizeRel) or by the CMake option RMAP_SMALL, which
// defines RMAP_SMALL as 1. Code that compiles the library's headers into
// itself (tests, the node library) keeps the fast forms.
#pragma once

#if !defined(RMAP_SMALL)
#if defined(__OPTIMIZE_SIZE__) && defined(RMAP_LIBRARY_SOURCE)
#define RMAP_SMALL 1
#else
#define RMAP_SMALL 0
#endif
#endif

// A step of a fast form, inlined into its caller so that the kind's offsets
// fold into constants; in the size profile an ordinary inline function, which
// the compiler keeps out of line where that is smaller.
#if RMAP_SMALL
#define RMAP_STEP inline
#elif defined(__GNUC__) || defined(__clang__)
#define RMAP_STEP inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define RMAP_STEP __forceinline
#else
#define RMAP_STEP inline
#endif

// Never inlined: the one copy that every caller shares.
#if defined(__GNUC__) || defined(__clang__)
#define RMAP_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define RMAP_NOINLINE __declspec(noinline)
#else
#define RMAP_NOINLINE
#endif

// A step that every kind shares in the size profile, such as a kind's layout:
// kept out of line there, so its one copy serves every caller.
#if RMAP_SMALL
#define RMAP_SHARED_STEP inline RMAP_NOINLINE
#else
#define RMAP_SHARED_STEP RMAP_STEP
#endif
