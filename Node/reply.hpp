// SPDX-License-Identifier: MIT
// The reply to a command, shared by the public function and the target.
#pragma once

#include <cstdint>

#include "builder.hpp"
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

// The Reply SpaceWire Address and the initiator logical address after it,
// pointing into the command.
build::AddressString replyAddressOf(const CommandView& command);

// The reply of the command's kind with status and, for a read or
// read-modify-write, dataLength bytes of data. As the library's fill functions:
// false on a refused argument or a buffer too small (*replyLength then the size needed).
bool fillReply(const CommandView& command, std::uint8_t status, const std::uint8_t* data, std::uint32_t dataLength,
               std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t* replyLength);

}  // namespace rmap::node
