// SPDX-License-Identifier: MIT
// The map's rules (checked once, in check()), its name and address lookups,
// and the small conversions every reader and writer shares.
#include "model.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace rmap::regmap {

namespace {

// One row per access kind. neutral tells how a write can leave a field as it is: zeros where ones
// act, ones where zeros act, the current value for plain fields, and impossible where a write of
// anything acts.
struct AccessRow {
    Access access;
    std::string_view name;
    bool readable;
    bool writable;
    Neutral neutral;
};

// Rows must stand in the order of the Access enumerators, because rowOf uses the enumerator as an
// index. A new kind needs its row at the matching place and a larger array size.
constexpr std::array<AccessRow, 11> kAccessRows{{
    {Access::ro, "ro", true, false, Neutral::current},
    {Access::rw, "rw", true, true, Neutral::current},
    {Access::wo, "wo", false, true, Neutral::current},
    {Access::w1c, "w1c", true, true, Neutral::zeros},
    {Access::w1s, "w1s", true, true, Neutral::zeros},
    {Access::w1t, "w1t", true, true, Neutral::zeros},
    {Access::w0c, "w0c", true, true, Neutral::ones},
    {Access::w0s, "w0s", true, true, Neutral::ones},
    {Access::w0t, "w0t", true, true, Neutral::ones},
    {Access::wc, "wc", true, true, Neutral::impossible},
    {Access::ws, "ws", true, true, Neutral::impossible},
}};

const AccessRow& rowOf(Access access) { return kAccessRows[static_cast<std::size_t>(access)]; }

// Indexed by the ReadAction enumerators in both directions, so the order here has to match theirs.
constexpr std::array<std::string_view, 4> kReadActionNames{"none", "clear", "set", "modify"};

// Plain ASCII ranges keep the answer free of the locale. Dots and brackets are excluded, which
// lets resolve() split "BLOCK.BUF[3].FIELD" without doubt.
bool isIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); });
}

std::string registerSubject(const Register& reg) { return "register " + reg.name; }
std::string fieldSubject(const Register& reg, const Field& field) {
    return "register " + reg.name + " field " + field.name;
}

// The end (one past the last byte) of a register's last element, or nullopt
// when it lies beyond the 40-bit address space.
std::optional<std::uint64_t> spanEnd(std::uint64_t start, const Register& reg) {
    // Count must be at least 1, as count - 1 would wrap; checkRegister tests that first. Count 4,
    // stride 0x10 and width 4 give a length of 0x34.
    const std::uint64_t length = std::uint64_t{reg.count - 1} * reg.stride + reg.width;
    // Compares with what is left of the address space instead of adding first, and so needs start
    // to be below the limit.
    if (start >= kAddressLimit || length > kAddressLimit - start) return std::nullopt;
    return start + length;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than any base in use, so the test in parseDigits rejects other characters and digits
    // too large for the base alike.
    return 99;
}

std::optional<std::uint64_t> parseDigits(std::string_view digits, unsigned base) {
    std::uint64_t value = 0;
    bool any = false;
    for (const char c : digits) {
        // Underscores may separate digits but not lead them: "1_000" is 1000, while "_1" fails
        // because '_' is no digit.
        if (c == '_' && any) continue;
        const int d = digitValue(c);
        if (d >= static_cast<int>(base)) return std::nullopt;
        // Tests for overflow before it happens. In base 10, after 1844674407370955161 a 5 still
        // fits and gives the largest 64-bit value, while a 6 is refused.
        if (value > (~std::uint64_t{0} - static_cast<unsigned>(d)) / base) return std::nullopt;
        value = value * base + static_cast<unsigned>(d);
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

}  // namespace

std::string_view accessName(Access access) { return rowOf(access).name; }
bool isReadable(Access access) { return rowOf(access).readable; }
bool isWritable(Access access) { return rowOf(access).writable; }
Neutral neutralOf(Access access) { return rowOf(access).neutral; }

// The match is exact and case-sensitive; nullopt leaves it to the caller to word the error.
std::optional<Access> accessFromName(std::string_view name) {
    for (const AccessRow& row : kAccessRows)
        if (row.name == name) return row.access;
    return std::nullopt;
}

std::string_view readActionName(ReadAction action) { return kReadActionNames[static_cast<std::size_t>(action)]; }

std::optional<ReadAction> readActionFromName(std::string_view name) {
    for (std::size_t i = 0; i < kReadActionNames.size(); ++i)
        if (kReadActionNames[i] == name) return static_cast<ReadAction>(i);
    return std::nullopt;
}

std::uint64_t Field::mask() const {
    // Shifting a 64-bit value by 64 is undefined in C++, so a full-width field gets its ones
    // separately. Bits 7:4 give 0xF here and 0xF0 after the shift by lsb.
    const std::uint64_t ones = bitCount() >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bitCount()) - 1;
    return ones << lsb;
}

// One field with a read action is enough, since a read of the register reads all of its fields.
bool Register::readHasSideEffect() const {
    return readAction != ReadAction::none ||
           std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.readAction != ReadAction::none; });
}

namespace {
std::string joinError(const std::string& file, std::uint32_t line, const std::string& subject,
                      const std::string& message) {
    std::string text = file.empty() ? std::string("map") : file;
    if (line != 0) {
        text += ':';
        text += std::to_string(line);
    }
    text += ": ";
    if (!subject.empty()) text += subject + ": ";
    return text + message;
}
}  // namespace

MapError::MapError(const std::string& file, std::uint32_t line, const std::string& subject,
                   const std::string& message)
    : std::runtime_error(joinError(file, line, subject, message)) {}

// Throws without a file name, which the readers and rules do not know; load() adds it. Code after
// a call relies on it not returning, for example where an optional is then dereferenced.
void fail(Place place, std::string subject, std::string message) {
    throw Fault{place.line, std::move(subject), std::move(message)};
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    // 8'hFF gives 255 and 'b0 gives 0. The bit count has to be a number but does not otherwise
    // affect the result.
    if (const auto tick = text.find('\''); tick != std::string_view::npos) {
        // Verilog: an optional bit count, then 'h, 'd, 'b or 'o and the digits.
        if (tick != 0 && !parseDigits(text.substr(0, tick), 10)) return std::nullopt;
        if (tick + 1 >= text.size()) return std::nullopt;
        std::size_t at = tick + 1;
        // An 's' marks a signed literal in Verilog. It is skipped, and the digits are read as
        // unsigned.
        if (text[at] == 's' || text[at] == 'S') ++at;
        if (at >= text.size()) return std::nullopt;
        // Setting bit 0x20 turns an upper-case ASCII letter into lower case, so 'H and 'h are the
        // same.
        const char radix = static_cast<char>(text[at] | 0x20);
        const unsigned base = radix == 'h' ? 16 : radix == 'd' ? 10 : radix == 'b' ? 2 : radix == 'o' ? 8 : 0;
        if (base == 0) return std::nullopt;
        return parseDigits(text.substr(at + 1), base);
    }
    // A bare "0x" is too short for this branch and fails as decimal at the 'x'. A leading zero
    // alone does not mean octal: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return parseDigits(text.substr(2), 16);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) return parseDigits(text.substr(2), 2);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) return parseDigits(text.substr(2), 8);
    return parseDigits(text, 10);
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Width must be from 1 to 8, since a larger one would shift by 64 or more, and out needs room for
// that many bytes. 0x12345678 at width 4 gives 12 34 56 78 in big order and 78 56 34 12 in little.
void toBytes(std::uint64_t value, std::uint32_t width, ByteOrder order, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t shift = 8 * (order == ByteOrder::big ? width - 1 - i : i);
        out[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

// The inverse of toBytes for the same width and order. Each byte is widened before the shift,
// which would otherwise be done in int.
std::uint64_t fromBytes(const std::uint8_t* bytes, std::uint32_t width, ByteOrder order) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t shift = 8 * (order == ByteOrder::big ? width - 1 - i : i);
        value |= std::uint64_t{bytes[i]} << shift;
    }
    return value;
}

// Takes the field's own value, already shifted down to bit 0. A named value 2 reads MODE=FAST(2);
// without a name 9 is written as 9 and 10 as 0xa.
std::string describeField(const Field& field, std::uint64_t value) {
    std::string text = field.name + "=";
    for (const NamedValue& named : field.values)
        if (named.value == value) return text + named.name + "(" + std::to_string(value) + ")";
    return text + (value < 10 ? std::to_string(value) : hex(value));
}

std::string describeValue(const Register& reg, std::uint64_t value) {
    char text[24];
    // Two hex digits for each byte, so 0x1F in a 2-byte register shows as 0x001f. Eight bytes need
    // 19 characters with the terminator, which the buffer holds.
    std::snprintf(text, sizeof text, "0x%0*llx", static_cast<int>(2 * reg.width), static_cast<unsigned long long>(value));
    std::string line = text;
    for (const Field& field : reg.fields) {
        line += ' ';
        line += describeField(field, fieldValue(field, value));
    }
    return line;
}

// ---- The rules -------------------------------------------------------------

ByteOrder Map::byteOrderOf(const Register& reg) const { return blocks[reg.block].byteOrder.value_or(byteOrder); }

std::uint64_t Map::addressOf(const Register& reg, std::uint32_t element) const {
    // The element number is widened before multiplying, so the product is formed in 64 bits. It is
    // not compared with the count; callers do that.
    return blocks[reg.block].base + reg.offset + std::uint64_t{element} * reg.stride;
}

// The order matters. checkRegister proves that each span fits the address space, which
// buildAddressIndex and checkOverlaps take for granted when they dereference spanEnd, and
// checkOverlaps needs the sorted index. The lookups work only after this has run.
void Map::check() {
    if (registers.size() > kMaxRegisters)
        fail({}, "", "more than " + std::to_string(kMaxRegisters) + " registers");
    checkNames();
    for (Register& reg : registers) {
        // Zero means packed elements. It is filled in for single registers too, because
        // hitsProgression and atOrAfter divide by the stride.
        if (reg.stride == 0) reg.stride = reg.width;
        checkRegister(reg);
    }
    buildAddressIndex();
    checkOverlaps();
}

void Map::checkNames() {
    // Cleared first so that check() can be run again on a changed map.
    registerIndex_.clear();
    blockIndex_.clear();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        if (!isIdentifier(block.name))
            fail(block.place, "", "block name '" + block.name + "' is not a name (letters, digits, _)");
        // emplace leaves an existing entry alone and reports false, so one call both stores the
        // name and finds a duplicate.
        if (!blockIndex_.emplace(block.name, i).second)
            fail(block.place, "block " + block.name, "a second block of that name");
    }
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const Register& reg = registers[i];
        if (!isIdentifier(reg.name))
            fail(reg.place, "", "register name '" + reg.name + "' is not a name (letters, digits, _)");
        if (!registerIndex_.emplace(reg.name, i).second)
            fail(reg.place, registerSubject(reg), "a second register of that name (names are unique in a map)");
    }
    // "B.X" names register X of block B, or field X of a register B: a map may not make it both.
    for (const Register& reg : registers) {
        // Only a register that shares its name with a block can be ambiguous. With block UART
        // holding registers UART and EN, a field EN in register UART would give "UART.EN" two
        // meanings.
        const auto block = blockIndex_.find(reg.name);
        if (block == blockIndex_.end()) continue;
        for (const Field& field : reg.fields) {
            const auto other = registerIndex_.find(field.name);
            if (other != registerIndex_.end() && registers[other->second].block == block->second)
                fail(field.place, fieldSubject(reg, field),
                     "'" + reg.name + "." + field.name + "' would name both this field and register " + field.name +
                         " of block " + reg.name);
        }
    }
}

void Map::checkRegister(const Register& reg) const {
    const std::string subject = registerSubject(reg);
    if (reg.width != 1 && reg.width != 2 && reg.width != 4 && reg.width != 8)
        fail(reg.place, subject, "width " + std::to_string(reg.width) + ": a register is 1, 2, 4 or 8 bytes wide");
    if (reg.reset & ~reg.allBits())
        fail(reg.place, subject, "reset " + hex(reg.reset) + " does not fit in " + std::to_string(reg.width) + " bytes");
    // Must come before the span test below, as spanEnd subtracts 1 from the count.
    if (reg.count == 0 || reg.count > kMaxCount)
        fail(reg.place, subject, "count " + std::to_string(reg.count) + ": 1 to " + std::to_string(kMaxCount));
    // A single register has no second element, so its stride is not compared with its width.
    if (reg.count > 1 && reg.stride < reg.width)
        fail(reg.place, subject,
             "stride " + std::to_string(reg.stride) + " is less than the width, so the elements overlap");
    // Base and offset are bounded one by one first, which keeps their sum in addressOf from
    // wrapping before spanEnd judges it.
    if (blocks[reg.block].base >= kAddressLimit || reg.offset >= kAddressLimit || reg.stride > kAddressLimit ||
        !spanEnd(addressOf(reg), reg))
        fail(reg.place, subject, "lies beyond the 40-bit address space");

    std::uint64_t used = 0;
    for (std::size_t i = 0; i < reg.fields.size(); ++i) {
        const Field& field = reg.fields[i];
        const std::string where = fieldSubject(reg, field);
        if (!isIdentifier(field.name))
            fail(field.place, subject, "field name '" + field.name + "' is not a name (letters, digits, _)");
        for (std::size_t j = 0; j < i; ++j)
            if (reg.fields[j].name == field.name) fail(field.place, where, "a second field of that name");
        if (field.msb >= 8 * reg.width)
            fail(field.place, where,
                 "bits " + std::to_string(field.msb) + ":" + std::to_string(field.lsb) + " lie outside the " +
                     std::to_string(8 * reg.width) + "-bit register");
        // used collects the bits of the fields so far. Bits 7:4 and then 4:0 meet in bit 4: 0xF0 &
        // 0x1F is 0x10.
        if (used & field.mask()) fail(field.place, where, "overlaps another field of the register");
        used |= field.mask();
        // Field access may narrow the register's but not contradict it. A read-write register
        // takes fields of every kind.
        if (reg.access == Access::ro && isWritable(field.access))
            fail(field.place, where, "is " + std::string(accessName(field.access)) + " in a read-only register");
        if (reg.access == Access::wo && !isWritable(field.access))
            fail(field.place, where, "is read-only in a write-only register");
        for (std::size_t k = 0; k < field.values.size(); ++k) {
            const NamedValue& named = field.values[k];
            if (!isIdentifier(named.name))
                fail(named.place, where, "value name '" + named.name + "' is not a name (letters, digits, _)");
            // Named values are relative to the field, not the register: for bits 7:4 the largest
            // is 15.
            if (named.value > (field.mask() >> field.lsb))
                fail(named.place, where,
                     "value " + named.name + " = " + std::to_string(named.value) + " does not fit in " +
                         std::to_string(field.bitCount()) + " bits");
            for (std::size_t m = 0; m < k; ++m) {
                if (field.values[m].name == named.name)
                    fail(named.place, where, "a second value named " + named.name);
                // Two names for one value would leave describeField showing the first, and
                // writeLua writing the same table key twice.
                if (field.values[m].value == named.value)
                    fail(named.place, where, named.name + " and " + field.values[m].name + " have the same value");
            }
        }
    }
}

void Map::buildAddressIndex() {
    // Holds positions in registers, sorted by first address. The registers keep their own order,
    // so the indexes stored by name stay valid.
    byAddress_.resize(registers.size());
    for (std::size_t i = 0; i < registers.size(); ++i) byAddress_[i] = i;
    std::sort(byAddress_.begin(), byAddress_.end(), [this](std::size_t a, std::size_t b) {
        return addressOf(registers[a]) < addressOf(registers[b]);
    });
    spanEndBefore_.resize(registers.size());
    // spanEndBefore_[i] is the farthest end among the sorted entries 0 to i, i itself included. An
    // array over 0 to 0x100 followed by a register over 0x10 to 0x14 gives 0x100 for both, which
    // tells atOrAfter that the long array may still reach an address.
    std::uint64_t farthest = 0;
    for (std::size_t i = 0; i < byAddress_.size(); ++i) {
        const Register& reg = registers[byAddress_[i]];
        farthest = std::max(farthest, *spanEnd(addressOf(reg), reg));
        spanEndBefore_[i] = farthest;
    }
}

namespace {

// Elements of an array (or a single register) as an arithmetic progression.
struct Progression {
    // All in bytes, apart from count. Count and stride must be at least 1, because hitsProgression
    // subtracts 1 from the one and divides by the other.
    std::uint64_t start;
    std::uint64_t stride;
    std::uint64_t count;
    std::uint64_t width;
};

// The first byte where an element of y overlaps [x, x + width), if any: the
// elements whose start lies in (x - y.width, x + width), found by division.
std::optional<std::uint64_t> hitsProgression(std::uint64_t x, std::uint64_t width, const Progression& y) {
    // For x 0x14 and width 4 against elements of width 8 every 0x10 from 0, starts from 0xD to
    // 0x17 qualify. That leaves element 1 at 0x10, and the first shared byte is 0x14. The
    // comparison guards the unsigned subtraction near address 0.
    const std::uint64_t lowest = x + 1 > y.width ? x + 1 - y.width : 0;  // smallest start that reaches x
    const std::uint64_t highest = x + width - 1;                        // largest start still inside
    if (highest < y.start) return std::nullopt;
    // Rounds up to the first element starting at or after lowest, while last rounds down. When the
    // range falls into a gap between elements, first comes out greater than last.
    const std::uint64_t first = lowest <= y.start ? 0 : (lowest - y.start + y.stride - 1) / y.stride;
    const std::uint64_t last = std::min(y.count - 1, (highest - y.start) / y.stride);
    if (first > last) return std::nullopt;
    return std::max(x, y.start + first * y.stride);
}

}  // namespace

void Map::checkOverlaps() const {
    // Spans sorted by start: a register can only overlap those that start
    // before its span ends. Arrays whose spans meet are compared element by
    // element (interleaved arrays are allowed), within a fixed budget.
    std::uint64_t budget = std::uint64_t{1} << 24;
    for (std::size_t i = 0; i < byAddress_.size(); ++i) {
        const Register& a = registers[byAddress_[i]];
        const Progression pa{addressOf(a), a.stride, a.count, a.width};
        const std::uint64_t endA = *spanEnd(pa.start, a);
        for (std::size_t j = i + 1; j < byAddress_.size(); ++j) {
            const Register& b = registers[byAddress_[j]];
            const Progression pb{addressOf(b), b.stride, b.count, b.width};
            // Later entries start no earlier than this one, so none of them can reach into a's
            // span either.
            if (pb.start >= endA) break;
            // Pairs and walked elements draw on the same budget, so neither many registers nor
            // long arrays can make the check run without bound.
            if (budget-- == 0) fail(b.place, registerSubject(b), "too many interleaved registers to check for overlaps");
            // Walk the elements of the one with fewer elements inside the other's span.
            const bool walkA = pa.count <= pb.count;
            const Progression& walk = walkA ? pa : pb;
            const Progression& other = walkA ? pb : pa;
            const std::uint64_t otherEnd = walkA ? *spanEnd(pb.start, b) : endA;
            for (std::uint64_t k = 0; k < walk.count; ++k) {
                const std::uint64_t x = walk.start + k * walk.stride;
                // Elements ascend, so once one starts past the other's span the rest do too.
                if (x >= otherEnd) break;
                if (budget-- == 0)
                    fail(b.place, registerSubject(b), "too many interleaved registers to check for overlaps");
                // Two arrays of width 4 and stride 8, starting at 0 and 4, have spans that meet
                // but no hit for any element, and so are accepted. The error is placed at b, the
                // later one by address, not necessarily by position in the file.
                if (const auto at = hitsProgression(x, walk.width, other))
                    fail(b.place, registerSubject(b), "overlaps register " + a.name + " at " + hex(*at));
            }
        }
    }
}

// ---- Lookups ---------------------------------------------------------------

std::optional<std::size_t> Map::findRegister(std::string_view name) const {
    // The index is filled by checkNames, so names are found only after check(). The result is a
    // position in registers and holds as long as that vector is not reordered.
    const auto found = registerIndex_.find(std::string(name));
    if (found == registerIndex_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::size_t> Map::findBlock(std::string_view name) const {
    const auto found = blockIndex_.find(std::string(name));
    if (found == blockIndex_.end()) return std::nullopt;
    return found->second;
}

namespace {

// The parts are views into name. Empty parts are kept, so "A..B" gives three, and there is at
// least one part even for an empty name.
std::vector<std::string_view> splitDots(std::string_view name) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = name.find('.');
        parts.push_back(name.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        name.remove_prefix(dot + 1);
    }
}

void nameFault(std::string message) { fail({}, "", std::move(message)); }

}  // namespace

// Accepts a register, register and field, block and register, or all three, with an index on the
// register part. Faults carry no line, as the name comes from a caller and not from the map file.
Location Map::resolve(std::string_view name) const {
    const std::string written(name);
    const auto parts = splitDots(name);
    if (parts.size() > 3) nameFault("'" + written + "' is not a register name (REG, REG.FIELD, block.REG, BUF[3])");

    // A register part is NAME or NAME[index].
    struct Part {
        std::string_view name;
        std::optional<std::uint64_t> index;
    };
    auto splitIndex = [&](std::string_view part) {
        const auto open = part.find('[');
        if (open == std::string_view::npos) return Part{part, std::nullopt};
        // part holds at least the '[' here, so back() is valid.
        if (part.back() != ']') nameFault("'" + written + "': an index is written [N]");
        // "BUF[3]" has size 6 with the bracket at 3, which leaves one character for the index.
        // parseNumber also takes other notations, such as [0x10].
        const auto index = parseNumber(part.substr(open + 1, part.size() - open - 2));
        if (!index) nameFault("'" + written + "': the index is not a number");
        return Part{part.substr(0, open), index};
    };

    // The first part names a register, or a block whose register follows.
    std::size_t at = 0;
    const Part first = splitIndex(parts[0]);
    auto reg = findRegister(first.name);
    // With three parts the first must be a block. With two, a register of that name wins if it has
    // a field named by the second part; otherwise the block is taken. checkNames has made sure
    // that both readings cannot hold at once.
    const bool blockFirst = parts.size() >= 2 && findBlock(parts[0]) &&
                            (!reg || parts.size() == 3 ||
                             std::none_of(registers[*reg].fields.begin(), registers[*reg].fields.end(),
                                          [&](const Field& f) { return f.name == parts[1]; }));
    if (blockFirst) {
        const std::size_t block = *findBlock(parts[0]);
        at = 1;
        reg = findRegister(splitIndex(parts[1]).name);
        // Register names are unique in the map, so the lookup ignores the block. This test refuses
        // a register that exists but belongs to another one.
        if (!reg || registers[*reg].block != block)
            nameFault("no register " + std::string(splitIndex(parts[1]).name) + " in block " + std::string(parts[0]));
    } else if (parts.size() == 3) {
        nameFault("no block " + std::string(parts[0]) + " in the map");
    }
    if (!reg) nameFault("no register " + std::string(first.name) + " in the map");

    const Register& r = registers[*reg];
    const Part regPart = splitIndex(parts[at]);
    Location location;
    location.reg = *reg;
    // An array needs an index and a single register refuses one, even [0], so each element has one
    // spelling.
    if (regPart.index) {
        if (!r.isArray()) nameFault(r.name + " is not an array");
        if (*regPart.index >= r.count)
            nameFault(r.name + " has " + std::to_string(r.count) + " elements: " + r.name + "[0] to " + r.name + "[" +
                      std::to_string(r.count - 1) + "]");
        location.element = static_cast<std::uint32_t>(*regPart.index);
    } else if (r.isArray()) {
        nameFault(r.name + " is an array of " + std::to_string(r.count) + ": name an element, " + r.name + "[0] to " +
                  r.name + "[" + std::to_string(r.count - 1) + "]");
    }
    location.address = addressOf(r, location.element);
    if (at + 1 < parts.size()) {
        const std::string_view fieldName = parts[at + 1];
        for (std::size_t f = 0; f < r.fields.size(); ++f)
            if (r.fields[f].name == fieldName) location.field = static_cast<int>(f);
        // field stays negative until a name matches; a negative field in the result means the
        // whole register.
        if (location.field < 0) nameFault("no field " + std::string(fieldName) + " in register " + r.name);
    }
    return location;
}

// Finds the element that contains the address or, failing that, the nearest one after it. The
// returned address may therefore lie below the one asked for. Needs the index that check() builds.
std::optional<Location> Map::atOrAfter(std::uint64_t address) const {
    std::optional<Location> best;
    if (address >= kAddressLimit) return best;
    auto consider = [&](std::size_t index) {
        const Register& reg = registers[index];
        const std::uint64_t start = addressOf(reg);
        std::uint64_t element = 0;
        // The first element whose end lies beyond the address, rounded up. With start 0, width 4
        // and stride 0x10, address 3 stays in element 0, while address 5 gives (5 - 4 + 1 + 15) /
        // 16 = 1, at 0x10. A result past the last element means the register has nothing to offer.
        if (address >= start + reg.width) element = (address - start - reg.width + 1 + reg.stride - 1) / reg.stride;
        if (element >= reg.count) return;
        const std::uint64_t at = start + element * reg.stride;
        if (!best || at < best->address)
            best = Location{index, static_cast<std::uint32_t>(element), -1, at};
    };
    const auto after = std::upper_bound(byAddress_.begin(), byAddress_.end(), address, [this](std::uint64_t a, std::size_t i) {
        return a < addressOf(registers[i]);
    });
    std::size_t position = static_cast<std::size_t>(after - byAddress_.begin());
    // Of the registers that start after the address, the first is the nearest, so the others need
    // no look.
    if (position < byAddress_.size()) consider(byAddress_[position]);
    // Registers that start at or before the address can still hold it or have later elements. The
    // running maximum ends the walk once nothing further back reaches past the address.
    while (position > 0 && spanEndBefore_[position - 1] > address) {
        --position;
        consider(byAddress_[position]);
    }
    return best;
}

// Writes the form resolve() reads, as in BUF[3].EN, without a block since register names are
// unique.
std::string Map::nameOf(const Location& location) const {
    const Register& reg = registers[location.reg];
    std::string name = reg.name;
    if (reg.isArray()) {
        name += '[';
        name += std::to_string(location.element);
        name += ']';
    }
    if (location.field >= 0) name += "." + reg.fields[static_cast<std::size_t>(location.field)].name;
    return name;
}

Map load(std::string_view text, const std::string& file, Format format) {
    if (format == Format::automatic) {
        // Skips white space and the bytes of a UTF-8 byte order mark. A '<' as the first other
        // character means XML; empty text goes to the YAML reader.
        const auto first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
        format = first != std::string_view::npos && text[first] == '<' ? Format::ipxact : Format::yaml;
    }
    try {
        Map map = format == Format::ipxact ? readIpxact(text) : readYaml(text);
        // Both readers' maps pass through the same rules, so a caller gets either a checked map or
        // an exception.
        map.check();
        return map;
    } catch (const Fault& fault) {
        // The one place where the file name joins the fault. Exceptions of other types pass
        // through unchanged.
        throw MapError(file, fault.line, fault.subject, fault.message);
    }
}

}  // namespace rmap::regmap
