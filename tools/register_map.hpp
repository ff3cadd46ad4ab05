// SPDX-License-Identifier: MIT
// --map FILE for the tool: the register map library (rmap_regmap.h) held for one command, its
// errors as the tool's InputError, and a register's value in the tool's text and JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "rmap_regmap.h"

namespace rmap_tool {

class RegisterMap {
public:
    explicit RegisterMap(const std::string& path);  // InputError naming the file, line and register
    const RMAP_Regmap* get() const { return map_.get(); }

    RMAP_RegmapLocation resolve(const std::string& name) const;  // InputError for a wrong name
    RMAP_RegmapRegisterInfo info(std::uint32_t index) const;
    RMAP_RegmapFieldInfo field(std::uint32_t index, std::uint32_t field) const;
    std::string nameOf(const RMAP_RegmapLocation& location) const;
    std::uint64_t decode(std::uint32_t index, std::span<const std::uint8_t> bytes) const;
    // "0x02000013 MODE=FAST(3) EN=1 VERSION=2"
    std::string describe(std::uint32_t index, std::uint64_t value) const;
    // "MODE=FAST(3)": one field of a register value as describe() writes it.
    std::string fieldText(std::uint32_t index, std::uint32_t field, std::uint64_t value) const;
    // {"MODE": {"value": 3, "name": "FAST"}, "EN": {"value": 1}, ...}
    nlohmann::ordered_json fieldsJson(std::uint32_t index, std::uint64_t value) const;
    // The writes for NAME=VALUE assignments; InputError for a refusal, before anything is sent.
    std::vector<RMAP_RegmapWrite> plan(const std::vector<std::string>& assignments, bool noRmw) const;
    std::string yaml() const;
    std::string lua() const;

private:
    struct Free {
        void operator()(RMAP_Regmap* map) const { RMAP_RegmapFree(map); }
    };
    std::unique_ptr<RMAP_Regmap, Free> map_;
};

// "0x00001000", or "0x01_00001000" for an address with an extended address byte.
std::string addressText(std::uint64_t address);

}  // namespace rmap_tool
