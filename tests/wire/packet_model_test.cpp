// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "packet_model.hpp"

namespace {

using rmap::wire::Kind;

// Every instruction the builders can compose classifies back to its own kind and
// carries the flags where a peer looks for them, whatever the reply code.
TEST(PacketModel, ComposedInstructionsClassifyBackToTheirKind) {
    const Kind kinds[] = {Kind::WriteCommand,           Kind::WriteReply,          Kind::ReadCommand, Kind::ReadReply,
                          Kind::ReadModifyWriteCommand, Kind::ReadModifyWriteReply};
    for (Kind kind : kinds)
        for (int flags = 0; flags < 8; ++flags)
            for (uint32_t code = 0; code < 4; ++code) {
                const rmap::wire::Flags f{(flags & 4) != 0, (flags & 2) != 0, (flags & 1) != 0};
                const uint8_t instruction = rmap::wire::composeInstruction(kind, f, code);
                EXPECT_EQ(rmap::wire::classify(instruction), static_cast<int32_t>(kind));
                EXPECT_EQ(instruction & 0x80, 0);
                EXPECT_EQ(instruction & 0x03, code);
                // For write commands the three flags are also read back as a block from bits 4 to
                // 2: flags = 5 must show there as 101, whatever the code in the two bits below.
                if (kind == Kind::WriteCommand) {
                    EXPECT_EQ((instruction >> 2) & 7, flags);
                }
            }
}

// A reply address of n bytes must get a field with room for n - 1 of them. For n = 6 the field has
// to be 5 to 8 bytes long. The subtraction is unsigned, so a field that is too short wraps to a
// huge number and fails the second check as well.
TEST(PacketModel, ReplyAddressCodeCoversItsPathBytes) {
    for (uint32_t n = 1; n <= 13; ++n) {
        const uint32_t field = rmap::wire::replyFieldLength(rmap::wire::replyAddressCode(n));
        EXPECT_GE(field, n - 1) << n;
        EXPECT_LT(field - (n - 1), 4u) << n;  // at most three leading zeros
    }
}

// The low four bits must not change the result, so 0x50 to 0x5F all give 0x50 and 0x10 to 0x1F all
// give 0x10.
TEST(PacketModel, BitFourWithoutBitFiveIsAlwaysReadModifyWrite) {
    for (int low = 0; low < 16; ++low) {
        EXPECT_EQ(rmap::wire::classify(static_cast<uint8_t>(0x50 | low)), 0x50);
        EXPECT_EQ(rmap::wire::classify(static_cast<uint8_t>(0x10 | low)), 0x10);
    }
}

// Every field width, most significant byte first, and no byte written past the field.
TEST(PacketModel, BigEndianFieldsRoundTrip) {
    // Four different bytes show a swapped or skipped one, and each has its top bit set, so a sign
    // extension on the way back would show too.
    constexpr uint32_t kValue = 0x89ABCDEF;
    const uint8_t expected[4] = {0x89, 0xAB, 0xCD, 0xEF};
    for (uint32_t width = 1; width <= 4; ++width) {
        uint8_t bytes[5] = {0, 0, 0, 0, 0x5A};
        // Keeps the top width bytes, so that they are always the first ones of expected: width 3
        // gives 0x89ABCD.
        const uint32_t value = kValue >> (8 * (4 - width));
        rmap::wire::storeBigEndian(bytes, value, width);
        for (uint32_t i = 0; i < width; ++i) EXPECT_EQ(bytes[i], expected[i]) << "width " << width << ", byte " << i;
        // The byte just past the field must keep its initial value, which is 0 inside the array
        // and the marker 0x5A after a full four bytes.
        EXPECT_EQ(bytes[width], width == 4 ? 0x5A : 0) << "width " << width;
        EXPECT_EQ(rmap::wire::loadBigEndian(expected, width), value) << "width " << width;
    }
    uint8_t four[4] = {};
    rmap::wire::storeBigEndian<4>(four, kValue);
    EXPECT_EQ(rmap::wire::loadBigEndian<4>(four), kValue);
    EXPECT_EQ(rmap::wire::loadBigEndian<3>(four), kValue >> 8);
    EXPECT_EQ(rmap::wire::loadBigEndian<2>(four), kValue >> 16);
}

}  // namespace
