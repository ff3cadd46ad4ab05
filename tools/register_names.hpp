// SPDX-License-Identifier: MIT
// rmap decode --map: the registers a packet reaches, named, with their field values where the
// packet carries them (a write, a read-modify-write, a read reply paired with its command).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "description.hpp"

namespace rmap_tool {

class RegisterMap;

// Where a packet acts: a command's own address, or for a reply its command's (from pairing).
struct AccessedAddress {
    std::uint64_t address = 0;  // 40 bits: the extended address in the top byte
    bool increment = true;
    std::uint64_t length = 0;  // bytes the command writes or asks for
};

// The address a checked command acts on; nullopt for a reply or a rejected packet.
std::optional<AccessedAddress> commandAddress(std::span<const std::uint8_t> packet);

// Adds a "register" line for each register the packet reaches (at most a few, then how many
// more) and a "registers" JSON array; packet is checked again here, from its logical address on.
// For a reply, at gives its command's address; without one nothing is added.
void describeRegisters(Description& d, const RegisterMap& map, std::span<const std::uint8_t> packet,
                       std::optional<AccessedAddress> at);

}  // namespace rmap_tool
