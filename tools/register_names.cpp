// SPDX-License-Identifier: MIT
#include "register_names.hpp"

#include <fmt/format.h>

#include <rmap/rmap.hpp>

#include "register_map.hpp"

namespace rmap_tool {

namespace {

// Beyond this many registers in one packet, the rest are counted, not listed.
constexpr std::size_t kMostListed = 16;

std::optional<rmap::PacketView> checked(std::span<const std::uint8_t> packet, RMAP_Packet& record) {
    // Refused before the cast below, which would cut the size to 32 bits: 2^32 + 16 bytes would be
    // checked as 16.
    if (packet.size() > UINT32_MAX) return std::nullopt;
    if (RMAP_CheckPacketValid(packet.data(), static_cast<std::uint32_t>(packet.size()), &record, 0) != RMAP_STATUS_SUCCESS)
        return std::nullopt;
    return rmap::PacketView(record);
}

}  // namespace

std::optional<AccessedAddress> commandAddress(std::span<const std::uint8_t> packet) {
    RMAP_Packet record{};
    const auto view = checked(packet, record);
    if (!view || !view->isCommand()) return std::nullopt;
    const auto data = view->data();
    // The extended address goes into bits 32 to 39, so 0x01 with 0x00001000 gives 0x0100001000.
    // The length is the one requested if the command states it, else the size of the data it
    // carries, else 0.
    return AccessedAddress{(std::uint64_t{view->extendedAddress().value_or(0)} << 32) | *view->address(),
                           view->incrementAddress(),
                           view->requestedLength() ? *view->requestedLength() : data ? data->size() : 0};
}

void describeRegisters(Description& d, const RegisterMap& map, std::span<const std::uint8_t> packet,
                       std::optional<AccessedAddress> at) {
    RMAP_Packet record{};
    const auto view = checked(packet, record);
    if (!view) return;
    // A command carries its own address, which replaces whatever the caller passed; a reply keeps
    // the one found by pairing.
    if (view->isCommand()) at = commandAddress(packet);
    if (!at) return;
    // Values where the packet carries them: a write's data, a read-modify-write's data (its
    // command) or the bytes before (its reply), a read reply's data. A read command only names.
    const std::optional<rmap::ByteView> data = view->data();
    const std::uint64_t length = data ? data->size() : at->length;
    const std::optional<rmap::ByteView> mask = view->mask();
    // One past the last address reached. A length of 0 counts as 1, so the register at the address
    // is still named; without increment the packet stays on a single address however much data it
    // has.
    const std::uint64_t end = at->increment ? at->address + std::max<std::uint64_t>(length, 1) : at->address + 1;

    json registers = json::array();
    std::size_t more = 0;
    RMAP_RegmapLocation location{};
    // Each turn searches again from just past the register found: after a 4-byte register at
    // 0x1000 it goes on at 0x1004. The walk stops when nothing is found or the register starts at
    // end or later.
    for (std::uint64_t address = at->address;
         RMAP_RegmapFindAddress(map.get(), address, &location) && location.address < end;
         address = location.address + location.width) {
        if (registers.size() == kMostListed) {
            ++more;
            continue;
        }
        const std::string name = map.nameOf(location);
        json entry{{"name", name}, {"address", location.address}};
        std::string text = name;
        const bool whole = location.address >= at->address && location.address + location.width <= end;
        // A value is decoded only when the packet covers the whole register and its bytes sit at
        // consecutive addresses, since the offset into data is the distance from the packet's
        // first address.
        if (data && at->increment && whole) {
            const auto bytes = data->subspan(location.address - at->address, location.width);
            const std::uint64_t value = map.decode(location.registerIndex, bytes);
            text += " = " + map.describe(location.registerIndex, value);
            entry["value"] = value;
            if (mask) {
                const std::uint64_t bits = map.decode(location.registerIndex, mask->subspan(location.address - at->address, location.width));
                // Two hex digits a byte, so a 4-byte register shows its mask with 8.
                text += fmt::format(" (mask 0x{:0{}x})", bits, 2 * location.width);
                entry["mask"] = bits;
            }
            entry["fields"] = map.fieldsJson(location.registerIndex, value);
        } else if (!whole) {
            // Counts the overlap: a packet over 0x1002 to 0x1005 reaches 2 bytes of a 4-byte
            // register at 0x1000, 0x1004 - 0x1002.
            text += fmt::format(" (partly: the packet reaches {} of its bytes)",
                                std::min(end, location.address + location.width) - std::max(at->address, location.address));
        }
        entry["text"] = text;
        d.line("register", text);
        registers.push_back(entry);
    }
    if (more != 0) d.line("register", fmt::format("and {} more", more));
    if (!registers.empty()) d.member("registers", registers);
    if (more != 0) d.member("moreRegisters", more);
}

}  // namespace rmap_tool
