// SPDX-License-Identifier: MIT
// The reply to a command: the Reply SpaceWire Address taken from the
// command's reply address field, and the reply of the command's kind laid
// out by the packet library's builders.
#include "reply.hpp"

#include <cstring>

#include "crc.hpp"
#include "packet_model.hpp"

namespace rmap::node {
namespace {

namespace bits = wire::instruction;

// The reply kind answering a command instruction: the same instruction with
// the packet type bits cleared, classified as the wire model does.
wire::Kind replyKindOf(std::uint8_t replyInstruction) {
    return static_cast<wire::Kind>(wire::classify(replyInstruction));
}

// The builders derive the reply address length code from the stripped path;
// the reply must carry the command's own code (and, for an unused command
// code, its own flags), so the instruction is set and the header CRC redone.
void setInstruction(std::uint8_t* header, wire::Kind kind, std::uint8_t replyInstruction) {
    if (header[wire::kInstructionOffset] == replyInstruction) return;
    header[wire::kInstructionOffset] = replyInstruction;
    const wire::Layout layout = wire::replyLayout(kind);
    header[layout.headerCRC] = crc::update(0, header, layout.headerCRC);
}

}  // namespace

build::AddressString replyAddressOf(const CommandView& command) {
    std::uint32_t zeros = 0;
    while (zeros < command.replyFieldLength && command.replyField[zeros] == 0) ++zeros;
    // A field of only zeros still names a path: the single byte 0x00.
    if (zeros == command.replyFieldLength && zeros != 0) --zeros;
    return {command.replyField + zeros, command.replyFieldLength - zeros + 1};
}

bool fillReply(const CommandView& command, std::uint8_t status, const std::uint8_t* data, std::uint32_t dataLength,
               std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t* replyLength) {
    const std::uint8_t replyInstruction = command.instruction & static_cast<std::uint8_t>(~(bits::kReserved | bits::kCommand));
    const wire::Kind kind = replyKindOf(replyInstruction);
    const build::AddressString path = replyAddressOf(command);
    const std::uint32_t verify = (replyInstruction & bits::kVerify) ? 1 : 0;
    const std::uint32_t increment = (replyInstruction & bits::kIncrement) ? 1 : 0;
    std::uint8_t filled = 0;
    switch (kind) {
        case wire::Kind::WriteReply:
            filled = RMAP_FillWriteReplyPacket(path.bytes, path.length, command.targetLogicalAddress, verify, increment,
                                               status, command.transactionID, replyLength, nullptr, 1, buffer,
                                               bufferLength);
            break;
        case wire::Kind::ReadReply:
            filled = RMAP_FillReadReplyPacket(path.bytes, path.length, command.targetLogicalAddress, increment, status,
                                              command.transactionID, data, dataLength, replyLength, nullptr, 1, buffer,
                                              bufferLength);
            break;
        default:
            filled = RMAP_FillReadModifyWriteReplyPacket(path.bytes, path.length, command.targetLogicalAddress, status,
                                                         command.transactionID, dataLength, data, replyLength, nullptr,
                                                         1, buffer, bufferLength);
            break;
    }
    if (filled != 1) return false;
    setInstruction(buffer + (path.length - 1), kind, replyInstruction);
    return true;
}

}  // namespace rmap::node

namespace {

// The fields of a command as a checked record describes them.
bool viewOf(const RMAP_Packet* p, rmap::node::CommandView& view) {
    if (p == nullptr || p->instruction == nullptr || p->header == nullptr || p->transactionID == nullptr ||
        p->replyAddress == nullptr || p->replyAddressLength == 0)
        return false;
    if (!rmap::wire::isCommand(p->packetType)) return false;
    view.instruction = *p->instruction;
    view.targetLogicalAddress = p->header[0];
    view.replyField = p->replyAddress;
    view.replyFieldLength = p->replyAddressLength - 1;
    view.initiatorLogicalAddress = p->replyAddress[view.replyFieldLength];
    view.transactionID = static_cast<std::uint16_t>(
        rmap::wire::loadBigEndian(p->transactionID, rmap::wire::kTransactionIDBytes));
    return true;
}

}  // namespace

extern "C" {

RMAP_NODE_API uint32_t RMAP_GetReplySpaceWireAddress(const RMAP_Packet* command, uint8_t* out, uint32_t outLength) {
    rmap::node::CommandView view{};
    if (!viewOf(command, view) || out == nullptr) return 0;
    const rmap::build::AddressString address = rmap::node::replyAddressOf(view);
    if (outLength < address.length) return 0;
    std::memcpy(out, address.bytes, address.length);
    return address.length;
}

RMAP_NODE_API uint8_t RMAP_FillReplyToCommand(const RMAP_Packet* command, uint32_t status, const uint8_t* data,
                                              uint32_t dataLength, uint8_t* buffer, uint32_t bufferLength,
                                              uint32_t* replyLength) {
    rmap::node::CommandView view{};
    if (!viewOf(command, view) || replyLength == nullptr) return 0;
    if ((view.instruction & rmap::wire::instruction::kAcknowledge) == 0) return 0;
    // A failed read or read-modify-write carries no data.
    if ((status & 0xFF) != RMAP_STATUS_SUCCESS) {
        data = nullptr;
        dataLength = 0;
    }
    return rmap::node::fillReply(view, static_cast<std::uint8_t>(status), data, dataLength, buffer, bufferLength,
                                 replyLength)
               ? 1
               : 0;
}

}  // extern "C"
