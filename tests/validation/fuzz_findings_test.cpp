// SPDX-License-Identifier: MIT
// Inputs the fuzzers found, kept as plain tests. Each buffer ends right before
// an inaccessible page, so a read past it faults here with or without a
// sanitizer. The same inputs stay in fuzz/corpus and are replayed as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guarded_buffer.hpp"
#include "rmap.h"

namespace {

using rmap::test::GuardedBuffer;

// A read or read-modify-write reply cut short inside its 12-byte header: the
// check stops at the data length with headerCRC already pointing at offset 11,
// past the bytes. The accessors must not follow it.
TEST(FuzzFindings, RepliesCutInsideTheirHeaderAreNotReadPastTheirEnd) {
    // The read-modify-write reply the validator fuzzer found (11 bytes).
    const std::vector<std::uint8_t> found = {0x80, 0x01, 0x1C, 0x00, 0xFE, 0x12, 0x2E, 0x00, 0x00, 0xAD, 0xCC};
    for (const std::uint8_t instruction : {0x1C, 0x08}) {
        for (std::size_t length = 8; length < 12; ++length) {
            std::vector<std::uint8_t> bytes(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(length));
            bytes[2] = instruction;
            const GuardedBuffer buffer(bytes);
            RMAP_Packet r{};
            SCOPED_TRACE(testing::Message() << "instruction " << int{instruction} << ", " << length << " bytes");
            ASSERT_EQ(RMAP_CheckPacketValid(buffer.data(), buffer.length(), &r, 0), RMAP_STATUS_EARLY_EOP);
            EXPECT_EQ(RMAP_GetHeaderCRC(&r), 0);
            EXPECT_EQ(RMAP_GetDataCRC(&r), 0);
            EXPECT_EQ(RMAP_GetStatus(&r), 0x00);
            EXPECT_EQ(RMAP_GetTransactionID(&r), 0x122Eu);
            std::uint32_t dataLength = 1;
            EXPECT_EQ(RMAP_GetData(&r, &dataLength), nullptr);
            EXPECT_EQ(dataLength, 0u);
        }
    }
}

}  // namespace
