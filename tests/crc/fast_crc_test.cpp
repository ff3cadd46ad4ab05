// SPDX-License-Identifier: MIT
// The slicing tables of the fast CRC, and the exported functions against the
// byte-at-a-time definition. Each method by name: crc/crc_kernels_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc.hpp"
#include "rmap.h"

namespace {

using rmap::crc::updateBytewise;

// The fixed seed makes the bytes the same on each run, so a failing length can be reproduced. The
// cast keeps the low byte of each 32-bit draw.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST(FastCrc, SliceTablesShiftThroughZeroBytes) {
    // The last table, k = kSliceCount - 1, runs over k + 1 = kSliceCount zero bytes, so the array
    // must be this long. Table 0 covers a single byte step.
    const std::uint8_t zeros[rmap::crc::kSliceCount] = {};
    for (std::size_t k = 0; k < rmap::crc::kSliceCount; ++k)
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(rmap::crc::kSlices[k][i], updateBytewise(static_cast<std::uint8_t>(i), zeros, k + 1))
                << "table " << k << ", entry " << i;
}

TEST(FastCrc, ExportedFunctionsUseTheSameResults) {
    const std::vector<std::uint8_t> bytes = randomBytes(70000, 3);
    // 15, 16 and 17 straddle a 16-byte block, 0 leaves the seed unchanged, and 65537 no longer
    // fits in 16 bits. No length may exceed the 70000 bytes generated above.
    for (const std::uint32_t n : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 65537u, 70000u}) {
        const std::uint8_t expected = updateBytewise(0, bytes.data(), n);
        EXPECT_EQ(RMAP_CalculateCRC(bytes.data(), n), expected) << n;
        EXPECT_EQ(RMAP_CalculateCRCWithSeed(bytes.data(), n, 0x3C), updateBytewise(0x3C, bytes.data(), n)) << n;
        EXPECT_EQ(RMAP_IsCRCValid(bytes.data(), n, expected), 1) << n;
        // One flipped bit is the smallest difference a comparison could miss.
        EXPECT_EQ(RMAP_IsCRCValid(bytes.data(), n, expected ^ 0x01u), 0) << n;
    }
}

}  // namespace
