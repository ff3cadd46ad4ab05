// SPDX-License-Identifier: MIT
// The rule language: ACTION[=ARGUMENT][@MATCH,...], one rule a line or
// several separated by ';', '#' to the end of the line a comment. Every word
// is checked as it is read, and an error names the line, the rule and the
// word. Structures are checked by the same validation, and written back as
// the canonical text that parses to them.
#include "fault_rules.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace rmap::fault {
namespace {

// Turns text rules for altering packets into RMAP_FaultRule structures, and structures back into
// text. Text is cut into lines, then into pieces, and each piece goes through RuleReader, which
// fills a zeroed structure one word at a time and throws RuleError at the first word it can't
// accept. The finished structure is then checked as a whole and stored beside its formatted text.
// The name tables serve both directions, so a name added to one is read and written alike.
// Structures built elsewhere can go straight to the same checks and the same formatter.
struct Named {
    std::string_view name;
    std::int32_t value;
};

// A name added here also needs a case in readAction, validateAction and, if it has an argument,
// actionText; without one, readAction parses it as set.
constexpr Named kActions[] = {
    {"drop", RMAP_FAULT_DROP},         {"delay", RMAP_FAULT_DELAY}, {"duplicate", RMAP_FAULT_DUPLICATE},
    {"reorder", RMAP_FAULT_REORDER},   {"truncate", RMAP_FAULT_TRUNCATE}, {"eep", RMAP_FAULT_EEP},
    {"corrupt", RMAP_FAULT_CORRUPT},   {"fix", RMAP_FAULT_FIX},     {"set", RMAP_FAULT_SET},
};

constexpr Named kFields[] = {
    {"tid", RMAP_FAULT_FIELD_TID},
    {"status", RMAP_FAULT_FIELD_STATUS},
    {"key", RMAP_FAULT_FIELD_KEY},
    {"instruction", RMAP_FAULT_FIELD_INSTRUCTION},
    {"target", RMAP_FAULT_FIELD_TARGET},
    {"initiator", RMAP_FAULT_FIELD_INITIATOR},
    {"address", RMAP_FAULT_FIELD_ADDRESS},
    {"extended", RMAP_FAULT_FIELD_EXTENDED},
    {"length", RMAP_FAULT_FIELD_LENGTH},
    {"path", RMAP_FAULT_FIELD_PATH},
};

constexpr Named kCRCs[] = {{"header-crc", RMAP_FAULT_HEADER_CRC}, {"data-crc", RMAP_FAULT_DATA_CRC}};

// readKind splits its word at '-', so a kind name can't contain that character. The values are
// combined as bits, and the order here is the order kindText writes.
constexpr Named kKinds[] = {
    {"read", RMAP_FAULT_KIND_READ},       {"write", RMAP_FAULT_KIND_WRITE}, {"rmw", RMAP_FAULT_KIND_RMW},
    {"command", RMAP_FAULT_KIND_COMMAND}, {"reply", RMAP_FAULT_KIND_REPLY},
};

constexpr Named kDirections[] = {{"to-target", RMAP_FAULT_TO_TARGET}, {"to-initiator", RMAP_FAULT_TO_INITIATOR}};

// set's operators, by the character in front of the value.
constexpr std::pair<char, std::int32_t> kOperators[] = {
    {'+', RMAP_FAULT_OP_ADD}, {'-', RMAP_FAULT_OP_SUBTRACT}, {'^', RMAP_FAULT_OP_XOR},
    {'|', RMAP_FAULT_OP_OR},  {'&', RMAP_FAULT_OP_AND},
};

// The comparison is exact and case-sensitive, so the caller trims first where blanks are allowed.
template <std::size_t N>
std::optional<std::int32_t> lookUp(const Named (&table)[N], std::string_view name) {
    for (const Named& entry : table)
        if (entry.name == name) return entry.value;
    return std::nullopt;
}

// The inverse of lookUp. It never fails: a value outside the table gives "?", so format can be
// called on a structure that hasn't been validated.
template <std::size_t N>
std::string_view nameOf(const Named (&table)[N], std::int32_t value) {
    for (const Named& entry : table)
        if (entry.value == value) return entry.name;
    return "?";
}

template <std::size_t N>
std::string choices(const Named (&table)[N]) {
    std::string list;
    for (const Named& entry : table) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

std::string_view trim(std::string_view text) {
    // '\r' counts as blank, so text with CRLF line ends parses like text with plain newlines.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Splits at the first separator: (before, after), after empty when there is none.
std::pair<std::string_view, std::optional<std::string_view>> splitFirst(std::string_view text, char separator) {
    const auto at = text.find(separator);
    // A missing separator and an empty remainder are different results: "drop" gives no second
    // part, while "drop=" gives one that is present and empty. Callers use this to reject a
    // dangling separator.
    if (at == std::string_view::npos) return {text, std::nullopt};
    return {text.substr(0, at), text.substr(at + 1)};
}

// Reads decimal, or hexadecimal after 0x or 0X. The whole word must be digits: signs, blanks,
// trailing characters and values beyond 64 bits all give nullopt.
std::optional<std::uint64_t> number(std::string_view word) {
    int base = 10;
    // Needs at least one character after the prefix. A bare "0x" stays in base 10, where parsing
    // stops at the 'x' and the end check below refuses it.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The widest value each field holds.
std::uint32_t fieldMaximum(std::int32_t field) {
    switch (field) {
        case RMAP_FAULT_FIELD_TID:
            return 0xFFFF;
        case RMAP_FAULT_FIELD_ADDRESS:
            return 0xFFFFFFFF;
        case RMAP_FAULT_FIELD_LENGTH:
            return 0xFFFFFF;
        // The remaining fields are one byte wide. Paths don't use this limit, since each of their
        // bytes is held to 31 separately.
        default:
            return 0xFF;
    }
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// Reads one rule's words into a structure; every error names the word.
class RuleReader {
public:
    // Zeroing matters beyond tidiness: a zero count means not given, a clear bit in matches means
    // no such condition, and pathLength starts as the write index. Only a view of the text is
    // kept, so the text must outlive the reader.
    explicit RuleReader(std::string_view text) : text_(text) { std::memset(&rule_, 0, sizeof rule_); }

    // Meant for one call per reader, because a second would find counts and match bits already
    // set. It checks words singly; combinations such as kind=read-write pass here and are refused
    // by validate.
    RMAP_FaultRule read() {
        const auto [action, matches] = splitFirst(text_, '@');
        readAction(trim(action));
        // An '@' with nothing after it still gets here, and readMatch then rejects the empty word,
        // so "drop@" is an error.
        if (matches) readMatches(*matches);
        return rule_;
    }

private:
    [[noreturn]] void fail(std::string_view word, const std::string& why) const {
        throw RuleError(quoted(word) + ": " + why);
    }

    // The limits are inclusive and are tested on the full 64-bit value, which is what makes the
    // callers' narrowing casts lossless. The message joins what with the limits, as in "a value
    // from 0 to 255".
    std::uint64_t numberIn(std::string_view word, std::uint64_t low, std::uint64_t high, const char* what) const {
        const auto value = number(word);
        if (!value || *value < low || *value > high)
            fail(word, std::string(what) + " from " + std::to_string(low) + " to " + std::to_string(high));
        return *value;
    }

    void readAction(std::string_view word) {
        const auto parts = splitFirst(word, '=');
        const std::string_view name = parts.first;
        const std::optional<std::string_view> argument = parts.second;
        const auto action = lookUp(kActions, trim(name));
        if (!action) fail(name, "no such action; the actions are " + choices(kActions));
        rule_.action = *action;
        // For actions that can't do without an argument: a missing one and a blank one fail alike,
        // and the result is trimmed.
        const auto needs = [&](const char* what) -> std::string_view {
            if (!argument || trim(*argument).empty()) fail(word, std::string(name) + " needs " + what);
            return trim(*argument);
        };
        switch (rule_.action) {
            case RMAP_FAULT_DROP:
            case RMAP_FAULT_REORDER:
            case RMAP_FAULT_EEP:
                if (argument) fail(word, std::string(name) + " takes no argument");
                break;
            case RMAP_FAULT_DELAY:
                rule_.argument = static_cast<std::uint32_t>(
                    numberIn(needs("milliseconds"), 0, RMAP_FAULT_MAX_DELAY_MS, "delay wants milliseconds"));
                break;
            case RMAP_FAULT_DUPLICATE:
                // The argument is optional here: "duplicate" alone means 1 copy and is written
                // back as "duplicate=1". "duplicate=" is an error, since the empty word isn't a
                // number.
                rule_.argument = argument ? static_cast<std::uint32_t>(numberIn(
                                                trim(*argument), 1, RMAP_FAULT_MAX_DUPLICATES, "duplicate wants copies"))
                                          : 1;
                break;
            case RMAP_FAULT_TRUNCATE:
                rule_.argument =
                    static_cast<std::uint32_t>(numberIn(needs("a length"), 0, 0xFFFFFFFF, "truncate wants bytes"));
                break;
            case RMAP_FAULT_CORRUPT:
                readCorrupt(needs("header-crc, data-crc or byte:OFFSET:XOR"));
                break;
            case RMAP_FAULT_FIX:
                readCRC(needs("header-crc or data-crc"), "fix");
                break;
            // Only set is left at this point, because lookUp has already limited the action to the
            // table.
            default:
                readSet(needs("FIELD:VALUE"));
                break;
        }
    }

    void readCRC(std::string_view word, const char* action) {
        const auto crc = lookUp(kCRCs, word);
        if (!crc) fail(word, std::string(action) + " works on header-crc or data-crc");
        rule_.target = *crc;
    }

    void readCorrupt(std::string_view word) {
        const auto [what, rest] = splitFirst(word, ':');
        // Without "byte" the whole word must be a CRC name. The check on rest comes first so that
        // "header-crc:1" gets a message about the extra part and not about an unknown name.
        if (what != "byte") {
            if (rest) fail(word, "corrupt=header-crc and corrupt=data-crc take nothing after them");
            readCRC(word, "corrupt");
            return;
        }
        if (!rest) fail(word, "corrupt=byte wants byte:OFFSET:XOR");
        const auto [offset, mask] = splitFirst(*rest, ':');
        if (!mask) fail(word, "corrupt=byte wants byte:OFFSET:XOR");
        rule_.target = RMAP_FAULT_BYTE;
        rule_.argument = static_cast<std::uint32_t>(numberIn(offset, 0, 0xFFFFFFFF, "the offset wants bytes"));
        // A mask of 0 is refused because XOR with 0 would leave the byte unchanged.
        rule_.value = static_cast<std::uint32_t>(numberIn(*mask, 1, 0xFF, "the XOR mask wants a value"));
    }

    void readSet(std::string_view word) {
        // The parts around ':' aren't trimmed, so "set=tid:5" is read but "set=tid: 5" fails as a
        // number.
        const auto [fieldName, rest] = splitFirst(word, ':');
        const auto field = lookUp(kFields, fieldName);
        if (!field) fail(fieldName, "set has no such field; the fields are " + choices(kFields));
        if (!rest || rest->empty()) fail(word, "set wants FIELD:VALUE");
        rule_.target = *field;
        // Example: "tid:+1:keep-crc" has given the field tid above, and here splits into the value
        // "+1" and the option "keep-crc".
        auto [value, option] = splitFirst(*rest, ':');
        if (option) {
            if (*option != "keep-crc") fail(*option, "the only option after a value is keep-crc");
            rule_.keepCRC = 1;
        }
        if (*field == RMAP_FAULT_FIELD_PATH)
            readPath(value);
        else
            readValue(value, *field);
    }

    // Takes an optional operator and then a number. For status, "+1" stores the add operation with
    // value 1, while "7" stores an assignment of 7.
    void readValue(std::string_view word, std::int32_t field) {
        std::string_view digits = word;
        rule_.operation = RMAP_FAULT_OP_ASSIGN;
        for (const auto& [symbol, operation] : kOperators)
            if (!digits.empty() && digits.front() == symbol) {
                rule_.operation = operation;
                digits.remove_prefix(1);
                // At most one operator is removed, so in "+-1" the '-' stays in the digits and the
                // number is refused.
                break;
            }
        // The operand is limited to the field's width whatever the operator, so "+256" on a
        // one-byte field is an error.
        rule_.value = static_cast<std::uint32_t>(numberIn(digits, 0, fieldMaximum(field), "the value wants a number"));
    }

    void readPath(std::string_view word) {
        rule_.operation = RMAP_FAULT_OP_ASSIGN;
        // "none" assigns an empty path: pathLength stays 0 from the constructor.
        if (word == "none") return;
        // A leading '+' chooses prepending over replacing. "+1.2" stores the bytes 1 and 2 with
        // the prepend operation; '+' alone fails below as an empty number.
        if (!word.empty() && word.front() == '+') {
            rule_.operation = RMAP_FAULT_OP_PREPEND;
            word.remove_prefix(1);
        }
        std::string_view rest = word;
        while (true) {
            const auto [byte, more] = splitFirst(rest, '.');
            // Has to come before the write, as pathLength is also the index of the next free slot.
            if (rule_.pathLength == RMAP_FAULT_MAX_PATH)
                fail(word, "a path holds at most " + std::to_string(RMAP_FAULT_MAX_PATH) + " bytes");
            rule_.path[rule_.pathLength++] =
                static_cast<std::uint8_t>(numberIn(byte, 0, 31, "a path byte wants a value"));
            if (!more) break;
            rest = *more;
        }
    }

    // Empty items aren't skipped, unlike empty pieces between ';', so a trailing comma is an
    // error.
    void readMatches(std::string_view list) {
        while (true) {
            const auto [item, more] = splitFirst(list, ',');
            readMatch(trim(item));
            if (!more) break;
            list = *more;
        }
    }

    // Blanks around the name and the value are dropped, so "tid = 5" works. Each name has its own
    // width limit, and address matches reach 40 bits where a set address value stops at 32.
    void readMatch(std::string_view word) {
        const auto [key, value] = splitFirst(word, '=');
        if (!value || trim(*value).empty()) fail(word, "a match is NAME=VALUE");
        const std::string_view v = trim(*value);
        const std::string_view k = trim(key);
        if (k == "kind")
            readKind(v);
        else if (k == "status")
            readRange(v, 0xFF, RMAP_FAULT_MATCH_STATUS, rule_.statusLow, rule_.statusHigh);
        else if (k == "tid")
            readRange(v, 0xFFFF, RMAP_FAULT_MATCH_TID, rule_.tidLow, rule_.tidHigh);
        else if (k == "address")
            readRange(v, 0xFFFFFFFFFFull, RMAP_FAULT_MATCH_ADDRESS, rule_.addressLow, rule_.addressHigh);
        else if (k == "direction")
            readDirection(v);
        else if (k == "p")
            readProbability(v);
        else if (k == "every")
            readCount(v, rule_.every, "every");
        else if (k == "first")
            readCount(v, rule_.first, "first");
        else if (k == "after")
            readCount(v, rule_.after, "after");
        else if (k == "nth")
            readCount(v, rule_.nth, "nth");
        else if (k == "count")
            readCount(v, rule_.count, "count");
        else
            fail(k,
                 "no such match; the matches are kind, status, address, tid, direction, every, first, after, nth, "
                 "p, count");
    }

    // Joined kinds are ORed together: "read-reply" sets both bits. A second kind= in the same rule
    // adds to the first instead of failing, and validate then judges the sum.
    void readKind(std::string_view word) {
        std::string_view rest = word;
        while (true) {
            const auto [part, more] = splitFirst(rest, '-');
            const auto kind = lookUp(kKinds, part);
            if (!kind) fail(word, "no such kind; the kinds are " + choices(kKinds) + ", or two joined: read-reply");
            rule_.kinds |= static_cast<std::uint32_t>(*kind);
            if (!more) break;
            rest = *more;
        }
    }

    // Reads "5" as the range 5 to 5 and "3-7" as 3 to 7, both ends included. "3-" fails, because
    // the empty upper end isn't a number. T is the type of the structure's two fields, and maximum
    // has to fit in it.
    template <typename T>
    void readRange(std::string_view word, std::uint64_t maximum, std::uint32_t flag, T& low, T& high) {
        // The flag shows whether the range was given. The bounds can't, since 0 is a valid bound.
        if (rule_.matches & flag) fail(word, "this match is given twice");
        const auto [first, last] = splitFirst(word, '-');
        low = static_cast<T>(numberIn(first, 0, maximum, "a value"));
        high = last ? static_cast<T>(numberIn(*last, 0, maximum, "a value")) : low;
        if (high < low) fail(word, "the range ends before it starts");
        rule_.matches |= flag;
    }

    void readDirection(std::string_view word) {
        // Looked up whole, without splitting at '-', because the direction names contain one.
        const auto direction = lookUp(kDirections, word);
        if (!direction) fail(word, "the directions are to-target and to-initiator");
        if (rule_.matches & RMAP_FAULT_MATCH_DIRECTION) fail(word, "this match is given twice");
        rule_.direction = *direction;
        rule_.matches |= RMAP_FAULT_MATCH_DIRECTION;
    }

    void readProbability(std::string_view word) {
        double value = -1;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // Written as a negated range test so that NaN, which from_chars accepts as input, is
        // refused too: its comparisons are all false.
        if (error != std::errc() || end != word.data() + word.size() || !(value >= 0 && value <= 1))
            fail(word, "p wants a probability from 0 to 1");
        rule_.probability = value;
        rule_.matches |= RMAP_FAULT_MATCH_PROBABILITY;
    }

    // The lower limit of 1 keeps 0 free to mean not given, which both the duplicate test here and
    // matchWords depend on.
    void readCount(std::string_view word, std::uint32_t& into, const char* what) {
        if (into != 0) fail(word, std::string(what) + " is given twice");
        into = static_cast<std::uint32_t>(numberIn(word, 1, 0xFFFFFFFF, (std::string(what) + " wants a count").c_str()));
    }

    std::string_view text_;
    // Some fields change meaning with the action. target is a CRC, the byte marker or a set field;
    // argument is a delay, a copy count, a length or a byte offset; value is a XOR mask or a set
    // operand.
    RMAP_FaultRule rule_;
};

[[noreturn]] void invalid(const std::string& why) { throw RuleError(why); }

// Checks only the fields the action uses, so leftovers in the others don't make a structure
// invalid.
void validateAction(const RMAP_FaultRule& r) {
    switch (r.action) {
        case RMAP_FAULT_DROP:
        case RMAP_FAULT_REORDER:
        case RMAP_FAULT_EEP:
        case RMAP_FAULT_TRUNCATE:
            return;
        case RMAP_FAULT_DELAY:
            if (r.argument > RMAP_FAULT_MAX_DELAY_MS) invalid("delay: at most 60000 ms");
            return;
        case RMAP_FAULT_DUPLICATE:
            if (r.argument < 1 || r.argument > RMAP_FAULT_MAX_DUPLICATES) invalid("duplicate: 1 to 16 copies");
            return;
        case RMAP_FAULT_CORRUPT:
            if (r.target == RMAP_FAULT_BYTE && (r.value < 1 || r.value > 0xFF))
                invalid("corrupt=byte: the XOR mask is 1 to 255");
            // Relies on the targets from header CRC to byte being consecutive values, as the field
            // and operation checks below do for theirs. A new constant has to keep those runs
            // unbroken.
            if (r.target < RMAP_FAULT_HEADER_CRC || r.target > RMAP_FAULT_BYTE) invalid("corrupt: no such target");
            return;
        case RMAP_FAULT_FIX:
            if (r.target != RMAP_FAULT_HEADER_CRC && r.target != RMAP_FAULT_DATA_CRC)
                invalid("fix: header-crc or data-crc");
            return;
        case RMAP_FAULT_SET:
            if (r.target < RMAP_FAULT_FIELD_TID || r.target > RMAP_FAULT_FIELD_PATH) invalid("set: no such field");
            if (r.target == RMAP_FAULT_FIELD_PATH) {
                // Must precede the loop, which would otherwise read beyond the path array when a
                // caller's structure has too large a length.
                if (r.pathLength > RMAP_FAULT_MAX_PATH) invalid("set=path: at most 16 bytes");
                for (std::uint32_t i = 0; i < r.pathLength; ++i)
                    if (r.path[i] > 31) invalid("set=path: path bytes are 0 to 31");
                if (r.operation != RMAP_FAULT_OP_ASSIGN && r.operation != RMAP_FAULT_OP_PREPEND)
                    invalid("set=path: a path is replaced or put in front");
                return;
            }
            if (r.operation < RMAP_FAULT_OP_ASSIGN || r.operation > RMAP_FAULT_OP_AND)
                invalid("set: no such operation");
            // fieldMaximum answers for any number, so this test means something only because the
            // target was checked above.
            if (r.value > fieldMaximum(r.target)) invalid("set: the value is wider than the field");
            return;
        default:
            invalid("no such action");
    }
}

// A range, direction or probability is checked only when its bit in matches is set; otherwise its
// contents are ignored. The counts need no check, as 0 simply means absent.
void validateMatches(const RMAP_FaultRule& r) {
    constexpr std::uint32_t allKinds = RMAP_FAULT_KIND_READ | RMAP_FAULT_KIND_WRITE | RMAP_FAULT_KIND_RMW |
                                       RMAP_FAULT_KIND_COMMAND | RMAP_FAULT_KIND_REPLY;
    constexpr std::uint32_t allMatches = RMAP_FAULT_MATCH_STATUS | RMAP_FAULT_MATCH_ADDRESS | RMAP_FAULT_MATCH_TID |
                                         RMAP_FAULT_MATCH_DIRECTION | RMAP_FAULT_MATCH_PROBABILITY;
    if (r.kinds & ~allKinds) invalid("kind: unknown bits");
    const std::uint32_t operations = r.kinds & (RMAP_FAULT_KIND_READ | RMAP_FAULT_KIND_WRITE | RMAP_FAULT_KIND_RMW);
    // Clearing the lowest set bit leaves something only if two or more were set: binary 011 & 010
    // is 010, refused, while 010 & 001 is 0, accepted. No operation at all also passes, since 0 &
    // anything is 0.
    if (operations & (operations - 1)) invalid("kind: a packet is one of read, write and rmw, not two");
    if ((r.kinds & RMAP_FAULT_KIND_COMMAND) && (r.kinds & RMAP_FAULT_KIND_REPLY))
        invalid("kind: a packet is a command or a reply, not both");
    if (r.matches & ~allMatches) invalid("matches: unknown bits");
    // Testing the upper end against the maximum is enough, because the lower end is already known
    // not to exceed it.
    if ((r.matches & RMAP_FAULT_MATCH_STATUS) && (r.statusLow > r.statusHigh || r.statusHigh > 0xFF))
        invalid("status: a range of 0 to 255");
    if ((r.matches & RMAP_FAULT_MATCH_TID) && (r.tidLow > r.tidHigh || r.tidHigh > 0xFFFF))
        invalid("tid: a range of 0 to 65535");
    if ((r.matches & RMAP_FAULT_MATCH_ADDRESS) && (r.addressLow > r.addressHigh || r.addressHigh > 0xFFFFFFFFFFull))
        invalid("address: a range within 40 bits");
    if ((r.matches & RMAP_FAULT_MATCH_DIRECTION) && r.direction != RMAP_FAULT_TO_TARGET &&
        r.direction != RMAP_FAULT_TO_INITIATOR)
        invalid("direction: to-target or to-initiator");
    if ((r.matches & RMAP_FAULT_MATCH_PROBABILITY) && !(r.probability >= 0 && r.probability <= 1))
        invalid("p: a probability from 0 to 1");
}

std::string hex(std::uint64_t value) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

template <typename T>
std::string range(T low, T high, bool inHex) {
    const auto show = [&](T v) { return inHex ? hex(v) : std::to_string(v); };
    // Equal ends are written as a single value, so 5 to 5 becomes "5", which readRange expands
    // again.
    return low == high ? show(low) : show(low) + "-" + show(high);
}

std::string actionText(const RMAP_FaultRule& r) {
    std::string text(nameOf(kActions, r.action));
    switch (r.action) {
        case RMAP_FAULT_DELAY:
        case RMAP_FAULT_DUPLICATE:
        case RMAP_FAULT_TRUNCATE:
            // The default is spelled out as well, so "duplicate" and "duplicate=1" end up as the
            // same text.
            return text + "=" + std::to_string(r.argument);
        case RMAP_FAULT_CORRUPT:
            if (r.target == RMAP_FAULT_BYTE) return text + "=byte:" + std::to_string(r.argument) + ":" + hex(r.value);
            return text + "=" + std::string(nameOf(kCRCs, r.target));
        case RMAP_FAULT_FIX:
            return text + "=" + std::string(nameOf(kCRCs, r.target));
        case RMAP_FAULT_SET:
            break;
        default:
            return text;
    }
    text.append("=").append(nameOf(kFields, r.target)).append(":");
    if (r.target == RMAP_FAULT_FIELD_PATH) {
        if (r.operation == RMAP_FAULT_OP_PREPEND) text += "+";
        if (r.pathLength == 0) text += "none";
        for (std::uint32_t i = 0; i < r.pathLength; ++i) text.append(i ? "." : "").append(std::to_string(r.path[i]));
    } else {
        // Assignment isn't in the operator table, so a plain value gets no symbol in front.
        for (const auto& [symbol, operation] : kOperators)
            if (operation == r.operation) text += symbol;
        // Status and length are written in decimal and the other fields in hex; number reads both
        // forms.
        text += r.target == RMAP_FAULT_FIELD_STATUS || r.target == RMAP_FAULT_FIELD_LENGTH ? std::to_string(r.value)
                                                                                           : hex(r.value);
    }
    if (r.keepCRC) text += ":keep-crc";
    return text;
}

// Kinds come out in table order however they were typed, so "reply-read" is written as
// "read-reply".
std::string kindText(std::uint32_t kinds) {
    std::string text;
    for (const Named& kind : kKinds)
        if (kinds & static_cast<std::uint32_t>(kind.value)) text.append(text.empty() ? "" : "-").append(kind.name);
    return text;
}

// The order of words is fixed here and not taken from the input: "drop@p=0.5,kind=reply" is
// written as "drop@kind=reply,p=0.5". Conditions that weren't given produce no word.
std::vector<std::string> matchWords(const RMAP_FaultRule& r) {
    std::vector<std::string> words;
    if (r.kinds) words.push_back("kind=" + kindText(r.kinds));
    if (r.matches & RMAP_FAULT_MATCH_STATUS) words.push_back("status=" + range(r.statusLow, r.statusHigh, false));
    if (r.matches & RMAP_FAULT_MATCH_ADDRESS) words.push_back("address=" + range(r.addressLow, r.addressHigh, true));
    if (r.matches & RMAP_FAULT_MATCH_TID) words.push_back("tid=" + range(r.tidLow, r.tidHigh, false));
    if (r.matches & RMAP_FAULT_MATCH_DIRECTION)
        words.push_back("direction=" + std::string(nameOf(kDirections, r.direction)));
    const std::pair<const char*, std::uint32_t> counts[] = {
        {"first", r.first}, {"after", r.after}, {"nth", r.nth}, {"every", r.every}};
    for (const auto& [name, value] : counts)
        if (value) words.push_back(std::string(name) + "=" + std::to_string(value));
    if (r.matches & RMAP_FAULT_MATCH_PROBABILITY) {
        char text[32];
        // 17 significant digits are enough to read back exactly the same double, at the price of
        // longer text: 0.1 is written as 0.10000000000000001.
        std::snprintf(text, sizeof text, "p=%.17g", r.probability);
        words.emplace_back(text);
    }
    if (r.count) words.push_back("count=" + std::to_string(r.count));
    return words;
}

// The rules of one line: the text before any '#', split at ';'.
void parseLine(std::string_view line, std::size_t lineNumber, std::vector<Rule>& rules) {
    // The comment goes first, so a ';' inside it can't start another rule.
    line = splitFirst(line, '#').first;
    while (true) {
        const auto [piece, more] = splitFirst(line, ';');
        const std::string_view text = trim(piece);
        // Blank pieces are skipped, which allows empty lines, comment-only lines and a trailing
        // ';'.
        if (!text.empty()) {
            // Tested only when there is another rule to add, so a full plan may still be followed
            // by blanks and comments. It stands outside the try block, so its message doesn't get
            // a second line prefix.
            if (rules.size() == RMAP_FAULT_MAX_RULES)
                throw RuleError("line " + std::to_string(lineNumber) + ": a plan holds at most " +
                                std::to_string(RMAP_FAULT_MAX_RULES) + " rules");
            try {
                const RMAP_FaultRule rule = RuleReader(text).read();
                // Must precede format, which doesn't check its input.
                validate(rule);
                rules.push_back({rule, format(rule)});
            } catch (const RuleError& error) {
                throw RuleError("line " + std::to_string(lineNumber) + ", rule " + quoted(text) + ": " + error.what());
            }
        }
        if (!more) break;
        line = *more;
    }
}

}  // namespace

// Throws RuleError at the first problem found and returns normally otherwise. Its messages carry
// no position; parseLine adds one for rules that came from text.
void validate(const RMAP_FaultRule& rule) {
    validateAction(rule);
    validateMatches(rule);
}

std::string format(const RMAP_FaultRule& rule) {
    std::string text = actionText(rule);
    const auto words = matchWords(rule);
    // '@' goes before the first match and ',' before the later ones, so a rule without matches is
    // just its action.
    for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "@" : ",") + words[i];
    return text;
}

// All or nothing: the first bad rule throws and the rules read before it are lost to the caller.
// Empty text gives an empty list. The result owns its strings, so the text needn't outlive the
// call.
std::vector<Rule> parseRules(std::string_view text) {
    std::vector<Rule> rules;
    // Lines count from 1 and blank ones count too, so the number in an error agrees with a text
    // editor's.
    std::size_t lineNumber = 1;
    while (true) {
        const auto [line, more] = splitFirst(text, '\n');
        parseLine(line, lineNumber, rules);
        if (!more) break;
        text = *more;
        ++lineNumber;
    }
    return rules;
}

}  // namespace rmap::fault
