// SPDX-License-Identifier: MIT
// Read reply: the 12-byte reply header, then the data read and its CRC.
#include "builder.hpp"
#include "descriptions.hpp"

namespace rmap::build {
namespace {

// Offers the read reply through the C interface: readReply describes the packet, and fill or
// allocateAndFill lays it out, while the length function works from sizes alone.
constexpr wire::Kind kKind = wire::Kind::ReadReply;

}  // namespace
}  // namespace rmap::build

using namespace rmap::build;

extern "C" {

uint32_t RMAP_CalculateReadReplyPacketLength(uint32_t replyAddressLength, uint32_t dataLength, int32_t alignment) {
    // The 0 stands where a command gives its reply address length; a reply has only the one
    // leading address, whose length goes first.
    return packetLength<kKind>(replyAddressLength, 0, dataLength, alignment);
}

uint8_t RMAP_FillReadReplyPacket(const uint8_t* replyAddress, uint32_t replyAddressLength,
                                 uint32_t targetLogicalAddress, uint32_t incrementAddress, uint32_t status,
                                 uint32_t transactionID, const uint8_t* data, uint32_t dataLength,
                                 uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment, uint8_t* buffer,
                                 uint32_t bufferLength) {
    // Data already lying in its place in buffer is not copied. With a 1-byte reply address and
    // alignment 1 that place is buffer + 12; with 4 data bytes and alignment 4, 3 padding bytes
    // come in front and it moves to buffer + 15.
    const Description p = readReply(replyAddress, replyAddressLength, targetLogicalAddress, incrementAddress, status,
                                    transactionID, data, dataLength);
    return fill<kKind>(p, packetLength, packet, alignment, buffer, bufferLength) ? 1 : 0;
}

#if RMAP_WITH_ALLOCATION
uint8_t* RMAP_BuildReadReplyPacket(const uint8_t* replyAddress, uint32_t replyAddressLength,
                                   uint32_t targetLogicalAddress, uint32_t incrementAddress, uint32_t status,
                                   uint32_t transactionID, const uint8_t* data, uint32_t dataLength,
                                   uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment) {
    const Description p = readReply(replyAddress, replyAddressLength, targetLogicalAddress, incrementAddress, status,
                                    transactionID, data, dataLength);
    // The new buffer has its own copy of the data, so the caller may reuse the source bytes after
    // this returns.
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}
#endif

}  // extern "C"
