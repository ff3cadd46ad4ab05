// SPDX-License-Identifier: MIT
// Write reply: an 8-byte reply header carrying the status back; no data.
#include "builder.hpp"
#include "descriptions.hpp"

namespace rmap::build {
namespace {

// Builds write replies for C callers, either into a supplied buffer or into storage the builder
// obtains, and computes their length beforehand. Both building routes describe the reply through
// writeReply and pass it to a template fixed to this kind. The kind constant sits in an unnamed
// namespace, so other sources can define their own under the same name.
constexpr wire::Kind kKind = wire::Kind::WriteReply;

}  // namespace
}  // namespace rmap::build

using namespace rmap::build;

extern "C" {

uint32_t RMAP_CalculateWriteReplyPacketLength(uint32_t replyAddressLength, int32_t alignment) {
    // A reply is led by the reply address, which takes the first address slot; the zeros stand for
    // no second address and no data.
    return packetLength<kKind>(replyAddressLength, 0, 0, alignment);
}

// There is no acknowledge argument, unlike verify and increment, which the caller passes in.
uint8_t RMAP_FillWriteReplyPacket(const uint8_t* replyAddress, uint32_t replyAddressLength,
                                  uint32_t targetLogicalAddress, uint32_t verifyBeforeWrite, uint32_t incrementAddress,
                                  uint32_t status, uint32_t transactionID, uint32_t* packetLength, RMAP_Packet* packet,
                                  int32_t alignment, uint8_t* buffer, uint32_t bufferLength) {
    const Description p = writeReply(replyAddress, replyAddressLength, targetLogicalAddress, verifyBeforeWrite,
                                     incrementAddress, status, transactionID);
    return fill<kKind>(p, packetLength, packet, alignment, buffer, bufferLength) ? 1 : 0;
}

#if RMAP_WITH_ALLOCATION
uint8_t* RMAP_BuildWriteReplyPacket(const uint8_t* replyAddress, uint32_t replyAddressLength,
                                    uint32_t targetLogicalAddress, uint32_t verifyBeforeWrite,
                                    uint32_t incrementAddress, uint32_t status, uint32_t transactionID,
                                    uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment) {
    // The same call as in the fill form, so equal arguments describe the same reply on either
    // route.
    const Description p = writeReply(replyAddress, replyAddressLength, targetLogicalAddress, verifyBeforeWrite,
                                     incrementAddress, status, transactionID);
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}
#endif

}  // extern "C"
