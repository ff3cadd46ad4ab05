// SPDX-License-Identifier: MIT
// IP-XACT (IEEE 1685-2009, -2014, -2022) memory maps read with pugixml into
// the same model as YAML. Elements are matched by local name; the component's
// namespace must be one of the three editions'. Register files are flattened
// into registers named FILE_REG; names that would clash across blocks take
// their block's name in front.
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <map>

#include "model.hpp"

namespace rmap::regmap {

namespace {

// The whole URI must match, so another edition's namespace is refused even where its elements have
// the same local names.
constexpr std::array<std::string_view, 3> kNamespaces{
    "http://www.spiritconsortium.org/XMLSchema/SPIRIT/1685-2009",
    "http://www.accellera.org/XMLSchema/IPXACT/1685-2014",
    "http://www.accellera.org/XMLSchema/IPXACT/1685-2022",
};
// Bounds the recursion between readRegisters and readRegisterFile. The outermost file has depth 1,
// so 16 nested files are read and a 17th fails.
constexpr int kMaxRegisterFileDepth = 16;

// The view points into the document's own name buffer, so it must not outlive the document.
// "ipxact:register" gives "register"; a name without a colon comes back whole.
std::string_view localName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view prefixOf(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// A missing element comes back as a null node, on which pugixml lookups simply find nothing. That
// is why calls can be nested, as in child(child(node, "resets"), "reset"), without testing the
// inner result.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (const pugi::xml_node& c : node.children())
        if (c.type() == pugi::node_element && localName(c) == name) return c;
    return {};
}

// Visits direct children in document order and does not descend, so a "field" deeper in the tree
// is not picked up by its grandparent.
template <typename Visit>
void eachChild(const pugi::xml_node& node, std::string_view name, Visit visit) {
    for (const pugi::xml_node& c : node.children())
        if (c.type() == pugi::node_element && localName(c) == name) visit(c);
}

// Element text with runs of white space folded to one space.
std::string textOf(const pugi::xml_node& node) {
    // child_value() gives the first text node of the element, or an empty string when it has none,
    // so a missing element reads as empty text.
    std::string out;
    bool space = false;
    for (const char* p = node.child_value(); *p; ++p) {
        const bool white = *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
        if (white) {
            // White space is held back until another character follows it. Leading runs are
            // dropped because out is still empty, trailing ones because nothing comes after them:
            // "  a \n b " gives "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += *p;
    }
    return out;
}

// IP-XACT names may hold characters a register name cannot: they become '_'.
std::string nameOf(const pugi::xml_node& node) {
    std::string name = textOf(child(node, "name"));
    // Works byte by byte, so a UTF-8 character of two bytes becomes two underscores, and "CTRL-2"
    // becomes "CTRL_2".
    for (char& c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    // A name may not begin with a digit under isIdentifier: "2nd" becomes "_2nd". An empty name is
    // left empty here.
    if (!name.empty() && name.front() >= '0' && name.front() <= '9') name.insert(name.begin(), '_');
    return name;
}

// An element without isPresent is present. Just the four literal spellings of false remove it;
// other text, an expression included, leaves it in.
bool isPresent(const pugi::xml_node& node) {
    const pugi::xml_node present = child(node, "isPresent");
    if (!present) return true;
    const std::string value = textOf(present);
    return !(value == "0" || value == "false" || value == "'b0" || value == "1'b0");
}

// Access stated by the enclosing block or register files, or nullopt when none of them states one.
// It is handed down by value, so a register file's override ends with that file.
struct Inherited {
    std::optional<Access> access;
};

// Good for one read(): the line table, the counters and the map build up in the members, and
// read() moves the map out at the end.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    Map read();

private:
    Place placeOf(const pugi::xml_node& node) const;
    std::uint64_t number(const pugi::xml_node& node, std::string_view element, const std::string& subject,
                         std::optional<std::uint64_t> otherwise = std::nullopt) const;
    std::optional<Access> accessOf(const pugi::xml_node& node, const std::string& subject) const;
    std::uint32_t dimensionOf(const pugi::xml_node& node, const std::string& subject) const;
    std::optional<std::uint64_t> strideOf(const pugi::xml_node& node, const std::string& subject) const;

    void readBlock(const pugi::xml_node& node, const std::string& prefix);
    void readRegisters(const pugi::xml_node& parent, std::uint64_t offset, const std::string& prefix,
                       Inherited inherited, int depth);
    void readRegister(const pugi::xml_node& node, std::uint64_t offset, const std::string& prefix, Inherited inherited,
                      std::uint32_t outerCount, std::uint64_t outerStride);
    void readRegisterFile(const pugi::xml_node& node, std::uint64_t offset, const std::string& prefix,
                          Inherited inherited, int depth);
    Field readField(const pugi::xml_node& node, const Register& reg, Access inherited, std::uint64_t& resetBits,
                    std::uint64_t& resetMask);
    void makeNamesUnique();

    // A view of the caller's text, which must stay alive until read() returns.
    std::string_view text_;
    // Byte offsets at which lines begin, ascending, the first being 0. The binary searches for
    // line numbers depend on that order.
    std::vector<std::size_t> lineStarts_;
    Map map_;
    // Set anew for each memoryMap before its blocks are read. Base addresses, offsets, ranges and
    // strides are multiplied by it; register sizes are in bits and are not.
    std::uint64_t unit_ = 1;  // bytes per address unit
    // This and the two counters below run over the whole component, not per register, so that many
    // small registers cannot get round the limits on the map.
    std::size_t fields_ = 0;
    std::size_t values_ = 0;
    std::size_t copies_ = 0;  // register-file copies expanded
};

Place Reader::placeOf(const pugi::xml_node& node) const {
    // offset_debug() is negative when pugixml has no position for the node; the empty Place then
    // stands for an unknown line.
    const std::ptrdiff_t offset = node.offset_debug();
    if (offset < 0) return {};
    const auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<std::size_t>(offset));
    return Place{static_cast<std::uint32_t>(line - lineStarts_.begin())};
}

std::uint64_t Reader::number(const pugi::xml_node& node, std::string_view element, const std::string& subject,
                             std::optional<std::uint64_t> otherwise) const {
    const pugi::xml_node found = child(node, element);
    if (!found) {
        // The default stands in for a missing element alone. One that is there but cannot be
        // parsed fails below, even when a default was given.
        if (otherwise) return *otherwise;
        fail(placeOf(node), subject, "no " + std::string(element));
    }
    const std::string text = textOf(found);
    const auto value = parseNumber(text);
    if (!value)
        fail(placeOf(found), subject,
             std::string(element) + " '" + text + "' is not a number (expressions and parameters are not read)");
    return *value;
}

// Returns nullopt when no access is stated, which callers need to tell from a stated read-write so
// that they can inherit instead. The "once" forms are read as plain rw and wo, as the model has no
// access kind for them.
std::optional<Access> Reader::accessOf(const pugi::xml_node& node, const std::string& subject) const {
    const pugi::xml_node found = child(node, "access");
    if (!found) return std::nullopt;
    const std::string text = textOf(found);
    if (text == "read-write" || text == "read-writeOnce") return Access::rw;
    if (text == "read-only") return Access::ro;
    if (text == "write-only" || text == "writeOnce") return Access::wo;
    fail(placeOf(found), subject, "access '" + text + "' is not an IP-XACT access");
}

std::uint32_t Reader::dimensionOf(const pugi::xml_node& node, const std::string& subject) const {
    // dim directly (2009, 2014) or under array (2022); several dims multiply.
    std::uint64_t count = 1;
    // Testing the single value against kMaxCount before multiplying keeps the product from
    // wrapping, since count is already within the limit. Dims of 4 and 3 give 12; without a dim
    // the count stays 1.
    auto multiply = [&](const pugi::xml_node& dim) {
        const auto value = parseNumber(textOf(dim));
        if (!value || *value == 0 || *value > kMaxCount || count * *value > kMaxCount)
            fail(placeOf(dim), subject, "dim '" + textOf(dim) + "' is not a count from 1 to " + std::to_string(kMaxCount));
        count *= *value;
    };
    eachChild(node, "dim", multiply);
    if (const pugi::xml_node array = child(node, "array")) eachChild(array, "dim", multiply);
    return static_cast<std::uint32_t>(count);
}

// Returns bytes, or nullopt when there is no array/stride. The caller then picks its own default:
// a register its width, a register file its range.
std::optional<std::uint64_t> Reader::strideOf(const pugi::xml_node& node, const std::string& subject) const {
    const pugi::xml_node array = child(node, "array");
    if (!array || !child(array, "stride")) return std::nullopt;
    const std::uint64_t stride = number(array, "stride", subject);
    // The limit is tested before the multiplication below, so a huge stride cannot wrap round to a
    // small one.
    if (stride == 0 || stride > kAddressLimit) fail(placeOf(array), subject, "stride must be 1 or more");
    return stride * unit_;
}

Map Reader::read() {
    // The line table must be complete before parsing, because a parse error is already reported by
    // line.
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i)
        if (text_[i] == '\n') lineStarts_.push_back(i + 1);
    pugi::xml_document document;
    // Forcing UTF-8 keeps pugixml from converting the text, so its offsets count the same bytes as
    // lineStarts_. With parse_eol off, a carriage return stays in the text, where textOf folds it
    // as white space.
    const pugi::xml_parse_result parsed = document.load_buffer(
        text_.data(), text_.size(), pugi::parse_default & ~pugi::parse_eol, pugi::encoding_utf8);
    if (!parsed) {
        const auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<std::size_t>(parsed.offset));
        fail(Place{static_cast<std::uint32_t>(line - lineStarts_.begin())}, "",
             std::string("not XML: ") + parsed.description());
    }
    const pugi::xml_node component = document.document_element();
    if (localName(component) != "component") fail(placeOf(component), "", "not an IP-XACT component");
    const std::string prefix(prefixOf(component));
    // The declaration is looked up on the component itself, under the prefix its own tag uses: for
    // <ipxact:component> that is xmlns:ipxact. When the attribute is missing the URI is empty and
    // matches no edition.
    const std::string xmlns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    const std::string_view uri = component.attribute(xmlns.c_str()).value();
    if (std::find(kNamespaces.begin(), kNamespaces.end(), uri) == kNamespaces.end())
        fail(placeOf(component), "",
             "namespace '" + std::string(uri) + "' is none of IEEE 1685's (2009, 2014, 2022 editions)");
    map_.name = nameOf(component);

    const pugi::xml_node memoryMaps = child(component, "memoryMaps");
    std::vector<pugi::xml_node> maps;
    // Maps are collected first because their number decides below whether block names get a
    // prefix. A missing memoryMaps is a null node and ends in the same error as an empty one.
    eachChild(memoryMaps, "memoryMap", [&](const pugi::xml_node& m) { maps.push_back(m); });
    if (maps.empty()) fail(placeOf(component), "", "the component has no memoryMap");
    for (const pugi::xml_node& memoryMap : maps) {
        const std::uint64_t bits = number(memoryMap, "addressUnitBits", "memoryMap " + nameOf(memoryMap), 8);
        // At most 64 bits in whole bytes keeps unit_ between 1 and 8. With 32 bits the unit is 4
        // bytes, so a baseAddress of 0x100 becomes byte address 0x400.
        if (bits == 0 || bits % 8 != 0 || bits > 64)
            fail(placeOf(memoryMap), "memoryMap " + nameOf(memoryMap),
                 "addressUnitBits " + std::to_string(bits) + ": only whole bytes are read");
        unit_ = bits / 8;
        // Two maps may each have a block of the same name, and block names must be unique. With
        // several maps, block REGS of map A becomes A_REGS.
        const std::string prefix = maps.size() > 1 ? nameOf(memoryMap) + "_" : "";
        // A bank lays its blocks out by alignment rather than by address: refused, never skipped.
        eachChild(memoryMap, "bank", [&](const pugi::xml_node& bank) {
            if (isPresent(bank))
                fail(placeOf(bank), "memoryMap " + nameOf(memoryMap), "bank " + nameOf(bank) + ": banks are not read");
        });
        eachChild(memoryMap, "addressBlock", [&](const pugi::xml_node& block) {
            if (isPresent(block)) readBlock(block, prefix);
        });
    }
    // Has to wait until the registers of all maps are in, since a clash can be between blocks of
    // different maps.
    makeNamesUnique();
    // A member is not moved by a plain return; without std::move the whole map would be copied.
    return std::move(map_);
}

void Reader::readBlock(const pugi::xml_node& node, const std::string& prefix) {
    Block block;
    block.place = placeOf(node);
    block.name = prefix + nameOf(node);
    const std::string subject = "block " + block.name;
    const std::uint64_t base = number(node, "baseAddress", subject);
    // Comparing with the limit divided by unit_ tests the product without computing it, so base *
    // unit_ below can neither wrap nor pass the limit.
    if (base >= kAddressLimit / unit_) fail(block.place, subject, "baseAddress lies beyond the 40-bit address space");
    block.base = base * unit_;
    block.description = textOf(child(node, "description"));
    // The block goes in before its registers, because readRegister takes the last block of the map
    // as its own.
    map_.blocks.push_back(std::move(block));
    // Offsets start from 0 here: registers store theirs relative to the block, and Map::addressOf
    // adds the base.
    readRegisters(node, 0, "", Inherited{accessOf(node, subject)}, 0);
}

// Calls readRegisterFile, which calls back here for the contents of a file, so offset, prefix and
// access accumulate on the way down. An outer count of 1 with stride 0 means the register is in no
// folded array.
void Reader::readRegisters(const pugi::xml_node& parent, std::uint64_t offset, const std::string& prefix,
                           Inherited inherited, int depth) {
    for (const pugi::xml_node& c : parent.children()) {
        if (c.type() != pugi::node_element || !isPresent(c)) continue;
        if (localName(c) == "register") readRegister(c, offset, prefix, inherited, 1, 0);
        if (localName(c) == "registerFile") readRegisterFile(c, offset, prefix, inherited, depth + 1);
    }
}

void Reader::readRegisterFile(const pugi::xml_node& node, std::uint64_t offset, const std::string& prefix,
                              Inherited inherited, int depth) {
    const std::string name = prefix + nameOf(node);
    const std::string subject = "registerFile " + name;
    if (depth > kMaxRegisterFileDepth) fail(placeOf(node), subject, "register files nested too deep");
    const std::uint64_t relative = number(node, "addressOffset", subject);
    // A range is optional, as its one use beyond the limit test is as the default distance between
    // copies.
    const std::uint64_t range = number(node, "range", subject, 0);
    // Each part is bounded before the sum below is formed, so the sum stays under twice the
    // address limit and cannot wrap.
    if (relative >= kAddressLimit / unit_ || offset >= kAddressLimit || range >= kAddressLimit / unit_)
        fail(placeOf(node), subject, "lies beyond the 40-bit address space");
    const std::uint64_t at = offset + relative * unit_;
    const std::uint32_t count = dimensionOf(node, subject);
    const std::uint64_t stride = strideOf(node, subject).value_or(range * unit_);
    if (const auto access = accessOf(node, subject)) inherited.access = access;
    // One copy: its registers; many, each register with no array of its own
    // becomes an array over the copies, and the others are repeated by name.
    const bool fold = count > 1 && [&] {
        for (const pugi::xml_node& c : node.children())
            if (c.type() == pugi::node_element && (localName(c) == "registerFile" ||
                                                   (localName(c) == "register" && dimensionOf(c, subject) > 1)))
                return false;
        return true;
    }();
    if (count == 1) return readRegisters(node, at, name + "_", inherited, depth);
    // File CH with dim 4 and range 0x10, holding CTRL at offset 4, gives one register CH_CTRL with
    // count 4 and stride 0x10, its elements at 4, 0x14, 0x24 and 0x34.
    if (fold) {
        if (stride == 0) fail(placeOf(node), subject, "an array of register files needs a range or a stride");
        for (const pugi::xml_node& c : node.children())
            if (c.type() == pugi::node_element && localName(c) == "register" && isPresent(c))
                readRegister(c, at, name + "_", inherited, count, stride);
        return;
    }
    // The copy number goes into the name: a file CH of 3 copies holding an array BUF gives
    // CH0_BUF, CH1_BUF and CH2_BUF, each still an array.
    for (std::uint32_t copy = 0; copy < count; ++copy) {
        // Counts copies rather than registers, so nested arrays of files that hold no registers
        // are stopped too.
        if (++copies_ > kMaxRegisters) fail(placeOf(node), subject, "expands to too many registers");
        readRegisters(node, at + copy * stride, name + std::to_string(copy) + "_", inherited, depth);
    }
}

void Reader::readRegister(const pugi::xml_node& node, std::uint64_t offset, const std::string& prefix,
                          Inherited inherited, std::uint32_t outerCount, std::uint64_t outerStride) {
    // Map::check() applies this limit as well, but only after reading. Stopping here keeps memory
    // bounded while arrays are being expanded.
    if (map_.registers.size() >= kMaxRegisters)
        fail(placeOf(node), "", "more than " + std::to_string(kMaxRegisters) + " registers");
    Register reg;
    reg.place = placeOf(node);
    // Relies on readBlock having pushed the current block last.
    reg.block = map_.blocks.size() - 1;
    reg.name = prefix + nameOf(node);
    const std::string subject = "register " + reg.name;
    const std::uint64_t relative = number(node, "addressOffset", subject);
    if (relative >= kAddressLimit / unit_ || offset >= kAddressLimit)
        fail(reg.place, subject, "addressOffset lies beyond the 40-bit address space");
    reg.offset = offset + relative * unit_;
    const std::uint64_t size = number(node, "size", subject);
    if (size != 8 && size != 16 && size != 32 && size != 64)
        fail(reg.place, subject, "size " + std::to_string(size) + " bits: 8, 16, 32 or 64 are read");
    reg.width = static_cast<std::uint32_t>(size / 8);
    reg.description = textOf(child(node, "description"));
    const auto stated = accessOf(node, subject);
    // The nearest statement wins: the register's own, then the innermost enclosing one, then rw.
    const Access fieldDefault = stated.value_or(inherited.access.value_or(Access::rw));
    reg.count = dimensionOf(node, subject);
    // Without a stride the elements are packed one width apart.
    reg.stride = strideOf(node, subject).value_or(reg.width);
    // Set when the register comes from a folded register file. Its own count is then 1, as
    // readRegisterFile folds no file with a dimensioned register, so no dimension is lost by
    // overwriting it.
    if (outerCount > 1) {
        reg.count = outerCount;
        reg.stride = outerStride;
    }

    // The register's reset (2009: reset/value, reset/mask), then each field's (2014 on).
    const pugi::xml_node reset = child(node, "reset") ? child(node, "reset") : child(child(node, "resets"), "reset");
    // Bits outside the mask are taken as 0: value 0xFF with mask 0x0F gives 0x0F.
    if (reset) {
        reg.reset = number(reset, "value", subject);
        if (child(reset, "mask")) reg.reset &= number(reset, "mask", subject);
        reg.hasReset = true;
    }
    std::uint64_t fieldResets = 0;
    std::uint64_t fieldResetMask = 0;
    eachChild(node, "field", [&](const pugi::xml_node& f) {
        if (isPresent(f)) reg.fields.push_back(readField(f, reg, fieldDefault, fieldResets, fieldResetMask));
    });
    // Field resets replace the register's bits over the fields they cover and leave the rest.
    // Register reset 0xFF and a reset of 3 for field 7:4 give mask 0xF0 and bits 0x30, so 0x3F.
    if (fieldResetMask != 0) {
        reg.reset = (reg.reset & ~fieldResetMask) | fieldResets;
        reg.hasReset = true;
    }
    // Without a stated access, the register's follows its fields'.
    reg.access = fieldDefault;
    // A field may state more than the block's default allows. In a read-only block, a register
    // with an rw field becomes rw; kept as ro it would be refused by checkRegister.
    if (!stated && !reg.fields.empty()) {
        const bool anyWritable = std::any_of(reg.fields.begin(), reg.fields.end(), [](const Field& f) { return isWritable(f.access); });
        const bool anyReadable = std::any_of(reg.fields.begin(), reg.fields.end(), [](const Field& f) { return isReadable(f.access); });
        reg.access = !anyWritable ? Access::ro : !anyReadable ? Access::wo : Access::rw;
    }
    map_.registers.push_back(std::move(reg));
}

Field Reader::readField(const pugi::xml_node& node, const Register& reg, Access inherited, std::uint64_t& resetBits,
                        std::uint64_t& resetMask) {
    if (++fields_ > kMaxFieldsInMap) fail(placeOf(node), "", "more than " + std::to_string(kMaxFieldsInMap) + " fields");
    Field field;
    field.place = placeOf(node);
    field.name = nameOf(node);
    const std::string subject = "register " + reg.name + " field " + field.name;
    const std::uint64_t offset = number(node, "bitOffset", subject);
    const std::uint64_t width = number(node, "bitWidth", subject);
    // The offset is tested before 64 - offset is formed, which would wrap otherwise. Offset 60
    // takes a width up to 4. Whether the field fits its register is left to checkRegister.
    if (width == 0 || offset > 63 || width > 64 - offset)
        fail(field.place, subject,
             "bitOffset " + std::to_string(offset) + " and bitWidth " + std::to_string(width) + " leave bits 0 to 63");
    field.lsb = static_cast<std::uint32_t>(offset);
    field.msb = static_cast<std::uint32_t>(offset + width - 1);
    field.description = textOf(child(node, "description"));
    field.access = accessOf(node, subject).value_or(inherited);
    if (const pugi::xml_node modified = child(node, "modifiedWriteValue")) {
        static const std::map<std::string, Access, std::less<>> kinds{
            {"oneToClear", Access::w1c}, {"oneToSet", Access::w1s},  {"oneToToggle", Access::w1t},
            {"zeroToClear", Access::w0c}, {"zeroToSet", Access::w0s}, {"zeroToToggle", Access::w0t},
            {"clear", Access::wc},       {"set", Access::ws},        {"modify", Access::rw}};
        const auto kind = kinds.find(textOf(modified));
        if (kind == kinds.end()) fail(placeOf(modified), subject, "modifiedWriteValue '" + textOf(modified) + "' is unknown");
        // The write effect refines a field that is both readable and writable. A read-only or
        // write-only field keeps its access, though an unknown word has already failed above.
        if (isReadable(field.access) && isWritable(field.access)) field.access = kind->second;
    }
    if (const pugi::xml_node action = child(node, "readAction")) {
        const auto value = readActionFromName(textOf(action));
        // readActionFromName also knows "none", the model's own word for no action, so that has to
        // be refused separately.
        if (!value || *value == ReadAction::none)
            fail(placeOf(action), subject, "readAction '" + textOf(action) + "' is none of clear, set, modify");
        field.readAction = *value;
    }
    const pugi::xml_node reset = child(child(node, "resets"), "reset") ? child(child(node, "resets"), "reset")
                                                                       : child(node, "reset");
    if (reset) {
        std::uint64_t value = number(reset, "value", subject);
        if (child(reset, "mask")) value &= number(reset, "mask", subject);
        // The field's mask shifted down is its largest value: for bits 7:4 that is 0xF, so 0x10 is
        // refused. The test comes after the reset's own mask has been applied.
        if (value > (field.mask() >> field.lsb))
            fail(placeOf(reset), subject, "reset " + hex(value) + " does not fit in " + std::to_string(width) + " bits");
        resetBits |= value << field.lsb;
        // The whole field is marked, even if the reset's mask covers part of it, so the bits left
        // out become 0 in the register's reset.
        resetMask |= field.mask();
    }
    // Several enumeratedValues lists are joined into one. Names or values that then repeat are
    // refused later by checkRegister.
    eachChild(node, "enumeratedValues", [&](const pugi::xml_node& list) {
        eachChild(list, "enumeratedValue", [&](const pugi::xml_node& item) {
            if (++values_ > kMaxValuesInMap)
                fail(placeOf(item), "", "more than " + std::to_string(kMaxValuesInMap) + " named values");
            NamedValue named;
            named.place = placeOf(item);
            named.name = nameOf(item);
            named.value = number(item, "value", subject);
            field.values.push_back(std::move(named));
        });
    });
    return field;
}

void Reader::makeNamesUnique() {
    std::map<std::string, int> uses;
    // Counting is finished before any renaming, so each register with a shared name is renamed,
    // not just the later ones: CTRL in blocks UART0 and UART1 becomes UART0_CTRL and UART1_CTRL.
    // Two of one name in the same block still clash and are refused by checkNames.
    for (const Register& reg : map_.registers) ++uses[reg.name];
    for (Register& reg : map_.registers)
        if (uses[reg.name] > 1) reg.name = map_.blocks[reg.block].name + "_" + reg.name;
}

}  // namespace

// Errors leave as a Fault without a file name, and the map has not been through check(); load()
// sees to both.
Map readIpxact(std::string_view text) { return Reader(text).read(); }

}  // namespace rmap::regmap
