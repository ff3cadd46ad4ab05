// SPDX-License-Identifier: MIT
#include "register_map.hpp"

#include <fmt/format.h>

#include "common.hpp"

namespace rmap_tool {

namespace {

// Text an RMAP_Regmap* function writes snprintf-style, whole.
template <typename Write>
std::string wholeText(Write write) {
    // The first call has no buffer and only returns the length, without the terminator; the second
    // fills a string of that size. It is told size() + 1 because the terminating zero lands on the
    // string's own: for "EN=1" the first call returns 4 and the second gets 5.
    std::string text(write(nullptr, 0), '\0');
    write(text.data(), text.size() + 1);
    return text;
}

}  // namespace

RegisterMap::RegisterMap(const std::string& path) {
    char error[512] = "";
    // A null result means the load failed and error holds the reason. Once construction succeeds
    // map_ is set, which is why the other methods pass get() on without testing it.
    map_.reset(RMAP_RegmapLoad(path.c_str(), error, sizeof error));
    if (!map_) throw InputError(error);
}

RMAP_RegmapLocation RegisterMap::resolve(const std::string& name) const {
    RMAP_RegmapLocation location{};
    char error[256] = "";
    if (!RMAP_RegmapResolve(get(), name.c_str(), &location, error, sizeof error)) throw InputError(error);
    return location;
}

RMAP_RegmapRegisterInfo RegisterMap::info(std::uint32_t index) const {
    RMAP_RegmapRegisterInfo info{};
    RMAP_RegmapGetRegister(get(), index, &info);
    return info;
}

RMAP_RegmapFieldInfo RegisterMap::field(std::uint32_t index, std::uint32_t field) const {
    RMAP_RegmapFieldInfo info{};
    RMAP_RegmapGetField(get(), index, field, &info);
    return info;
}

std::string RegisterMap::nameOf(const RMAP_RegmapLocation& location) const {
    return wholeText([&](char* out, std::size_t length) { return RMAP_RegmapLocationName(get(), &location, out, length); });
}

// Only the pointer reaches the library, so bytes must hold at least the register's full width.
// describeRegisters() meets this by cutting out exactly that many bytes.
std::uint64_t RegisterMap::decode(std::uint32_t index, std::span<const std::uint8_t> bytes) const {
    return RMAP_RegmapDecode(get(), index, bytes.data());
}

std::string RegisterMap::describe(std::uint32_t index, std::uint64_t value) const {
    return wholeText([&](char* out, std::size_t length) { return RMAP_RegmapDescribe(get(), index, value, out, length); });
}

std::string RegisterMap::fieldText(std::uint32_t index, std::uint32_t fieldIndex, std::uint64_t registerValue) const {
    return wholeText([&](char* out, std::size_t length) {
        return RMAP_RegmapDescribeField(get(), index, fieldIndex, registerValue, out, length);
    });
}

nlohmann::ordered_json RegisterMap::fieldsJson(std::uint32_t index, std::uint64_t registerValue) const {
    // The ordered type keeps keys as inserted, so fields come out in the map's order and not
    // alphabetically.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    const RMAP_RegmapRegisterInfo reg = info(index);
    for (std::uint32_t f = 0; f < reg.fieldCount; ++f) {
        const std::uint64_t value = RMAP_RegmapFieldValue(get(), index, f, registerValue);
        nlohmann::ordered_json entry{{"value", value}};
        // Null when the value has no name in the map; the entry then holds the number alone.
        if (const char* name = RMAP_RegmapValueNameOf(get(), index, f, value)) entry["name"] = name;
        fields[field(index, f).name] = entry;
    }
    return fields;
}

std::vector<RMAP_RegmapWrite> RegisterMap::plan(const std::vector<std::string>& assignments, bool noRmw) const {
    std::vector<const char*> texts;
    // The pointers borrow from assignments, which must stay unchanged until the plan is made.
    for (const std::string& a : assignments) texts.push_back(a.c_str());
    char error[512] = "";
    RMAP_RegmapPlan* plan = RMAP_RegmapPlanWrites(get(), texts.data(), static_cast<std::uint32_t>(texts.size()),
                                                  noRmw ? RMAP_REGMAP_PLAN_NO_RMW : 0u, error, sizeof error);
    // A null plan is a refusal, and there is nothing to free on this path.
    if (plan == nullptr) throw InputError(error);
    std::vector<RMAP_RegmapWrite> writes(RMAP_RegmapPlanLength(plan));
    // Each write is copied into the vector before the plan is freed below.
    for (std::uint32_t i = 0; i < writes.size(); ++i) RMAP_RegmapPlanGet(plan, i, &writes[i]);
    RMAP_RegmapPlanFree(plan);
    return writes;
}

std::string RegisterMap::yaml() const {
    return wholeText([&](char* out, std::size_t length) { return RMAP_RegmapToYaml(get(), out, length); });
}

std::string RegisterMap::lua() const {
    return wholeText([&](char* out, std::size_t length) { return RMAP_RegmapToLua(get(), out, length); });
}

std::string addressText(std::uint64_t address) {
    // Any bit above the low 32 selects the longer form: 0x0200000010 becomes 0x02_00000010, while
    // 0x20 becomes 0x00000020.
    if (address >> 32) return fmt::format("0x{:02X}_{:08X}", address >> 32, address & 0xFFFFFFFFu);
    return fmt::format("0x{:08X}", address);
}

}  // namespace rmap_tool
