// SPDX-License-Identifier: MIT
// Turning NAME=VALUE assignments into the writes that carry them out: one per
// register element, whole, as a read-modify-write command, or as a read then
// a write, with the bits that must not change held by the mask.
#pragma once

#include <string>
#include <vector>

#include "model.hpp"

namespace rmap::regmap {

enum class WriteKind { whole, rmw, readThenWrite };

// new = (current & ~mask) | (value & mask); for a whole write the mask is every bit.
struct PlannedWrite {
    Location location;  // the register element (field -1)
    WriteKind kind = WriteKind::whole;
    std::uint64_t value = 0;
    std::uint64_t mask = 0;
    bool fromReset = false;  // a write-only register: the bits not named are its reset value
};

struct Assignment {
    std::string name;
    std::string value;
};

// Splits "CTRL.MODE=3"; throws Fault when there is no '='.
Assignment splitAssignment(std::string_view text);

// The value text for a register or field: a number, or one of the field's value names.
std::uint64_t parseValue(const Map& map, const Location& location, std::string_view text);

// Plans every assignment, grouped by register element in the order first named.
// Throws Fault (before anything could be sent) for a read-only target, a value
// that does not fit, a register named twice or both whole and by field, and a
// field write that would need a read with a side effect or would disturb a
// field that no written value leaves alone. maxRmwWidth is the widest register
// a read-modify-write command may carry (0: never use one).
std::vector<PlannedWrite> planWrites(const Map& map, const std::vector<Assignment>& assignments,
                                     std::uint32_t maxRmwWidth = 4);

}  // namespace rmap::regmap
