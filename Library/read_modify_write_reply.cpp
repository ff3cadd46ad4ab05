// SPDX-License-Identifier: MIT
// Read-modify-write reply: the 12-byte reply header, then the 0 to 4 bytes the
// target read before modifying them, and their CRC.
#include "builder.hpp"
#include "descriptions.hpp"

namespace rmap::build {
namespace {

// Offers the read-modify-write reply through the C interface. As a reply has a single address
// string, readModifyWriteReply takes the reply address plus the target's logical address as a
// plain number, and the resulting Description goes to fill or allocateAndFill.
constexpr wire::Kind kKind = wire::Kind::ReadModifyWriteReply;

}  // namespace
}  // namespace rmap::build

using namespace rmap::build;

extern "C" {

uint32_t RMAP_CalculateReadModifyWriteReplyPacketLength(uint32_t replyAddressLength, uint32_t dataLength,
                                                        int32_t alignment) {
    // The reply address leads the packet here, so its length takes the first slot, where a command
    // passes its target address length; the second slot is 0. With a 1-byte address, 4 data bytes
    // and alignment 4, 12 + 4 + 1 = 17 is padded to 20.
    return packetLength<kKind>(replyAddressLength, 0, dataLength, alignment);
}

uint8_t RMAP_FillReadModifyWriteReplyPacket(const uint8_t* replyAddress, uint32_t replyAddressLength,
                                            uint32_t targetLogicalAddress, uint32_t status, uint32_t transactionID,
                                            uint32_t dataLength, const uint8_t* data, uint32_t* packetLength,
                                            RMAP_Packet* packet, int32_t alignment, uint8_t* buffer,
                                            uint32_t bufferLength) {
    // The length comes before the data pointer here, while readReply takes them the other way
    // round; keep this in mind when carrying a change from one reply to the other.
    const Description p = readModifyWriteReply(replyAddress, replyAddressLength, targetLogicalAddress, status,
                                               transactionID, dataLength, data);
    return fill<kKind>(p, packetLength, packet, alignment, buffer, bufferLength) ? 1 : 0;
}

#if RMAP_WITH_ALLOCATION
uint8_t* RMAP_BuildReadModifyWriteReplyPacket(const uint8_t* replyAddress, uint32_t replyAddressLength,
                                              uint32_t targetLogicalAddress, uint32_t status, uint32_t transactionID,
                                              uint32_t dataLength, const uint8_t* data, uint32_t* packetLength,
                                              RMAP_Packet* packet, int32_t alignment) {
    const Description p = readModifyWriteReply(replyAddress, replyAddressLength, targetLogicalAddress, status,
                                               transactionID, dataLength, data);
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}
#endif

}  // extern "C"
