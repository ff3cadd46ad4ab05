// SPDX-License-Identifier: MIT
// The fault engine: each packet in goes through the plan's rules in order,
// each rule seeing the packet as the rules before it left it; what comes out
// waits in a queue by due time until the caller takes it. Where a field lies
// comes from the library's wire description (Library/packet_model.hpp) and
// every CRC from its CRC engine, so no layout is written here.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crc.hpp"
#include "fault_rules.hpp"
#include "packet_model.hpp"
#include "rmap_fault.h"

// Runs submitted packets through an ordered rule list, then either tells the caller to send the
// packet itself or keeps the outcome for later collection. A submit copies the packet, notes a
// command's address for matching later replies, lets each rule edit the copy, and then chooses
// between passing and queueing. The queue, rule counters, command memory and event records share
// one mutex. The C functions at the end wrap this engine and turn null arguments into plain return
// values. A plan must be filled before an engine is created from it, because the engine works on
// its own copy.
struct RMAP_FaultPlan {
    std::vector<rmap::fault::Rule> rules;
};

namespace rmap::fault {
namespace {

using wire::Kind;
using wire::Layout;
using Bytes = std::vector<std::uint8_t>;

// This default and the next stand in when the options give zero; 16u << 20 is 16,777,216 bytes.
constexpr std::uint32_t kDefaultHeldPackets = 1024;
constexpr std::uint64_t kDefaultHeldBytes = 16u << 20;
constexpr std::size_t kRecordQueue = 4096;
constexpr std::size_t kRememberedCommands = 256;
// Serves both as the due time of a packet that waits for another and as the answer when nothing
// has a due time.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Where a packet's header lies and what the wire description says of it. The
// header opens at the first byte of 32 or more (the logical address): the
// bytes before it are path bytes.
struct View {
    // Borrowed from the packet's vector, so a view is stale once that vector is resized, edited or
    // moved.
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    std::uint32_t start = 0;
    bool rmap = false;
    Kind kind = Kind::WriteReply;
    // A placeholder until the packet is recognised; the accessors test rmap first and so do not
    // read fields through it.
    Layout layout = wire::layoutOf(Kind::WriteReply, 0);

    static View of(const Bytes& packet) {
        View v;
        v.bytes = packet.data();
        v.length = static_cast<std::uint32_t>(packet.size());
        while (v.start < v.length && v.bytes[v.start] < wire::kLowestLogicalAddress) ++v.start;
        if (v.start == v.length) v.start = 0;  // no logical address at all: not an RMAP packet
        const std::uint32_t header = v.length - v.start;
        // The length test comes first so that the two header bytes read here and below lie inside
        // the packet. The early return keeps start, so rules that count bytes from the header
        // still work on packets that are not RMAP.
        if (header <= wire::kInstructionOffset || v.bytes[v.start + wire::kProtocolIdentifierOffset] != 1) return v;
        const std::uint8_t instruction = v.bytes[v.start + wire::kInstructionOffset];
        if (instruction & wire::instruction::kReserved) return v;  // a reserved packet type has no layout
        v.rmap = true;
        v.kind = static_cast<Kind>(wire::classify(instruction));
        // The layout depends on the kind and on the reply address code, so it has to be worked out
        // for each packet.
        v.layout = wire::layoutOf(v.kind, wire::replyFieldLength(instruction & wire::instruction::kReplyAddressCode));
        return v;
    }

    bool command() const { return rmap && layout.command; }
    bool reply() const { return rmap && !layout.command; }
    // Whether the packet holds count bytes at offset (from the header's first byte).
    bool holds(std::uint32_t offset, std::uint32_t count) const {
        // The sum is made in 64 bits so that it cannot wrap: in 32 bits, offset 0xFFFFFFF0 plus
        // 0x20 would come out as 16 and seem to fit.
        return rmap && offset != wire::kAbsent && std::uint64_t{start} + offset + count <= length;
    }
    std::optional<std::uint32_t> load(std::uint32_t offset, std::uint32_t count) const {
        // An absent field and one cut off by truncation look the same to callers: no value.
        if (!holds(offset, count)) return std::nullopt;
        return wire::loadBigEndian(bytes + start + offset, count);
    }
    std::int32_t packetType() const { return rmap ? static_cast<std::int32_t>(kind) : RMAP_PACKET_TYPE_INVALID; }
    std::optional<std::uint32_t> transactionID() const { return load(layout.transactionID, wire::kTransactionIDBytes); }
    std::optional<std::uint32_t> status() const {
        // Key and status share one layout entry, so only the reply test tells which of them the
        // byte is.
        return reply() ? load(layout.keyOrStatus, 1) : std::nullopt;
    }
    std::optional<std::uint64_t> address() const {
        if (!command()) return std::nullopt;
        const auto extended = load(layout.extendedAddress, 1);
        const auto low = load(layout.address, wire::kAddressBytes);
        if (!extended || !low) return std::nullopt;
        // The extended byte sits above the 32-bit address: extended 0x01 with 0x20000000 gives
        // 0x120000000. Widening before the shift keeps those upper bits.
        return (std::uint64_t{*extended} << 32) | *low;
    }
    std::uint32_t kinds() const {
        // No bits at all, so a rule that asks for some kind cannot match a packet that is not
        // RMAP.
        if (!rmap) return 0;
        std::uint32_t bits = layout.command ? RMAP_FAULT_KIND_COMMAND : RMAP_FAULT_KIND_REPLY;
        switch (kind) {
            case Kind::ReadCommand:
            case Kind::ReadReply:
                return bits | RMAP_FAULT_KIND_READ;
            case Kind::WriteCommand:
            case Kind::WriteReply:
                return bits | RMAP_FAULT_KIND_WRITE;
            default:
                return bits | RMAP_FAULT_KIND_RMW;
        }
    }
    // The data CRC's offset where the packet holds it (by its data length field).
    std::optional<std::uint32_t> dataCRCOffset() const {
        // A kind that carries no data has no data CRC, even where its header has a data length
        // field.
        if (!rmap || !layout.carriesData) return std::nullopt;
        const auto dataLength = load(layout.dataLengthField, wire::kDataLengthBytes);
        if (!dataLength) return std::nullopt;
        // Data starts right after the header and its CRC follows it: a 16-byte header with 4 data
        // bytes puts the CRC at offset 20. Bytes beyond that do not matter here.
        const std::uint32_t at = layout.headerLength + *dataLength;
        if (!holds(at, 1)) return std::nullopt;
        return at;
    }
};

// A header field's place in the packet: offset and width.
struct Place {
    std::uint32_t offset;
    std::uint32_t width;
};

// Finds a field for this packet's kind, or nothing if the kind lacks it, the packet is too short
// or the field is unknown. Path bytes are no header field and end in the default case, so callers
// must deal with them first.
std::optional<Place> placeOf(const View& v, std::int32_t field) {
    const Layout& l = v.layout;
    // Most cases change only the offset and keep this width of one byte.
    Place place{wire::kAbsent, 1};
    switch (field) {
        case RMAP_FAULT_FIELD_TID:
            place = {l.transactionID, wire::kTransactionIDBytes};
            break;
        case RMAP_FAULT_FIELD_STATUS:
            if (!v.reply()) return std::nullopt;
            place.offset = l.keyOrStatus;
            break;
        case RMAP_FAULT_FIELD_KEY:
            if (!v.command()) return std::nullopt;
            place.offset = l.keyOrStatus;
            break;
        case RMAP_FAULT_FIELD_INSTRUCTION:
            place.offset = wire::kInstructionOffset;
            break;
        case RMAP_FAULT_FIELD_TARGET:
            place.offset = l.targetLogicalAddress;
            break;
        case RMAP_FAULT_FIELD_INITIATOR:
            place.offset = l.initiatorLogicalAddress;
            break;
        case RMAP_FAULT_FIELD_ADDRESS:
            place = {l.address, wire::kAddressBytes};
            break;
        case RMAP_FAULT_FIELD_EXTENDED:
            place.offset = l.extendedAddress;
            break;
        case RMAP_FAULT_FIELD_LENGTH:
            place = {l.dataLengthField, wire::kDataLengthBytes};
            break;
        default:
            return std::nullopt;
    }
    // The one check for all the cases above: it turns away absent fields and those that a
    // truncated packet no longer holds.
    if (!v.holds(place.offset, place.width)) return std::nullopt;
    return place;
}

std::uint32_t combine(std::int32_t operation, std::uint32_t old, std::uint32_t operand, std::uint32_t width) {
    // Width 2 gives 0xFFFF. Width 4 is treated apart because shifting a 32-bit value by 32 is
    // undefined.
    const std::uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    std::uint64_t value = operand;
    switch (operation) {
        case RMAP_FAULT_OP_ADD:
            // Results wrap within the field: in two bytes 0xFFFF + 1 becomes 0, and 0 - 1 becomes
            // 0xFFFF once the mask is applied.
            value = std::uint64_t{old} + operand;
            break;
        case RMAP_FAULT_OP_SUBTRACT:
            value = std::uint64_t{old} - operand;
            break;
        case RMAP_FAULT_OP_XOR:
            value = old ^ operand;
            break;
        case RMAP_FAULT_OP_OR:
            value = old | operand;
            break;
        case RMAP_FAULT_OP_AND:
            value = old & operand;
            break;
        default:
            // Any other operation stores the operand itself, cut to the field's width.
            break;
    }
    return static_cast<std::uint32_t>(value) & mask;
}

// The header CRC written again over the header as it now stands (the
// instruction may have changed the layout), where the packet holds it.
void recomputeHeaderCRC(Bytes& packet) {
    // The view is built afresh because the caller's view describes the packet before its edit. If
    // the edit left something that is not RMAP, the next test fails and the CRC byte stays as it
    // was.
    const View v = View::of(packet);
    if (!v.holds(0, v.layout.headerLength)) return;
    // Covers the header up to but not including the CRC byte, with path bytes left out; the CRC's
    // offset is also the count of bytes covered.
    packet[v.start + v.layout.headerCRC] = crc::update(0, packet.data() + v.start, v.layout.headerCRC);
}

// One packet on its way through the plan.
struct Working {
    Bytes bytes;
    std::int32_t end = RMAP_END_EOP;
    // Stays at the length first submitted, so that growth is measured from there however many
    // rules add path bytes.
    std::uint32_t submittedLength = 0;
    // Set by edits to the bytes or the end marker; the caller's own buffer is then out of date and
    // the packet must go through the queue.
    bool changed = false;
    bool dropped = false;
    bool reorder = false;
    // Delays from several rules add up.
    std::uint64_t delay = 0;  // nanoseconds
    // The latest delay or reorder rule that applied, or -1 if none did; events about holding the
    // packet are recorded under it.
    std::int32_t holdingRule = -1;
    // Each copy is the packet as it stood at the duplicate rule, so later rules edit only the
    // original. Copies still share its final delay and reordering.
    std::vector<std::pair<Bytes, std::int32_t>> copies;
};

// Whether an action can do anything to this packet: the fields it needs exist.
bool applicable(const RMAP_FaultRule& r, const View& v, const Working& w, bool reorderHeld) {
    // These tests are also the precondition of apply, which reads the optional places and offsets
    // without checking them again.
    switch (r.action) {
        case RMAP_FAULT_TRUNCATE:
            // Only a real shortening counts: with 2 path bytes and argument 10, a packet of 12
            // bytes is left alone and one of 13 is cut to 12.
            return std::uint64_t{v.start} + r.argument < v.length;
        case RMAP_FAULT_REORDER:
            return !reorderHeld && !w.reorder;  // the packet after a held one releases it instead
        case RMAP_FAULT_CORRUPT:
        case RMAP_FAULT_FIX:
            if (r.target == RMAP_FAULT_HEADER_CRC) return v.holds(0, v.layout.headerLength);
            if (r.target == RMAP_FAULT_DATA_CRC) return v.dataCRCOffset().has_value();
            return std::uint64_t{v.start} + r.argument < v.length;
        case RMAP_FAULT_SET:
            if (r.target == RMAP_FAULT_FIELD_PATH) {
                // Prepending keeps the old path bytes and any other operation replaces them. With
                // 1 old path byte, 3 new ones and 20 bytes after the path, the result is 24 bytes
                // when prepending and 23 when replacing.
                const std::uint64_t path = r.operation == RMAP_FAULT_OP_PREPEND ? v.start + r.pathLength : r.pathLength;
                return v.length - v.start + path <= std::uint64_t{w.submittedLength} + RMAP_FAULT_MAX_GROWTH;
            }
            return placeOf(v, r.target).has_value();
        default:
            return true;
    }
}

void setField(const RMAP_FaultRule& r, const View& v, Bytes& packet) {
    if (r.target == RMAP_FAULT_FIELD_PATH) {
        const Bytes path(r.path, r.path + r.pathLength);
        // Prepending erases an empty range; otherwise the old path, everything before the header,
        // is removed first.
        const auto end = r.operation == RMAP_FAULT_OP_PREPEND ? packet.begin() : packet.begin() + v.start;
        packet.erase(packet.begin(), end);
        packet.insert(packet.begin(), path.begin(), path.end());
        return;  // path bytes lie outside every CRC
    }
    // Has a value because applicable found the same place through this same view, and the packet
    // has not changed since.
    const Place place = *placeOf(v, r.target);
    std::uint8_t* at = packet.data() + v.start + place.offset;
    // Reads, combines and writes back in place; the vector does not change size, so the pointer
    // stays good.
    wire::storeBigEndian(at, combine(r.operation, wire::loadBigEndian(at, place.width), r.value, place.width),
                         place.width);
    // With keepCRC the old header CRC is left over the changed field, so a receiver can see the
    // mismatch.
    if (!r.keepCRC) recomputeHeaderCRC(packet);
}

void touchCRC(const RMAP_FaultRule& r, const View& v, Bytes& packet) {
    std::uint8_t* header = packet.data() + v.start;
    if (r.target == RMAP_FAULT_BYTE) {
        // Flips just the bits set in the value, at an index counted from the header, not from the
        // path bytes.
        header[r.argument] ^= static_cast<std::uint8_t>(r.value);
        return;
    }
    const bool fix = r.action == RMAP_FAULT_FIX;
    std::uint32_t at = v.layout.headerCRC;
    std::uint32_t from = 0;
    if (r.target == RMAP_FAULT_DATA_CRC) {
        at = *v.dataCRCOffset();
        // The data CRC covers only the data, so its range starts where the header ends and stops
        // before the CRC byte.
        from = v.layout.headerLength;
    }
    // Fixing works from the bytes as earlier rules left them. Corrupting flips all eight bits, so
    // the byte is sure to change: 0x3C becomes 0xC3.
    header[at] = fix ? crc::update(0, header + from, at - from) : static_cast<std::uint8_t>(header[at] ^ 0xFF);
}

// Cases that return leave the packet's content alone; those that break go on to mark it as
// changed. A new action has to choose the right way out, or an edited packet could be passed as if
// untouched.
void apply(const RMAP_FaultRule& r, std::uint32_t index, const View& v, Working& w) {
    switch (r.action) {
        case RMAP_FAULT_DROP:
            w.dropped = true;
            return;
        case RMAP_FAULT_DELAY:
            // Milliseconds to nanoseconds: 5 becomes 5,000,000. The product is made in 64 bits,
            // since 32 would overflow from 4,295 ms on.
            w.delay += std::uint64_t{r.argument} * 1000000u;
            w.holdingRule = static_cast<std::int32_t>(index);
            return;
        case RMAP_FAULT_DUPLICATE:
            // Copies come from the original only, not from earlier copies: duplicate 2 followed by
            // duplicate 3 makes 5 copies, 6 packets in all.
            for (std::uint32_t i = 0; i < r.argument; ++i) w.copies.emplace_back(w.bytes, w.end);
            return;
        case RMAP_FAULT_REORDER:
            w.reorder = true;
            w.holdingRule = static_cast<std::int32_t>(index);
            return;
        case RMAP_FAULT_TRUNCATE:
            // The count starts at the header, so path bytes are kept on top of it.
            w.bytes.resize(v.start + r.argument);
            break;
        case RMAP_FAULT_EEP:
            w.end = RMAP_END_EEP;
            break;
        case RMAP_FAULT_CORRUPT:
        case RMAP_FAULT_FIX:
            touchCRC(r, v, w.bytes);
            break;
        default:
            setField(r, v, w.bytes);
            break;
    }
    w.changed = true;
}

struct Entry {
    std::uint64_t connection;
    std::int32_t direction;
    std::int32_t end;
    bool waitsForNext;  // reordered: due once the next packet has passed
    std::int32_t rule;  // the rule that held it, for the record when it is discarded
    // Stays at kNever for a reordered packet until release gives it a time.
    std::uint64_t due;
    // Breaks ties between equal due times; the lower number goes out first.
    std::uint64_t sequence;
    Bytes bytes;
};

struct RuleState {
    // Packets that passed the field and applicability tests, whether or not the counted conditions
    // then let the rule act.
    std::uint64_t matched = 0;
    std::uint64_t applied = 0;
    // Each rule draws from its own state, so one rule's draws do not shift another's.
    std::uint64_t random = 0;
};

struct RememberedCommand {
    std::uint64_t connection = 0;
    std::uint32_t transactionID = 0;
    std::uint64_t address = 0;
    // Tells an unused slot from a real command with connection 0 and transaction ID 0.
    bool valid = false;
};

// The SplitMix64 generator: it steps the state and returns a mixed form of it, so equal seeds give
// equal draws.
std::uint64_t splitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool inRange(std::uint64_t value, std::uint64_t low, std::uint64_t high) { return value >= low && value <= high; }

}  // namespace

// Public methods take the lock, and private ones expect it to be held already. The mutex is not
// recursive, so a private helper that called a locking public method would deadlock.
class Engine {
public:
    Engine(const RMAP_FaultPlan* plan, const RMAP_FaultOptions* options) {
        // A copy, so the caller may change or destroy its plan afterwards without affecting this
        // engine.
        if (plan != nullptr) plan_ = *plan;
        if (options != nullptr) options_ = *options;
        if (options_.maxHeldPackets == 0) options_.maxHeldPackets = kDefaultHeldPackets;
        if (options_.maxHeldBytes == 0) options_.maxHeldBytes = kDefaultHeldBytes;
        // One state for each rule, under the same index; the plan must not change size after this.
        states_.resize(plan_.rules.size());
        // The seed is mixed with a different multiple for each rule, so rules start from different
        // states while the same seed repeats the same run.
        for (std::size_t i = 0; i < states_.size(); ++i)
            states_[i].random = options_.seed ^ (0xD1B54A32D192ED03ull * (i + 1));
    }

    // Needs no lock because the plan is not modified after construction.
    const RMAP_FaultPlan& plan() const { return plan_; }

    std::int32_t submit(const RMAP_FaultPacket& in) {
        const std::lock_guard lock(mutex_);
        // With no rules and nothing queued, no packet could be changed or overtaken, so the copy
        // is spared.
        if (plan_.rules.empty() && queue_.empty()) return RMAP_FAULT_PASS;
        Working w;
        w.bytes.assign(in.bytes, in.bytes + in.length);
        w.end = in.endMarker;
        w.submittedLength = in.length;
        // Done before the rules run, so a command is remembered with the address and ID it was
        // submitted with, even if a rule then edits or drops it.
        remember(in.connection, View::of(w.bytes));
        runPlan(in, w);
        return deliver(in, w);
    }

    // Gives 1 for a packet taken, 0 when nothing is due and -1 when the buffer is too small.
    std::int32_t take(std::uint64_t connection, std::uint64_t now, std::uint8_t* buffer, std::uint32_t capacity,
                      RMAP_FaultDelivery& delivery) {
        const std::lock_guard lock(mutex_);
        const auto next = earliest(connection, now);
        if (next == queue_.end()) return 0;
        // Filled in before the size test, so after -1 the caller knows the length needed and can
        // retry; the packet is still queued.
        delivery = {static_cast<std::uint32_t>(next->bytes.size()), next->end, next->direction, next->connection,
                    next->due};
        if (next->bytes.size() > capacity) return -1;
        // An empty packet is valid and may come with a null buffer, which must not reach memcpy.
        if (!next->bytes.empty()) std::memcpy(buffer, next->bytes.data(), next->bytes.size());
        queue_.erase(next);
        return 1;
    }

    std::uint64_t nextDue(std::uint64_t connection) const {
        const std::lock_guard lock(mutex_);
        // Remains the answer if the queue holds nothing with a time. Reordered packets are skipped
        // because only another packet can set theirs.
        std::uint64_t due = kNever;
        for (const Entry& e : queue_)
            if (ofConnection(e, connection) && !e.waitsForNext) due = std::min(due, e.due);
        return due;
    }

    std::uint32_t held(std::uint64_t connection) const {
        const std::lock_guard lock(mutex_);
        // Counts everything still queued, including packets already due and those that wait for
        // another.
        return static_cast<std::uint32_t>(
            std::count_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return ofConnection(e, connection); }));
    }

    std::uint32_t forget(std::uint64_t connection, std::uint64_t now) {
        const std::lock_guard lock(mutex_);
        std::uint32_t discarded = 0;
        // Has no step of its own: erase already returns the next entry, and stepping again would
        // skip one.
        for (auto e = queue_.begin(); e != queue_.end();) {
            if (!ofConnection(*e, connection)) {
                ++e;
                continue;
            }
            // Points into the entry's bytes, so the record must be made before the entry is
            // erased.
            const View v = View::of(e->bytes);
            record(static_cast<std::uint32_t>(std::max(e->rule, 0)), RMAP_FAULT_EVENT_DISCARDED, v, e->direction,
                   e->connection, now);
            e = queue_.erase(e);
            ++discarded;
        }
        return discarded;
    }

    bool takeRecord(RMAP_FaultRecord& out) {
        const std::lock_guard lock(mutex_);
        if (records_.empty()) return false;
        // Oldest first; each record is handed out once.
        out = records_.front();
        records_.pop_front();
        return true;
    }

    std::uint64_t ruleCount(std::uint32_t index) const {
        const std::lock_guard lock(mutex_);
        return index < states_.size() ? states_[index].applied : 0;
    }
    std::uint64_t boundCount() const {
        const std::lock_guard lock(mutex_);
        return bound_;
    }
    std::uint64_t recordsLost() const {
        const std::lock_guard lock(mutex_);
        return recordsLost_;
    }

private:
    static bool ofConnection(const Entry& e, std::uint64_t connection) {
        // The wildcard selects every connection, so the same calls can serve one link or the whole
        // engine.
        return connection == RMAP_FAULT_ANY_CONNECTION || e.connection == connection;
    }

    void remember(std::uint64_t connection, const View& v) {
        const auto tid = v.transactionID();
        const auto address = v.address();
        // Only commands yield an address, so replies, other packets and commands cut short before
        // these fields are not remembered.
        if (!tid || !address) return;
        commands_[nextCommand_] = {connection, *tid, *address, true};
        // A ring: after slot 255 comes slot 0, and the oldest command is overwritten.
        nextCommand_ = (nextCommand_ + 1) % kRememberedCommands;
    }

    // A reply's address: that of the latest command on its connection with its TID.
    std::optional<std::uint64_t> addressOf(std::uint64_t connection, const View& v) const {
        // A command carries its own address; only a reply needs the lookup below.
        if (auto own = v.address()) return own;
        const auto tid = v.transactionID();
        if (!v.reply() || !tid) return std::nullopt;
        for (std::size_t i = 1; i <= kRememberedCommands; ++i) {
            // Goes from newest to oldest, so a reused transaction ID finds its latest command.
            // With nextCommand_ at 0 and i at 1 this is slot 255; adding the ring size keeps the
            // unsigned subtraction from wrapping.
            const RememberedCommand& c = commands_[(nextCommand_ + kRememberedCommands - i) % kRememberedCommands];
            if (c.valid && c.connection == connection && c.transactionID == *tid) return c.address;
        }
        return std::nullopt;
    }

    bool fieldsMatch(const RMAP_FaultRule& r, const View& v, const RMAP_FaultPacket& in) const {
        // Every bit the rule asks for must be present: command plus read accepts read commands but
        // not read replies. A rule with no bits accepts any packet, RMAP or not.
        if ((v.kinds() & r.kinds) != r.kinds) return false;
        if ((r.matches & RMAP_FAULT_MATCH_DIRECTION) && in.direction != r.direction) return false;
        if (r.matches & RMAP_FAULT_MATCH_STATUS) {
            const auto status = v.status();
            // A condition on a field the packet lacks fails; it is not ignored. The ID and address
            // tests below do the same, and both ends of a range are included.
            if (!status || !inRange(*status, r.statusLow, r.statusHigh)) return false;
        }
        if (r.matches & RMAP_FAULT_MATCH_TID) {
            const auto tid = v.transactionID();
            if (!tid || !inRange(*tid, r.tidLow, r.tidHigh)) return false;
        }
        if (r.matches & RMAP_FAULT_MATCH_ADDRESS) {
            const auto address = addressOf(in.connection, v);
            if (!address || !inRange(*address, r.addressLow, r.addressHigh)) return false;
        }
        return true;
    }

    // The counted matches, in their stated order, over the packets that got this far.
    bool countsMatch(const RMAP_FaultRule& r, RuleState& s) {
        // Numbers the packets from 1 and goes up even when a condition below then refuses the
        // packet.
        const std::uint64_t n = ++s.matched;
        // Zero switches a condition off. First 3 accepts packets 1 to 3, and after 3 accepts from
        // packet 4 on.
        if (r.first && n > r.first) return false;
        if (r.after && n <= r.after) return false;
        if (r.nth && n != r.nth) return false;
        // Every 3 accepts packets 3, 6, 9, counted from the first match and not from the point
        // where after lets packets in.
        if (r.every && n % r.every != 0) return false;
        if (r.matches & RMAP_FAULT_MATCH_PROBABILITY) {
            // The top 53 bits, as many as a double holds exactly, scaled into 0 up to but not
            // including 1. Probability 1 thus always passes and 0 never does.
            const double draw = static_cast<double>(splitMix(s.random) >> 11) * 0x1.0p-53;
            // Written as a negation so that a probability that is not a number refuses the packet
            // as well.
            if (!(draw < r.probability)) return false;
        }
        // Limits how often the rule acts, not how often it matches; runPlan raises applied only
        // after this has said yes.
        return !(r.count && s.applied >= r.count);
    }

    bool reorderHeld(const RMAP_FaultPacket& in) const {
        return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) {
            return e.waitsForNext && e.connection == in.connection && e.direction == in.direction;
        });
    }

    void runPlan(const RMAP_FaultPacket& in, Working& w) {
        // Asked once, since the queue does not change while the rules run.
        const bool held = reorderHeld(in);
        for (std::uint32_t i = 0; i < plan_.rules.size() && !w.dropped; ++i) {
            const RMAP_FaultRule& r = plan_.rules[i].rule;
            // Built again for each rule because the one before may have resized the packet or
            // altered its header.
            const View v = View::of(w.bytes);
            // The order matters: countsMatch changes counters and random state, so it runs last
            // and sees only packets the rule could really act on.
            if (!fieldsMatch(r, v, in) || !applicable(r, v, w, held) || !countsMatch(r, states_[i])) continue;
            ++states_[i].applied;
            // Recorded before apply, so the record shows the packet as the rule found it and the
            // view still points at valid bytes.
            record(i, RMAP_FAULT_EVENT_APPLIED, v, in.direction, in.connection, in.time);
            apply(r, i, v, w);
        }
    }

    bool dueQueued(std::uint64_t connection, std::uint64_t now) const {
        return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) {
            // Looks at the connection alone, so a due packet in either direction counts.
            return e.connection == connection && !e.waitsForNext && e.due <= now;
        });
    }

    // Whether holding these bytes keeps the held packets within both bounds.
    bool roomToHold(std::uint64_t count, std::uint64_t bytes) const {
        // Adds up the whole queue, over all connections and including packets due but not yet
        // taken. Both limits are inclusive: with a limit of 1024 and 1023 queued, one more fits.
        std::uint64_t heldCount = 0, heldBytes = 0;
        for (const Entry& e : queue_) {
            ++heldCount;
            heldBytes += e.bytes.size();
        }
        return heldCount + count <= options_.maxHeldPackets && heldBytes + bytes <= options_.maxHeldBytes;
    }

    // The held packets fall due now, after the one that passed (in their own order: the queue's).
    void release(const RMAP_FaultPacket& in) {
        for (Entry& e : queue_)
            if (e.waitsForNext && e.connection == in.connection && e.direction == in.direction) {
                e.waitsForNext = false;
                e.due = in.time;
                // A fresh number places the released packet after the one that just went by, even
                // if both are due at the same time.
                e.sequence = ++sequence_;
            }
    }

    std::int32_t deliver(const RMAP_FaultPacket& in, Working& w) {
        // QUEUED here tells the caller not to send the packet, though nothing was queued. Leaving
        // this early also discards copies made by earlier rules and leaves a packet waiting for
        // its successor where it is.
        if (w.dropped) return RMAP_FAULT_QUEUED;
        const bool releases = !w.reorder && reorderHeld(in);
        bool hold = w.reorder || w.delay != 0;
        if (hold) {
            std::uint64_t bytes = w.bytes.size();
            for (const auto& copy : w.copies) bytes += copy.first.size();
            // The packet and its copies are held together or not at all.
            if (!roomToHold(1 + w.copies.size(), bytes)) {
                // At the bound the delay and reordering are given up but the packet is not lost:
                // it and its copies go out at once.
                hold = false;
                w.reorder = false;
                w.delay = 0;
                ++bound_;
                // The holding rule is a valid index here, because a packet is only to be held
                // after a delay or reorder rule has set it.
                record(static_cast<std::uint32_t>(w.holdingRule), RMAP_FAULT_EVENT_BOUND, View::of(w.bytes),
                       in.direction, in.connection, in.time);
            }
        }
        // The caller may send its own buffer only if nothing was edited, copied or held, and no
        // packet already due on the connection would be overtaken.
        const bool passes = !w.changed && w.copies.empty() && !hold && !dueQueued(in.connection, in.time);
        if (!passes) {
            // The original is queued before its copies and so gets the lowest number of the group.
            // Its bytes are moved out, so nothing below may read them.
            enqueue(in, std::move(w.bytes), w.end, w);
            for (auto& copy : w.copies) enqueue(in, std::move(copy.first), copy.second, w);
        }
        // Must follow the queueing above, so that released packets are numbered after the packet
        // they waited for.
        if (releases) release(in);
        return passes ? RMAP_FAULT_PASS : RMAP_FAULT_QUEUED;
    }

    void enqueue(const RMAP_FaultPacket& in, Bytes bytes, std::int32_t end, const Working& w) {
        // Time 100 with delay 5 is due at 105; a sum that would wrap past 64 bits is set to kNever
        // - 1 instead. Reordering overrides a delay, since release later sets the time.
        const std::uint64_t due = w.reorder ? kNever : (w.delay > kNever - in.time ? kNever - 1 : in.time + w.delay);
        queue_.push_back(Entry{in.connection, in.direction, end, w.reorder, w.holdingRule, due, ++sequence_,
                               std::move(bytes)});
    }

    std::deque<Entry>::iterator earliest(std::uint64_t connection, std::uint64_t now) {
        auto best = queue_.end();
        for (auto e = queue_.begin(); e != queue_.end(); ++e) {
            // Leaves out other connections, packets still waiting for a successor and those not
            // yet due.
            if (!ofConnection(*e, connection) || e->waitsForNext || e->due > now) continue;
            // Due time decides before sequence: due 50 with number 7 goes ahead of due 60 with
            // number 3. The queue is not sorted by time, so the whole of it is searched.
            if (best == queue_.end() || e->due < best->due || (e->due == best->due && e->sequence < best->sequence))
                best = e;
        }
        return best;
    }

    void record(std::uint32_t rule, std::int32_t event, const View& v, std::int32_t direction,
                std::uint64_t connection, std::uint64_t time) {
        // When full, the oldest record gives way to the new one and the loss is counted, so a
        // caller that does not collect records cannot make memory grow.
        if (records_.size() == kRecordQueue) {
            records_.pop_front();
            ++recordsLost_;
        }
        const auto tid = v.transactionID();
        // The action is looked up by index, so rule must lie within the plan. A packet without a
        // readable transaction ID is recorded with -1.
        records_.push_back(RMAP_FaultRecord{rule, plan_.rules[rule].rule.action, event, v.packetType(),
                                            tid ? static_cast<std::int32_t>(*tid) : -1, direction, connection, time});
    }

    // Mutable so that the const queries can lock it too.
    mutable std::mutex mutex_;
    RMAP_FaultPlan plan_;
    RMAP_FaultOptions options_{};
    std::vector<RuleState> states_;
    std::deque<Entry> queue_;
    std::deque<RMAP_FaultRecord> records_;
    RememberedCommand commands_[kRememberedCommands];
    // The slot to be written next, which is also the oldest once the ring is full.
    std::size_t nextCommand_ = 0;
    std::uint64_t sequence_ = 0;
    // Counts packets whose hold was refused; a packet and its copies count once.
    std::uint64_t bound_ = 0;
    std::uint64_t recordsLost_ = 0;
};

}  // namespace rmap::fault

struct RMAP_FaultEngine {
    RMAP_FaultEngine(const RMAP_FaultPlan* plan, const RMAP_FaultOptions* options) : engine(plan, options) {}
    rmap::fault::Engine engine;
};

namespace {

using rmap::fault::RuleError;

void writeError(char* error, std::size_t errorSize, const std::string& message) {
    if (error == nullptr || errorSize == 0) return;
    // The message goes in as an argument, so a percent sign in it is not read as a format. A long
    // one is cut to fit and still terminated.
    std::snprintf(error, errorSize, "%s", message.c_str());
}

const char* kindWords(std::int32_t packetType) {
    switch (packetType) {
        case RMAP_PACKET_TYPE_WRITE_COMMAND:
            return "write command";
        case RMAP_PACKET_TYPE_READ_COMMAND:
            return "read command";
        case RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND:
            return "rmw command";
        case RMAP_PACKET_TYPE_WRITE_REPLY:
            return "write reply";
        case RMAP_PACKET_TYPE_READ_REPLY:
            return "read reply";
        case RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY:
            return "rmw reply";
        default:
            return "non-RMAP packet";
    }
}

}  // namespace

extern "C" {

// Allocation failure gives null and no exception, which must not cross into C callers.
RMAP_NODE_API RMAP_FaultPlan* RMAP_FaultPlanCreate(void) { return new (std::nothrow) RMAP_FaultPlan; }

RMAP_NODE_API void RMAP_FaultPlanDestroy(RMAP_FaultPlan* plan) { delete plan; }

// Adds all rules of the text or none: a bad rule or a full plan gives -1 and leaves the plan as it
// was. Success gives the number added, which may be 0.
RMAP_NODE_API int32_t RMAP_FaultPlanAddText(RMAP_FaultPlan* plan, const char* text, size_t length, char* error,
                                            size_t errorSize) {
    if (plan == nullptr || text == nullptr) {
        writeError(error, errorSize, "no plan or no text");
        return -1;
    }
    // SIZE_MAX stands for text that ends in a null character.
    if (length == SIZE_MAX) length = std::strlen(text);
    try {
        auto rules = rmap::fault::parseRules(std::string_view(text, length));
        // The limit is checked on the combined size before anything is inserted.
        if (plan->rules.size() + rules.size() > RMAP_FAULT_MAX_RULES)
            throw RuleError("a plan holds at most " + std::to_string(RMAP_FAULT_MAX_RULES) + " rules");
        plan->rules.insert(plan->rules.end(), rules.begin(), rules.end());
        // Success empties the error buffer, so an old message does not linger.
        writeError(error, errorSize, "");
        return static_cast<int32_t>(rules.size());
    } catch (const std::exception& e) {
        writeError(error, errorSize, e.what());
        return -1;
    }
}

// Gives 1 or 0, unlike the text form, which gives a count or -1.
RMAP_NODE_API int32_t RMAP_FaultPlanAddRule(RMAP_FaultPlan* plan, const RMAP_FaultRule* rule, char* error,
                                            size_t errorSize) {
    if (plan == nullptr || rule == nullptr) {
        writeError(error, errorSize, "no plan or no rule");
        return 0;
    }
    try {
        if (plan->rules.size() >= RMAP_FAULT_MAX_RULES)
            throw RuleError("a plan holds at most " + std::to_string(RMAP_FAULT_MAX_RULES) + " rules");
        // Throws on a bad rule, before the plan is touched.
        rmap::fault::validate(*rule);
        plan->rules.push_back({*rule, rmap::fault::format(*rule)});
        writeError(error, errorSize, "");
        return 1;
    } catch (const std::exception& e) {
        // Numbered from 1 by the place the rule would have taken: with 3 rules in the plan, a
        // failing one is reported as rule 4.
        writeError(error, errorSize, "rule " + std::to_string(plan->rules.size() + 1) + ": " + e.what());
        return 0;
    }
}

RMAP_NODE_API uint32_t RMAP_FaultPlanRuleCount(const RMAP_FaultPlan* plan) {
    return plan == nullptr ? 0 : static_cast<uint32_t>(plan->rules.size());
}

RMAP_NODE_API int32_t RMAP_FaultPlanGetRule(const RMAP_FaultPlan* plan, uint32_t index, RMAP_FaultRule* rule) {
    if (plan == nullptr || rule == nullptr || index >= plan->rules.size()) return 0;
    *rule = plan->rules[index].rule;
    return 1;
}

// The text belongs to the plan, and adding rules may move it, so the pointer holds only until the
// plan is next changed or destroyed.
RMAP_NODE_API const char* RMAP_FaultPlanRuleText(const RMAP_FaultPlan* plan, uint32_t index) {
    if (plan == nullptr || index >= plan->rules.size()) return "";
    return plan->rules[index].text.c_str();
}

RMAP_NODE_API RMAP_FaultEngine* RMAP_FaultEngineCreate(const RMAP_FaultPlan* plan, const RMAP_FaultOptions* options) {
    try {
        return new RMAP_FaultEngine(plan, options);
    } catch (const std::exception&) {
        return nullptr;
    }
}

RMAP_NODE_API void RMAP_FaultEngineDestroy(RMAP_FaultEngine* engine) { delete engine; }

RMAP_NODE_API int32_t RMAP_FaultEngineSubmit(RMAP_FaultEngine* engine, const RMAP_FaultPacket* packet) {
    // A null byte pointer is accepted for an empty packet only.
    if (engine == nullptr || packet == nullptr || (packet->bytes == nullptr && packet->length != 0)) return -1;
    try {
        return engine->engine.submit(*packet);
    } catch (const std::exception&) {
        return -1;  // out of memory: the packet is neither passed nor queued
    }
}

RMAP_NODE_API int32_t RMAP_FaultEngineTake(RMAP_FaultEngine* engine, uint64_t connection, uint64_t now,
                                           uint8_t* buffer, uint32_t capacity, RMAP_FaultDelivery* delivery) {
    // Shares -1 with the case of a buffer too small, but here the delivery is left unwritten.
    if (engine == nullptr || delivery == nullptr || (buffer == nullptr && capacity != 0)) return -1;
    return engine->engine.take(connection, now, buffer, capacity, *delivery);
}

RMAP_NODE_API uint64_t RMAP_FaultEngineNextDue(const RMAP_FaultEngine* engine, uint64_t connection) {
    // The same value an engine gives when nothing has a due time.
    return engine == nullptr ? UINT64_MAX : engine->engine.nextDue(connection);
}

RMAP_NODE_API uint32_t RMAP_FaultEngineHeld(const RMAP_FaultEngine* engine, uint64_t connection) {
    return engine == nullptr ? 0 : engine->engine.held(connection);
}

RMAP_NODE_API uint32_t RMAP_FaultEngineForget(RMAP_FaultEngine* engine, uint64_t connection, uint64_t now) {
    return engine == nullptr ? 0 : engine->engine.forget(connection, now);
}

RMAP_NODE_API int32_t RMAP_FaultEngineTakeRecord(RMAP_FaultEngine* engine, RMAP_FaultRecord* record) {
    return engine != nullptr && record != nullptr && engine->engine.takeRecord(*record) ? 1 : 0;
}

RMAP_NODE_API uint64_t RMAP_FaultEngineRuleCount(const RMAP_FaultEngine* engine, uint32_t index) {
    return engine == nullptr ? 0 : engine->engine.ruleCount(index);
}

RMAP_NODE_API uint64_t RMAP_FaultEngineBoundCount(const RMAP_FaultEngine* engine) {
    return engine == nullptr ? 0 : engine->engine.boundCount();
}

RMAP_NODE_API uint64_t RMAP_FaultEngineRecordsLost(const RMAP_FaultEngine* engine) {
    return engine == nullptr ? 0 : engine->engine.recordsLost();
}

// Returns the engine's own copy, valid as long as the engine lives. Its rule numbers are those
// used in the engine's records, so it is the right plan for describing them.
RMAP_NODE_API const RMAP_FaultPlan* RMAP_FaultEnginePlan(const RMAP_FaultEngine* engine) {
    return engine == nullptr ? nullptr : &engine->engine.plan();
}

RMAP_NODE_API const char* RMAP_FaultActionName(int32_t action) {
    // The position in this table is the action's value; a new action needs its name in the
    // matching place and a higher limit in the test below.
    static const char* const kNames[] = {"drop", "delay", "duplicate", "reorder", "truncate",
                                         "eep",  "corrupt", "fix",     "set"};
    return action >= 0 && action < 9 ? kNames[action] : "unknown action";
}

RMAP_NODE_API const char* RMAP_FaultDirectionName(int32_t direction) {
    return direction == RMAP_FAULT_TO_TARGET ? "to-target"
           : direction == RMAP_FAULT_TO_INITIATOR ? "to-initiator"
                                                  : "unknown direction";
}

RMAP_NODE_API const char* RMAP_FaultEventName(int32_t event) {
    switch (event) {
        case RMAP_FAULT_EVENT_APPLIED:
            return "applied";
        case RMAP_FAULT_EVENT_BOUND:
            return "bound";
        case RMAP_FAULT_EVENT_DISCARDED:
            return "discarded";
        default:
            return "unknown event";
    }
}

RMAP_NODE_API const char* RMAP_FaultPacketTypeName(int32_t packetType) { return kindWords(packetType); }

// Works like snprintf: returns the full length without the terminator, even if the buffer was too
// small. A first call with a null buffer measures the text.
RMAP_NODE_API size_t RMAP_FaultRecordDescribe(const RMAP_FaultPlan* plan, const RMAP_FaultRecord* record, char* out,
                                              size_t outSize) {
    if (record == nullptr) return 0;
    char tid[24] = "";
    // A record with transaction ID -1 keeps the empty text, so no ID appears in the line.
    if (record->transactionID >= 0) std::snprintf(tid, sizeof tid, " TID %d", int(record->transactionID));
    const char* what = record->event == RMAP_FAULT_EVENT_BOUND       ? "held packets at their bound, delivered at once: "
                       : record->event == RMAP_FAULT_EVENT_DISCARDED ? "held packet discarded with its connection: "
                                                                     : "";
    // Rules are shown counting from 1, so index 0 appears as rule 1. A null plan or an unknown
    // rule only leaves the text in the brackets empty.
    const int length = std::snprintf(out, out == nullptr ? 0 : outSize, "fault rule %u (%s): %s%s %s%s %s",
                                     unsigned(record->rule + 1), RMAP_FaultPlanRuleText(plan, record->rule), what,
                                     RMAP_FaultActionName(record->action), kindWords(record->packetType), tid,
                                     RMAP_FaultDirectionName(record->direction));
    return length < 0 ? 0 : static_cast<size_t>(length);
}

}  // extern "C"
