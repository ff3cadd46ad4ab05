// SPDX-License-Identifier: MIT
// The stages that judge one received packet, in the order the target's
// documentation gives, and the memory access of a command that passes them.
#pragma once

#include <cstdint>

#include "reply.hpp"
#include "target.hpp"

namespace rmap::node {

struct Received {
    const std::uint8_t* bytes;
    std::uint32_t length;
    bool eep;
};

struct Judgement {
    std::int32_t outcome = RMAP_STATUS_SUCCESS;
    bool reply = false;  // a reply is due, to view
    CommandView view{};
    build::AddressString path{};  // the reply's leading address
    const std::uint8_t* data = nullptr;  // read and read-modify-write replies
    std::uint32_t dataLength = 0;
};

// Judges the packet and, when it is a command that passes, performs it.
// replyCapacity bounds the data a read may return.
void judge(Target& target, const Received& packet, std::uint32_t replyCapacity, Judgement& judgement);

}  // namespace rmap::node
