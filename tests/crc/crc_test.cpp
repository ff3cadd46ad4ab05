// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crc.hpp"
#include "rmap.h"

namespace {

// Pins the public CRC functions to known values and to their behaviour at the edges: empty input,
// null data, and seeds or CRCs wider than a byte. The later tests check properties instead: a CRC
// can be continued across pieces, and data followed by its CRC gives zero.
const uint8_t* text(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(Crc, TableIsThePublishedOne) {
    const uint8_t head[] = {0x00, 0x91, 0xE3, 0x72, 0x07, 0x96, 0xE4, 0x75};
    for (size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(rmap::crc::kTable[i], head[i]) << i;
    EXPECT_EQ(rmap::crc::kTable[254], 0x5E);
    EXPECT_EQ(rmap::crc::kTable[255], 0xCF);
}

TEST(Crc, CheckValues) {
    const uint8_t one = 0x01;
    EXPECT_EQ(RMAP_CalculateCRC(&one, 1), 0x91);
    EXPECT_EQ(RMAP_CalculateCRC(text("abc"), 3), 0xF0);
    EXPECT_EQ(RMAP_CalculateCRC(text("123456789"), 9), 0x20);
}

TEST(Crc, EmptyInputGivesTheStartingValue) {
    const uint8_t any = 0xAA;
    EXPECT_EQ(RMAP_CalculateCRC(&any, 0), 0);
    EXPECT_EQ(RMAP_CalculateCRCWithSeed(&any, 0, 0x5A), 0x5A);
    EXPECT_EQ(RMAP_IsCRCValid(&any, 0, 0), 1);
}

TEST(Crc, NullDataGivesZeroAndFalseWhateverTheLength) {
    // The largest length would run far beyond real data, so null has to be caught before the
    // length is used.
    for (uint32_t length : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(RMAP_CalculateCRC(nullptr, length), 0);
        EXPECT_EQ(RMAP_CalculateCRCWithSeed(nullptr, length, 0x77), 0);  // not the seed
        EXPECT_EQ(RMAP_IsCRCValid(nullptr, length, 0), 0);
    }
}

TEST(Crc, OnlyTheLowByteOfSeedAndCrcCounts) {
    // 0x1200 has a low byte of 0, the same as starting unseeded; below, 0xFFFFFFF0 counts as 0xF0
    // and 0x120 as 0x20.
    EXPECT_EQ(RMAP_CalculateCRCWithSeed(text("abc"), 3, 0x1200), RMAP_CalculateCRC(text("abc"), 3));
    EXPECT_EQ(RMAP_IsCRCValid(text("abc"), 3, 0xFFFFFFF0u), 1);
    EXPECT_EQ(RMAP_IsCRCValid(text("123456789"), 9, 0x120), 1);
}

TEST(Crc, IsValidAcceptsOnlyTheRightByte) {
    for (uint32_t crc = 0; crc < 256; ++crc)
        EXPECT_EQ(RMAP_IsCRCValid(text("123456789"), 9, crc), crc == 0x20 ? 1 : 0) << crc;
}

TEST(Crc, ChainedPiecesEqualOneCall) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(1000);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const uint8_t whole = RMAP_CalculateCRC(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Splits 0 and 1000 leave one piece empty, which works because an empty piece returns its seed
    // unchanged.
    for (uint32_t split : {0u, 1u, 7u, 500u, 999u, 1000u}) {
        const uint8_t first = RMAP_CalculateCRC(bytes.data(), split);
        EXPECT_EQ(RMAP_CalculateCRCWithSeed(bytes.data() + split, 1000 - split, first), whole) << split;
    }
}

TEST(Crc, BytesFollowedByTheirCrcGiveZero) {
    uint8_t bytes[10] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0};
    // The final step looks up the running CRC XORed with this byte: 0x20 ^ 0x20 is 0, and table
    // entry 0 is 0.
    bytes[9] = RMAP_CalculateCRC(bytes, 9);
    EXPECT_EQ(RMAP_CalculateCRC(bytes, 10), 0);
}

}  // namespace
