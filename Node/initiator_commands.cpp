// SPDX-License-Identifier: MIT
// The three command kinds an initiator starts, each built by the packet
// library's own length and fill functions (alignment 1: no padding).
#include "initiator.hpp"

namespace rmap::node {

Command writeCommand(const RMAP_InitiatorRequest& request, const std::uint8_t* data, std::uint32_t dataLength) {
    return Command{RMAP_PACKET_TYPE_WRITE_COMMAND, (request.acknowledge & 1) != 0, 0, data, dataLength, nullptr};
}

Command readCommand(std::uint32_t dataLength) {
    return Command{RMAP_PACKET_TYPE_READ_COMMAND, true, dataLength, nullptr, dataLength, nullptr};
}

Command readModifyWriteCommand(const std::uint8_t* data, const std::uint8_t* mask, std::uint32_t length) {
    return Command{RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND, true, length, data, length, mask};
}

}  // namespace rmap::node
