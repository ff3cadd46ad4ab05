// SPDX-License-Identifier: MIT
// Read-modify-write command: the command header, then a data half and a mask
// half of equal length under one data CRC; the data length field counts both.
#include "builder.hpp"
#include "descriptions.hpp"

namespace rmap::build {
namespace {

// Offers the read-modify-write command through the C interface, sized, laid into a given buffer or
// newly allocated. Data and mask travel as two pointers with one shared length, which
// readModifyWriteCommand puts into a Description for fill or allocateAndFill to lay out. The
// register form starts from two integers instead, and turns them into bytes before joining the
// same path.
constexpr wire::Kind kKind = wire::Kind::ReadModifyWriteCommand;

}  // namespace
}  // namespace rmap::build

using namespace rmap::build;

extern "C" {

uint32_t RMAP_CalculateReadModifyWriteCommandPacketLength(uint32_t targetAddressLength, uint32_t replyAddressLength,
                                                          uint32_t dataLength, int32_t alignment) {
    // dataLength is the sum of both halves, not the size of one. For a 4-byte value and its 4-byte
    // mask pass 8: with two 1-byte addresses that gives 16 + 8 + 1 = 25 bytes, padded to 28 at
    // alignment 4.
    return packetLength<kKind>(targetAddressLength, replyAddressLength, dataLength, alignment);
}

uint8_t RMAP_FillReadModifyWriteCommandPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                              const uint8_t* replyAddress, uint32_t replyAddressLength, uint32_t key,
                                              uint32_t transactionID, uint32_t address, uint32_t extendedAddress,
                                              uint8_t dataLength, const uint8_t* data, const uint8_t* mask,
                                              uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment,
                                              uint8_t* buffer, uint32_t bufferLength) {
    const Description p = readModifyWriteCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                                 key, transactionID, address, extendedAddress, dataLength, data, mask);
    // The conditional gives C callers exactly 1 or 0. A buffer one byte short, say 24 for a packet
    // of 25, yields 0 with 25 in *packetLength, so a caller can learn the size and try again.
    return fill<kKind>(p, packetLength, packet, alignment, buffer, bufferLength) ? 1 : 0;
}

#if RMAP_WITH_ALLOCATION
uint8_t* RMAP_BuildReadModifyWriteCommandPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                                const uint8_t* replyAddress, uint32_t replyAddressLength, uint32_t key,
                                                uint32_t transactionID, uint32_t address, uint32_t extendedAddress,
                                                uint8_t dataLength, const uint8_t* data, const uint8_t* mask,
                                                uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment) {
    const Description p = readModifyWriteCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                                 key, transactionID, address, extendedAddress, dataLength, data, mask);
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}

// Converts both integers to byte arrays first, because the description takes data and mask as
// pointers. The arrays live only in this frame, which is long enough: the packet is complete when
// allocateAndFill returns, and the record points into the new buffer rather than at them.
uint8_t* RMAP_BuildReadModifyWriteRegisterPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                                 const uint8_t* replyAddress, uint32_t replyAddressLength, uint32_t key,
                                                 uint32_t transactionID, uint32_t address, uint32_t extendedAddress,
                                                 uint32_t registerValue, uint32_t registerMask, uint32_t* packetLength,
                                                 RMAP_Packet* packet, int32_t alignment) {
    uint8_t value[4];
    uint8_t mask[4];
    // The byte order is fixed whatever the host uses: 0x12345678 is stored as 12 34 56 78. The
    // mask has to be stored the same way, or its bits would no longer line up with the value bits
    // they select.
    rmap::wire::storeBigEndian<sizeof value>(value, registerValue);
    rmap::wire::storeBigEndian<sizeof mask>(mask, registerMask);
    // The length is 4 + 4 = 8, since it covers both halves; passing 4 would describe 2 bytes of
    // data and 2 of mask.
    const Description p =
        readModifyWriteCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength, key, transactionID,
                               address, extendedAddress, sizeof value + sizeof mask, value, mask);
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}
#endif

}  // extern "C"
