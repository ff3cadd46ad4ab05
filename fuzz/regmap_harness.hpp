// SPDX-License-Identifier: MIT
// Shared by the two register map harnesses: any text either gives a clear
// one-line error naming the file, or a map that answers consistently. An
// accepted map must write out as YAML that reads back to the same YAML, find
// each register by its name and by its address, and describe its reset value.
#pragma once

#include <cstring>
#include <string>

#include "harness.hpp"
#include "rmap_regmap.h"

namespace rmap::fuzz {

inline std::string yamlOf(const RMAP_Regmap* map) {
    std::string text(RMAP_RegmapToYaml(map, nullptr, 0), '\0');
    RMAP_RegmapToYaml(map, text.data(), text.size() + 1);
    return text;
}

inline void requireRegisterFound(const RMAP_Regmap* map, std::uint32_t index) {
    RMAP_RegmapRegisterInfo info{};
    RMAP_FUZZ_REQUIRE(RMAP_RegmapGetRegister(map, index, &info) == 1);
    std::string name = info.block;
    name += '.';
    name += info.name;
    if (info.count > 1) {
        name += '[';
        name += std::to_string(info.count - 1);
        name += ']';
    }
    RMAP_RegmapLocation location{};
    char error[256];
    RMAP_FUZZ_REQUIRE(RMAP_RegmapResolve(map, name.c_str(), &location, error, sizeof error) == 1);
    RMAP_FUZZ_REQUIRE(location.registerIndex == index && location.element == info.count - 1);
    RMAP_FUZZ_REQUIRE(location.address == info.address + (info.count - 1) * info.stride);
    RMAP_RegmapLocation found{};
    RMAP_FUZZ_REQUIRE(RMAP_RegmapFindAddress(map, location.address + info.width - 1, &found) == 1);
    RMAP_FUZZ_REQUIRE(found.registerIndex == index && found.element == info.count - 1);
    char text[1024];
    RMAP_RegmapDescribe(map, index, info.reset, text, sizeof text);
    for (std::uint32_t f = 0; f < info.fieldCount; ++f) {
        RMAP_RegmapFieldInfo field{};
        RMAP_FUZZ_REQUIRE(RMAP_RegmapGetField(map, index, f, &field) == 1);
        RMAP_FUZZ_REQUIRE(field.lsb <= field.msb && field.msb < 8 * info.width);
    }
}

inline void exerciseMap(const std::uint8_t* data, std::size_t size, std::uint32_t format) {
    Block block(size);
    if (size != 0) std::memcpy(block.data(), data, size);
    char error[512] = "";
    RMAP_Regmap* map =
        RMAP_RegmapParse(reinterpret_cast<const char*>(block.data()), size, format, "fuzz.map", error, sizeof error);
    if (map == nullptr) {
        RMAP_FUZZ_REQUIRE(std::strncmp(error, "fuzz.map", 8) == 0);
        return;
    }
    const std::string once = yamlOf(map);
    RMAP_Regmap* again = RMAP_RegmapParse(once.data(), once.size(), RMAP_REGMAP_FORMAT_YAML, "again", error, sizeof error);
    if (again == nullptr) std::fprintf(stderr, "%s\n%s\n", error, once.c_str());
    RMAP_FUZZ_REQUIRE(again != nullptr);
    RMAP_FUZZ_REQUIRE(yamlOf(again) == once);
    RMAP_FUZZ_REQUIRE(RMAP_RegmapRegisterCount(again) == RMAP_RegmapRegisterCount(map));
    RMAP_RegmapFree(again);
    RMAP_FUZZ_REQUIRE(RMAP_RegmapToLua(map, nullptr, 0) > 0);
    const std::uint32_t count = RMAP_RegmapRegisterCount(map);
    for (std::uint32_t i = 0; i < count && i < 256; ++i) requireRegisterFound(map, i);
    RMAP_RegmapFree(map);
}

}  // namespace rmap::fuzz
