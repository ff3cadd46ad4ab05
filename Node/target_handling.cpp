// SPDX-License-Identifier: MIT
// One received packet through the target's stages: the header stage, which
// discards, then the command's checks in the standard's clause order
// (ECSS-E-ST-50-52C 5.x.3.4 to 5.x.3.6), then the memory access; and the
// handling of one packet around them: lock, reply, counters, report.
#include "reply.hpp"
#include "target.hpp"

#include <cstring>
#include <mutex>

#include "crc.hpp"
#include "packet_model.hpp"

namespace rmap::node {
namespace {

namespace bits = wire::instruction;
using wire::Kind;

struct Received {
    const std::uint8_t* bytes;
    std::uint32_t length;
    bool eep;
};

struct Judgement {
    std::int32_t outcome = RMAP_STATUS_SUCCESS;
    bool reply = false;  // a reply is due, to view
    CommandView view{};
    build::AddressString path{};  // the reply's leading address
    const std::uint8_t* data = nullptr;  // read and read-modify-write replies
    std::uint32_t dataLength = 0;
    std::uint32_t refusal = RMAP_TARGET_REFUSAL_NONE;  // why status 10
};


constexpr bool has(std::uint8_t instruction, std::uint8_t bit) { return (instruction & bit) != 0; }

// A command after the header stage: the header is whole, its CRC good.
struct CheckedCommand {
    Kind kind;
    wire::Layout layout;
    std::uint8_t instruction;
    std::uint64_t address;  // 40 bits: extended address, address
    std::uint32_t dataLength;  // D
};

std::uint32_t dataLengthOf(const Received& p, const wire::Layout& layout) {
    return wire::loadBigEndian(p.bytes + layout.dataLengthField, wire::kDataLengthBytes);
}

CommandView viewOf(const Received& p, const wire::Layout& layout) {
    CommandView view{};
    view.instruction = p.bytes[wire::kInstructionOffset];
    view.targetLogicalAddress = p.bytes[layout.targetLogicalAddress];
    view.replyField = p.bytes + layout.replyAddressField;
    view.replyFieldLength = layout.initiatorLogicalAddress - layout.replyAddressField;
    view.initiatorLogicalAddress = p.bytes[layout.initiatorLogicalAddress];
    view.transactionID = static_cast<std::uint16_t>(
        wire::loadBigEndian(p.bytes + layout.transactionID, wire::kTransactionIDBytes));
    return view;
}

// ---- Header stage ------------------------------------------------------------

// A reserved packet type is read as a command, whose reply address an error
// reply would need.
Kind commandKindOf(std::uint8_t instruction) {
    const std::uint8_t asCommand = static_cast<std::uint8_t>((instruction & ~bits::kReserved) | bits::kCommand);
    return static_cast<Kind>(wire::classify(asCommand));
}

constexpr bool isReplyType(std::uint8_t instruction) { return (instruction & (bits::kReserved | bits::kCommand)) == 0; }

bool headerCRCValid(const Received& p, const wire::Layout& layout) {
    return crc::update(0, p.bytes, layout.headerCRC) == p.bytes[layout.headerCRC];
}

// A reply at a target: discarded, after the same header checks as a command.
std::int32_t replyHeaderStage(const Received& p, std::uint8_t instruction) {
    const wire::Layout layout = wire::replyLayout(static_cast<Kind>(wire::classify(instruction)));
    if (p.length < layout.headerLength) return RMAP_TARGET_DISCARD_INCOMPLETE_HEADER;
    if (!headerCRCValid(p, layout)) return RMAP_TARGET_DISCARD_HEADER_CRC;
    if (p.eep && p.length == layout.headerLength) return RMAP_TARGET_DISCARD_EEP_AFTER_HEADER;
    return RMAP_TARGET_DISCARD_REPLY_PACKET;
}

bool logicalAddressesUsable(const Received& p, const wire::Layout& layout) {
    return p.bytes[layout.targetLogicalAddress] >= wire::kLowestLogicalAddress &&
           p.bytes[layout.initiatorLogicalAddress] >= wire::kLowestLogicalAddress;
}

// Returns a discard outcome, or -1 when the packet is a command (or a reserved
// type to be answered) with a whole, trusted header.
std::int32_t headerStage(const Target& target, const Received& p, Kind& kind, wire::Layout& layout) {
    if (p.length < 2) return RMAP_TARGET_DISCARD_INCOMPLETE_HEADER;
    if (p.bytes[wire::kProtocolIdentifierOffset] != wire::kProtocolIdentifier) return RMAP_TARGET_DISCARD_NOT_RMAP;
    if (p.length <= wire::kInstructionOffset) return RMAP_TARGET_DISCARD_INCOMPLETE_HEADER;
    const std::uint8_t instruction = p.bytes[wire::kInstructionOffset];
    if (isReplyType(instruction)) return replyHeaderStage(p, instruction);
    kind = commandKindOf(instruction);
    layout = wire::commandLayout(kind, wire::replyFieldLength(instruction & bits::kReplyAddressCode));
    if (p.length < layout.headerLength) return RMAP_TARGET_DISCARD_INCOMPLETE_HEADER;
    if (!headerCRCValid(p, layout)) return RMAP_TARGET_DISCARD_HEADER_CRC;
    if (p.eep && p.length == layout.headerLength) return RMAP_TARGET_DISCARD_EEP_AFTER_HEADER;
    if (has(instruction, bits::kReserved) &&
        !(target.repliesToReservedPacketType() && has(instruction, bits::kAcknowledge)))
        return RMAP_TARGET_DISCARD_RESERVED_PACKET_TYPE;
    if (!logicalAddressesUsable(p, layout)) return RMAP_TARGET_DISCARD_PATH_LOGICAL_ADDRESS;
    return -1;
}

// ---- Authorisation ---------------------------------------------------------------

struct Access {
    const Region* region;
    std::uint64_t length;  // bytes of memory touched
    bool singleAddress;
};

std::uint8_t operationFlag(Kind kind) {
    switch (kind) {
        case Kind::WriteCommand: return RMAP_ACCESS_WRITE;
        case Kind::ReadCommand: return RMAP_ACCESS_READ;
        default: return RMAP_ACCESS_READ_MODIFY_WRITE;
    }
}

// Whether the region allows the command's operation and addressing; the refusal otherwise.
std::uint32_t operationRefusal(const Region& region, const CheckedCommand& c) {
    if (!region.allows(operationFlag(c.kind))) return RMAP_TARGET_REFUSAL_OPERATION;
    if (c.kind == Kind::ReadModifyWriteCommand) return RMAP_TARGET_REFUSAL_NONE;
    const bool increment = has(c.instruction, bits::kIncrement);
    if (!region.allows(increment ? RMAP_ACCESS_INCREMENT : RMAP_ACCESS_SINGLE_ADDRESS))
        return RMAP_TARGET_REFUSAL_ADDRESSING;
    if (c.kind == Kind::WriteCommand && !has(c.instruction, bits::kVerify) &&
        region.allows(RMAP_ACCESS_VERIFIED_WRITE_ONLY))
        return RMAP_TARGET_REFUSAL_ADDRESSING;
    return RMAP_TARGET_REFUSAL_NONE;
}

// unit is a power of two (checked at creation), so no division is needed.
constexpr bool multipleOf(std::uint64_t value, std::uint32_t unit) { return (value & (unit - 1)) == 0; }

// The bytes of memory the command touches, or the refusal when its addressing
// does not fit the region: alignment, single-address word width, extent.
std::uint32_t accessRefusal(const Region& region, const CheckedCommand& c, Access& access) {
    access.region = &region;
    access.singleAddress = c.kind != Kind::ReadModifyWriteCommand && !has(c.instruction, bits::kIncrement);
    const std::uint64_t transferred = c.kind == Kind::ReadModifyWriteCommand ? c.dataLength / 2 : c.dataLength;
    if (!multipleOf(c.address, region.alignment) || !multipleOf(transferred, region.alignment))
        return RMAP_TARGET_REFUSAL_ALIGNMENT;
    access.length = transferred;
    if (access.singleAddress) {
        if (!multipleOf(c.address, region.wordWidth) || !multipleOf(transferred, region.wordWidth))
            return RMAP_TARGET_REFUSAL_ALIGNMENT;
        access.length = transferred == 0 ? 0 : region.wordWidth;
    }
    return region.holds(c.address, access.length) ? RMAP_TARGET_REFUSAL_NONE : RMAP_TARGET_REFUSAL_EXTENT;
}

// Whether a read's data can be gathered and its reply given: reads from
// callbacks and single-address reads are gathered in the staging buffer.
bool readFits(const Target& target, const Access& access, const CheckedCommand& c, const Judgement& j,
              std::uint32_t replyCapacity) {
    if (c.kind != Kind::ReadCommand) return true;
    const bool staged = access.singleAddress || access.region->memory == nullptr;
    if (staged && c.dataLength > target.stagingSize()) return false;
    const std::uint64_t replyLength =
        std::uint64_t{j.path.length} - 1 + wire::replyLayout(Kind::ReadReply).packetLength(c.dataLength);
    return replyLength <= replyCapacity;
}

// Why a command that passed the key and logical address checks is refused
// (status 10), or RMAP_TARGET_REFUSAL_NONE.
std::uint32_t refusalOf(const Target& target, const Region* region, const CheckedCommand& c, const Judgement& j,
                        std::uint32_t replyCapacity, Access& access) {
    if (region == nullptr) return RMAP_TARGET_REFUSAL_OUTSIDE_REGIONS;
    if (const std::uint32_t refused = operationRefusal(*region, c)) return refused;
    if (const std::uint32_t refused = accessRefusal(*region, c, access)) return refused;
    return readFits(target, access, c, j, replyCapacity) ? RMAP_TARGET_REFUSAL_NONE : RMAP_TARGET_REFUSAL_TOO_LONG;
}

// Status 3, 12 or 10 (or 0), in that order; for 10 the refusal says why.
std::int32_t authorise(const Target& target, const CheckedCommand& c, const Received& p, Judgement& j,
                       std::uint32_t replyCapacity, Access& access) {
    const Region* region = target.regionAt(c.address);
    const std::uint8_t key = region != nullptr && region->hasKey ? region->key : target.defaultKey();
    if (p.bytes[wire::kKeyOrStatusOffset] != key) return RMAP_STATUS_INVALID_KEY;
    if (!target.acceptsLogicalAddress(p.bytes[c.layout.targetLogicalAddress]))
        return RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS;
    j.refusal = refusalOf(target, region, c, j, replyCapacity, access);
    return j.refusal == RMAP_TARGET_REFUSAL_NONE ? RMAP_STATUS_SUCCESS : RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED;
}

// ---- Data stage ------------------------------------------------------------------

// Status 7, 5 or 6 (or 0): how the packet ended against where its header says it ends.
std::int32_t packetEnd(const CheckedCommand& c, const Received& p) {
    if (p.eep) return RMAP_STATUS_EARLY_EEP;
    const std::uint64_t expected = c.layout.packetLength(c.dataLength);
    if (p.length < expected) return RMAP_STATUS_EARLY_EOP;
    if (p.length > expected) return RMAP_STATUS_TOO_MUCH_DATA;
    return RMAP_STATUS_SUCCESS;
}

// With no data there is no data CRC to examine, as the packet library judges it.
bool dataCRCValid(const CheckedCommand& c, const Received& p) {
    if (!c.layout.carriesData || c.dataLength == 0) return true;
    const std::uint8_t* data = p.bytes + c.layout.headerLength;
    return crc::update(0, data, c.dataLength) == data[c.dataLength];
}

// ---- Memory ----------------------------------------------------------------------

std::uint8_t* memoryAt(const Region& region, std::uint64_t address) {
    return region.memory + (address - region.base);
}

bool writeMemory(const Access& a, std::uint64_t address, const std::uint8_t* data, std::uint32_t length) {
    const Region& region = *a.region;
    if (length == 0) return true;
    const std::uint32_t word = region.wordWidth;
    if (region.memory != nullptr) {
        // Each word goes to the same address in turn; memory keeps the last.
        if (a.singleAddress)
            std::memcpy(memoryAt(region, address), data + length - word, word);
        else
            std::memcpy(memoryAt(region, address), data, length);
        return true;
    }
    if (!a.singleAddress) return region.writeAt(address, data, length);
    for (std::uint32_t i = 0; i < length; i += word)
        if (!region.writeAt(address, data + i, word)) return false;
    return true;
}

// Where the data read lies: in memory itself, or gathered in the staging buffer.
bool readMemory(Target& target, const Access& a, std::uint64_t address, std::uint32_t length,
                const std::uint8_t*& data) {
    const Region& region = *a.region;
    if (length == 0) {
        data = nullptr;
        return true;
    }
    if (region.memory != nullptr && !a.singleAddress) {
        data = memoryAt(region, address);
        return true;
    }
    std::uint8_t* out = target.staging();
    data = out;
    const std::uint32_t word = region.wordWidth;
    if (region.memory != nullptr) {
        // The same word, again and again.
        for (std::uint32_t i = 0; i < length; i += word) std::memcpy(out + i, memoryAt(region, address), word);
        return true;
    }
    if (!a.singleAddress) return region.readAt(address, out, length);
    for (std::uint32_t i = 0; i < length; i += word)
        if (!region.readAt(address, out + i, word)) return false;
    return true;
}

// ---- Commands ----------------------------------------------------------------------

void executeWrite(const CheckedCommand& c, const Received& p, const Access& a, Judgement& j) {
    if (!writeMemory(a, c.address, p.bytes + c.layout.headerLength, c.dataLength))
        j.outcome = RMAP_STATUS_GENERAL_ERROR;
}

void executeRead(Target& target, const CheckedCommand& c, const Access& a, Judgement& j) {
    const std::uint8_t* data = nullptr;
    if (!readMemory(target, a, c.address, c.dataLength, data)) {
        j.outcome = RMAP_STATUS_GENERAL_ERROR;
        return;
    }
    j.data = data;
    j.dataLength = c.dataLength;
}

// Reads n bytes, writes back (mask AND data) OR (NOT mask AND old) in each, and
// replies the old bytes; all while the target's lock is held.
void executeReadModifyWrite(Target& target, const CheckedCommand& c, const Received& p, const Access& a, Judgement& j) {
    const std::uint32_t n = c.dataLength / 2;
    // D is 0 to 8 here; the bound is restated for the compiler's sake.
    if (n == 0 || n > wire::kMaxReadModifyWriteReplyData) return;
    std::uint8_t* old = target.staging();
    const Region& region = *a.region;
    if (region.memory != nullptr)
        std::memcpy(old, memoryAt(region, c.address), n);
    else if (!region.readAt(c.address, old, n)) {
        j.outcome = RMAP_STATUS_GENERAL_ERROR;
        return;
    }
    const std::uint8_t* data = p.bytes + c.layout.headerLength;
    const std::uint8_t* mask = data + n;
    std::uint8_t modified[wire::kMaxReadModifyWriteReplyData];
    for (std::uint32_t i = 0; i < n; ++i)
        modified[i] = static_cast<std::uint8_t>((mask[i] & data[i]) | (~mask[i] & old[i]));
    // A failed write still replies the bytes read, with status 1.
    if (!writeMemory(a, c.address, modified, n)) j.outcome = RMAP_STATUS_GENERAL_ERROR;
    j.data = old;
    j.dataLength = n;
}

// The checks after the header stage, then the access; the outcome is the first failing status.
void judgeCommand(Target& target, const CheckedCommand& c, const Received& p, std::uint32_t replyCapacity, Judgement& j) {
    if (has(c.instruction, bits::kReserved) || wire::isUnusedCommandCode(c.instruction)) {
        j.outcome = RMAP_STATUS_UNUSED_PACKET_TYPE;
        return;
    }
    Access access{};
    j.outcome = authorise(target, c, p, j, replyCapacity, access);
    if (j.outcome != RMAP_STATUS_SUCCESS) return;
    if (c.kind == Kind::WriteCommand && has(c.instruction, bits::kVerify) && c.dataLength > target.verifyBufferSize()) {
        j.outcome = RMAP_STATUS_VERIFY_BUFFER_OVERRUN;
        return;
    }
    if (c.kind == Kind::ReadModifyWriteCommand && !wire::isValidReadModifyWriteLength(c.dataLength)) {
        j.outcome = RMAP_STATUS_RMW_DATA_LENGTH_ERROR;
        return;
    }
    j.outcome = packetEnd(c, p);
    // A write that is not verified goes to memory as its data arrives: with too
    // much data or a bad CRC its D announced bytes are already written.
    const bool streamed = c.kind == Kind::WriteCommand && !has(c.instruction, bits::kVerify);
    if (j.outcome == RMAP_STATUS_TOO_MUCH_DATA && streamed) {
        executeWrite(c, p, access, j);
        if (j.outcome == RMAP_STATUS_SUCCESS) j.outcome = RMAP_STATUS_TOO_MUCH_DATA;
        return;
    }
    if (j.outcome != RMAP_STATUS_SUCCESS) return;
    if (!dataCRCValid(c, p)) {
        j.outcome = RMAP_STATUS_INVALID_DATA_CRC;
        if (streamed) {
            executeWrite(c, p, access, j);
            if (j.outcome == RMAP_STATUS_SUCCESS) j.outcome = RMAP_STATUS_INVALID_DATA_CRC;
        }
        return;
    }
    switch (c.kind) {
        case Kind::WriteCommand: return executeWrite(c, p, access, j);
        case Kind::ReadCommand: return executeRead(target, c, access, j);
        default: return executeReadModifyWrite(target, c, p, access, j);
    }
}

// Judges the packet and, when it is a command that passes, performs it.
// replyCapacity bounds the data a read may return.
void judge(Target& target, const Received& packet, std::uint32_t replyCapacity, Judgement& j) {
    wire::Layout layout{};
    Kind kind{};
    if (const std::int32_t discarded = headerStage(target, packet, kind, layout); discarded >= 0) {
        j.outcome = discarded;
        return;
    }
    CheckedCommand c{};
    c.layout = layout;
    c.kind = kind;
    c.instruction = packet.bytes[wire::kInstructionOffset];
    c.address = (std::uint64_t{packet.bytes[layout.extendedAddress]} << 32) |
                wire::loadBigEndian(packet.bytes + layout.address, wire::kAddressBytes);
    c.dataLength = dataLengthOf(packet, layout);
    j.view = viewOf(packet, layout);
    j.path = replyAddressOf(j.view);
    j.reply = has(c.instruction, bits::kAcknowledge);
    judgeCommand(target, c, packet, replyCapacity, j);
    if (j.outcome != RMAP_STATUS_SUCCESS && j.outcome != RMAP_STATUS_GENERAL_ERROR) {
        j.data = nullptr;
        j.dataLength = 0;
    }
    if (j.outcome == RMAP_STATUS_GENERAL_ERROR && c.kind == Kind::ReadCommand) j.dataLength = 0;
}

// The report, told of a packet.
RMAP_NODE_CALLS_C_CALLBACK void tell(RMAP_TargetReportFunction report, void* context, const RMAP_TargetReport& r) {
    report(context, &r);
}

}  // namespace

// Flattened: the stages above are called once each per packet, so inlining
// them all saves their calls and register saves on every small packet.
[[gnu::flatten]] std::int32_t Target::handle(const std::uint8_t* packet, std::uint32_t length, bool eep, std::uint64_t time,
                            std::uint8_t* reply, std::uint32_t capacity, std::uint32_t* replyLength) {
    const std::lock_guard<HandlingLock> lock(lock_);
    *replyLength = 0;
    if (reply == nullptr) capacity = 0;
    Judgement j;
    judge(*this, Received{packet, length, eep}, capacity, j);
    ++counters_[counterIndex(j.outcome)];
    if (j.reply) {
        std::uint32_t needed = 0;
        if (fillReply(j.view, j.path, static_cast<std::uint8_t>(j.outcome), j.data, j.dataLength, reply, capacity, &needed)) {
            *replyLength = needed;
            ++counters_[counterIndex(RMAP_TARGET_COUNT_REPLIES)];
        } else {
            ++counters_[counterIndex(RMAP_TARGET_COUNT_NO_ROOM_FOR_REPLY)];
        }
    }
    if (report_ != nullptr) {
        const RMAP_TargetReport r{packet,       length,    eep ? 1u : 0u, *replyLength != 0 ? reply : nullptr,
                                  *replyLength, j.outcome, time,          j.refusal};
        tell(report_, reportContext_, r);
    }
    return j.outcome;
}

}  // namespace rmap::node

extern "C" {

// Beside the handling it calls, so that the call binds within this unit;
// flattened, so that the handling is inlined into it.
[[gnu::flatten]] RMAP_NODE_API int32_t RMAP_TargetHandlePacket(RMAP_Target* target, const uint8_t* packet, uint32_t packetLength,
                                              uint32_t endMarker, uint64_t time, uint8_t* reply,
                                              uint32_t replyCapacity, uint32_t* replyLength) {
    if (target == nullptr || replyLength == nullptr || (packet == nullptr && packetLength != 0)) {
        if (replyLength != nullptr) *replyLength = 0;
        return -1;
    }
    return target->target->handle(packet, packetLength, endMarker == RMAP_END_EEP, time, reply, replyCapacity,
                                  replyLength);
}

}  // extern "C"
