// SPDX-License-Identifier: MIT
// The register map as C++ sees it: blocks, registers (an array is one register
// with a count and a stride), fields by bit range, named values. Readers (YAML,
// IP-XACT) fill a Map and hand it to check(), which either accepts it whole or
// throws the first MapError; nothing downstream checks again.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rmap::regmap {

// How writing and reading act on a register or field. The w1*/w0*/wc/ws kinds
// are bits a write acts on other than by storing (IP-XACT's modifiedWriteValue).
enum class Access : std::uint8_t { ro, rw, wo, w1c, w1s, w1t, w0c, w0s, w0t, wc, ws };

// Reading has a side effect when a register's read action is not none.
enum class ReadAction : std::uint8_t { none, clear, set, modify };

enum class ByteOrder : std::uint8_t { big, little };

std::string_view accessName(Access access);
std::optional<Access> accessFromName(std::string_view name);
std::string_view readActionName(ReadAction action);
std::optional<ReadAction> readActionFromName(std::string_view name);
bool isReadable(Access access);
bool isWritable(Access access);

// The bits to write so that a field stays as it is without knowing its value:
// none for rw (its current value is needed), zeros for w1*, ones for w0*,
// and no such value at all for wc/ws (any write acts).
enum class Neutral : std::uint8_t { current, zeros, ones, impossible };
Neutral neutralOf(Access access);

// Where a map's item was written: the line (1-based; 0 when unknown).
struct Place {
    std::uint32_t line = 0;
};

struct NamedValue {
    std::string name;
    std::uint64_t value = 0;
    Place place;
};

struct Field {
    std::string name;
    std::uint32_t lsb = 0;
    std::uint32_t msb = 0;
    Access access = Access::rw;
    ReadAction readAction = ReadAction::none;
    std::string description;
    std::vector<NamedValue> values;
    Place place;

    std::uint32_t bitCount() const { return msb - lsb + 1; }
    std::uint64_t mask() const;  // the field's bits in the register
};

struct Register {
    std::string name;
    std::size_t block = 0;
    std::uint64_t offset = 0;  // from the block's base
    std::uint32_t width = 4;   // bytes
    Access access = Access::rw;
    ReadAction readAction = ReadAction::none;
    std::uint64_t reset = 0;
    bool hasReset = false;
    std::string description;
    std::uint32_t count = 1;   // elements of an array; 1 for a single register
    std::uint64_t stride = 0;  // bytes between elements; the width when not given
    std::vector<Field> fields;
    Place place;

    std::uint64_t allBits() const { return width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1; }
    bool isArray() const { return count > 1; }
    bool readHasSideEffect() const;
};

struct Block {
    std::string name;
    std::uint64_t base = 0;
    std::optional<ByteOrder> byteOrder;  // the map's when absent
    std::string description;
    Place place;
};

// The first fault found in a map: its file, line and the register (or
// register.field) it concerns, which what() puts together as one line.
class MapError : public std::runtime_error {
public:
    MapError(const std::string& file, std::uint32_t line, const std::string& subject, const std::string& message);
};

// Raised by readers and check() while the file name is not yet joined in;
// the entry points turn it into a MapError.
struct Fault {
    std::uint32_t line = 0;
    std::string subject;  // "register CTRL", "register CTRL field MODE", "block ctrl", or empty
    std::string message;
};
[[noreturn]] void fail(Place place, std::string subject, std::string message);

// A register element, or one of its fields, found by name or by address.
struct Location {
    std::size_t reg = 0;
    std::uint32_t element = 0;
    int field = -1;  // -1: the whole register
    std::uint64_t address = 0;
};

// The most a map may hold, so that no file (or alias-heavy YAML) takes
// unbounded memory or time to accept.
inline constexpr std::size_t kMaxRegisters = 1u << 16;
inline constexpr std::size_t kMaxFieldsInMap = 1u << 18;
inline constexpr std::size_t kMaxValuesInMap = 1u << 18;
inline constexpr std::uint32_t kMaxCount = 1u << 24;
inline constexpr std::uint64_t kAddressLimit = std::uint64_t{1} << 40;  // 8-bit extended address, 32-bit address

class Map {
public:
    std::string name;
    std::string description;
    ByteOrder byteOrder = ByteOrder::big;
    std::vector<Block> blocks;
    std::vector<Register> registers;

    // Checks every rule and builds the indexes; throws Fault. Call once, after filling.
    void check();

    ByteOrder byteOrderOf(const Register& reg) const;
    std::uint64_t addressOf(const Register& reg, std::uint32_t element = 0) const;

    // Resolves CTRL, CTRL.MODE, BUF[3], BUF[3].F, and each with "block." in
    // front; throws Fault (line 0) naming what is wrong with the name.
    Location resolve(std::string_view name) const;
    std::optional<std::size_t> findRegister(std::string_view name) const;
    std::optional<std::size_t> findBlock(std::string_view name) const;
    // The register element that holds the byte at address, or else the first
    // one after it; nullopt when none lies at or after address.
    std::optional<Location> atOrAfter(std::uint64_t address) const;
    // The name a location is written with (BUF[3], CTRL.MODE).
    std::string nameOf(const Location& location) const;

private:
    void checkNames();
    void checkRegister(const Register& reg) const;
    void checkOverlaps() const;
    void buildAddressIndex();

    std::unordered_map<std::string, std::size_t> registerIndex_;
    std::unordered_map<std::string, std::size_t> blockIndex_;
    std::vector<std::size_t> byAddress_;       // registers by first address
    std::vector<std::uint64_t> spanEndBefore_;  // the farthest span end among byAddress_[0..i]
};

// Numbers as maps write them: decimal, 0x hexadecimal, 0b binary, Verilog
// style ('h1F, 32'h0000_1000, 'd10, 'b101, 'o17); underscores between digits.
std::optional<std::uint64_t> parseNumber(std::string_view text);
std::string hex(std::uint64_t value);

// Register values to and from wire bytes in the register's byte order.
void toBytes(std::uint64_t value, std::uint32_t width, ByteOrder order, std::uint8_t* out);
std::uint64_t fromBytes(const std::uint8_t* bytes, std::uint32_t width, ByteOrder order);

// A register value and its fields as one line: "0x03000013 MODE=FAST(3) EN=1 VERSION=0x3".
std::string describeValue(const Register& reg, std::uint64_t value);
std::string describeField(const Field& field, std::uint64_t fieldValue);
// The value a field holds in a register value.
inline std::uint64_t fieldValue(const Field& field, std::uint64_t registerValue) {
    return (registerValue & field.mask()) >> field.lsb;
}

// The readers and writers of the file forms (yaml.cpp, ipxact.cpp, lua.cpp).
Map readYaml(std::string_view text);
Map readIpxact(std::string_view text);
std::string writeYaml(const Map& map);
std::string writeLua(const Map& map);

// Reads a map from text (YAML, or IP-XACT when the first thing in it is '<')
// and checks it; a MapError names the file.
enum class Format { automatic, yaml, ipxact };
Map load(std::string_view text, const std::string& file, Format format = Format::automatic);

}  // namespace rmap::regmap
