// SPDX-License-Identifier: MIT
// The map as a Lua table for the Wireshark dissector: a chunk that returns
// {registers = {...}}, each register with its absolute address, width, array
// shape, byte order and fields (bit range, access, named values by number).
#include <cstdio>

#include "model.hpp"

namespace rmap::regmap {

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps those from 0x80 up out of the control range below, so UTF-8
    // text passes through unchanged.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            // Lua reads up to three decimal digits after the backslash. Padding to three keeps a
            // following digit apart: a newline and then "1" is written \0101, which reads back as
            // those two characters.
            std::snprintf(escape, sizeof escape, "\\%03u", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string field(const Field& f) {
    std::string out = "{name = " + quoted(f.name) + ", lsb = " + std::to_string(f.lsb) +
                      ", msb = " + std::to_string(f.msb) + ", access = " + quoted(accessName(f.access));
    // Named values are keyed by number, as in [0x1] = "ON", so the dissector can look one up
    // directly. The trailing comma is valid Lua.
    if (!f.values.empty()) {
        out += ", values = {";
        for (const NamedValue& v : f.values) {
            out += '[';
            out += hex(v.value);
            out += "] = ";
            out += quoted(v.name);
            out += ", ";
        }
        out += "}";
    }
    return out + "}";
}

}  // namespace

// Expects a map that has passed check(), which fills in zero strides and tests names. The address
// is that of element 0; element n lies n strides further on.
std::string writeLua(const Map& map) {
    std::string out = "-- Register map for the rmap Wireshark dissector (rmap regmap lua).\nreturn {\n";
    out += "  name = " + quoted(map.name) + ",\n  registers = {\n";
    for (const Register& reg : map.registers) {
        out += "    {name = " + quoted(reg.name) + ", block = " + quoted(map.blocks[reg.block].name) +
               ", address = " + hex(map.addressOf(reg)) + ", width = " + std::to_string(reg.width) +
               ", count = " + std::to_string(reg.count) + ", stride = " + std::to_string(reg.stride) +
               ", little_endian = " + (map.byteOrderOf(reg) == ByteOrder::little ? "true" : "false") +
               ", access = " + quoted(accessName(reg.access)) + ",\n     fields = {";
        for (const Field& f : reg.fields) out += "\n       " + field(f) + ",";
        out += reg.fields.empty() ? "}},\n" : "\n     }},\n";
    }
    return out + "  },\n}\n";
}

}  // namespace rmap::regmap
