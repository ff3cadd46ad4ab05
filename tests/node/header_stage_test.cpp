// SPDX-License-Identifier: MIT
// The header stage: packets the target discards without a reply and without
// touching memory, and the unused command codes.
#include <gtest/gtest.h>

#include "target_fixture.hpp"

namespace rmap::test {
namespace {

// A packet that must be discarded: no reply, no memory change, counted under its outcome.
struct Discarded {
    // Printed through SCOPED_TRACE with the packet's size, which is what tells apart the many rows
    // sharing the name "incomplete header".
    const char* name;
    Bytes packet;
    // The marker the packet ends with, RMAP_END_EOP or RMAP_END_EEP; the same bytes can give a
    // different outcome under the other one.
    std::uint32_t end;
    // Serves both as the expected return value of the handler and as the index of the counter that
    // must rise by one.
    std::int32_t outcome;
};

// Works on its own copy, so one base packet can feed many rows. The index must lie inside the
// packet. The CRC is left as it was, so a row that must get past the header CRC check wraps the
// result in resealHeader.
Bytes withByte(Bytes packet, std::size_t at, std::uint8_t value) {
    packet[at] = value;
    return packet;
}

// Keeps the first length bytes. The length must not exceed the packet's, as resize would then
// append zeros instead of cutting.
Bytes cut(Bytes packet, std::size_t length) {
    packet.resize(length);
    return packet;
}

std::uint32_t replyLengthOfWriteReply() {
    return RMAP_CalculateWriteReplyPacketLength(1, 1);
}

// Builds a well-formed write reply, so that the target has to discard it for being a reply and not
// for being damaged. The buffer is sized by the library's own length function.
Bytes writeReplyPacket() {
    Bytes reply(replyLengthOfWriteReply());
    std::uint32_t length = 0;
    EXPECT_EQ(RMAP_FillWriteReplyPacket(kReplyAddress.data(), 1, 0xFE, 0, 1, 0, 7, &length, nullptr, 1, reply.data(),
                                        static_cast<std::uint32_t>(reply.size())),
              1);
    return reply;
}

TEST_F(TargetTest, HeaderStageDiscardsWithoutReplyOrAccess) {
    // With a one-byte reply address the header takes 16 bytes: its CRC sits at index 15, the four
    // data bytes at 16 to 19 and the data CRC at 20. The indices and cuts below rely on this
    // layout.
    const Bytes write = writeCommand(kRam, {1, 2, 3, 4});
    // A read carries no data, so the complete packet is just the header, and ending it with an EEP
    // already means an EEP right after the header.
    const Bytes read = readCommand(kRam, 4);
    // Key 0x01 does not match the region's 0x77. Cut after the header and ended by an EEP, it must
    // still count as an EEP discard, so the key must not decide the outcome first.
    const Bytes wrongKeyWrite = writeCommand(kKeyed, {1, 2, 3, 4}, false, true, true, 0x01);
    // Rows that alter a header byte and reseal it reach the check they name with a valid header
    // CRC. The protocol identifier rows are not resealed, so they also show that the identifier is
    // judged before the CRC.
    std::vector<Discarded> cases = {
        {"bad header CRC", withByte(write, 15, write[15] ^ 0x01), RMAP_END_EOP, RMAP_TARGET_DISCARD_HEADER_CRC},
        {"header byte changed", withByte(write, 9, write[9] ^ 0x80), RMAP_END_EOP, RMAP_TARGET_DISCARD_HEADER_CRC},
        {"write, EEP right after the header", cut(write, 16), RMAP_END_EEP, RMAP_TARGET_DISCARD_EEP_AFTER_HEADER},
        {"wrong key, EEP right after the header", cut(wrongKeyWrite, 16), RMAP_END_EEP,
         RMAP_TARGET_DISCARD_EEP_AFTER_HEADER},
        {"read, EEP right after the header", read, RMAP_END_EEP, RMAP_TARGET_DISCARD_EEP_AFTER_HEADER},
        {"protocol identifier 2", withByte(write, 1, 2), RMAP_END_EOP, RMAP_TARGET_DISCARD_NOT_RMAP},
        {"protocol identifier 0, two bytes", Bytes{0xFE, 0x00}, RMAP_END_EOP, RMAP_TARGET_DISCARD_NOT_RMAP},
        {"reply packet", writeReplyPacket(), RMAP_END_EOP, RMAP_TARGET_DISCARD_REPLY_PACKET},
        {"packet type 10", resealHeader(withByte(write, 2, static_cast<std::uint8_t>(0x80 | (write[2] & 0x3F)))),
         RMAP_END_EOP, RMAP_TARGET_DISCARD_RESERVED_PACKET_TYPE},
        {"packet type 11", resealHeader(withByte(write, 2, static_cast<std::uint8_t>(0xC0 | (write[2] & 0x3F)))),
         RMAP_END_EOP, RMAP_TARGET_DISCARD_RESERVED_PACKET_TYPE},
        {"target logical address 31", resealHeader(withByte(write, 0, 31)), RMAP_END_EOP,
         RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS},
        {"initiator logical address 0", resealHeader(withByte(write, 4, 0)), RMAP_END_EOP,
         RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS},
    };
    // Every length short of the header, with either end marker.
    for (std::size_t n = 0; n < 16; ++n) {
        // Lengths 0 to 15 with two markers add 32 rows. The end marker must make no difference
        // while the header is incomplete.
        cases.push_back({"incomplete header, EOP", cut(write, n), RMAP_END_EOP, RMAP_TARGET_DISCARD_INCOMPLETE_HEADER});
        cases.push_back({"incomplete header, EEP", cut(write, n), RMAP_END_EEP, RMAP_TARGET_DISCARD_INCOMPLETE_HEADER});
    }
    // One snapshot covers the whole run: nothing in the loop may write, so the comparison after it
    // catches a change by any row.
    const Bytes before = memory();
    for (const Discarded& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << c.packet.size() << " bytes");
        // Several rows share an outcome, so the counter is compared with its value just before
        // this packet and not with a fixed number.
        const std::uint64_t counted = RMAP_TargetCount(target_, c.outcome);
        const Handled h = handle(c.packet, c.end);
        EXPECT_EQ(h.outcome, c.outcome);
        EXPECT_TRUE(h.reply.empty());
        EXPECT_EQ(RMAP_TargetCount(target_, c.outcome), counted + 1);
    }
    EXPECT_EQ(memory(), before);
    EXPECT_EQ(RMAP_TargetCount(target_, RMAP_TARGET_COUNT_REPLIES), 0u);
}

TEST_F(TargetTest, ReservedPacketTypeAnsweredWithStatus2WhenAsked) {
    // Replaces the target that SetUp made with one that answers reserved packet types; the
    // fixture's memory stays the same.
    create(true);
    const Bytes write = writeCommand(kRam, {1, 2, 3, 4});
    // Only the top two bits change, for example 0x6C becomes 0xAC, so the reply bit (0x08) and the
    // write bit (0x20) survive. The reply is therefore expected to be a write reply.
    const Bytes reserved = resealHeader(withByte(write, 2, static_cast<std::uint8_t>(0x80 | (write[2] & 0x3F))));
    const Bytes before = memory();
    const Handled h = handle(reserved);
    EXPECT_EQ(h.outcome, RMAP_STATUS_UNUSED_PACKET_TYPE);
    const CheckedReply r = checkReply(h.reply);
    EXPECT_EQ(r.check, RMAP_STATUS_SUCCESS);
    EXPECT_EQ(r.type, RMAP_PACKET_TYPE_WRITE_REPLY);
    EXPECT_EQ(r.status, RMAP_STATUS_UNUSED_PACKET_TYPE);
    EXPECT_EQ(memory(), before);
    // Without the reply bit it is still only discarded.
    const Bytes silent = writeCommand(kRam, {1, 2, 3, 4}, false, false);
    // Here the instruction goes from 0x64 to 0xA4, with the reply bit clear.
    const Handled quiet =
        handle(resealHeader(withByte(silent, 2, static_cast<std::uint8_t>(0x80 | (silent[2] & 0x3F)))));
    EXPECT_EQ(quiet.outcome, RMAP_TARGET_DISCARD_RESERVED_PACKET_TYPE);
    EXPECT_TRUE(quiet.reply.empty());
}

// Command codes 0000, 0001, 0100 and 0101 have no reply bit: status 2, only
// counted. 0110 has it: a status 2 reply whose instruction copies the command's.
TEST_F(TargetTest, UnusedCommandCodesGetStatus2) {
    struct Code {
        std::uint8_t code;
        bool reply;
    };
    const Code codes[] = {{0x0, false}, {0x1, false}, {0x4, false}, {0x5, false}, {0x6, true}};
    const Bytes before = memory();
    for (const Code& c : codes) {
        SCOPED_TRACE(static_cast<int>(c.code));
        const Bytes read = readCommand(kRam, 4);
        // The code goes into bits 5 to 2 under packet type 01: code 0x6 gives 0x40 | 0x18 = 0x58.
        // The low two bits stay 0, which keeps the header at 16 bytes for resealHeader.
        const Bytes command = resealHeader(withByte(read, 2, static_cast<std::uint8_t>(0x40 | (c.code << 2))));
        const Handled h = handle(command);
        EXPECT_EQ(h.outcome, RMAP_STATUS_UNUSED_PACKET_TYPE);
        // Fatal on a mismatch, because the lines below index into the reply and would read past an
        // empty one.
        ASSERT_EQ(!h.reply.empty(), c.reply);
        if (!c.reply) continue;
        EXPECT_EQ(h.reply[2], c.code << 2);  // packet type 00, the command's code
        const CheckedReply r = checkReply(h.reply);
        EXPECT_EQ(r.check, RMAP_STATUS_SUCCESS);
        EXPECT_EQ(r.status, RMAP_STATUS_UNUSED_PACKET_TYPE);
        EXPECT_TRUE(r.data.empty());
    }
    EXPECT_EQ(memory(), before);
    // Exact totals work here because each test starts with a new target: five commands counted,
    // and only code 0x6 answered.
    EXPECT_EQ(RMAP_TargetCount(target_, RMAP_STATUS_UNUSED_PACKET_TYPE), 5u);
    EXPECT_EQ(RMAP_TargetCount(target_, RMAP_TARGET_COUNT_REPLIES), 1u);
}

}  // namespace
}  // namespace rmap::test
