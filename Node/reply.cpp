// SPDX-License-Identifier: MIT
// The reply to a command, as the public functions offer it.
#include "reply.hpp"

#include <cstring>

#include "packet_model.hpp"


namespace {

// The fields of a command as a checked record describes them.
bool viewOf(const RMAP_Packet* p, rmap::node::CommandView& view) {
    // Each pointer read below is checked here. The length must be at least 1, because the
    // subtraction below would otherwise wrap to a huge unsigned value.
    if (p == nullptr || p->instruction == nullptr || p->header == nullptr || p->transactionID == nullptr ||
        p->replyAddress == nullptr || p->replyAddressLength == 0)
        return false;
    if (!rmap::wire::isCommand(p->packetType)) return false;
    view.instruction = *p->instruction;
    view.targetLogicalAddress = p->header[0];
    view.replyField = p->replyAddress;
    // The last byte of the record's reply address is the initiator's logical address, and the
    // bytes before it are the reply address field. A length of 5 gives a 4-byte field and the
    // logical address at index 4; a length of 1 gives an empty field.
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
    // Too small a buffer gets nothing rather than a cut address. An address of length 0 also
    // returns 0, so that result alone does not tell failure from an empty address.
    if (outLength < address.length) return 0;
    std::memcpy(out, address.bytes, address.length);
    return address.length;
}

RMAP_NODE_API uint8_t RMAP_FillReplyToCommand(const RMAP_Packet* command, uint32_t status, const uint8_t* data,
                                              uint32_t dataLength, uint8_t* buffer, uint32_t bufferLength,
                                              uint32_t* replyLength) {
    rmap::node::CommandView view{};
    if (!viewOf(command, view) || replyLength == nullptr) return 0;
    // A command without the acknowledge bit asks for no reply, so none is built.
    if ((view.instruction & rmap::wire::instruction::kAcknowledge) == 0) return 0;
    // A failed read or read-modify-write carries no data.
    if ((status & 0xFF) != RMAP_STATUS_SUCCESS) {
        data = nullptr;
        dataLength = 0;
    }
    // Only the low byte of the status goes into the reply, the same byte the success test above
    // looks at.
    return rmap::node::fillReply(view, rmap::node::replyAddressOf(view), static_cast<std::uint8_t>(status), data,
                                 dataLength, buffer, bufferLength, replyLength)
               ? 1
               : 0;
}

}  // extern "C"
