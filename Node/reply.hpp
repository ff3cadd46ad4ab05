// SPDX-License-Identifier: MIT
// The reply to a command, shared by the public function and the target: the
// Reply SpaceWire Address taken from the command's reply address field, and
// the reply of the command's kind laid out by the packet library's builder
// engine. Inline, engine included, so that the target's handling makes no call
// for it.
#pragma once

#include <cstdint>

#include "builder.hpp"
#include "crc.hpp"
#include "descriptions.hpp"
#include "packet_model.hpp"
#include "rmap_node.h"

namespace rmap::node {

// What a reply needs of its command.
struct CommandView {
    std::uint8_t instruction;
    std::uint8_t targetLogicalAddress;
    const std::uint8_t* replyField;  // the reply address field, followed by the initiator logical address
    std::uint32_t replyFieldLength;  // 0, 4, 8 or 12
    std::uint8_t initiatorLogicalAddress;
    std::uint16_t transactionID;
};

namespace detail {

namespace bits = wire::instruction;

// The builders derive the reply address length code from the stripped path;
// the reply must carry the command's own code (and, for an unused command
// code, its own flags), so the instruction is set and the header CRC redone.
inline void setInstruction(std::uint8_t* header, wire::Kind kind, std::uint8_t replyInstruction) {
    if (header[wire::kInstructionOffset] == replyInstruction) return;
    header[wire::kInstructionOffset] = replyInstruction;
    const wire::Layout layout = wire::replyLayout(kind);
    header[layout.headerCRC] = crc::update(0, header, layout.headerCRC);
}

}  // namespace detail

// The Reply SpaceWire Address and the initiator logical address after it,
// pointing into the command.
inline build::AddressString replyAddressOf(const CommandView& command) {
    std::uint32_t zeros = 0;
    while (zeros < command.replyFieldLength && command.replyField[zeros] == 0) ++zeros;
    // A field of only zeros still names a path: the single byte 0x00.
    if (zeros == command.replyFieldLength && zeros != 0) --zeros;
    return {command.replyField + zeros, command.replyFieldLength - zeros + 1};
}

// The reply of the command's kind along path (replyAddressOf the command) with
// status and, for a read or read-modify-write, dataLength bytes of data. As the
// library's fill functions: false on a refused argument or a buffer too small
// (*replyLength then the size needed).
inline bool fillReply(const CommandView& command, build::AddressString path, std::uint8_t status,
                      const std::uint8_t* data, std::uint32_t dataLength, std::uint8_t* buffer,
                      std::uint32_t bufferLength, std::uint32_t* replyLength) {
    namespace bits = wire::instruction;
    const std::uint8_t replyInstruction = command.instruction & static_cast<std::uint8_t>(~(bits::kReserved | bits::kCommand));
    const wire::Kind kind = wire::replyKindOf(static_cast<wire::Kind>(wire::classify(command.instruction)));
    const std::uint32_t verify = (replyInstruction & bits::kVerify) ? 1 : 0;
    const std::uint32_t increment = (replyInstruction & bits::kIncrement) ? 1 : 0;
    constexpr std::int32_t kAlignment = 1;  // a reply starts where its path ends: no padding
    bool filled = false;
    switch (kind) {
        case wire::Kind::WriteReply:
            filled = build::fill<wire::Kind::WriteReply>(
                build::writeReply(path.bytes, path.length, command.targetLogicalAddress, verify, increment, status,
                                  command.transactionID),
                replyLength, nullptr, kAlignment, buffer, bufferLength);
            break;
        case wire::Kind::ReadReply:
            filled = build::fill<wire::Kind::ReadReply>(
                build::readReply(path.bytes, path.length, command.targetLogicalAddress, increment, status,
                                 command.transactionID, data, dataLength),
                replyLength, nullptr, kAlignment, buffer, bufferLength);
            break;
        default:
            filled = build::fill<wire::Kind::ReadModifyWriteReply>(
                build::readModifyWriteReply(path.bytes, path.length, command.targetLogicalAddress, status,
                                            command.transactionID, dataLength, data),
                replyLength, nullptr, kAlignment, buffer, bufferLength);
            break;
    }
    if (!filled) return false;
    detail::setInstruction(buffer + (path.length - 1), kind, replyInstruction);
    return true;
}

}  // namespace rmap::node
