// SPDX-License-Identifier: MIT
// Register maps through the C ABI: the documented example, tables of maps
// that must be refused (with file, line and register), lookups by name and
// address, byte orders, value names, write planning, the YAML round trip and
// the IP-XACT editions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rmap_regmap.h"

namespace {

// Exercises the register map library through its C functions, with small helpers that own the
// returned maps and turn error buffers into strings. Most tests parse a text into a map, then ask
// it for locations, encoded bytes, descriptions or write plans and compare these with values
// worked out by hand. Tests of refusals look for a fragment of the error message. Many tests share
// one example map and rely on its register and field order, since some calls take plain indices.
// Maps are released when their owning pointer goes out of scope.
struct MapDeleter {
    void operator()(RMAP_Regmap* map) const { RMAP_RegmapFree(map); }
};
using MapPtr = std::unique_ptr<RMAP_Regmap, MapDeleter>;

// The outcome of a parse: a map, or a null pointer with the reason in error.
struct Parsed {
    MapPtr map;
    std::string error;
};

// The fixed name "dev.yaml" is what error messages carry as their file, even when the text is XML.
// With the default format the library works out from the content which of the two it has.
Parsed parse(const std::string& text, std::uint32_t format = RMAP_REGMAP_FORMAT_AUTO) {
    char error[512] = "";
    MapPtr map(RMAP_RegmapParse(text.data(), text.size(), format, "dev.yaml", error, sizeof error));
    return {std::move(map), error};
}

// Records a failure with the parser's message but still returns, because ASSERT cannot be used in
// a function that returns a value. The result is null when the map was refused.
MapPtr mustParse(const std::string& text) {
    Parsed parsed = parse(text);
    EXPECT_TRUE(parsed.map) << parsed.error;
    // The pointer can only be moved, and a member of a local is not moved implicitly on return.
    return std::move(parsed.map);
}

// The map the documentation shows, with a status register and a 64-bit counter added.
const std::string kExample = R"(byte_order: big
blocks:
  - name: ctrl
    base: 0x1000
    registers:
      - name: CTRL
        offset: 0x0
        width: 4
        access: rw
        reset: 0x0
        description: Mode and enable
        fields:
          - {name: MODE, bits: "3:0", access: rw, values: {SLOW: 0, FAST: 3}}
          - {name: EN, bits: "4", access: rw}
          - {name: VERSION, bits: "31:24", access: ro}
      - name: BUF
        offset: 0x100
        width: 4
        count: 8
        stride: 4
  - name: status
    base: 0x2000
    byte_order: little
    registers:
      - name: STATUS
        offset: 0
        width: 2
        fields:
          - {name: IRQ, bits: "0", access: w1c}
          - {name: ERR, bits: "1", access: w1c}
          - {name: LEVEL, bits: "7:4", access: rw}
          - {name: ID, bits: "15:8", access: ro}
      - name: COUNTER
        offset: 8
        width: 8
        fields:
          - {name: LOW, bits: "31:0"}
          - {name: HIGH, bits: "63:32"}
      - name: KEY
        offset: 0x10
        width: 4
        access: wo
        reset: 0xA5000000
        fields:
          - {name: CODE, bits: "7:0"}
          - {name: UNLOCK, bits: "31:24"}
      - name: FIFO
        offset: 0x14
        width: 4
        read_action: clear
        fields:
          - {name: DATA, bits: "7:0"}
          - {name: MORE, bits: "8"}
)";

// For names that must exist: a lookup that does not return 1 is recorded as a failure together
// with the library's message.
RMAP_RegmapLocation resolve(const RMAP_Regmap* map, const char* name) {
    RMAP_RegmapLocation location{};
    char error[256] = "";
    EXPECT_EQ(RMAP_RegmapResolve(map, name, &location, error, sizeof error), 1) << name << ": " << error;
    return location;
}

// The counterpart of resolve, for names that must be refused. A successful lookup is the failure
// here, and the message is returned for the caller to search.
std::string resolveError(const RMAP_Regmap* map, const char* name) {
    RMAP_RegmapLocation location{};
    char error[256] = "";
    EXPECT_EQ(RMAP_RegmapResolve(map, name, &location, error, sizeof error), 0) << name;
    return error;
}

// Gives the register found for an address as name@offset, the offset being decimal and counted
// from 0x1000. It is the start of the element found, not the address asked for: 0x110D gives
// BUF[3]@268, since 0x110C - 0x1000 = 268. A "-" means that no register holds the address or
// follows it.
std::string nameAt(const RMAP_Regmap* map, std::uint64_t address) {
    RMAP_RegmapLocation location{};
    if (!RMAP_RegmapFindAddress(map, address, &location)) return "-";
    char name[64];
    RMAP_RegmapLocationName(map, &location, name, sizeof name);
    return std::string(name) + "@" + std::to_string(location.address - 0x1000);
}

TEST(RegmapNames, EveryWrittenFormFindsItsAddressWidthAndBits) {
    const MapPtr map = mustParse(kExample);
    struct Case {
        const char* name;
        std::uint64_t address;
        // Position of the field within its register, in the order the map lists them, or -1 when
        // the name stands for the whole register.
        int field;
        // The array index, 0 for a register that is no array. BUF[3] lies at 0x1000 + 0x100 + 3 *
        // 4 = 0x110C, and the index may also be written in hexadecimal.
        std::uint32_t element;
    } cases[] = {
        {"CTRL", 0x1000, -1, 0},      {"CTRL.MODE", 0x1000, 0, 0},  {"CTRL.VERSION", 0x1000, 2, 0},
        {"ctrl.CTRL", 0x1000, -1, 0}, {"ctrl.CTRL.EN", 0x1000, 1, 0}, {"BUF[3]", 0x110C, -1, 3},
        {"ctrl.BUF[7]", 0x111C, -1, 7}, {"BUF[0x2]", 0x1108, -1, 2}, {"status.STATUS.IRQ", 0x2000, 0, 0},
    };
    for (const Case& c : cases) {
        const RMAP_RegmapLocation location = resolve(map.get(), c.name);
        EXPECT_EQ(location.address, c.address) << c.name;
        EXPECT_EQ(location.field, c.field) << c.name;
        EXPECT_EQ(location.element, c.element) << c.name;
        // Exactly one comparison is true, so this is 4 for rows in the ctrl block and 2 for the
        // STATUS row at 0x2000.
        EXPECT_EQ(location.width, 4u * (c.address < 0x2000) + 2u * (c.address >= 0x2000)) << c.name;
    }
    RMAP_RegmapFieldInfo field{};
    // Register 0 and field 2 are positions in the example: CTRL comes first and VERSION is its
    // third field. A failed call ends the test before the name is read.
    ASSERT_EQ(RMAP_RegmapGetField(map.get(), 0, 2, &field), 1);
    EXPECT_STREQ(field.name, "VERSION");
    EXPECT_EQ(field.msb, 31u);
    EXPECT_EQ(field.lsb, 24u);
    EXPECT_EQ(field.access, static_cast<std::uint32_t>(RMAP_REGMAP_ACCESS_RO));
}

TEST(RegmapNames, WrongNamesSayWhatIsWrong) {
    const MapPtr map = mustParse(kExample);
    struct Case {
        const char* name;
        // A fragment the message must contain; the wording around it is left open.
        const char* says;
    } cases[] = {
        {"NOPE", "no register NOPE"},       {"CTRL.NOPE", "no field NOPE in register CTRL"},
        {"BUF", "BUF[0] to BUF[7]"},        {"BUF[8]", "has 8 elements"},
        {"CTRL[1]", "CTRL is not an array"}, {"status.CTRL", "no register CTRL in block status"},
        {"x.CTRL.MODE", "no block x"},      {"BUF[z]", "not a number"},
        {"a.b.c.d", "not a register name"},
    };
    for (const Case& c : cases) EXPECT_NE(resolveError(map.get(), c.name).find(c.says), std::string::npos) << c.name;
}

TEST(RegmapAddresses, AnAddressFindsTheRegisterHoldingItOrTheNextOne) {
    const MapPtr map = mustParse(kExample);
    // Address 0 lies before every register, so the search moves forward to the first one.
    EXPECT_EQ(nameAt(map.get(), 0), "CTRL@0");
    // The last of CTRL's four bytes still belongs to it, and one byte further the next register is
    // BUF[0].
    EXPECT_EQ(nameAt(map.get(), 0x1003), "CTRL@0");
    EXPECT_EQ(nameAt(map.get(), 0x1004), "BUF[0]@256");
    EXPECT_EQ(nameAt(map.get(), 0x110D), "BUF[3]@268");
    // BUF[7] ends at 0x111F, so this address falls in the gap before the next block and yields
    // STATUS at 0x2000.
    EXPECT_EQ(nameAt(map.get(), 0x1120), "STATUS@4096");
    // STATUS is only two bytes wide, so 0x2002 is already past it and COUNTER at 0x2008 comes
    // next.
    EXPECT_EQ(nameAt(map.get(), 0x2002), "COUNTER@4104");
    // FIFO, the last register, covers 0x2014 to 0x2017, so nothing is left to find.
    EXPECT_EQ(nameAt(map.get(), 0x2018), "-");
}

TEST(RegmapAddresses, InterleavedArraysAreAllowedAndFoundElementByElement) {
    // The elements of A start at 0, 8, 16 and 24 and those of B at 4, 12, 20 and 28, each B in the
    // gap its A leaves. C takes byte 6, between B[0] and A[1]. A search that treated an array as
    // one solid range would give wrong answers here.
    const MapPtr map = mustParse(R"(blocks:
  - name: b
    base: 0x1000
    registers:
      - {name: A, offset: 0, width: 4, count: 4, stride: 8}
      - {name: B, offset: 4, width: 2, count: 4, stride: 8}
      - {name: C, offset: 6, width: 1}
)");
    EXPECT_EQ(nameAt(map.get(), 0x1004), "B[0]@4");
    EXPECT_EQ(nameAt(map.get(), 0x1006), "C@6");
    // Byte 7 belongs to no register, so the next start wins: A[1] at 8, an element from the middle
    // of an array and not a new register.
    EXPECT_EQ(nameAt(map.get(), 0x1007), "A[1]@8");
    // The second byte of B[3], which starts at 0x1000 + 4 + 3 * 8 = 0x101C.
    EXPECT_EQ(nameAt(map.get(), 0x101D), "B[3]@28");
    EXPECT_EQ(nameAt(map.get(), 0x101E), "-");
}

// Each bad map is refused with its file, the line of the fault and the register it concerns.
TEST(RegmapChecks, BadMapsAreRefusedNamingFileLineAndRegister) {
    // The base is 0, so the offsets in the rows are also the addresses that messages report.
    const std::string head = "blocks:\n  - name: b\n    base: 0\n    registers:\n";  // registers from line 5
    struct Case {
        std::string registers;
        std::string says;
    } cases[] = {
        {"      - {name: A, offset: 0, width: 4, colour: red}\n", "dev.yaml:5: register: unknown key 'colour'"},
        {"      - {name: A, offset: 0, width: 4}\n      - {name: B, offset: 2, width: 2}\n",
         "dev.yaml:6: register B: overlaps register A at 0x2"},
        {"      - {name: A, offset: 0, width: 4, count: 4, stride: 8}\n      - {name: B, offset: 16, width: 1}\n",
         "dev.yaml:6: register B: overlaps register A at 0x10"},
        {"      - name: A\n        offset: 0\n        width: 2\n        fields:\n          - {name: F, bits: \"16:9\"}\n",
         "dev.yaml:9: register A field F: bits 16:9 lie outside the 16-bit register"},
        {"      - name: A\n        offset: 0\n        width: 4\n        fields:\n          - {name: F, bits: \"0:3\"}\n",
         "dev.yaml:9: register A field F: bits 0:3 run backwards"},
        {"      - name: A\n        offset: 0\n        width: 4\n        fields:\n          - {name: F, bits: \"3:0\"}\n"
         "          - {name: G, bits: \"3\"}\n",
         "dev.yaml:10: register A field G: overlaps another field"},
        {"      - {name: A, offset: 0, width: 3}\n", "dev.yaml:5: register A: width 3"},
        {"      - {name: A, offset: 0, width: 1, reset: 0x100}\n", "register A: reset 0x100 does not fit in 1 bytes"},
        {"      - {name: A, offset: 0, width: 4}\n      - {name: A, offset: 4, width: 4}\n",
         "dev.yaml:6: register A: a second register of that name"},
        {"      - {name: A, offset: 0, width: 4, width: 2}\n", "key 'width' given twice"},
        // A register named like its block, with a field named like a register of that block: b.A twice.
        {"      - {name: A, offset: 0, width: 4}\n      - name: b\n        offset: 4\n        width: 4\n"
         "        fields: [{name: A, bits: \"3:0\"}]\n",
         "register b field A: 'b.A' would name both this field and register A of block b"},
        {"      - {name: A, offset: 0, width: 4, count: 4, stride: 2}\n", "register A: stride 2 is less than the width"},
        {"      - {name: A, offset: 0, width: 4, count: 0}\n", "register A: count 0"},
        {"      - {name: A, offset: 0xFFFFFFFFFF, width: 4}\n", "register A: lies beyond the 40-bit address space"},
        {"      - {name: A, offset: 0, width: 4, access: rx}\n", "dev.yaml:5: register A: access: one of ro, rw, wo, w1c"},
        {"      - {name: A, width: 4}\n", "dev.yaml:5: register A: no offset"},
        {"      - {name: A, offset: ten, width: 4}\n", "register A: offset: expected a number"},
        {"      - name: A\n        offset: 0\n        width: 4\n        access: ro\n        fields:\n"
         "          - {name: F, bits: \"3:0\", access: rw}\n",
         "dev.yaml:10: register A field F: is rw in a read-only register"},
        {"      - name: A\n        offset: 0\n        width: 4\n        fields:\n"
         "          - {name: F, bits: \"1:0\", values: {X: 4}}\n",
         "register A field F: value X = 4 does not fit in 2 bits"},
        {"      - name: A\n        offset: 0\n        width: 4\n        fields:\n"
         "          - {name: F, bits: \"1:0\", values: {X: 1, Y: 1}}\n",
         "register A field F: Y and X have the same value"},
        {"      - {name: 2A, offset: 0, width: 4}\n", "register name '2A' is not a name"},
        {"      - {name: A, offset: 0, width: 4\n", "dev.yaml:6: not YAML"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(head + c.registers);
        EXPECT_FALSE(parsed.map) << c.registers;
        // Searches for a fragment, so rows that do not care about the file and line can leave them
        // out.
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.registers << "\n  said: " << parsed.error;
    }
    // An empty text has no line to point to, so the message carries only the file name.
    EXPECT_NE(parse("").error.find("dev.yaml: the map is empty"), std::string::npos);
    EXPECT_NE(parse("blocks: 3\n").error.find("blocks: expected a list"), std::string::npos);
    EXPECT_NE(parse("blocks: []\nbyte_order: middle\n").error.find("dev.yaml:2: byte_order: big or little"),
              std::string::npos);
}

TEST(RegmapValues, ByteOrderFollowsTheBlockThenTheMap) {
    const MapPtr map = mustParse(kExample);
    std::uint8_t bytes[8] = {};
    // Encoding and decoding take a register index, not a name, so the indices are looked up once
    // here.
    const std::uint32_t ctrl = resolve(map.get(), "CTRL").registerIndex;
    const std::uint32_t status = resolve(map.get(), "STATUS").registerIndex;
    // Fills as many bytes as the register is wide. The ctrl block names no order of its own and
    // takes the map's big-endian one.
    ASSERT_EQ(RMAP_RegmapEncode(map.get(), ctrl, 0x01020304, bytes), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // The status block overrides the map with little-endian, so the low byte comes first. STATUS
    // is two bytes wide, hence only two are compared.
    ASSERT_EQ(RMAP_RegmapEncode(map.get(), status, 0x0102, bytes), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 2), (std::vector<std::uint8_t>{2, 1}));
    // Decoding must undo the encoding just made and give back the same number.
    EXPECT_EQ(RMAP_RegmapDecode(map.get(), status, bytes), 0x0102u);
    // Cutting the example at "blocks:" drops its first line, so the new byte_order replaces the
    // old one; leaving both in would give the key twice.
    const MapPtr little = mustParse("byte_order: little\n" + kExample.substr(kExample.find("blocks:")));
    // The index from the first map is still valid, because both maps list the same registers in
    // the same order.
    ASSERT_EQ(RMAP_RegmapEncode(little.get(), ctrl, 0x01020304, bytes), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{4, 3, 2, 1}));
}

TEST(RegmapValues, FieldsDecodeWithTheirValueNames) {
    const MapPtr map = mustParse(kExample);
    char text[128];
    // 0x02000013 splits into 3 in bits 3:0, which is named FAST, 1 in bit 4 and 2 in bits 31:24.
    RMAP_RegmapDescribe(map.get(), 0, 0x02000013, text, sizeof text);
    EXPECT_STREQ(text, "0x02000013 MODE=FAST(3) EN=1 VERSION=2");
    // MODE 2 has no name in the map and appears as a bare number. VERSION fills its eight bits and
    // is expected in hexadecimal.
    RMAP_RegmapDescribe(map.get(), 0, 0xFF000002, text, sizeof text);
    EXPECT_STREQ(text, "0xff000002 MODE=2 EN=0 VERSION=0xff");
    RMAP_RegmapDescribeField(map.get(), 0, 0, 0x02000013, text, sizeof text);
    EXPECT_STREQ(text, "MODE=FAST(3)");
    EXPECT_STREQ(RMAP_RegmapValueNameOf(map.get(), 0, 0, 0), "SLOW");
    // A value without a name gives a null pointer, which callers must check before using the
    // result as a string.
    EXPECT_EQ(RMAP_RegmapValueNameOf(map.get(), 0, 0, 1), nullptr);
    // Takes the whole register value and returns the field shifted down: bits 31:24 of 0xAB000000
    // are 0xAB.
    EXPECT_EQ(RMAP_RegmapFieldValue(map.get(), 0, 2, 0xAB000000), 0xABu);

    std::uint64_t value = 0;
    char error[128] = "";
    const RMAP_RegmapLocation mode = resolve(map.get(), "CTRL.MODE");
    // For a field the result is the field's own value, not yet shifted to its place in the
    // register. FAST stands for 3.
    ASSERT_EQ(RMAP_RegmapParseValue(map.get(), &mode, "FAST", &value, error, sizeof error), 1);
    EXPECT_EQ(value, 3u);
    // MODE has four bits and holds at most 15, so 16 is the smallest number that must be refused.
    EXPECT_EQ(RMAP_RegmapParseValue(map.get(), &mode, "16", &value, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("does not fit in 4 bits"), std::string::npos) << error;
    // An unknown value name is refused with the list of names the field does have.
    EXPECT_EQ(RMAP_RegmapParseValue(map.get(), &mode, "QUICK", &value, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("(SLOW, FAST)"), std::string::npos) << error;
}

// A plan copied out of the library's object: either the writes in order, or an empty list and the
// reason in error.
struct Planned {
    std::vector<RMAP_RegmapWrite> writes;
    std::string error;
};

// Plans a set of NAME=VALUE assignments; nothing is sent anywhere. A refusal leaves the list of
// writes empty, so tests must look at its size before they index into it.
Planned plan(const RMAP_Regmap* map, std::vector<const char*> assignments, std::uint32_t flags = 0) {
    char error[256] = "";
    RMAP_RegmapPlan* p = RMAP_RegmapPlanWrites(map, assignments.data(), static_cast<std::uint32_t>(assignments.size()),
                                               flags, error, sizeof error);
    Planned out{{}, error};
    for (std::uint32_t i = 0; i < RMAP_RegmapPlanLength(p); ++i) {
        RMAP_RegmapWrite write{};
        RMAP_RegmapPlanGet(p, i, &write);
        // Each write is copied before the plan is freed below, so the result does not depend on
        // the plan's lifetime.
        out.writes.push_back(write);
    }
    RMAP_RegmapPlanFree(p);
    return out;
}

TEST(RegmapPlanning, FieldWritesKeepTheOtherBitsAsTheMapSays) {
    const MapPtr map = mustParse(kExample);
    struct Case {
        std::vector<const char*> assignments;
        std::uint32_t flags;
        // How the write is to be carried out: in one read-modify-write command, as a read followed
        // by a write, or as a plain write that needs no read.
        std::uint32_t kind;
        // The new bits in register position. MODE=FAST and EN=1 give 3 | 1 << 4 = 0x13, and
        // LEVEL=5 gives 5 << 4 = 0x50. For KEY, the low byte 0x3C is put into the reset value
        // 0xA5000000.
        std::uint64_t value;
        // The bits the write decides; the others keep what the register holds. MODE and EN give
        // 0x0F | 0x10 = 0x1F. For STATUS the w1c bits IRQ and ERR always join in, so LEVEL gives
        // 0xF0 | 0x03 = 0xF3. Once all bits are covered, as with both halves of COUNTER, no read
        // is needed.
        std::uint64_t mask;
    } cases[] = {
        // Several fields of one register: one read-modify-write.
        {{"CTRL.MODE=FAST", "CTRL.EN=1"}, 0, RMAP_REGMAP_WRITE_RMW, 0x13, 0x1F},
        {{"CTRL.MODE=2"}, RMAP_REGMAP_PLAN_NO_RMW, RMAP_REGMAP_WRITE_READ_THEN_WRITE, 0x2, 0xF},
        {{"CTRL=0x10"}, 0, RMAP_REGMAP_WRITE_WHOLE, 0x10, 0xFFFFFFFF},
        // The w1c bits not named are written 0 so that they stay set.
        {{"STATUS.LEVEL=5"}, 0, RMAP_REGMAP_WRITE_RMW, 0x50, 0xF3},
        {{"STATUS.IRQ=1"}, 0, RMAP_REGMAP_WRITE_RMW, 0x1, 0x3},
        // Too wide for a read-modify-write command.
        {{"COUNTER.LOW=7"}, 0, RMAP_REGMAP_WRITE_READ_THEN_WRITE, 7, 0xFFFFFFFF},
        {{"COUNTER.LOW=7", "COUNTER.HIGH=1"}, 0, RMAP_REGMAP_WRITE_WHOLE, 0x100000007, ~std::uint64_t{0}},
        // Write-only: nothing to read, the rest is the reset value.
        {{"KEY.CODE=0x3C"}, 0, RMAP_REGMAP_WRITE_WHOLE, 0xA500003C, 0xFFFFFFFF},
        {{"BUF[2]=5"}, 0, RMAP_REGMAP_WRITE_WHOLE, 5, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const Planned p = plan(map.get(), c.assignments, c.flags);
        // Fatal, because the checks below read the first write. Each row must end up as a single
        // write, even with two assignments.
        ASSERT_EQ(p.writes.size(), 1u) << c.assignments[0] << ": " << p.error;
        EXPECT_EQ(p.writes[0].kind, c.kind) << c.assignments[0];
        EXPECT_EQ(p.writes[0].value, c.value) << c.assignments[0];
        EXPECT_EQ(p.writes[0].mask, c.mask) << c.assignments[0];
    }
    const Planned key = plan(map.get(), {"KEY.CODE=1"});
    // Marks that the bits not named came from the reset value and not from the register itself.
    EXPECT_EQ(key.writes[0].fromReset, 1u);
    // The two STATUS assignments are not adjacent but still become one write, 3 << 4 | 1 = 0x31.
    // The writes follow the first mention of each register and not the addresses, so 0x2000 comes
    // before 0x1104.
    const Planned two = plan(map.get(), {"STATUS.IRQ=1", "BUF[1]=2", "STATUS.LEVEL=3"});
    ASSERT_EQ(two.writes.size(), 2u);
    EXPECT_EQ(two.writes[0].location.address, 0x2000u);
    EXPECT_EQ(two.writes[0].value, 0x31u);
    EXPECT_EQ(two.writes[1].location.address, 0x1104u);
    // Wire bytes in the register's byte order (STATUS is little-endian).
    EXPECT_EQ(two.writes[0].data[0], 0x31);
    // The mask 0x00F3 in little-endian order: LEVEL and both w1c bits in the first byte, and
    // nothing in the second, which holds the read-only ID.
    EXPECT_EQ(two.writes[0].maskBytes[0], 0xF3);
    EXPECT_EQ(two.writes[0].maskBytes[1], 0x00);
}

TEST(RegmapPlanning, RefusalsComeBeforeAnythingIsSent) {
    const MapPtr map = mustParse(kExample);
    struct Case {
        std::vector<const char*> assignments;
        // The rows cover fields that cannot be written, conflicting assignments, values that are
        // too large, malformed or unknown names, and a field of FIFO. Setting only FIFO.MORE would
        // need the other bits, and reading them clears the register.
        const char* says;
    } cases[] = {
        {{"CTRL.VERSION=1"}, "CTRL.VERSION is read-only"},
        {{"STATUS.ID=1"}, "STATUS.ID is read-only"},
        {{"CTRL.MODE=1", "CTRL.MODE=2"}, "CTRL.MODE is assigned twice"},
        {{"CTRL=1", "CTRL.EN=1"}, "is also assigned as a whole"},
        {{"CTRL.EN=2"}, "does not fit in 1 bits"},
        {{"CTRL=0x100000000"}, "does not fit in 4 bytes"},
        {{"FIFO.MORE=1"}, "reading it has a side effect"},
        {{"CTRL.MODE"}, "is not NAME=VALUE"},
        {{"NOPE=1"}, "no register NOPE"},
    };
    for (const Case& c : cases) {
        const Planned p = plan(map.get(), c.assignments);
        // A refusal must leave no writes at all, so a caller cannot carry out half a plan.
        EXPECT_TRUE(p.writes.empty()) << c.assignments[0];
        EXPECT_NE(p.error.find(c.says), std::string::npos) << c.assignments[0] << ": " << p.error;
    }
    // A whole write of a register whose reads clear it needs no read.
    EXPECT_EQ(plan(map.get(), {"FIFO=0x1FF"}).writes.size(), 1u);
}

TEST(RegmapPlanning, MergePutsTheNamedBitsIntoWhatWasRead) {
    const MapPtr map = mustParse(kExample);
    // With the flag the plan asks for a read followed by a write, so the caller has to combine the
    // value read with the planned bits itself.
    const Planned p = plan(map.get(), {"STATUS.LEVEL=5"}, RMAP_REGMAP_PLAN_NO_RMW);
    ASSERT_EQ(p.writes.size(), 1u);
    const std::uint8_t current[2] = {0x03, 0x7A};  // IRQ and ERR set, ID 0x7A: little-endian
    std::uint8_t out[2] = {};
    // Takes the masked bits from the plan and the rest from the bytes read. The first byte is
    // (0x03 & ~0xF3) | 0x50 = 0x50. The second has mask 0x00 and stays 0x7A.
    ASSERT_EQ(RMAP_RegmapMerge(&p.writes[0], current, out), 1);
    EXPECT_EQ(out[0], 0x50);  // IRQ and ERR written 0: left set
    EXPECT_EQ(out[1], 0x7A);
}

// Asks twice: a null buffer yields only the length, without the terminator, and the second call
// fills the string. The size passed is one larger so that the terminator lands on the string's own
// closing null.
std::string yamlOf(const RMAP_Regmap* map) {
    std::string text(RMAP_RegmapToYaml(map, nullptr, 0), '\0');
    RMAP_RegmapToYaml(map, text.data(), text.size() + 1);
    return text;
}

TEST(RegmapForms, YamlWrittenOutReadsBackToTheSameMap) {
    const MapPtr map = mustParse(kExample);
    const std::string once = yamlOf(map.get());
    const MapPtr again = mustParse(once);
    ASSERT_TRUE(again);
    // Compares the two generated texts, not the first with the example, whose layout and number
    // formats need not survive. Equal texts show that a second pass loses and changes nothing.
    EXPECT_EQ(yamlOf(again.get()), once);
    EXPECT_EQ(RMAP_RegmapRegisterCount(again.get()), RMAP_RegmapRegisterCount(map.get()));
    EXPECT_NE(once.find("values: {SLOW: 0, FAST: 3}"), std::string::npos) << once;
}

TEST(RegmapForms, LuaTableCarriesAddressesFieldsAndValueNames) {
    const MapPtr map = mustParse(kExample);
    // The same two calls as for YAML: first the length, then the text with room for the
    // terminator.
    std::string lua(RMAP_RegmapToLua(map.get(), nullptr, 0), '\0');
    RMAP_RegmapToLua(map.get(), lua.data(), lua.size() + 1);
    // The address is absolute, block base plus offset: 0x1000 + 0x100 = 0x1100. The byte order is
    // settled for each register, so a reader of the table needs no block data.
    EXPECT_NE(lua.find("{name = \"BUF\", block = \"ctrl\", address = 0x1100, width = 4, count = 8, stride = 4, "
                       "little_endian = false"),
              std::string::npos)
        << lua;
    // Value names are keyed by number, which lets a script go straight from a field's value to its
    // name.
    EXPECT_NE(lua.find("{name = \"MODE\", lsb = 0, msb = 3, access = \"rw\", values = {[0x0] = \"SLOW\", "
                       "[0x3] = \"FAST\", }}"),
              std::string::npos)
        << lua;
    // A register that is no array appears with count 1 and a stride equal to its width.
    EXPECT_NE(lua.find("name = \"STATUS\", block = \"status\", address = 0x2000, width = 2, count = 1, stride = 2, "
                       "little_endian = true"),
              std::string::npos);
}

std::string ipxact(const std::string& ns, const std::string& prefix, const std::string& blocks) {
    return "<?xml version=\"1.0\"?>\n<" + prefix + ":component xmlns:" + prefix + "=\"" + ns + "\">\n  <" + prefix +
           ":name>dev</" + prefix + ":name>\n  <" + prefix + ":memoryMaps><" + prefix + ":memoryMap><" + prefix +
           ":name>m</" + prefix + ":name>\n" + blocks + "  </" + prefix + ":memoryMap></" + prefix +
           ":memoryMaps>\n</" + prefix + ":component>\n";
}

// One register map in the three editions' spellings.
TEST(RegmapIpxact, TheThreeEditionsImportToTheSameModel) {
    // This edition gives the reset value on the register, here 0x10, and the text uses
    // Verilog-style numbers such as 'h4000 and 32'h0000_0100, which must be read as well.
    const std::string v2009 = ipxact("http://www.spiritconsortium.org/XMLSchema/SPIRIT/1685-2009", "spirit", R"(
    <spirit:addressBlock><spirit:name>regs</spirit:name><spirit:baseAddress>'h4000</spirit:baseAddress>
      <spirit:range>4096</spirit:range><spirit:width>32</spirit:width><spirit:access>read-write</spirit:access>
      <spirit:register><spirit:name>CTRL</spirit:name><spirit:addressOffset>0x0</spirit:addressOffset>
        <spirit:size>32</spirit:size><spirit:reset><spirit:value>0x00000010</spirit:value></spirit:reset>
        <spirit:field><spirit:name>MODE</spirit:name><spirit:bitOffset>0</spirit:bitOffset><spirit:bitWidth>4</spirit:bitWidth>
          <spirit:enumeratedValues><spirit:enumeratedValue><spirit:name>FAST</spirit:name><spirit:value>3</spirit:value></spirit:enumeratedValue></spirit:enumeratedValues>
        </spirit:field>
        <spirit:field><spirit:name>IRQ</spirit:name><spirit:bitOffset>4</spirit:bitOffset><spirit:bitWidth>1</spirit:bitWidth>
          <spirit:modifiedWriteValue>oneToClear</spirit:modifiedWriteValue></spirit:field>
        <spirit:field><spirit:name>VER</spirit:name><spirit:bitOffset>24</spirit:bitOffset><spirit:bitWidth>8</spirit:bitWidth>
          <spirit:access>read-only</spirit:access></spirit:field>
      </spirit:register>
      <spirit:register><spirit:name>BUF</spirit:name><spirit:dim>4</spirit:dim><spirit:addressOffset>32'h0000_0100</spirit:addressOffset>
        <spirit:size>16</spirit:size></spirit:register>
      <spirit:registerFile><spirit:name>CH</spirit:name><spirit:dim>2</spirit:dim><spirit:addressOffset>0x200</spirit:addressOffset>
        <spirit:range>0x10</spirit:range>
        <spirit:register><spirit:name>CFG</spirit:name><spirit:addressOffset>4</spirit:addressOffset><spirit:size>8</spirit:size></spirit:register>
      </spirit:registerFile>
    </spirit:addressBlock>
)");
    // Here resets belong to fields: MODE has 0 and IRQ, at bit 4, has 1, which must add up to the
    // same 0x10 for the register. The block states no access, and read-write is still expected.
    const std::string v2014 = ipxact("http://www.accellera.org/XMLSchema/IPXACT/1685-2014", "ipxact", R"(
    <ipxact:addressBlock><ipxact:name>regs</ipxact:name><ipxact:baseAddress>0x4000</ipxact:baseAddress>
      <ipxact:range>4096</ipxact:range><ipxact:width>32</ipxact:width>
      <ipxact:register><ipxact:name>CTRL</ipxact:name><ipxact:addressOffset>0</ipxact:addressOffset><ipxact:size>32</ipxact:size>
        <ipxact:field><ipxact:name>MODE</ipxact:name><ipxact:bitOffset>0</ipxact:bitOffset><ipxact:bitWidth>4</ipxact:bitWidth>
          <ipxact:resets><ipxact:reset><ipxact:value>0</ipxact:value></ipxact:reset></ipxact:resets>
          <ipxact:enumeratedValues><ipxact:enumeratedValue><ipxact:name>FAST</ipxact:name><ipxact:value>3</ipxact:value></ipxact:enumeratedValue></ipxact:enumeratedValues>
        </ipxact:field>
        <ipxact:field><ipxact:name>IRQ</ipxact:name><ipxact:bitOffset>4</ipxact:bitOffset><ipxact:bitWidth>1</ipxact:bitWidth>
          <ipxact:resets><ipxact:reset><ipxact:value>1</ipxact:value></ipxact:reset></ipxact:resets>
          <ipxact:modifiedWriteValue>oneToClear</ipxact:modifiedWriteValue></ipxact:field>
        <ipxact:field><ipxact:name>VER</ipxact:name><ipxact:bitOffset>24</ipxact:bitOffset><ipxact:bitWidth>8</ipxact:bitWidth>
          <ipxact:access>read-only</ipxact:access></ipxact:field>
      </ipxact:register>
      <ipxact:register><ipxact:name>BUF</ipxact:name><ipxact:dim>4</ipxact:dim><ipxact:addressOffset>256</ipxact:addressOffset>
        <ipxact:size>16</ipxact:size></ipxact:register>
      <ipxact:registerFile><ipxact:name>CH</ipxact:name><ipxact:dim>2</ipxact:dim><ipxact:addressOffset>0x200</ipxact:addressOffset>
        <ipxact:range>16</ipxact:range>
        <ipxact:register><ipxact:name>CFG</ipxact:name><ipxact:addressOffset>4</ipxact:addressOffset><ipxact:size>8</ipxact:size></ipxact:register>
      </ipxact:registerFile>
    </ipxact:addressBlock>
)");
    // The third text is the second with two changes: the edition in the namespace, and BUF's
    // dimension wrapped in an array element with an explicit stride.
    std::string v2022 = v2014;
    v2022.replace(v2022.find("1685-2014"), 9, "1685-2022");
    const std::string dim = "<ipxact:dim>4</ipxact:dim>";
    // The search finds BUF, the only element with dimension 4; CH has 2 and keeps the plain form.
    v2022.replace(v2022.find(dim), dim.size(), "<ipxact:array><ipxact:dim>4</ipxact:dim><ipxact:stride>2</ipxact:stride></ipxact:array>");

    for (const std::string& text : {v2009, v2014, v2022}) {
        const MapPtr map = mustParse(text);
        ASSERT_TRUE(map) << text;
        EXPECT_EQ(resolve(map.get(), "CTRL").address, 0x4000u);
        // BUF is 16 bits wide, so element 3 lies at 0x4000 + 0x100 + 3 * 2 = 0x4106. The first two
        // texts give no stride, and the elements then follow each other without gaps.
        EXPECT_EQ(resolve(map.get(), "BUF[3]").address, 0x4106u);
        // A register file is flattened: its name is put before the register's and its repetition
        // becomes an array, with the file's range as stride. This gives 0x4000 + 0x200 + 0x10 + 4
        // = 0x4214.
        EXPECT_EQ(resolve(map.get(), "CH_CFG[1]").address, 0x4214u);
        RMAP_RegmapRegisterInfo ctrl{};
        ASSERT_EQ(RMAP_RegmapGetRegister(map.get(), resolve(map.get(), "CTRL").registerIndex, &ctrl), 1);
        // The same value from both forms, written directly on the register or assembled from the
        // resets of its fields.
        EXPECT_EQ(ctrl.reset, 0x10u);
        EXPECT_EQ(ctrl.access, static_cast<std::uint32_t>(RMAP_REGMAP_ACCESS_RW));
        RMAP_RegmapFieldInfo irq{};
        ASSERT_EQ(RMAP_RegmapGetField(map.get(), ctrl.fieldCount ? 0 : 0, 1, &irq), 1);
        // IRQ states no access type of its own; oneToClear as its modified write value is what
        // makes it w1c.
        EXPECT_EQ(irq.access, static_cast<std::uint32_t>(RMAP_REGMAP_ACCESS_W1C));
        EXPECT_STREQ(RMAP_RegmapValueNameOf(map.get(), 0, 0, 3), "FAST");
        // And out to YAML, which reads back.
        EXPECT_TRUE(mustParse(yamlOf(map.get())));
    }
}

TEST(RegmapIpxact, BadFilesAreRefusedWithTheirLine) {
    const std::string ns = "http://www.accellera.org/XMLSchema/IPXACT/1685-2014";
    auto block = [](const std::string& reg) {
        return "    <ipxact:addressBlock><ipxact:name>b</ipxact:name><ipxact:baseAddress>0</ipxact:baseAddress>\n" + reg +
               "    </ipxact:addressBlock>\n";
    };
    // Each row has one fault, either in the XML itself or in what it describes. The field row
    // starts at bit 4 and is 8 bits wide, so it ends at bit 4 + 8 - 1 = 11, outside the 8-bit
    // register.
    struct Case {
        std::string text;
        std::string says;
    } cases[] = {
        {ipxact("urn:other", "ipxact", ""), "dev.yaml:2: namespace 'urn:other' is none of IEEE 1685's"},
        {ipxact(ns, "ipxact", block("      <ipxact:register><ipxact:name>R</ipxact:name><ipxact:addressOffset>0"
                                    "</ipxact:addressOffset><ipxact:size>24</ipxact:size></ipxact:register>\n")),
         "dev.yaml:6: register R: size 24 bits"},
        {ipxact(ns, "ipxact", block("      <ipxact:register><ipxact:name>R</ipxact:name><ipxact:addressOffset>BASE+4"
                                    "</ipxact:addressOffset><ipxact:size>32</ipxact:size></ipxact:register>\n")),
         "register R: addressOffset 'BASE+4' is not a number"},
        {ipxact(ns, "ipxact", block("      <ipxact:register><ipxact:name>R</ipxact:name><ipxact:addressOffset>0"
                                    "</ipxact:addressOffset><ipxact:size>8</ipxact:size>\n        <ipxact:field>"
                                    "<ipxact:name>F</ipxact:name><ipxact:bitOffset>4</ipxact:bitOffset>"
                                    "<ipxact:bitWidth>8</ipxact:bitWidth></ipxact:field></ipxact:register>\n")),
         "dev.yaml:7: register R field F: bits 11:4 lie outside the 8-bit register"},
        {ipxact(ns, "ipxact", "    <ipxact:bank><ipxact:name>B</ipxact:name></ipxact:bank>\n"),
         "dev.yaml:5: memoryMap m: bank B: banks are not read"},
        {"<a><b></a>", "dev.yaml:1: not XML"},
        {ipxact(ns, "ipxact", ""), "no memoryMap"},
    };
    // Not const, because the loop rewrites the text of one row.
    for (Case& c : cases) {
        // The ipxact helper puts a memory map into every document, so the row that needs one
        // without any gets its text here, picked out by its expected message.
        if (c.says == "no memoryMap")
            c.text = "<ipxact:component xmlns:ipxact=\"" + ns + "\"><ipxact:name>x</ipxact:name></ipxact:component>";
        const Parsed parsed = parse(c.text);
        EXPECT_FALSE(parsed.map);
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.text << "\n  said: " << parsed.error;
    }
}

TEST(RegmapFiles, LoadReadsAFileAndNamesItInErrors) {
    char error[256] = "";
    // A file that cannot be opened gives a null map and a message that starts with the path as it
    // was passed.
    EXPECT_EQ(RMAP_RegmapLoad("/nonexistent/dev.yaml", error, sizeof error), nullptr);
    EXPECT_STREQ(error, "/nonexistent/dev.yaml: cannot be opened");
    // Cut to the buffer, always terminated.
    char tiny[8];
    // Eight bytes hold seven characters of the message and the terminator, so the text stops
    // inside the path.
    EXPECT_EQ(RMAP_RegmapLoad("/nonexistent/dev.yaml", tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "/nonexi");
}

}  // namespace
