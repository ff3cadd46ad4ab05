// SPDX-License-Identifier: MIT
// The fast CRC and the fused copy-and-CRC against the byte-at-a-time
// definition, both the table method and the method chosen at run time (carry-
// less multiplication where the processor has it): every length up to two
// KiB, every start offset within a 16-byte line, several seeds, and with the
// input ending right at an inaccessible page.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc.hpp"
#include "guarded_buffer.hpp"
#include "rmap.h"

namespace {

using rmap::crc::updateBytewise;

struct Method {
    const char* name;
    std::uint8_t (*update)(std::uint8_t, const std::uint8_t*, std::size_t);
    std::uint8_t (*copyAndUpdate)(std::uint8_t, std::uint8_t*, const std::uint8_t*, std::size_t);
};

const Method kMethods[] = {
    {"table", rmap::crc::portable::update, rmap::crc::portable::copyAndUpdate},
    {"chosen at run time", rmap::crc::update, rmap::crc::copyAndUpdate},
};

constexpr std::size_t kLongest = 2 * 1024 + 80;  // many turns of every loop, and every tail after them

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST(FastCrc, SliceTablesShiftThroughZeroBytes) {
    const std::uint8_t zeros[rmap::crc::kSliceCount] = {};
    for (std::size_t k = 0; k < rmap::crc::kSliceCount; ++k)
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(rmap::crc::kSlices[k][i], updateBytewise(static_cast<std::uint8_t>(i), zeros, k + 1))
                << "table " << k << ", entry " << i;
}

// The reference for a growing prefix is kept up to date one byte at a time, so
// every length costs one fast call and one table step.
TEST(FastCrc, MatchesTheDefinitionAtEveryLengthOffsetAndSeed) {
    const std::vector<std::uint8_t> bytes = randomBytes(kLongest + 16, 1);
    std::mt19937 random(2);
    for (const Method& method : kMethods)
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const std::uint8_t* data = bytes.data() + offset;
            const auto seed = offset % 2 == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(random());
            std::uint8_t expected = seed;
            for (std::size_t n = 0; n <= kLongest; ++n) {
                ASSERT_EQ(method.update(seed, data, n), expected)
                    << method.name << ": offset " << offset << ", length " << n << ", seed " << int{seed};
                if (n < kLongest) expected = rmap::crc::kTable[expected ^ data[n]];
            }
        }
}

TEST(FastCrc, ExportedFunctionsUseTheSameResults) {
    const std::vector<std::uint8_t> bytes = randomBytes(70000, 3);
    for (const std::uint32_t n : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 65537u, 70000u}) {
        const std::uint8_t expected = updateBytewise(0, bytes.data(), n);
        EXPECT_EQ(RMAP_CalculateCRC(bytes.data(), n), expected) << n;
        EXPECT_EQ(RMAP_CalculateCRCWithSeed(bytes.data(), n, 0x3C), updateBytewise(0x3C, bytes.data(), n)) << n;
        EXPECT_EQ(RMAP_IsCRCValid(bytes.data(), n, expected), 1) << n;
        EXPECT_EQ(RMAP_IsCRCValid(bytes.data(), n, expected ^ 0x01u), 0) << n;
    }
}

// A destination with a margin on both sides, to see that the copy writes
// exactly its length.
class CopyTarget {
public:
    static constexpr std::uint8_t kMargin = 0xA5;
    explicit CopyTarget(std::size_t capacity) : bytes_(capacity + 64, kMargin) {}
    std::uint8_t* at(std::size_t offset) { return bytes_.data() + 16 + offset; }
    void reset() { std::fill(bytes_.begin(), bytes_.end(), kMargin); }
    // Bytes outside [offset, offset + n) still hold the margin value.
    bool untouchedOutside(std::size_t offset, std::size_t n) const {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            const bool inside = i >= 16 + offset && i < 16 + offset + n;
            if (!inside && bytes_[i] != kMargin) return false;
        }
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

TEST(FastCrc, CopyAndUpdateCopiesExactlyAndMatchesTheDefinition) {
    const std::vector<std::uint8_t> bytes = randomBytes(kLongest + 16, 4);
    CopyTarget target(kLongest + 16);
    std::mt19937 random(5);
    for (const Method& method : kMethods)
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const std::uint8_t* source = bytes.data() + offset;
            const std::size_t destinationOffset = (offset * 7 + 3) % 16;  // independent of the source's
            const auto seed = static_cast<std::uint8_t>(random());
            std::uint8_t expected = seed;
            target.reset();
            for (std::size_t n = 0; n <= kLongest; ++n) {
                std::uint8_t* destination = target.at(destinationOffset);
                ASSERT_EQ(method.copyAndUpdate(seed, destination, source, n), expected)
                    << method.name << ": offset " << offset << ", length " << n;
                ASSERT_TRUE(std::equal(source, source + n, destination))
                    << method.name << ": offset " << offset << ", length " << n;
                // Each length only overwrites the bytes of the shorter ones before it, so the
                // margins are checked on a sample of lengths: a scan each time is quadratic.
                if (n < 80 || n % 61 == 0) {
                    ASSERT_TRUE(target.untouchedOutside(destinationOffset, n))
                        << method.name << ": offset " << offset << ", length " << n;
                }
                if (n < kLongest) expected = rmap::crc::kTable[expected ^ source[n]];
            }
        }
}

TEST(FastCrc, CopyAndUpdateAtEveryPairOfOffsets) {
    const std::vector<std::uint8_t> bytes = randomBytes(200, 6);
    CopyTarget target(200);
    for (const Method& method : kMethods)
        for (std::size_t from = 0; from < 16; ++from)
            for (std::size_t to = 0; to < 16; ++to)
                for (const std::size_t n : {1u, 16u, 31u, 33u, 64u, 160u}) {
                    target.reset();
                    const std::uint8_t* source = bytes.data() + from;
                    ASSERT_EQ(method.copyAndUpdate(0x5A, target.at(to), source, n), updateBytewise(0x5A, source, n))
                        << method.name << ": " << from << " " << to << " " << n;
                    ASSERT_TRUE(std::equal(source, source + n, target.at(to)));
                    ASSERT_TRUE(target.untouchedOutside(to, n)) << method.name << ": " << from << " " << to << " " << n;
                }
}

// Nothing at or after the end is read: the input ends right at a page that faults.
TEST(FastCrc, ReadsNothingPastTheEnd) {
    const std::vector<std::uint8_t> bytes = randomBytes(1100, 7);
    rmap::test::GuardedBuffer guarded(bytes);
    const std::uint8_t* end = guarded.data() + guarded.size();
    std::vector<std::uint8_t> destination(bytes.size());
    for (const Method& method : kMethods)
        for (std::size_t n = 0; n <= bytes.size(); ++n) {
            const std::uint8_t* data = end - n;
            const std::uint8_t expected = updateBytewise(0x11, bytes.data() + bytes.size() - n, n);
            ASSERT_EQ(method.update(0x11, data, n), expected) << method.name << ": " << n;
            ASSERT_EQ(method.copyAndUpdate(0x11, destination.data(), data, n), expected) << method.name << ": " << n;
        }
}

}  // namespace
