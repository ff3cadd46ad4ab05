// SPDX-License-Identifier: MIT
// The YAML form of a map, read and written with yaml-cpp. The reader knows
// every key of each level, so a misspelt key is an error with its line, and
// it counts what it builds, so aliases cannot multiply a small file into an
// unbounded map.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <initializer_list>

#include "model.hpp"

namespace rmap::regmap {

namespace {

Place placeOf(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return Place{mark.is_null() || mark.line < 0 ? 0u : static_cast<std::uint32_t>(mark.line) + 1};
}

// Builds a Map by walking the node tree from the top: read calls readBlock for each block, which
// calls readRegister, which calls readField. Each level checks its keys before using them. A
// Reader serves one parse, because its two counters run over the whole map and are not reset
// between blocks or registers.
class Reader {
public:
    Map read(std::string_view text);

private:
    // A mapping's keys, each known; a duplicate or unknown key fails.
    void checkKeys(const YAML::Node& node, const std::string& subject, std::initializer_list<std::string_view> known);
    std::string text(const YAML::Node& node, const std::string& subject, std::string_view key);
    std::uint64_t number(const YAML::Node& node, const std::string& subject, std::string_view key);
    Access access(const YAML::Node& node, const std::string& subject);
    ReadAction readAction(const YAML::Node& node, const std::string& subject);
    ByteOrder byteOrder(const YAML::Node& node, const std::string& subject);
    YAML::Node sequence(const YAML::Node& node, const std::string& subject, std::string_view key);

    void readBlock(const YAML::Node& node, Map& map);
    void readRegister(const YAML::Node& node, Map& map);
    Field readField(const YAML::Node& node, const Register& reg);

    // Fields and named values met so far, over all registers. A node reached through an alias
    // counts again on each visit, so the limits apply to what is built and not to the size of the
    // text.
    std::size_t fields_ = 0;
    std::size_t values_ = 0;
};

// Runs before a level looks up its keys. Walking the pairs is what shows a duplicate, since a
// lookup such as node["name"] gives back just one value and would hide the second.
void Reader::checkKeys(const YAML::Node& node, const std::string& subject,
                       std::initializer_list<std::string_view> known) {
    if (!node.IsMap()) fail(placeOf(node), subject, "expected a mapping of keys");
    std::vector<std::string> seen;
    for (const auto& item : node) {
        if (!item.first.IsScalar()) fail(placeOf(item.first), subject, "a key must be a plain name");
        const std::string key = item.first.Scalar();
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            std::string list;
            // Builds the list for the message, with a comma before every name but the first, as in
            // "name, bits".
            for (const std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            fail(placeOf(item.first), subject, "unknown key '" + key + "' (known here: " + list + ")");
        }
        // A linear search is enough: unknown and repeated keys have already failed, so seen can't
        // grow longer than known.
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            fail(placeOf(item.first), subject, "key '" + key + "' given twice");
        seen.push_back(key);
    }
}

std::string Reader::text(const YAML::Node& node, const std::string& subject, std::string_view key) {
    // A key with nothing after it, such as "description:", counts as empty text and not as an
    // error.
    if (node.IsNull()) return "";
    if (!node.IsScalar()) fail(placeOf(node), subject, std::string(key) + ": expected text");
    return node.Scalar();
}

std::uint64_t Reader::number(const YAML::Node& node, const std::string& subject, std::string_view key) {
    // The scalar's text is parsed whether or not it was quoted, so "0x10" and 0x10 are treated
    // alike. A list or mapping takes the same failing path as a bad number, but the message then
    // leaves out the offending text.
    const auto value = node.IsScalar() ? parseNumber(node.Scalar()) : std::nullopt;
    if (!value)
        fail(placeOf(node), subject,
             std::string(key) + ": expected a number (decimal, 0x hexadecimal or 0b binary)" +
                 (node.IsScalar() ? ", not '" + node.Scalar() + "'" : ""));
    // Dereferencing is valid only because fail does not return; access and readAction depend on
    // the same thing.
    return *value;
}

Access Reader::access(const YAML::Node& node, const std::string& subject) {
    const auto value = node.IsScalar() ? accessFromName(node.Scalar()) : std::nullopt;
    if (!value)
        fail(placeOf(node), subject, "access: one of ro, rw, wo, w1c (and w1s, w1t, w0c, w0s, w0t, wc, ws)");
    return *value;
}

ReadAction Reader::readAction(const YAML::Node& node, const std::string& subject) {
    const auto value = node.IsScalar() ? readActionFromName(node.Scalar()) : std::nullopt;
    if (!value) fail(placeOf(node), subject, "read_action: one of none, clear, set, modify");
    return *value;
}

ByteOrder Reader::byteOrder(const YAML::Node& node, const std::string& subject) {
    // A list or mapping matches neither name, so it ends in the same failure as a misspelt word.
    // The comparison is case-sensitive.
    const std::string value = node.IsScalar() ? node.Scalar() : "";
    if (value == "big") return ByteOrder::big;
    if (value == "little") return ByteOrder::little;
    fail(placeOf(node), subject, "byte_order: big or little");
}

// Hands the node back so a caller can check and iterate in one range-for. A YAML::Node is a handle
// on shared data, so returning it by value does not copy the list. A key present with no value is
// null, not a sequence, and fails here.
YAML::Node Reader::sequence(const YAML::Node& node, const std::string& subject, std::string_view key) {
    if (!node.IsSequence()) fail(placeOf(node), subject, std::string(key) + ": expected a list");
    return node;
}

Map Reader::read(std::string_view source) {
    YAML::Node root;
    try {
        // Syntax errors are caught here, apart from later misuse of nodes, so that they alone
        // carry the "not YAML" prefix.
        root = YAML::Load(std::string(source));
    } catch (const YAML::Exception& error) {
        fail(Place{error.mark.is_null() ? 0u : static_cast<std::uint32_t>(error.mark.line) + 1}, "",
             "not YAML: " + error.msg);
    }
    if (!root || root.IsNull()) fail({}, "", "the map is empty (it needs a list of blocks)");
    checkKeys(root, "", {"name", "description", "byte_order", "blocks"});
    Map map;
    // An absent key yields a node that tests false, so the Map keeps its default. A key present
    // but empty tests true and reaches the converter, where text accepts it and byteOrder fails.
    if (root["name"]) map.name = text(root["name"], "", "name");
    if (root["description"]) map.description = text(root["description"], "", "description");
    if (root["byte_order"]) map.byteOrder = byteOrder(root["byte_order"], "");
    if (!root["blocks"]) fail(placeOf(root), "", "no 'blocks' list");
    for (const auto& block : sequence(root["blocks"], "", "blocks")) readBlock(block, map);
    return map;
}

void Reader::readBlock(const YAML::Node& node, Map& map) {
    checkKeys(node, "block", {"name", "base", "byte_order", "description", "registers"});
    Block block;
    block.place = placeOf(node);
    if (!node["name"]) fail(block.place, "block", "no name");
    block.name = text(node["name"], "block", "name");
    // Once the name is known, errors name the block; until then the subject is just "block".
    const std::string subject = "block " + block.name;
    if (!node["base"]) fail(block.place, subject, "no base address");
    block.base = number(node["base"], subject, "base");
    // Left unset when the key is absent, so that writeYaml can tell a block with its own byte
    // order from one without.
    if (node["byte_order"]) block.byteOrder = byteOrder(node["byte_order"], subject);
    if (node["description"]) block.description = text(node["description"], subject, "description");
    // The block must be in the map before its registers are read, because readRegister attaches
    // each register to the last block. The local block is moved from here and must not be used
    // afterwards.
    map.blocks.push_back(std::move(block));
    if (!node["registers"]) return;
    for (const auto& reg : sequence(node["registers"], subject, "registers")) readRegister(reg, map);
}

void Reader::readRegister(const YAML::Node& node, Map& map) {
    // Checked before anything is built, so the map can hold exactly kMaxRegisters and the next one
    // fails. The count spans all blocks, and an array adds one entry whatever its count.
    if (map.registers.size() >= kMaxRegisters)
        fail(placeOf(node), "", "more than " + std::to_string(kMaxRegisters) + " registers");
    checkKeys(node, "register",
              {"name", "offset", "width", "access", "reset", "description", "fields", "count", "stride",
               "read_action"});
    Register reg;
    reg.place = placeOf(node);
    // An index rather than a pointer, so it stays valid when map.blocks grows and moves its
    // elements.
    reg.block = map.blocks.size() - 1;
    if (!node["name"]) fail(reg.place, "register", "no name");
    reg.name = text(node["name"], "register", "name");
    const std::string subject = "register " + reg.name;
    if (!node["offset"]) fail(reg.place, subject, "no offset");
    reg.offset = number(node["offset"], subject, "offset");
    if (!node["width"]) fail(reg.place, subject, "no width (1, 2, 4 or 8 bytes)");
    const std::uint64_t width = number(node["width"], subject, "width");
    // The test is made on the 64-bit number, before narrowing. Cast first, 0x100000004 would
    // become 4 and pass.
    if (width != 1 && width != 2 && width != 4 && width != 8)
        fail(placeOf(node["width"]), subject, "width " + std::to_string(width) + ": a register is 1, 2, 4 or 8 bytes wide");
    reg.width = static_cast<std::uint32_t>(width);
    if (node["access"]) reg.access = access(node["access"], subject);
    if (node["read_action"]) reg.readAction = readAction(node["read_action"], subject);
    if (node["reset"]) {
        reg.reset = number(node["reset"], subject, "reset");
        // Keeps a stated reset of 0 apart from no reset at all; emitRegister writes the key only
        // when this is set.
        reg.hasReset = true;
    }
    if (node["description"]) reg.description = text(node["description"], subject, "description");
    if (node["count"]) {
        const std::uint64_t count = number(node["count"], subject, "count");
        // Also tested at 64 bits, so a huge count can't wrap into the allowed range when it is
        // cast.
        if (count == 0 || count > kMaxCount)
            fail(placeOf(node["count"]), subject, "count " + std::to_string(count) + ": 1 to " + std::to_string(kMaxCount));
        reg.count = static_cast<std::uint32_t>(count);
    }
    if (node["stride"]) {
        reg.stride = number(node["stride"], subject, "stride");
        if (reg.stride == 0 || reg.stride > kAddressLimit) fail(placeOf(node["stride"]), subject, "stride: 1 or more bytes");
    }
    // Fields come after access because readField copies reg.access as each field's default. Read
    // earlier, they would inherit the register's initial access instead of the one in the file.
    if (node["fields"])
        for (const auto& field : sequence(node["fields"], subject, "fields")) reg.fields.push_back(readField(field, reg));
    map.registers.push_back(std::move(reg));
}

// "MSB:LSB" or a single bit "N".
std::pair<std::uint64_t, std::uint64_t> parseBits(const YAML::Node& node, const std::string& subject) {
    const std::string text = node.IsScalar() ? node.Scalar() : "";
    const auto colon = text.find(':');
    // Without a colon, find returns npos and substr takes the whole text, so "5" gives 5 for both
    // ends. "7:4" gives msb 7 and lsb 4.
    const auto msb = parseNumber(std::string_view(text).substr(0, colon));
    const auto lsb = colon == std::string::npos ? msb : parseNumber(std::string_view(text).substr(colon + 1));
    // The limit of 63 keeps both numbers within a 64-bit value and makes readField's casts to 32
    // bits lossless. The register's own width plays no part in this test.
    if (!msb || !lsb || *msb > 63 || *lsb > 63)
        fail(placeOf(node), subject, "bits: \"MSB:LSB\" or a single bit \"N\", each 0 to 63");
    // The message offers the swapped pair: for "4:7", msb is 4 and lsb is 7, so it suggests "7:4".
    // Equal ends pass as a one-bit field.
    if (*msb < *lsb)
        fail(placeOf(node), subject,
             "bits " + text + " run backwards: the high bit comes first (\"" + std::to_string(*lsb) + ":" +
                 std::to_string(*msb) + "\")");
    return {*msb, *lsb};
}

Field Reader::readField(const YAML::Node& node, const Register& reg) {
    // Counting first and comparing with > lets exactly kMaxFieldsInMap fields through and fails on
    // the next.
    if (++fields_ > kMaxFieldsInMap)
        fail(placeOf(node), "", "more than " + std::to_string(kMaxFieldsInMap) + " fields");
    const std::string regSubject = "register " + reg.name;
    checkKeys(node, regSubject + " field", {"name", "bits", "access", "description", "values", "read_action"});
    Field field;
    field.place = placeOf(node);
    // A field without its own access takes the register's. The read action is not inherited:
    // without the key it keeps the Field default.
    field.access = reg.access;
    if (!node["name"]) fail(field.place, regSubject, "a field without a name");
    field.name = text(node["name"], regSubject, "name");
    const std::string subject = regSubject + " field " + field.name;
    if (!node["bits"]) fail(field.place, subject, "no bits (\"MSB:LSB\" or \"N\")");
    const auto [msb, lsb] = parseBits(node["bits"], subject);
    field.msb = static_cast<std::uint32_t>(msb);
    field.lsb = static_cast<std::uint32_t>(lsb);
    if (node["access"]) field.access = access(node["access"], subject);
    if (node["read_action"]) field.readAction = readAction(node["read_action"], subject);
    if (node["description"]) field.description = text(node["description"], subject, "description");
    if (const YAML::Node values = node["values"]) {
        // These keys are names chosen by the map's author, so checkKeys, which needs a fixed list,
        // can't be used. The mapping test it would have made is done here.
        if (!values.IsMap()) fail(placeOf(values), subject, "values: expected a mapping of NAME: value");
        for (const auto& item : values) {
            if (++values_ > kMaxValuesInMap)
                fail(placeOf(item.first), "", "more than " + std::to_string(kMaxValuesInMap) + " named values");
            NamedValue named;
            named.place = placeOf(item.first);
            named.name = item.first.IsScalar() ? item.first.Scalar() : "";
            // The value's name goes into the message, so a bad number under FAST is reported as
            // "value FAST".
            named.value = number(item.second, subject, "value " + named.name);
            field.values.push_back(std::move(named));
        }
    }
    return field;
}

// ---- Writing ---------------------------------------------------------------

void emitField(YAML::Emitter& out, const Field& field) {
    // Flow style puts a field in braces, such as {name: MODE, bits: "7:4", access: rw}, inside the
    // register's block-style list.
    out << YAML::Flow << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << field.name;
    const std::string bits = field.msb == field.lsb ? std::to_string(field.msb)
                                                    : std::to_string(field.msb) + ":" + std::to_string(field.lsb);
    // The quotes keep the bits a string for other YAML readers: unquoted, YAML 1.1 can take 7:4 as
    // a base-60 integer, 7 * 60 + 4 = 424.
    out << YAML::Key << "bits" << YAML::Value << YAML::DoubleQuoted << bits;
    // Written even when it equals the register's access, so the field reads back the same without
    // relying on inheritance.
    out << YAML::Key << "access" << YAML::Value << std::string(accessName(field.access));
    if (field.readAction != ReadAction::none)
        out << YAML::Key << "read_action" << YAML::Value << std::string(readActionName(field.readAction));
    if (!field.description.empty()) out << YAML::Key << "description" << YAML::Value << field.description;
    if (!field.values.empty()) {
        out << YAML::Key << "values" << YAML::Value << YAML::Flow << YAML::BeginMap;
        for (const NamedValue& named : field.values) out << YAML::Key << named.name << YAML::Value << named.value;
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
}

void emitRegister(YAML::Emitter& out, const Register& reg) {
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << reg.name;
    out << YAML::Key << "offset" << YAML::Value << hex(reg.offset);
    out << YAML::Key << "width" << YAML::Value << reg.width;
    out << YAML::Key << "access" << YAML::Value << std::string(accessName(reg.access));
    if (reg.readAction != ReadAction::none)
        out << YAML::Key << "read_action" << YAML::Value << std::string(readActionName(reg.readAction));
    if (reg.hasReset) out << YAML::Key << "reset" << YAML::Value << hex(reg.reset);
    if (!reg.description.empty()) out << YAML::Key << "description" << YAML::Value << reg.description;
    // Count and stride go out together or not at all, so a stride read for a register that is not
    // an array is dropped on writing.
    if (reg.isArray()) {
        out << YAML::Key << "count" << YAML::Value << reg.count;
        out << YAML::Key << "stride" << YAML::Value << reg.stride;
    }
    if (!reg.fields.empty()) {
        out << YAML::Key << "fields" << YAML::Value << YAML::BeginSeq;
        for (const Field& field : reg.fields) emitField(out, field);
        out << YAML::EndSeq;
    }
    out << YAML::EndMap;
}

}  // namespace

// Turns yaml-cpp's exceptions into the same failure, with a line number, that the reader's own
// checks raise. Callers therefore need not know about yaml-cpp.
Map readYaml(std::string_view text) {
    try {
        // A fresh Reader for each call starts the field and value counts at zero, so one map's
        // size can't use up another's limit.
        return Reader{}.read(text);
    } catch (const YAML::Exception& error) {  // a node used in a way its kind does not allow
        fail(Place{error.mark.is_null() ? 0u : static_cast<std::uint32_t>(error.mark.line) + 1}, "", error.msg);
    }
}

// Emits the keys that Reader knows, leaving out optional ones that are unset or empty. Comments,
// aliases and number styles of a source file are not in the Map, so they don't survive a read and
// a write.
std::string writeYaml(const Map& map) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    if (!map.name.empty()) out << YAML::Key << "name" << YAML::Value << map.name;
    if (!map.description.empty()) out << YAML::Key << "description" << YAML::Value << map.description;
    out << YAML::Key << "byte_order" << YAML::Value << (map.byteOrder == ByteOrder::big ? "big" : "little");
    out << YAML::Key << "blocks" << YAML::Value << YAML::BeginSeq;
    for (std::size_t b = 0; b < map.blocks.size(); ++b) {
        const Block& block = map.blocks[b];
        out << YAML::BeginMap;
        out << YAML::Key << "name" << YAML::Value << block.name;
        out << YAML::Key << "base" << YAML::Value << hex(block.base);
        // Written only when the block has its own order, which keeps that distinction on reading
        // back; the map's order above is always written.
        if (block.byteOrder)
            out << YAML::Key << "byte_order" << YAML::Value << (*block.byteOrder == ByteOrder::big ? "big" : "little");
        if (!block.description.empty()) out << YAML::Key << "description" << YAML::Value << block.description;
        // The list is opened even for a block without registers. It then comes out empty, which
        // the reader accepts, whereas a bare "registers:" would fail as null.
        out << YAML::Key << "registers" << YAML::Value << YAML::BeginSeq;
        // Registers sit in one list for the whole map, so each block scans it for its own index.
        // Order within a block is kept, but registers of different blocks that were interleaved
        // come out grouped.
        for (const Register& reg : map.registers)
            if (reg.block == b) emitRegister(out, reg);
        out << YAML::EndSeq << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;
    // The emitter owns the buffer behind c_str, so the text is copied into a string before out is
    // destroyed.
    return std::string(out.c_str()) + "\n";
}

}  // namespace rmap::regmap
