// SPDX-License-Identifier: MIT
// Write command: the command header, then the data and its CRC.
#include "builder.hpp"
#include "descriptions.hpp"

namespace rmap::build {
namespace {

// Gives C callers write command packets by three routes: into a buffer they supply, into storage
// obtained by the builder, or from one 32-bit register value. Each route first gathers its
// arguments into a Description through writeCommand, then hands that to a builder template fixed
// to this kind at compile time. A separate function computes the length from the sizes and
// alignment alone, with no packet contents needed. The functions keep no state between calls.
constexpr wire::Kind kKind = wire::Kind::WriteCommand;

}  // namespace
}  // namespace rmap::build

using namespace rmap::build;

extern "C" {

uint32_t RMAP_CalculateWriteCommandPacketLength(uint32_t targetAddressLength, uint32_t replyAddressLength,
                                                uint32_t dataLength, int32_t alignment) {
    // Of a write command's fields, only the two addresses and the data vary in length here, so the
    // flags, key and transaction ID are not asked for.
    return packetLength<kKind>(targetAddressLength, replyAddressLength, dataLength, alignment);
}

uint8_t RMAP_FillWriteCommandPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                    const uint8_t* replyAddress, uint32_t replyAddressLength,
                                    uint32_t verifyBeforeWrite, uint32_t performAcknowledgement,
                                    uint32_t incrementAddress, uint32_t key, uint32_t transactionID, uint32_t address,
                                    uint32_t extendedAddress, const uint8_t* data, uint32_t dataLength,
                                    uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment, uint8_t* buffer,
                                    uint32_t bufferLength) {
    // Most of these arguments are uint32_t, so two swapped by mistake would still compile; keep
    // the order in step with writeCommand.
    const Description p = writeCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                       verifyBeforeWrite, performAcknowledgement, incrementAddress, key, transactionID,
                                       address, extendedAddress, data, dataLength);
    // The parameter packetLength hides the template of the same name inside this body. The result
    // is reduced to exactly 1 or 0 for the C interface.
    return fill<kKind>(p, packetLength, packet, alignment, buffer, bufferLength) ? 1 : 0;
}

#if RMAP_WITH_ALLOCATION
// Takes the same description as the fill form but no buffer or buffer length; the returned pointer
// is the result.
uint8_t* RMAP_BuildWriteCommandPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                      const uint8_t* replyAddress, uint32_t replyAddressLength,
                                      uint32_t verifyBeforeWrite, uint32_t performAcknowledgement,
                                      uint32_t incrementAddress, uint32_t key, uint32_t transactionID, uint32_t address,
                                      uint32_t extendedAddress, const uint8_t* data, uint32_t dataLength,
                                      uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment) {
    const Description p = writeCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                       verifyBeforeWrite, performAcknowledgement, incrementAddress, key, transactionID,
                                       address, extendedAddress, data, dataLength);
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}

// A register write is an ordinary write command whose data is always four bytes, so there is no
// data pointer or length to pass.
uint8_t* RMAP_BuildWriteRegisterPacket(const uint8_t* targetAddress, uint32_t targetAddressLength,
                                       const uint8_t* replyAddress, uint32_t replyAddressLength,
                                       uint32_t verifyBeforeWrite, uint32_t performAcknowledgement,
                                       uint32_t incrementAddress, uint32_t key, uint32_t transactionID,
                                       uint32_t address, uint32_t extendedAddress, uint32_t registerValue,
                                       uint32_t* packetLength, RMAP_Packet* packet, int32_t alignment) {
    // Declared at function scope so that the bytes still exist while allocateAndFill runs.
    uint8_t value[4];
    // The most significant byte goes first whatever the host's byte order: 0x12345678 becomes 12
    // 34 56 78. The array's size sets both the bytes stored and the data length below.
    rmap::wire::storeBigEndian<sizeof value>(value, registerValue);
    const Description p = writeCommand(targetAddress, targetAddressLength, replyAddress, replyAddressLength,
                                       verifyBeforeWrite, performAcknowledgement, incrementAddress, key, transactionID,
                                       address, extendedAddress, value, sizeof value);
    return allocateAndFill<kKind>(p, packetLength, packet, alignment);
}
#endif

}  // extern "C"
