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
                if (kind == Kind::WriteCommand) {
                    EXPECT_EQ((instruction >> 2) & 7, flags);
                }
            }
}

TEST(PacketModel, ReplyAddressCodeCoversItsPathBytes) {
    for (uint32_t n = 1; n <= 13; ++n) {
        const uint32_t field = rmap::wire::replyFieldLength(rmap::wire::replyAddressCode(n));
        EXPECT_GE(field, n - 1) << n;
        EXPECT_LT(field - (n - 1), 4u) << n;  // at most three leading zeros
    }
}

TEST(PacketModel, BitFourWithoutBitFiveIsAlwaysReadModifyWrite) {
    for (int low = 0; low < 16; ++low) {
        EXPECT_EQ(rmap::wire::classify(static_cast<uint8_t>(0x50 | low)), 0x50);
        EXPECT_EQ(rmap::wire::classify(static_cast<uint8_t>(0x10 | low)), 0x10);
    }
}

TEST(PacketModel, BigEndianFieldsRoundTrip) {
    uint8_t bytes[4] = {};
    rmap::wire::storeBigEndian(bytes, 0x00123456, 3);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[2], 0x56);
    EXPECT_EQ(rmap::wire::loadBigEndian(bytes, 3), 0x123456u);
}

}  // namespace
