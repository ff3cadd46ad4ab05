// SPDX-License-Identifier: MIT
#include "plan.hpp"

#include <algorithm>

namespace rmap::regmap {

namespace {

// Throws through fail() with an unknown place and no subject, so each message has to name the
// register or field itself. Control never comes back, which is why callers use the checked value
// right after.
void refuse(std::string message) { fail({}, "", std::move(message)); }

// One register element and all that the assignments ask of it. The bits in named end up as the
// write's mask, and fields lists the field indexes already assigned, to catch repeats.
struct Group {
    Location location;
    bool whole = false;
    std::uint64_t value = 0;
    std::uint64_t named = 0;  // bits given a value by name
    std::vector<int> fields;
};

// Fills in the fields no assignment names: those a written value leaves alone
// join the mask with that value; a field that any write changes is refused.
void addNeutralFields(const Map& map, const Register& reg, Group& group) {
    for (std::size_t f = 0; f < reg.fields.size(); ++f) {
        const Field& field = reg.fields[f];
        if (group.named & field.mask()) continue;
        switch (neutralOf(field.access)) {
        case Neutral::current:
            // Stays out of the mask, so planWrites sees a partial write and has to find these bits
            // elsewhere.
            break;
        case Neutral::zeros:
            group.named |= field.mask();
            break;
        case Neutral::ones:
            group.named |= field.mask();
            group.value |= field.mask();
            break;
        case Neutral::impossible:
            refuse("writing " + map.nameOf(group.location) + " would also act on field " + field.name + " (" +
                   std::string(accessName(field.access)) + ": any write changes it); write the whole register");
        }
    }
}

}  // namespace

Assignment splitAssignment(std::string_view text) {
    // Splits at the first '=', so "A=B=C" gives the name A and the value "B=C". An empty name or
    // an empty value is refused.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size())
        refuse("'" + std::string(text) + "' is not NAME=VALUE");
    return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

std::uint64_t parseValue(const Map& map, const Location& location, std::string_view text) {
    const Register& reg = map.registers[location.reg];
    const std::string name = map.nameOf(location);
    if (location.field < 0) {
        const auto value = parseNumber(text);
        if (!value) refuse(name + "=" + std::string(text) + ": the value is not a number");
        // With a width of 2, allBits() is 0xFFFF, so 0x10000 is refused rather than cut short.
        if (*value & ~reg.allBits())
            refuse(name + "=" + std::string(text) + ": does not fit in " + std::to_string(reg.width) + " bytes");
        return *value;
    }
    const Field& field = reg.fields[static_cast<std::size_t>(location.field)];
    // Names are tried before numbers, so a value name that also reads as a number wins.
    for (const NamedValue& named : field.values)
        if (named.name == text) return named.value;
    const auto value = parseNumber(text);
    if (!value) {
        std::string names;
        for (const NamedValue& named : field.values) names += (names.empty() ? "" : ", ") + named.name;
        refuse(name + "=" + std::string(text) + ": neither a number nor a value name" +
               (names.empty() ? std::string() : " (" + names + ")"));
    }
    // The limit is the mask moved down to bit 0: bits 6..4 give 0x70 >> 4 = 7, so 8 is refused.
    if (*value > (field.mask() >> field.lsb))
        refuse(name + "=" + std::string(text) + ": does not fit in " + std::to_string(field.bitCount()) + " bits");
    return *value;
}

// Works in two passes: the first gathers assignments by register element, the second picks how
// each element is written. A refusal in either throws before the list is returned, so the caller
// never gets half a plan.
std::vector<PlannedWrite> planWrites(const Map& map, const std::vector<Assignment>& assignments,
                                     std::uint32_t maxRmwWidth) {
    std::vector<Group> groups;
    for (const Assignment& assignment : assignments) {
        const Location location = map.resolve(assignment.name);
        const Register& reg = map.registers[location.reg];
        const std::string name = map.nameOf(location);
        // A field is judged by its own access, not by its register's.
        const Access access = location.field < 0 ? reg.access : reg.fields[static_cast<std::size_t>(location.field)].access;
        if (!isWritable(access)) refuse(name + " is read-only: nothing was sent");
        const std::uint64_t value = parseValue(map, location, assignment.value);

        // Elements of one array are kept apart, so BUF[3] and BUF[4] become two writes. Groups,
        // and so the writes, stay in the order first mentioned.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.location.reg == location.reg && g.location.element == location.element;
        });
        if (group == groups.end()) {
            groups.push_back(Group{Location{location.reg, location.element, -1, location.address}, false, 0, 0, {}});
            // push_back may move the vector's storage, so the iterator is taken afresh.
            group = groups.end() - 1;
        }
        if (location.field < 0) {
            // Catches a whole value that follows another whole value or a field; the check in the
            // field path below catches the opposite order.
            if (group->whole || !group->fields.empty())
                refuse(name + " is assigned more than once (as a whole or by field)");
            group->whole = true;
            group->value = value;
            group->named = reg.allBits();
            continue;
        }
        const Field& field = reg.fields[static_cast<std::size_t>(location.field)];
        if (group->whole) refuse(name + ": " + map.nameOf(group->location) + " is also assigned as a whole");
        if (std::find(group->fields.begin(), group->fields.end(), location.field) != group->fields.end())
            refuse(name + " is assigned twice");
        group->fields.push_back(location.field);
        // For bits 6..4, the value 3 adds 0x30 to value and 0x70 to named.
        group->value |= value << field.lsb;
        group->named |= field.mask();
    }

    std::vector<PlannedWrite> writes;
    for (Group& group : groups) {
        const Register& reg = map.registers[group.location.reg];
        PlannedWrite write;
        write.location = group.location;
        // A whole assignment already gives every bit, so it is allowed even where a field has no
        // neutral value.
        if (!group.whole) addNeutralFields(map, reg, group);
        write.value = group.value;
        write.mask = group.named;
        // Named and neutral bits together may cover the register, and then no read is needed. Bits
        // outside every field are never added, so a gap between fields keeps a write by field
        // partial.
        if (write.mask == reg.allBits()) {
            write.kind = WriteKind::whole;
        } else if (!isReadable(reg.access)) {
            // Nothing can be read back: the bits not named take the reset value.
            write.kind = WriteKind::whole;
            // Must run before the mask is widened. With reset 0x13, mask 0x0F and value 0x05, the
            // result is 0x10 | 0x05 = 0x15.
            write.value = (reg.reset & ~write.mask) | (write.value & write.mask);
            write.mask = reg.allBits();
            write.fromReset = true;
        } else if (reg.readHasSideEffect()) {
            refuse("writing fields of " + map.nameOf(group.location) +
                   " needs a read, and reading it has a side effect; write the whole register");
        } else {
            // With a limit of 4, a 4-byte register gets rmw and an 8-byte one readThenWrite. In
            // both, the mask marks the bits to change.
            write.kind = reg.width <= maxRmwWidth ? WriteKind::rmw : WriteKind::readThenWrite;
        }
        writes.push_back(write);
    }
    return writes;
}

}  // namespace rmap::regmap
