// SPDX-License-Identifier: MIT
// The validator and the field accessors: the library's only readers of packet
// bytes. The validator trusts nothing in the bytes it is given; the accessors
// trust the record, except that they never follow a null field.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc.hpp"
#include "packet_model.hpp"
#include "profile.hpp"
#include "rmap.h"

namespace rmap::decode {
namespace {

using wire::Kind;
using wire::Layout;
namespace bits = wire::instruction;

using Status = std::int32_t;
// Empty while every test so far has passed. A plain status with a sentinel
// rather than std::optional: it stays in one register, where an optional is
// often assembled in memory byte by byte and read back whole, which stalls.
class Verdict {
public:
    constexpr Verdict() = default;
    constexpr Verdict(Status status) : status_(status) {}
    constexpr explicit operator bool() const { return status_ != kNone; }
    constexpr Status operator*() const { return status_; }

private:
    static constexpr Status kNone = -1;
    Status status_ = kNone;
};
constexpr Verdict kPass{};

// The caller's checkLength argument as given: its low byte, nonzero, makes
// trailing bytes an error. Tested where it matters rather than turned into a
// bool on entry, which costs instructions on every call.
using LengthRule = std::uint32_t;
constexpr bool exactLength(LengthRule rule) { return (rule & 0xFF) != 0; }

constexpr std::uint8_t flag(std::uint8_t instruction, std::uint8_t bit) { return (instruction & bit) != 0 ? 1 : 0; }

// The record's three flag bytes lie side by side with padding after them (the
// key pointer is aligned), so on a little-endian machine the three are written
// as one 32-bit word: one multiply moves the verify, acknowledge and increment
// bits (4, 3, 2) to bits 4, 12 and 20 at once (each other product lands on a
// bit that the mask clears), and a shift brings them to bytes 0, 1 and 2.
constexpr std::size_t kFlagsOffset = offsetof(RMAP_Packet, verifyBeforeWrite);
constexpr bool kFlagsAsOneWord = std::endian::native == std::endian::little &&
                                 offsetof(RMAP_Packet, performAcknowledgement) == kFlagsOffset + 1 &&
                                 offsetof(RMAP_Packet, incrementAddress) == kFlagsOffset + 2 &&
                                 offsetof(RMAP_Packet, key) >= kFlagsOffset + 4;

constexpr std::uint32_t flagWord(std::uint8_t instruction) {
    constexpr std::uint32_t kSpread = (1u << 18) | (1u << 9) | 1u;
    const std::uint32_t bits = instruction & (bits::kVerify | bits::kAcknowledge | bits::kIncrement);
    return ((bits * kSpread) >> 4) & 0x010101u;
}
constexpr bool flagWordHoldsEachFlag() {
    for (std::uint32_t byte = 0; byte <= 0xFF; ++byte) {
        const auto instruction = static_cast<std::uint8_t>(byte);
        const std::uint32_t expected = flag(instruction, bits::kVerify) |
                                       (std::uint32_t{flag(instruction, bits::kAcknowledge)} << 8) |
                                       (std::uint32_t{flag(instruction, bits::kIncrement)} << 16);
        if (flagWord(instruction) != expected) return false;
    }
    return true;
}
static_assert(flagWordHoldsEachFlag());

RMAP_STEP void writeFlags(RMAP_Packet& record, std::uint8_t instruction) {
    if constexpr (kFlagsAsOneWord) {
        const std::uint32_t word = flagWord(instruction);
        std::memcpy(reinterpret_cast<unsigned char*>(&record) + kFlagsOffset, &word, sizeof word);
    } else {
        record.verifyBeforeWrite = flag(instruction, bits::kVerify);
        record.performAcknowledgement = flag(instruction, bits::kAcknowledge);
        record.incrementAddress = flag(instruction, bits::kIncrement);
    }
}

// The record points into the caller's bytes but never writes through them.
std::uint8_t* pointerInto(const std::uint8_t* bytes, std::uint32_t offset) {
    return const_cast<std::uint8_t*>(bytes + offset);
}

// Checks one received packet of the given kind, whose opening bytes (the
// buffer up to the shortest packet, the instruction, the protocol identifier)
// have passed, and describes it in the record. The tests run in a fixed order
// and each record field is written at a fixed point among them, so a caller
// knows exactly which fields a failure has left as they were. Every byte is
// read only once the buffer is known to hold it. Every offset comes from the
// kind's layout: inlined with the kind as a constant (the fast forms), each
// one is a constant, plus R for a command; in the size profile one copy reads
// them from the layout at run time.
class Validator {
public:
    RMAP_STEP Validator(Kind kind, const std::uint8_t* buffer, std::uint32_t length, RMAP_Packet& record,
                        LengthRule checkLength, std::uint32_t replyField)
        : bytes_(buffer),
          length_(length),
          record_(record),
          checkLength_(checkLength),
          layout_(wire::layoutOf(kind, replyField)) {}

    RMAP_STEP Status run() {
        if (const Verdict v = layout_.command ? commandHeader() : replyHeader()) return *v;
        if (const Verdict v = logicalAddresses()) return *v;
        if (!headerCRCValid()) [[unlikely]] return RMAP_STATUS_GENERAL_ERROR;
        if (const Verdict v = checkData()) return *v;
        return splitMask();
    }

private:
    std::uint8_t byte(std::uint32_t offset) const { return bytes_[offset]; }
    std::uint8_t* at(std::uint32_t offset) const { return pointerInto(bytes_, offset); }

    // E: where the packet ends according to its own header.
    std::uint32_t expectedLength() const {
        return static_cast<std::uint32_t>(layout_.packetLength(dataLength_));
    }
    bool hasTrailingBytes() const { return exactLength(checkLength_) && length_ > expectedLength(); }

    // A command opens with its target logical address; its reply address is
    // the whole reply address field with the initiator logical address after it.
    RMAP_STEP Verdict commandHeader() {
        record_.targetAddress = at(layout_.targetLogicalAddress);
        if (length_ < layout_.headerLength) {
            record_.replyAddress = nullptr;
            record_.replyAddressLength = 0;
            return RMAP_STATUS_EARLY_EOP;
        }
        record_.replyAddress = at(layout_.replyAddressField);
        record_.replyAddressLength = layout_.initiatorLogicalAddress - layout_.replyAddressField + 1;
        record_.status = nullptr;
        record_.transactionID = at(layout_.transactionID);
        record_.extendedAddress = at(layout_.extendedAddress);
        record_.address = at(layout_.address);
        record_.headerCRC = at(layout_.headerCRC);
        record_.headerLength = layout_.headerLength;
        return readDataLength();
    }

    // A reply opens with the initiator logical address; its key byte is the status.
    RMAP_STEP Verdict replyHeader() {
        record_.status = at(layout_.keyOrStatus);
        record_.transactionID = at(layout_.transactionID);
        record_.targetAddress = at(layout_.targetLogicalAddress);
        record_.extendedAddress = nullptr;
        record_.address = nullptr;
        // The reserved byte lies within the shortest packet, so even a reply cut
        // short of its header is judged on it first.
        if (layout_.has(layout_.reserved) && byte(layout_.reserved) != 0) return RMAP_STATUS_GENERAL_ERROR;
        record_.headerCRC = at(layout_.headerCRC);
        record_.headerLength = layout_.headerLength;
        if (layout_.has(layout_.dataLengthField)) {
            if (const Verdict v = readDataLength()) return *v;
        }
        record_.replyAddress = at(layout_.initiatorLogicalAddress);
        record_.replyAddressLength = 1;
        return kPass;
    }

    // D, and the data after the header; a buffer that ends before either is an
    // early end of packet. A read command's D is what it asks for, not what it carries.
    RMAP_STEP Verdict readDataLength() {
        if (length_ < layout_.headerLength) return earlyEndOfData();
        // The header CRC byte follows the field, so its three bytes are read as
        // one word with it: one load, a byte swap and a shift.
        static_assert(wire::kDataLengthBytes == 3);
        dataLength_ = wire::loadBigEndian<4>(at(layout_.dataLengthField)) >> 8;
        if (layout_.carriesData && length_ < expectedLength()) return earlyEndOfData();
        record_.dataLengthField = at(layout_.dataLengthField);
        record_.dataLength = dataLength_;
        record_.data = layout_.carriesData ? at(layout_.headerLength) : nullptr;
        return kPass;
    }

    Verdict earlyEndOfData() {
        record_.dataLengthField = nullptr;
        record_.dataLength = 0;
        record_.data = nullptr;
        return RMAP_STATUS_EARLY_EOP;
    }

    RMAP_STEP Verdict logicalAddresses() const {
        if (byte(layout_.targetLogicalAddress) < wire::kLowestLogicalAddress) [[unlikely]]
            return RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS;
        if (byte(layout_.initiatorLogicalAddress) < wire::kLowestLogicalAddress) [[unlikely]]
            return RMAP_STATUS_GENERAL_ERROR;
        return kPass;
    }

    // The header CRC covers every header byte before it.
    RMAP_STEP bool headerCRCValid() const {
        return crc::update(0, bytes_, layout_.headerCRC) == byte(layout_.headerCRC);
    }

    // With no data there is no data CRC to examine, whatever its byte holds.
    RMAP_STEP Verdict checkData() {
        if (!layout_.carriesData || dataLength_ == 0) {
            if (hasTrailingBytes()) [[unlikely]] return RMAP_STATUS_GENERAL_ERROR;
            if (!layout_.has(layout_.dataLengthField)) {
                record_.dataLengthField = nullptr;
                record_.dataLength = 0;
            }
            record_.data = nullptr;
            record_.dataCRC = nullptr;
            return kPass;
        }
        const std::uint32_t dataCRC = layout_.headerLength + dataLength_;
        record_.dataCRC = at(dataCRC);
        if (hasTrailingBytes()) [[unlikely]] return RMAP_STATUS_GENERAL_ERROR;
        if (crc::update(0, at(layout_.headerLength), dataLength_) != byte(dataCRC)) [[unlikely]]
            return RMAP_STATUS_INVALID_DATA_CRC;
        return kPass;
    }

    // A read-modify-write command's data is a data half followed by a mask half.
    RMAP_STEP Status splitMask() {
        if (!layout_.carriesMask) {
            record_.maskLength = 0;
            record_.mask = nullptr;
            return RMAP_STATUS_SUCCESS;
        }
        if (!wire::isValidReadModifyWriteLength(dataLength_)) return RMAP_STATUS_RMW_DATA_LENGTH_ERROR;
        const std::uint32_t half = dataLength_ / 2;
        record_.dataLength = half;
        record_.maskLength = static_cast<std::uint8_t>(half);
        record_.mask = half != 0 ? at(layout_.headerLength + half) : nullptr;
        return RMAP_STATUS_SUCCESS;
    }

    const std::uint8_t* bytes_;
    std::uint32_t length_;
    RMAP_Packet& record_;
    LengthRule checkLength_;
    const Layout layout_;
    std::uint32_t dataLength_ = 0;  // D; a write reply has none
};

#if RMAP_SMALL
// The size profile: one check for every kind.
RMAP_NOINLINE Status checkKind(Kind kind, const std::uint8_t* bytes, std::uint32_t length, RMAP_Packet& record,
                               LengthRule checkLength, std::uint32_t replyField) {
    return Validator(kind, bytes, length, record, checkLength, replyField).run();
}
#else
// One copy of the check for each kind, out of line, so that each kind saves
// only the registers its own checks use: a write reply needs few, a command
// with data many. Measured with bench/instruction_counts.py (GCC 12): inlined
// into checkPacket, every check of a 4-byte packet executes more, from 4
// instructions for a read command to 12 for a write reply (108 against 120).
template <Kind K>
RMAP_NOINLINE Status checkKind(const std::uint8_t* bytes, std::uint32_t length, RMAP_Packet& record,
                               LengthRule checkLength, std::uint32_t replyField) {
    return Validator(K, bytes, length, record, checkLength, replyField).run();
}
#endif

// The steps every kind shares: the buffer, the instruction with its flags and
// the protocol identifier; then the checks of the packet's own kind.
Status checkPacket(const std::uint8_t* bytes, std::uint32_t length, RMAP_Packet& record, LengthRule checkLength) {
    record.header = pointerInto(bytes, 0);
    record.packet = pointerInto(bytes, 0);
    record.packetLength = length;
    if (length < wire::kShortestPacket) {
        record.packetType = RMAP_PACKET_TYPE_INVALID;
        return RMAP_STATUS_UNUSED_PACKET_TYPE;
    }
    const std::uint8_t instruction = bytes[wire::kInstructionOffset];
    const std::uint8_t protocolIdentifier = bytes[wire::kProtocolIdentifierOffset];
    const std::int32_t type = wire::classify(instruction);
    record.instruction = pointerInto(bytes, wire::kInstructionOffset);
    record.packetType = type;
    writeFlags(record, instruction);
    record.protocolIdentifier = pointerInto(bytes, wire::kProtocolIdentifierOffset);
    if (protocolIdentifier != wire::kProtocolIdentifier) return RMAP_STATUS_GENERAL_ERROR;
    if ((instruction & bits::kReserved) != 0) return RMAP_STATUS_UNUSED_PACKET_TYPE;
    record.key = pointerInto(bytes, wire::kKeyOrStatusOffset);
    record.targetAddressLength = 1;
    const std::uint32_t replyField = wire::replyFieldLength(instruction & bits::kReplyAddressCode);
#if RMAP_SMALL
    return checkKind(static_cast<Kind>(type), bytes, length, record, checkLength, replyField);
#else
    switch (static_cast<Kind>(type)) {
        case Kind::WriteCommand:
            return checkKind<Kind::WriteCommand>(bytes, length, record, checkLength, replyField);
        case Kind::ReadCommand:
            return checkKind<Kind::ReadCommand>(bytes, length, record, checkLength, replyField);
        case Kind::ReadModifyWriteCommand:
            return checkKind<Kind::ReadModifyWriteCommand>(bytes, length, record, checkLength, replyField);
        case Kind::WriteReply:
            return checkKind<Kind::WriteReply>(bytes, length, record, checkLength, replyField);
        case Kind::ReadReply:
            return checkKind<Kind::ReadReply>(bytes, length, record, checkLength, replyField);
        case Kind::ReadModifyWriteReply:
            return checkKind<Kind::ReadModifyWriteReply>(bytes, length, record, checkLength, replyField);
    }
    return RMAP_STATUS_UNUSED_PACKET_TYPE;  // classify gives one of the six kinds
#endif
}

// The accessors answer a null field as they answer a null record, so a record
// left by a failed check can be read without following a null pointer.
template <typename Result>
Result byteOr(const std::uint8_t* field, Result fallback) {
    if (field == nullptr) [[unlikely]] return fallback;
    return static_cast<Result>(*field);
}

template <typename Length>
std::uint8_t* bytesWithLength(std::uint8_t* field, Length length, Length* lengthOut) {
    if (lengthOut != nullptr) {
        if (field == nullptr) [[unlikely]]
            *lengthOut = 0;
        else
            *lengthOut = length;
    }
    return field;
}

template <typename Length>
std::uint8_t* nothing(Length* lengthOut) {
    if (lengthOut != nullptr) *lengthOut = 0;
    return nullptr;
}

bool isCommand(const RMAP_Packet& packet) { return wire::isCommand(packet.packetType); }

// A kind whose layout has no data after the header (a write reply, a read
// command) holds no data for a caller, whatever the record's data fields say.
// The accessors decide from the record's type with a comparison or two; the
// assertions below hold them to the wire description's layouts.
constexpr bool carriesNoData(std::int32_t type) {
    return type == RMAP_PACKET_TYPE_WRITE_REPLY || type == RMAP_PACKET_TYPE_READ_COMMAND;
}
constexpr bool carriesMask(std::int32_t type) { return type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND; }

constexpr bool accessorsFollowLayouts() {
    for (std::int32_t type = -1; type <= 0x100; ++type) {
        if (carriesNoData(type) != (wire::isKind(type) && !wire::typeCarriesData(type))) return false;
        if (carriesMask(type) != wire::typeCarriesMask(type)) return false;
    }
    return true;
}
static_assert(accessorsFollowLayouts());

// A check without a record of the caller's: only this path pays for clearing
// one, and out of line in the fast forms, so the usual path keeps its arguments
// where they came; the size profile inlines it, which is smaller there.
#if RMAP_SMALL
inline
#else
RMAP_NOINLINE
#endif
Status checkIntoDiscardedRecord(const std::uint8_t* bytes, std::uint32_t length, LengthRule checkLength) {
    RMAP_Packet discarded{};
    return checkPacket(bytes, length, discarded, checkLength);
}

}  // namespace
}  // namespace rmap::decode

using namespace rmap::decode;

extern "C" {

int32_t RMAP_CheckPacketValid(const uint8_t* buffer, uint32_t bufferLength, RMAP_Packet* packet,
                              uint32_t checkLength) {
    if (buffer == nullptr) return RMAP_STATUS_GENERAL_ERROR;
    if (packet == nullptr) [[unlikely]] return checkIntoDiscardedRecord(buffer, bufferLength, checkLength);
    return checkPacket(buffer, bufferLength, *packet, checkLength);
}

// A null record (or field) is the rare case: [[unlikely]] keeps its answer out
// of the way, so a present record costs its test, its load and the return.
int32_t RMAP_GetPacketType(const RMAP_Packet* packet) {
    if (packet == nullptr) [[unlikely]] return RMAP_PACKET_TYPE_INVALID;
    return packet->packetType;
}

uint8_t* RMAP_GetTargetAddress(const RMAP_Packet* packet, uint32_t* targetAddressLength) {
    if (packet == nullptr) [[unlikely]] return nullptr;
    return bytesWithLength(packet->targetAddress, packet->targetAddressLength, targetAddressLength);
}

uint8_t* RMAP_GetReplyAddress(const RMAP_Packet* packet, uint32_t* replyAddressLength) {
    if (packet == nullptr) [[unlikely]] return nullptr;
    return bytesWithLength(packet->replyAddress, packet->replyAddressLength, replyAddressLength);
}

uint8_t RMAP_GetVerifyBeforeWrite(const RMAP_Packet* packet) {
    if (packet == nullptr) [[unlikely]] return 0;
    return packet->verifyBeforeWrite;
}

uint8_t RMAP_GetPerformAcknowledgement(const RMAP_Packet* packet) {
    if (packet == nullptr) [[unlikely]] return 0;
    return packet->performAcknowledgement;
}

uint8_t RMAP_GetIncrementAddress(const RMAP_Packet* packet) {
    if (packet == nullptr) [[unlikely]] return 0;
    return packet->incrementAddress;
}

uint8_t RMAP_GetKey(const RMAP_Packet* packet) {
    if (packet == nullptr || !isCommand(*packet)) [[unlikely]] return 0;
    return byteOr<uint8_t>(packet->key, 0);
}

uint32_t RMAP_GetTransactionID(const RMAP_Packet* packet) {
    if (packet == nullptr || packet->transactionID == nullptr) [[unlikely]] return 0;
    return rmap::wire::loadBigEndian(packet->transactionID, rmap::wire::kTransactionIDBytes);
}

uint32_t RMAP_GetAddress(const RMAP_Packet* packet, uint8_t* extendedAddress) {
    if (packet == nullptr) [[unlikely]] return 0;
    const bool readable = isCommand(*packet) && packet->address != nullptr && packet->extendedAddress != nullptr;
    if (extendedAddress != nullptr) *extendedAddress = readable ? *packet->extendedAddress : 0;
    return readable ? rmap::wire::loadBigEndian(packet->address, rmap::wire::kAddressBytes) : 0;
}

uint8_t* RMAP_GetData(const RMAP_Packet* packet, uint32_t* dataLength) {
    if (packet == nullptr) [[unlikely]] return nullptr;
    if (carriesNoData(packet->packetType)) return nothing(dataLength);
    return bytesWithLength(packet->data, packet->dataLength, dataLength);
}

int32_t RMAP_GetStatus(const RMAP_Packet* packet) {
    constexpr int32_t kNoStatus = 255;
    if (packet == nullptr || isCommand(*packet)) [[unlikely]] return kNoStatus;
    return byteOr<int32_t>(packet->status, kNoStatus);
}

uint8_t RMAP_GetHeaderCRC(const RMAP_Packet* packet) {
    if (packet == nullptr) [[unlikely]] return 0;
    // A read or read-modify-write reply cut short inside its header is rejected
    // with headerCRC already set past the bytes it came in; the record's own
    // lengths tell, since a whole header never exceeds the packet.
    if (packet->headerLength > packet->packetLength) [[unlikely]] return 0;
    return byteOr<uint8_t>(packet->headerCRC, 0);
}

uint8_t RMAP_GetDataCRC(const RMAP_Packet* packet) {
    if (packet == nullptr || carriesNoData(packet->packetType)) [[unlikely]] return 0;
    return byteOr<uint8_t>(packet->dataCRC, 0);
}

uint8_t* RMAP_GetMask(const RMAP_Packet* packet, uint8_t* maskLength) {
    if (packet == nullptr) [[unlikely]] return nullptr;
    if (!carriesMask(packet->packetType)) return nothing(maskLength);
    return bytesWithLength(packet->mask, packet->maskLength, maskLength);
}

}  // extern "C"
