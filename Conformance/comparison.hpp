// SPDX-License-Identifier: MIT
// What a received packet is, and how it differs from the reply expected,
// named by the first field that differs (read through the node library's
// diagnosis, so no layout is written here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rmap_node.h"

namespace rmap::conformance {

// A received packet read as a reply, from where its header seems to start.
struct ReplyView {
    bool isReply = false;         // a reply's packet type, with its transaction identifier readable
    std::uint32_t headerOffset = 0;
    std::uint16_t transactionID = 0;
    std::int32_t status = -1;
    RMAP_Diagnosis diagnosis{};
};

// Reads packet as a reply whose path is expectedPath bytes long (or, failing that, as long as its length says).
ReplyView viewReply(const std::uint8_t* packet, std::uint32_t length, std::uint32_t expectedPath,
                    std::uint32_t expectedBody);

// Where the data of a read-back lies, so that a difference names the memory address.
struct DataMeaning {
    bool isMemory = false;
    std::uint64_t address = 0;
};

// "" when the packet is exactly the expected reply ending with EOP; else one line naming the first difference.
std::string explainDifference(const std::vector<std::uint8_t>& expected, std::uint32_t expectedPath,
                              const std::uint8_t* packet, std::uint32_t length, std::uint32_t endMarker,
                              DataMeaning meaning);

// Path bytes in front of a valid reply (the first offset from which it checks as a reply); 0 when none does.
std::uint32_t replyPathLength(const std::vector<std::uint8_t>& reply);

// "4 (invalid data CRC)"
std::string statusText(std::int32_t status);

}  // namespace rmap::conformance
