// SPDX-License-Identifier: MIT
// Read command: the command header alone; its data length field is the number
// of bytes requested.
#include "builder.hpp"
#include "descriptions.hpp"

namespace rmap::build {
namespace {

// Offers the read command through the C interface as a length alone, as a packet in the caller's
// buffer, or as a packet in a newly allocated one. The length function needs only sizes and goes
// straight to packetLength; the others first gather their arguments into a Description with
// readCommand, then hand it to fill or allocateAndFill. This constant selects the template
// instance for all of them, so length and layout are worked out for the same kind. No call depends
// on an earlier one.
constexpr wire::Kind kKind = wire::Kind::ReadCommand;

}  // namespace
}  // namespace rmap::build

using namespace rmap::build;

extern "C" {

uint32_t RMAP_CalculateReadCommandPacketLength(uint32_t targetAddressLength, uint32_t replyAddressLength,
                                               int32_t alignment) {
    // The 0 is the number of data bytes carried: the amount requested sits in a header field and
    // adds nothing to the length. With two 1-byte addresses and alignment 1 the result is 16,
    // whether the command asks for 4 bytes or 4000.
    return packetLength<kKind>(targetAddressLength, replyAddressLength, 0, alignment);
}

uint8_t RMAP_FillReadCommandPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                   const uint8_t* replyAddress, uint32_t replyAddressLength, uint32_t incrementAddress,
                                   uint32_t key, uint32_t transactionID, uint32_t address, uint32_t extendedAddress,
                                   uint32_t dataLength, uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment,
                                   uint8_t* buffer, uint32_t bufferLength) {
    // Within this function packetLength names the out-parameter, which hides the template of the
    // same name; the size reaches the caller through that pointer, by way of fill.
    const Description p = readCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                      incrementAddress, key, transactionID, address, extendedAddress, dataLength);
    return fill<kKind>(p, packetLength, packet, alignment, buffer, bufferLength) ? 1 : 0;
}

#if RMAP_WITH_ALLOCATION
uint8_t* RMAP_BuildReadCommandPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                     const uint8_t* replyAddress, uint32_t replyAddressLength,
                                     uint32_t incrementAddress, uint32_t key, uint32_t transactionID, uint32_t address,
                                     uint32_t extendedAddress, uint32_t dataLength, uint32_t* packetLength,
                                     RMAP_Packet* packet, int32_t alignment) {
    const Description p = readCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                      incrementAddress, key, transactionID, address, extendedAddress, dataLength);
    // The caller owns the returned buffer. A record filled through packet points into it, so the
    // record's pointers go stale once the buffer is released.
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}

uint8_t* RMAP_BuildReadRegisterPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                      const uint8_t* replyAddress, uint32_t replyAddressLength,
                                      uint32_t incrementAddress, uint32_t key, uint32_t transactionID, uint32_t address,
                                      uint32_t extendedAddress, uint32_t* packetLength, RMAP_Packet* packet,
                                      int32_t alignment) {
    // Its own packet rather than a call of RMAP_BuildReadCommandPacket, whose
    // frame would come on top of this one.
    constexpr uint32_t kRegisterBytes = 4;
    // The fixed count ends up in the data length field as 00 00 04; the packet is as long as any
    // other read command with the same addresses and alignment.
    const Description p = readCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                      incrementAddress, key, transactionID, address, extendedAddress, kRegisterBytes);
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}
#endif

}  // extern "C"
