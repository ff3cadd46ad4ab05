// SPDX-License-Identifier: MIT
// The wire-format description is all compile-time; these checks pin it to the
// byte layouts that peers on the link expect, so a slip fails the build.
#include "packet_model.hpp"

namespace rmap::wire {
namespace {

using enum Kind;

// Flags and reply address code must drop out: 0x4C has the write bit clear, so the mask is 0x50
// and 0x40 remains; 0x7C has it set, so the mask is 0x60 and 0x60 remains.
static_assert(classify(0x4C) == RMAP_PACKET_TYPE_READ_COMMAND);
static_assert(classify(0x5C) == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND);
static_assert(classify(0x7C) == RMAP_PACKET_TYPE_WRITE_COMMAND);
static_assert(classify(0x08) == RMAP_PACKET_TYPE_READ_REPLY);
static_assert(classify(0x1C) == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY);
static_assert(classify(0x38) == RMAP_PACKET_TYPE_WRITE_REPLY);
static_assert(classify(0x10) == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY);  // bit 4 without bit 5
static_assert(classify(0xFF) != RMAP_PACKET_TYPE_INVALID);                  // only length makes a packet unclassifiable

// Every instruction byte: the kind bits are bits 6 and 5 of a write, bits 6 and 4 of the rest.
constexpr bool classifiesEveryByteByItsKindBits() {
    // The counter is wider than a byte, because an 8-bit one would wrap from 0xFF to 0 and the
    // loop would never end.
    for (std::uint32_t byte = 0; byte <= 0xFF; ++byte) {
        // Picks the mask by a plain choice, so that the shift and addition in classify() are
        // checked against a second way of reaching it.
        const std::uint32_t kindBits = (byte & instruction::kWrite) != 0 ? 0x60 : 0x50;
        if (classify(static_cast<std::uint8_t>(byte)) != static_cast<std::int32_t>(byte & kindBits)) return false;
    }
    return true;
}
static_assert(classifiesEveryByteByItsKindBits());

// The length includes the initiator logical address, so 2 and 5 stand for 1 and 4 path bytes, the
// two ends of one word; 6 and 9 below are the ends of two words.
static_assert(replyAddressCode(1) == 0 && replyAddressCode(2) == 1 && replyAddressCode(5) == 1);
static_assert(replyAddressCode(6) == 2 && replyAddressCode(9) == 2 && replyAddressCode(10) == 3);
static_assert(replyAddressCode(kMaxReplyAddressLength) == 3);
static_assert(replyAddressCodeOfField(replyFieldLength(3)) == 3 && replyAddressCodeOfField(0) == 0);

// 0x60 for the kind, plus 0x10, 0x08 and 0x04 for the three flags.
static_assert(composeInstruction(WriteCommand, {true, true, true}, 0) == 0x7C);
static_assert(composeInstruction(WriteCommand, {false, true, true}, 0) == 0x6C);
static_assert(composeInstruction(WriteCommand, {false, false, false}, 3) == 0x63);
// Verify is asked for and acknowledge declined, and both are overruled: 0x40, 0x08, 0x04 and code
// 1 give 0x4D.
static_assert(composeInstruction(ReadCommand, {true, false, true}, 1) == 0x4D);
static_assert(composeInstruction(ReadModifyWriteCommand, {false, false, false}, 2) == 0x5E);
static_assert(composeInstruction(WriteReply, {false, false, true}, 0) == 0x2C);
static_assert(composeInstruction(WriteReply, {true, false, true}, 0) == 0x3C);
static_assert(composeInstruction(ReadReply, {true, false, false}, 0) == 0x08);
static_assert(composeInstruction(ReadModifyWriteReply, {false, false, false}, 1) == 0x1D);

// The reply address field shifts what follows it: with 12 bytes the header CRC moves from offset
// 15 to 27.
static_assert(layoutOf(WriteCommand, 0).headerLength == 16 && layoutOf(WriteCommand, 12).headerCRC == 27);
static_assert(layoutOf(ReadCommand, 12).initiatorLogicalAddress == 16);
// The 100 bytes are only requested, so the length stays 16 + 4. The write command below does carry
// its data: 16 + 4 + 1 for the data CRC.
static_assert(layoutOf(ReadCommand, 4).packetLength(100) == 20);
static_assert(layoutOf(WriteCommand, 0).packetLength(4) == 21);
// The 8 passed as reply address field length must have no effect, since a reply's layout has no
// such field.
static_assert(layoutOf(WriteReply, 8).packetLength(0) == 8 && layoutOf(WriteReply, 0).headerCRC == 7);
static_assert(layoutOf(ReadReply, 0).packetLength(0) == 13 && layoutOf(ReadReply, 0).reserved == 7);
static_assert(!layoutOf(ReadModifyWriteReply, 0).has(layoutOf(ReadModifyWriteReply, 0).address));

// Types that are no kind must be sorted out before layoutOf() is asked: it would lay out an
// unknown value without the command bit as a reply with data.
static_assert(typeCarriesData(RMAP_PACKET_TYPE_WRITE_COMMAND) && !typeCarriesData(RMAP_PACKET_TYPE_READ_COMMAND));
static_assert(!typeCarriesData(RMAP_PACKET_TYPE_WRITE_REPLY) && !typeCarriesData(RMAP_PACKET_TYPE_INVALID));
static_assert(typeCarriesMask(RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND) &&
              !typeCarriesMask(RMAP_PACKET_TYPE_READ_REPLY));

static_assert(isValidDataLengthField(ReadCommand, kMaxDataLength) &&
              !isValidDataLengthField(ReadReply, kMaxDataLength + 1));
// Only the command needs an even length, for its two equal halves. The reply has just the upper
// limit, so 3 would pass there.
static_assert(isValidDataLengthField(ReadModifyWriteCommand, 8) && !isValidDataLengthField(ReadModifyWriteCommand, 7));
static_assert(isValidDataLengthField(ReadModifyWriteReply, 4) && !isValidDataLengthField(ReadModifyWriteReply, 5));

// Zero is valid and means two empty halves. Below, 3 fails for being odd and 10 for exceeding 8.
static_assert(isValidReadModifyWriteLength(0) && isValidReadModifyWriteLength(8));
static_assert(!isValidReadModifyWriteLength(3) && !isValidReadModifyWriteLength(10));

}  // namespace
}  // namespace rmap::wire
