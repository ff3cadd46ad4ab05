// SPDX-License-Identifier: MIT
// rmap regmap import|show|check|lua: register maps, read and checked by the register map library.
#include <fmt/format.h>

#include <memory>

#include "command.hpp"
#include "common.hpp"
#include "register_map.hpp"

namespace rmap_tool {

namespace {

// Loads one register map and prints a text made from it, which text depending on the subcommand
// parsed. A table in addRegmapCommand() pairs each subcommand's name and help with a function from
// RegisterMap to string, so a new entry there is enough for a new subcommand. The returned action
// finds the one parsed, loads the map and prints what its function returns. A map that fails to
// load throws InputError before anything is printed.
const char* accessName(std::uint32_t access) {
    // Indexed by the library's access code, so the order must follow its numbering: 0 gives ro, 3
    // gives w1c, and 11 or more gives the question mark.
    static const char* const kNames[] = {"ro", "rw", "wo", "w1c", "w1s", "w1t", "w0c", "w0s", "w0t", "wc", "ws"};
    return access < std::size(kNames) ? kNames[access] : "?";
}

// One line a register, one a field below it.
std::string listing(const RegisterMap& map) {
    std::string out;
    const std::uint32_t count = RMAP_RegmapRegisterCount(map.get());
    for (std::uint32_t i = 0; i < count; ++i) {
        const RMAP_RegmapRegisterInfo reg = map.info(i);
        std::string name = fmt::format("{}.{}", reg.block, reg.name);
        // An array of registers takes one line, not one for each element: a count of 4 and a
        // stride of 16 add "[4] stride 16".
        if (reg.count > 1) name += fmt::format("[{}] stride {}", reg.count, reg.stride);
        out += fmt::format("{}  {:<28} {} byte{} {:<3}", addressText(reg.address), name, reg.width,
                           reg.width == 1 ? " " : "s", accessName(reg.access));
        // Padded to the register's width, two digits a byte: 0x1f in a 2-byte register prints as
        // 0x001f.
        if (reg.hasReset) out += fmt::format(" reset 0x{:0{}x}", reg.reset, 2 * reg.width);
        if (reg.littleEndian) out += " little-endian";
        if (reg.readHasSideEffect) out += " read has side effects";
        if (*reg.description) out += fmt::format("  {}", reg.description);
        out += '\n';
        for (std::uint32_t f = 0; f < reg.fieldCount; ++f) {
            const RMAP_RegmapFieldInfo field = map.field(i, f);
            // A one-bit field shows a single number such as 7, a wider one its highest and lowest
            // bit, such as 7:4.
            const std::string bits =
                field.msb == field.lsb ? fmt::format("{}", field.lsb) : fmt::format("{}:{}", field.msb, field.lsb);
            out += fmt::format("            {:>5} {:<20} {:<3}", bits, field.name, accessName(field.access));
            for (std::uint32_t v = 0; v < field.valueCount; ++v) {
                std::uint64_t value = 0;
                const char* valueName = RMAP_RegmapGetValueName(map.get(), i, f, v, &value);
                out += fmt::format(" {}={}", valueName, value);
            }
            if (*field.description) out += fmt::format("  {}", field.description);
            out += '\n';
        }
    }
    return out;
}

struct RegmapOptions {
    std::string file;
};

}  // namespace

Command addRegmapCommand(CLI::App& app) {
    CLI::App* regmap = app.add_subcommand("regmap", "Register maps: import IP-XACT, list, check, write the Wireshark table");
    // Exactly one subcommand must be given, so the loop in the returned action runs one entry.
    regmap->require_subcommand(1);
    auto o = std::make_shared<RegmapOptions>();
    struct Action {
        const char* name;
        const char* description;
        std::string (*run)(const RegisterMap&);
    };
    // Static because subs keeps pointers to these entries and the action follows them after this
    // function has returned.
    static const Action kActions[] = {
        {"import", "Convert an IP-XACT memory map (IEEE 1685-2009, -2014, -2022) to the YAML form",
         [](const RegisterMap& m) { return m.yaml(); }},
        {"show", "List every register and field with its address, width and access", listing},
        {"check", "Read and check a map; says how many registers it holds",
         [](const RegisterMap& m) { return fmt::format("ok: {} registers\n", RMAP_RegmapRegisterCount(m.get())); }},
        {"lua", "Write the Lua table the Wireshark dissector loads (its regmap preference names the file)",
         [](const RegisterMap& m) { return m.lua(); }},
    };
    std::vector<std::pair<CLI::App*, const Action*>> subs;
    for (const Action& action : kActions) {
        CLI::App* sub = regmap->add_subcommand(action.name, action.description);
        // Every subcommand writes to the same string, which works because only one of them is
        // parsed.
        sub->add_option("file", o->file, "The map: YAML, or IP-XACT XML")->type_name("FILE")->required();
        subs.emplace_back(sub, &action);
    }
    regmap->footer("Exit status: 0 done, 2 a map that fails its checks (the message names the file, line and register).");
    addExamples(*regmap,
                "  rmap regmap import uart.xml > uart.yaml\n"
                "  rmap regmap check dev.yaml\n"
                "  rmap regmap lua dev.yaml > dev.lua\n");
    return {regmap, [o, subs] {
                for (const auto& [sub, action] : subs) {
                    if (!sub->parsed()) continue;
                    const RegisterMap map(o->file);
                    fmt::print("{}", action->run(map));
                }
                return kExitOk;
            }};
}

}  // namespace rmap_tool
