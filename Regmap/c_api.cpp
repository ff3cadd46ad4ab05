// SPDX-License-Identifier: MIT
// The C ABI over the model: every exception stops here, as an error line or a
// null/zero result.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>

#include "model.hpp"
#include "plan.hpp"
#include "rmap_regmap.h"

// Wraps the register map and its write planner in opaque handles and plain structs that C can use.
// A map comes from loading a file or parsing text, is read through indices and locations, and must
// outlive the name pointers handed out from it. Indices and locations coming from the caller are
// checked by registerAt, fieldAt and fromC before the model sees them. Loading, resolving, parsing
// and planning run inside wrappers that turn exceptions into an error line, while text results go
// through giveText. A plan is built from a map, read entry by entry, and each current register
// value can then be merged with its write.
struct RMAP_Regmap {
    rmap::regmap::Map map;
};

// Holds the writes already converted to C form, with no pointer back to the map, so a plan can
// outlive the map it was made from.
struct RMAP_RegmapPlan {
    std::vector<RMAP_RegmapWrite> writes;
};

namespace {

using namespace rmap::regmap;

// The error buffer is optional. A long message is cut to leave room for the terminator: with
// length 5, "no text" becomes "no t".
void report(char* error, std::size_t length, const std::string& text) {
    if (error == nullptr || length == 0) return;
    const std::size_t n = std::min(length - 1, text.size());
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// A fault about no particular item has an empty subject, and then the separator is left out too.
std::string faultText(const Fault& fault) {
    return fault.subject.empty() ? fault.message : fault.subject + ": " + fault.message;
}

// Returns the full text length without the terminator, even when the copy was cut. A caller can
// pass null to learn the size, then call again with that size plus one; a result of length or more
// means truncation.
std::size_t giveText(const std::string& text, char* out, std::size_t length) {
    if (out != nullptr && length > 0) {
        const std::size_t n = std::min(length - 1, text.size());
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

// Null stands for both a missing map and an index out of range, so callers need one test. The
// pointer leads into the map and dies with it.
const Register* registerAt(const RMAP_Regmap* map, std::uint32_t index) {
    if (map == nullptr || index >= map->map.registers.size()) return nullptr;
    return &map->map.registers[index];
}

const Field* fieldAt(const RMAP_Regmap* map, std::uint32_t index, std::uint32_t field) {
    const Register* reg = registerAt(map, index);
    if (reg == nullptr || field >= reg->fields.size()) return nullptr;
    return &reg->fields[field];
}

// The register index must already be valid, since it is used here unchecked. The width travels
// with the location so that RMAP_RegmapMerge can work without a map.
RMAP_RegmapLocation toC(const Map& map, const Location& location) {
    return RMAP_RegmapLocation{static_cast<std::uint32_t>(location.reg), location.element,
                               static_cast<std::int32_t>(location.field), location.address,
                               map.registers[location.reg].width};
}

// A C location checked against the map, as the C++ one.
std::optional<Location> fromC(const RMAP_Regmap* map, const RMAP_RegmapLocation* location) {
    if (location == nullptr) return std::nullopt;
    const Register* reg = registerAt(map, location->registerIndex);
    // Field -1 means the whole register, so a register with three fields accepts -1 to 2. The sign
    // is tested before the cast, which would turn a negative number into a huge index.
    if (reg == nullptr || location->element >= reg->count || location->field < -1 ||
        (location->field >= 0 && static_cast<std::size_t>(location->field) >= reg->fields.size()))
        return std::nullopt;
    // The address is worked out afresh and the one in the caller's struct is ignored, so a stale
    // or altered address has no effect.
    return Location{location->registerIndex, location->element, location->field,
                    map->map.addressOf(*reg, location->element)};
}

// Runs body, turning any exception into the error line; returns whether it succeeded.
template <typename Body>
bool guarded(char* error, std::size_t errorLength, Body body) {
    // The order of the handlers matters: bad_alloc is itself a std::exception and would otherwise
    // be reported with the library's own wording. On success the error buffer is left untouched.
    try {
        body();
        return true;
    } catch (const Fault& fault) {
        report(error, errorLength, faultText(fault));
    } catch (const std::bad_alloc&) {
        report(error, errorLength, "out of memory");
    } catch (const std::exception& e) {
        report(error, errorLength, e.what());
    }
    return false;
}

// Gives the text body makes, or "" when it throws.
template <typename Body>
std::size_t textGuarded(char* out, std::size_t length, Body body) {
    // The body finishes before the output is touched, so a throw leaves an empty string rather
    // than half a text. The result is then 0, the same as for a text that is really empty.
    try {
        return giveText(body(), out, length);
    } catch (const std::exception&) {
        return giveText("", out, length);
    }
}

template <typename Body>
RMAP_Regmap* loadGuarded(char* error, std::size_t errorLength, Body body) {
    try {
        // If the body throws, no handle is left allocated. On success the caller owns the handle
        // and releases it with RMAP_RegmapFree.
        return new RMAP_Regmap{body()};
    } catch (const std::bad_alloc&) {
        report(error, errorLength, "out of memory reading the map");
    } catch (const std::exception& e) {
        report(error, errorLength, e.what());
    }
    return nullptr;
}

}  // namespace

extern "C" {

uint32_t RMAP_RegmapGetVersion(void) { return 0x00010000u; }

RMAP_Regmap* RMAP_RegmapLoad(const char* path, char* error, size_t errorLength) {
    if (path == nullptr) {
        report(error, errorLength, "no file named");
        return nullptr;
    }
    return loadGuarded(error, errorLength, [&] {
        // Binary mode keeps line endings as they are in the file, so the parser gets the same
        // bytes on each platform.
        std::ifstream in(path, std::ios::binary);
        // Thrown inside the guarded body, so a file that cannot be opened is reported the same way
        // as a faulty map.
        if (!in) throw MapError(path, 0, "", "cannot be opened");
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return load(text, path);
    });
}

RMAP_Regmap* RMAP_RegmapParse(const char* text, size_t length, uint32_t format, const char* fileName, char* error,
                              size_t errorLength) {
    // The format is unsigned, so an upper bound is enough to check it before the cast to the enum.
    if (text == nullptr || format > RMAP_REGMAP_FORMAT_IPXACT) {
        report(error, errorLength, text == nullptr ? "no text" : "unknown format");
        return nullptr;
    }
    return loadGuarded(error, errorLength, [&] {
        // The length travels with the text, which therefore needs no terminator. A null file name
        // becomes an empty one.
        return load(std::string_view(text, length), fileName ? fileName : "", static_cast<Format>(format));
    });
}

// Deleting null does nothing, so the result of a failed load may be passed here. Names obtained
// from the map dangle afterwards.
void RMAP_RegmapFree(RMAP_Regmap* map) { delete map; }

uint32_t RMAP_RegmapRegisterCount(const RMAP_Regmap* map) {
    return map == nullptr ? 0 : static_cast<std::uint32_t>(map->map.registers.size());
}

// The strings in info point into the map and are not copies. On failure info is left as it was.
int RMAP_RegmapGetRegister(const RMAP_Regmap* map, uint32_t index, RMAP_RegmapRegisterInfo* info) {
    const Register* reg = registerAt(map, index);
    if (reg == nullptr || info == nullptr) return 0;
    *info = RMAP_RegmapRegisterInfo{reg->name.c_str(),
                                    map->map.blocks[reg->block].name.c_str(),
                                    reg->description.c_str(),
                                    map->map.addressOf(*reg),
                                    reg->reset,
                                    reg->stride,
                                    reg->width,
                                    reg->count,
                                    static_cast<std::uint32_t>(reg->access),
                                    map->map.byteOrderOf(*reg) == ByteOrder::little ? 1u : 0u,
                                    reg->hasReset ? 1u : 0u,
                                    reg->readHasSideEffect() ? 1u : 0u,
                                    static_cast<std::uint32_t>(reg->fields.size()),
                                    reg->place.line};
    return 1;
}

int RMAP_RegmapGetField(const RMAP_Regmap* map, uint32_t index, uint32_t fieldIndex, RMAP_RegmapFieldInfo* info) {
    const Field* field = fieldAt(map, index, fieldIndex);
    if (field == nullptr || info == nullptr) return 0;
    *info = RMAP_RegmapFieldInfo{field->name.c_str(), field->description.c_str(), field->lsb, field->msb,
                                 static_cast<std::uint32_t>(field->access),
                                 static_cast<std::uint32_t>(field->values.size())};
    return 1;
}

// The value is optional, for callers that want just the name. Counting valueIndex up from 0 until
// null is returned lists all the names.
const char* RMAP_RegmapGetValueName(const RMAP_Regmap* map, uint32_t index, uint32_t fieldIndex, uint32_t valueIndex,
                                    uint64_t* value) {
    const Field* field = fieldAt(map, index, fieldIndex);
    if (field == nullptr || valueIndex >= field->values.size()) return nullptr;
    if (value != nullptr) *value = field->values[valueIndex].value;
    return field->values[valueIndex].name.c_str();
}

int RMAP_RegmapResolve(const RMAP_Regmap* map, const char* name, RMAP_RegmapLocation* location, char* error,
                       size_t errorLength) {
    if (map == nullptr || name == nullptr || location == nullptr) {
        report(error, errorLength, "no map, name or location");
        return 0;
    }
    // The location is assigned after resolve has returned, so a name that fails leaves the
    // caller's struct unchanged.
    return guarded(error, errorLength, [&] { *location = toC(map->map, map->map.resolve(name)); }) ? 1 : 0;
}

// There is no error line here: 0 covers missing arguments as well as an address for which nothing
// is found.
int RMAP_RegmapFindAddress(const RMAP_Regmap* map, uint64_t address, RMAP_RegmapLocation* location) {
    if (map == nullptr || location == nullptr) return 0;
    const auto found = map->map.atOrAfter(address);
    if (!found) return 0;
    *location = toC(map->map, *found);
    return 1;
}

size_t RMAP_RegmapLocationName(const RMAP_Regmap* map, const RMAP_RegmapLocation* location, char* out,
                               size_t outLength) {
    const auto checked = fromC(map, location);
    if (!checked) return giveText("", out, outLength);
    return textGuarded(out, outLength, [&] { return map->map.nameOf(*checked); });
}

// The buffer must hold as many bytes as the register is wide. A result of 0 may be the register's
// value or a bad argument, so check the index beforehand where that matters.
uint64_t RMAP_RegmapDecode(const RMAP_Regmap* map, uint32_t index, const uint8_t* bytes) {
    const Register* reg = registerAt(map, index);
    if (reg == nullptr || bytes == nullptr) return 0;
    return fromBytes(bytes, reg->width, map->map.byteOrderOf(*reg));
}

int RMAP_RegmapEncode(const RMAP_Regmap* map, uint32_t index, uint64_t value, uint8_t* bytes) {
    const Register* reg = registerAt(map, index);
    if (reg == nullptr || bytes == nullptr) return 0;
    toBytes(value, reg->width, map->map.byteOrderOf(*reg), bytes);
    return 1;
}

// Takes the value of the whole register and extracts the field from it, unlike
// RMAP_RegmapValueNameOf, which expects the field's own value.
uint64_t RMAP_RegmapFieldValue(const RMAP_Regmap* map, uint32_t index, uint32_t fieldIndex, uint64_t registerValue) {
    const Field* field = fieldAt(map, index, fieldIndex);
    return field == nullptr ? 0 : fieldValue(*field, registerValue);
}

const char* RMAP_RegmapValueNameOf(const RMAP_Regmap* map, uint32_t index, uint32_t fieldIndex, uint64_t value) {
    const Field* field = fieldAt(map, index, fieldIndex);
    if (field == nullptr) return nullptr;
    // When two names share a value, the first in the map's order wins.
    for (const NamedValue& named : field->values)
        if (named.value == value) return named.name.c_str();
    return nullptr;
}

int RMAP_RegmapParseValue(const RMAP_Regmap* map, const RMAP_RegmapLocation* location, const char* text,
                          uint64_t* value, char* error, size_t errorLength) {
    const auto checked = fromC(map, location);
    // A bad location and a null map both arrive here as an empty optional, hence the one message
    // for all of them.
    if (!checked || text == nullptr || value == nullptr) {
        report(error, errorLength, "no map, location, text or value");
        return 0;
    }
    return guarded(error, errorLength, [&] { *value = parseValue(map->map, *checked, text); }) ? 1 : 0;
}

size_t RMAP_RegmapDescribe(const RMAP_Regmap* map, uint32_t index, uint64_t value, char* out, size_t outLength) {
    const Register* reg = registerAt(map, index);
    if (reg == nullptr) return giveText("", out, outLength);
    // Bits outside the register's own are dropped first, so stray high bits in the caller's 64-bit
    // value do not reach the description.
    return textGuarded(out, outLength, [&] { return describeValue(*reg, value & reg->allBits()); });
}

size_t RMAP_RegmapDescribeField(const RMAP_Regmap* map, uint32_t index, uint32_t fieldIndex, uint64_t registerValue,
                                char* out, size_t outLength) {
    const Field* field = fieldAt(map, index, fieldIndex);
    if (field == nullptr) return giveText("", out, outLength);
    return textGuarded(out, outLength, [&] { return describeField(*field, fieldValue(*field, registerValue)); });
}

RMAP_RegmapPlan* RMAP_RegmapPlanWrites(const RMAP_Regmap* map, const char* const* assignments, uint32_t count,
                                       uint32_t flags, char* error, size_t errorLength) {
    // A null array is accepted when count is 0.
    if (map == nullptr || (assignments == nullptr && count != 0)) {
        report(error, errorLength, "no map or assignments");
        return nullptr;
    }
    // The unique_ptr owns the plan until release, so a failure halfway frees it and the caller
    // never gets a partial plan.
    auto plan = std::make_unique<RMAP_RegmapPlan>();
    const bool planned = guarded(error, errorLength, [&] {
        std::vector<Assignment> parsed;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The number counts from 0, so a null third entry is reported as "assignment 2 is
            // null".
            if (assignments[i] == nullptr) throw Fault{0, "", "assignment " + std::to_string(i) + " is null"};
            parsed.push_back(splitAssignment(assignments[i]));
        }
        // The whole list is parsed before planning starts, so planWrites sees all the assignments
        // together and a malformed one stops the work before a write is planned.
        const auto writes = planWrites(map->map, parsed, (flags & RMAP_REGMAP_PLAN_NO_RMW) ? 0 : 4);
        for (const PlannedWrite& write : writes) {
            const Register& reg = map->map.registers[write.location.reg];
            RMAP_RegmapWrite out{};
            out.location = toC(map->map, write.location);
            out.kind = static_cast<std::uint32_t>(write.kind);
            out.fromReset = write.fromReset ? 1 : 0;
            out.value = write.value;
            out.mask = write.mask;
            // Value and mask are laid out in the same byte order, so byte i of the mask covers
            // byte i of the data. RMAP_RegmapMerge depends on this.
            toBytes(write.value, reg.width, map->map.byteOrderOf(reg), out.data);
            toBytes(write.mask, reg.width, map->map.byteOrderOf(reg), out.maskBytes);
            plan->writes.push_back(out);
        }
    });
    return planned ? plan.release() : nullptr;
}

uint32_t RMAP_RegmapPlanLength(const RMAP_RegmapPlan* plan) {
    return plan == nullptr ? 0 : static_cast<std::uint32_t>(plan->writes.size());
}

// Gives a copy, which stays usable after the plan is freed.
int RMAP_RegmapPlanGet(const RMAP_RegmapPlan* plan, uint32_t index, RMAP_RegmapWrite* write) {
    if (plan == nullptr || write == nullptr || index >= plan->writes.size()) return 0;
    *write = plan->writes[index];
    return 1;
}

void RMAP_RegmapPlanFree(RMAP_RegmapPlan* plan) { delete plan; }

int RMAP_RegmapMerge(const RMAP_RegmapWrite* write, const uint8_t* current, uint8_t* out) {
    // The write comes from the caller, so its width is checked before it bounds the loop over the
    // data and mask bytes.
    if (write == nullptr || current == nullptr || out == nullptr || write->location.width > 8) return 0;
    // Bits set in the mask come from the write, the others from the current value: current 0xA5,
    // data 0x3C and mask 0x0F give 0xA0 | 0x0C = 0xAC. Each byte is read before it is stored, so
    // out may be the same buffer as current.
    for (std::uint32_t i = 0; i < write->location.width; ++i)
        out[i] = static_cast<std::uint8_t>((current[i] & ~write->maskBytes[i]) | (write->data[i] & write->maskBytes[i]));
    return 1;
}

size_t RMAP_RegmapToYaml(const RMAP_Regmap* map, char* out, size_t outLength) {
    if (map == nullptr) return giveText("", out, outLength);
    // The text is generated in full on each call, so asking for the size first costs a second
    // generation.
    return textGuarded(out, outLength, [&] { return writeYaml(map->map); });
}

size_t RMAP_RegmapToLua(const RMAP_Regmap* map, char* out, size_t outLength) {
    if (map == nullptr) return giveText("", out, outLength);
    return textGuarded(out, outLength, [&] { return writeLua(map->map); });
}

}  // extern "C"
