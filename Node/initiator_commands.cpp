// SPDX-License-Identifier: MIT
// The three command kinds an initiator starts, each built by the packet
// library's own length and fill functions (alignment 1: no padding).
#include "initiator.hpp"

namespace rmap::node {
namespace {
constexpr std::int32_t kNoPadding = 1;
}  // namespace

Command writeCommand(const RMAP_InitiatorRequest& request, const std::uint8_t* data, std::uint32_t dataLength) {
    return Command{RMAP_PACKET_TYPE_WRITE_COMMAND, (request.acknowledge & 1) != 0, 0, data, dataLength, nullptr};
}

Command readCommand(std::uint32_t dataLength) {
    return Command{RMAP_PACKET_TYPE_READ_COMMAND, true, dataLength, nullptr, dataLength, nullptr};
}

Command readModifyWriteCommand(const std::uint8_t* data, const std::uint8_t* mask, std::uint32_t length) {
    return Command{RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND, true, length, data, length, mask};
}

bool Command::fill(const RMAP_InitiatorRequest& r, std::uint32_t transactionID, std::uint8_t* buffer,
                   std::uint32_t bufferLength, std::uint32_t* packetLength) const {
    switch (packetType) {
        case RMAP_PACKET_TYPE_WRITE_COMMAND:
            return RMAP_FillWriteCommandPacket(r.targetAddress, r.targetAddressLength, r.replyAddress,
                                               r.replyAddressLength, r.verifyBeforeWrite & 1, r.acknowledge & 1,
                                               r.incrementAddress & 1, r.key, transactionID, r.address,
                                               r.extendedAddress, data, dataLength, packetLength, nullptr,
                                               kNoPadding, buffer, bufferLength) != 0;
        case RMAP_PACKET_TYPE_READ_COMMAND:
            return RMAP_FillReadCommandPacket(r.targetAddress, r.targetAddressLength, r.replyAddress,
                                              r.replyAddressLength, r.incrementAddress & 1, r.key, transactionID,
                                              r.address, r.extendedAddress, dataLength, packetLength, nullptr,
                                              kNoPadding, buffer, bufferLength) != 0;
        default:
            return RMAP_FillReadModifyWriteCommandPacket(
                       r.targetAddress, r.targetAddressLength, r.replyAddress, r.replyAddressLength, r.key,
                       transactionID, r.address, r.extendedAddress, static_cast<std::uint8_t>(2 * dataLength), data,
                       mask, packetLength, nullptr, kNoPadding, buffer, bufferLength) != 0;
    }
}

}  // namespace rmap::node
