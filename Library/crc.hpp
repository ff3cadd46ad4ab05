// SPDX-License-Identifier: MIT
// The CRC as the library computes it: the fastest method this processor has,
// chosen on each call without any state of the library's own. Each method
// lives in a file of its own and gives the same bytes as the definition:
//   crc_definition.hpp  the published table, one lookup per byte (the reference)
//   crc_table.hpp       sixteen bytes per dependent lookup, on every target
//   crc_clmul.hpp       carry-less multiplication, 64 bytes a turn (x86 with PCLMULQDQ)
//   crc_vpclmul.hpp     the same on 512-bit registers, 256 bytes a turn (x86 with VPCLMULQDQ, AVX-512F)
// The size profile (profile.hpp) takes the definition alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc_clmul.hpp"
#include "crc_definition.hpp"
#include "crc_vpclmul.hpp"
#include "crc_table.hpp"
#include "profile.hpp"

// Inline everywhere it is used, so a header's CRC folds into the code that
// writes or checks it. In the size profile the one entry point is the
// published table's loop, defined once, in crc.cpp, rather than in every file
// that takes a CRC; the slicing tables and the copying variant are then never
// used, so none of their bytes is emitted.
#if RMAP_SMALL && defined(RMAP_LIBRARY_SOURCE)
#define RMAP_CRC_ONE_COPY 1
#else
#define RMAP_CRC_ONE_COPY 0
#endif
#if !RMAP_CRC_ONE_COPY
#define RMAP_CRC_ENTRY RMAP_CRC_STEP
#elif defined(RMAP_CRC_DEFINE_ENTRIES)
#define RMAP_CRC_ENTRY
#endif

namespace rmap::crc {

#if RMAP_CRC_ONE_COPY && !defined(RMAP_CRC_DEFINE_ENTRIES)
std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length);
#elif RMAP_SMALL
// CRC of length bytes continuing from seed: one lookup per byte in the published table.
RMAP_CRC_ENTRY std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
    return updateBytewise(seed, data, length);
}
#else
// CRC of length bytes continuing from seed.
RMAP_CRC_ENTRY std::uint8_t update(std::uint8_t seed, const std::uint8_t* data, std::size_t length) {
#if RMAP_CRC_CLMUL
    // One comparison for the short runs (headers) before any question to the processor.
    if (length >= clmul::kShortest) {
#if RMAP_CRC_VPCLMUL
        if (length >= vpclmul::kShortest && vpclmul::supported()) return vpclmul::run<false>(seed, nullptr, data, length);
#endif
        if (clmul::supported()) return clmul::run<false>(seed, nullptr, data, length);
    }
#endif
    return table::update(seed, data, length);
}
#endif

#if !RMAP_SMALL
// Copies length bytes from source to destination (which must not overlap) and
// returns their CRC continuing from seed, reading each source byte once.
RMAP_CRC_STEP std::uint8_t copyAndUpdate(std::uint8_t seed, std::uint8_t* destination, const std::uint8_t* source,
                                         std::size_t length) {
#if RMAP_CRC_CLMUL
    if (length >= clmul::kShortest) {
#if RMAP_CRC_VPCLMUL
        if (length >= vpclmul::kShortest && vpclmul::supported())
            return vpclmul::run<true>(seed, destination, source, length);
#endif
        if (clmul::supported()) return clmul::run<true>(seed, destination, source, length);
    }
#endif
    return table::copyAndUpdate(seed, destination, source, length);
}
#endif

}  // namespace rmap::crc
