// SPDX-License-Identifier: MIT
// The wire format of the six RMAP packet kinds: the one description that the
// builders and the validator both read, so the two sides cannot disagree on
// where a field lies.
#pragma once

#include <cstdint>

#include "profile.hpp"
#include "rmap.h"

namespace rmap::wire {

enum class Kind : std::int32_t {
    ReadReply = RMAP_PACKET_TYPE_READ_REPLY,
    ReadModifyWriteReply = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY,
    WriteReply = RMAP_PACKET_TYPE_WRITE_REPLY,
    ReadCommand = RMAP_PACKET_TYPE_READ_COMMAND,
    ReadModifyWriteCommand = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND,
    WriteCommand = RMAP_PACKET_TYPE_WRITE_COMMAND,
};

inline constexpr std::uint8_t kProtocolIdentifier = RMAP_PROTOCOL_IDENTIFIER;
inline constexpr std::uint8_t kLowestLogicalAddress = 32;  // 0 to 31 are SpaceWire path addresses
inline constexpr std::uint32_t kMaxDataLength = 0xFFFFFF;  // the data length field is 24 bits
inline constexpr std::uint32_t kMaxReplyAddressLength = 13;  // 12 path bytes: code 3 at most
inline constexpr std::uint32_t kShortestPacket = 8;  // a write reply, the shortest kind

// Instruction byte bits.
namespace instruction {
inline constexpr std::uint8_t kReserved = 0x80;
inline constexpr std::uint8_t kCommand = 0x40;
inline constexpr std::uint8_t kWrite = 0x20;
inline constexpr std::uint8_t kVerify = 0x10;
inline constexpr std::uint8_t kAcknowledge = 0x08;
inline constexpr std::uint8_t kIncrement = 0x04;
inline constexpr std::uint8_t kReplyAddressCode = 0x03;
}  // namespace instruction

// Command codes (instruction bits 5 to 2, ECSS-E-ST-50-52C table 5-1) that RMAP
// does not use: reads and verified reads without a reply, and a verified
// single-address read. The validator still accepts them, since it decides the
// kind from bits 5 and 4 alone; the target refuses them and the diagnosis warns.
constexpr bool isUnusedCommandCode(std::uint8_t instructionByte) {
    constexpr std::uint32_t kUnused = (1u << 0x0) | (1u << 0x1) | (1u << 0x4) | (1u << 0x5) | (1u << 0x6);
    return ((kUnused >> ((instructionByte >> 2) & 0x0F)) & 1) != 0;
}

// Leading bytes below the lowest logical address: path addresses, which the
// routers on the way spend before a packet reaches its target.
constexpr std::uint32_t pathLength(const std::uint8_t* bytes, std::uint32_t length) {
    std::uint32_t n = 0;
    while (n < length && bytes[n] < kLowestLogicalAddress) ++n;
    return n;
}

// Bits 5 and 4 decide the kind: with bit 5 (write) set, bit 4 is the verify
// flag; without it, bit 4 marks a read-modify-write. Flags and code never count.
// The kind bits are 0x50, or 0x60 with bit 5: bit 5 moved down to bit 4 and
// added, which is plain arithmetic where a choice costs a compare and a select.
constexpr std::int32_t classify(std::uint8_t instructionByte) {
    const std::uint32_t kindBits = 0x50u + ((instructionByte & instruction::kWrite) >> 1);
    return static_cast<std::int32_t>(instructionByte & kindBits);
}

constexpr bool isCommand(std::int32_t packetType) { return (packetType & instruction::kCommand) != 0; }

// The reply kind that answers a command kind: its command bit cleared, as the
// reply's instruction is the command's with the packet type bits cleared.
constexpr Kind replyKindOf(Kind command) {
    return static_cast<Kind>(static_cast<std::int32_t>(command) & ~std::int32_t{instruction::kCommand});
}

// Number of 4-byte words a reply address of n bytes (n >= 1) needs for its n - 1
// path bytes: ceil((n - 1) / 4).
constexpr std::uint32_t replyAddressCode(std::uint32_t replyAddressLength) {
    const std::uint32_t pathBytes = replyAddressLength - 1;
    return (pathBytes >> 2) + ((pathBytes & 3) != 0 ? 1 : 0);
}

constexpr std::uint32_t replyFieldLength(std::uint32_t code) { return 4 * code; }
constexpr std::uint32_t replyAddressCodeOfField(std::uint32_t fieldLength) { return fieldLength >> 2; }

// A reply address (path bytes, then the initiator logical address) that the
// two-bit code can describe: 1 to 13 bytes.
constexpr bool fitsReplyAddressField(std::uint32_t replyAddressLength) {
    return replyAddressLength != 0 && replyAddressLength <= kMaxReplyAddressLength;
}

struct Flags {
    bool verify;
    bool acknowledge;
    bool increment;
};

// The instruction byte of a packet of this kind; kind bits and the fixed flags
// (read commands always acknowledge, read-modify-write always sets all three,
// replies always acknowledge) come from the kind, the rest from the caller.
// Plain arithmetic, so that with the kind known every flag is one shift.
RMAP_STEP constexpr std::uint8_t composeInstruction(Kind kind, Flags flags, std::uint32_t code) {
    const bool readModifyWrite = kind == Kind::ReadModifyWriteCommand || kind == Kind::ReadModifyWriteReply;
    const bool callerVerifies = kind == Kind::WriteCommand || kind == Kind::WriteReply;
    const bool callerAcknowledges = kind == Kind::WriteCommand;
    const bool verify = readModifyWrite || (callerVerifies && flags.verify);
    const bool acknowledge = !callerAcknowledges || flags.acknowledge;
    const bool increment = readModifyWrite || flags.increment;
    const std::uint32_t byte = static_cast<std::uint32_t>(kind) | (verify ? instruction::kVerify : 0u) |
                               (acknowledge ? instruction::kAcknowledge : 0u) |
                               (increment ? instruction::kIncrement : 0u) | (code & instruction::kReplyAddressCode);
    return static_cast<std::uint8_t>(byte);
}

// Offset of a field that a kind does not have.
inline constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

// Where each field of one kind lies, counted from the opening logical address
// (the first header byte), for a command reply address field of R bytes.
struct Layout {
    bool command;
    bool carriesData;  // data, then one data CRC byte, follow the header (also with no data)
    bool carriesMask;  // the data is a data half followed by a mask half
    std::uint32_t headerLength;  // header CRC byte included
    std::uint32_t targetLogicalAddress;
    std::uint32_t replyAddressField;  // commands: start of the field; replies: kAbsent
    std::uint32_t initiatorLogicalAddress;
    std::uint32_t keyOrStatus;  // commands: key; replies: status
    std::uint32_t transactionID;
    std::uint32_t extendedAddress;
    std::uint32_t address;
    std::uint32_t reserved;
    std::uint32_t dataLengthField;
    std::uint32_t headerCRC;

    constexpr bool has(std::uint32_t offset) const { return offset != kAbsent; }
    // Bytes from the opening logical address to the end of the packet for D data bytes.
    constexpr std::uint64_t packetLength(std::uint64_t dataBytes) const {
        return headerLength + (carriesData ? dataBytes + 1 : 0);
    }
};

inline constexpr std::uint32_t kProtocolIdentifierOffset = 1;
inline constexpr std::uint32_t kInstructionOffset = 2;
inline constexpr std::uint32_t kKeyOrStatusOffset = 3;
inline constexpr std::uint32_t kTransactionIDBytes = 2;
inline constexpr std::uint32_t kAddressBytes = 4;
inline constexpr std::uint32_t kDataLengthBytes = 3;

RMAP_STEP constexpr Layout commandLayout(Kind kind, std::uint32_t R) {
    return Layout{
        .command = true,
        .carriesData = kind != Kind::ReadCommand,
        .carriesMask = kind == Kind::ReadModifyWriteCommand,
        .headerLength = 16 + R,
        .targetLogicalAddress = 0,
        .replyAddressField = 4,
        .initiatorLogicalAddress = 4 + R,
        .keyOrStatus = kKeyOrStatusOffset,
        .transactionID = 5 + R,
        .extendedAddress = 7 + R,
        .address = 8 + R,
        .reserved = kAbsent,
        .dataLengthField = 12 + R,
        .headerCRC = 15 + R,
    };
}

RMAP_STEP constexpr Layout replyLayout(Kind kind) {
    const bool write = kind == Kind::WriteReply;
    return Layout{
        .command = false,
        .carriesData = !write,
        .carriesMask = false,
        .headerLength = write ? 8u : 12u,
        .targetLogicalAddress = 4,
        .replyAddressField = kAbsent,
        .initiatorLogicalAddress = 0,
        .keyOrStatus = kKeyOrStatusOffset,
        .transactionID = 5,
        .extendedAddress = kAbsent,
        .address = kAbsent,
        .reserved = write ? kAbsent : 7u,
        .dataLengthField = write ? kAbsent : 8u,
        .headerCRC = write ? 7u : 11u,
    };
}

// R is a command's reply address field length; replies ignore it. Inlined
// wherever the kind is a constant (RMAP_STEP), so every offset folds even at -O2.
RMAP_SHARED_STEP constexpr Layout layoutOf(Kind kind, std::uint32_t R) {
    return isCommand(static_cast<std::int32_t>(kind)) ? commandLayout(kind, R) : replyLayout(kind);
}

// Whether a packet type names one of the six kinds (a record may hold any value).
RMAP_STEP constexpr bool isKind(std::int32_t packetType) {
    switch (static_cast<Kind>(packetType)) {
        case Kind::ReadReply:
        case Kind::ReadModifyWriteReply:
        case Kind::WriteReply:
        case Kind::ReadCommand:
        case Kind::ReadModifyWriteCommand:
        case Kind::WriteCommand:
            return true;
    }
    return false;
}

// What a packet type's layout says about the bytes after the header; a type
// that is no kind has no layout, so neither holds for it.
RMAP_STEP constexpr bool typeCarriesData(std::int32_t packetType) {
    return isKind(packetType) && layoutOf(static_cast<Kind>(packetType), 0).carriesData;
}
RMAP_STEP constexpr bool typeCarriesMask(std::int32_t packetType) {
    return isKind(packetType) && layoutOf(static_cast<Kind>(packetType), 0).carriesMask;
}

// Read-modify-write command data lengths: data and mask halves of 0 to 4 bytes each.
constexpr bool isValidReadModifyWriteLength(std::uint32_t dataLength) {
    return dataLength <= 8 && dataLength % 2 == 0;
}
inline constexpr std::uint32_t kMaxReadModifyWriteReplyData = 4;

// The values a kind's data length field may take in a packet the library
// builds: any 24-bit length, except that a read-modify-write command carries
// two equal halves of up to 4 bytes and its reply up to 4 bytes. A write reply
// has no such field.
RMAP_STEP constexpr bool isValidDataLengthField(Kind kind, std::uint32_t field) {
    switch (kind) {
        case Kind::ReadModifyWriteCommand:
            return isValidReadModifyWriteLength(field);
        case Kind::ReadModifyWriteReply:
            return field <= kMaxReadModifyWriteReplyData;
        case Kind::WriteReply:
            return field == 0;
        case Kind::WriteCommand:
        case Kind::ReadCommand:
        case Kind::ReadReply:
            break;
    }
    return field <= kMaxDataLength;
}

// Big-endian field access, each byte shifted to its place in one expression:
// GCC (12 on) and Clang (14 on) make of it one load or store with a byte swap
// at -O2 as at -O3, where a loop over the bytes stays a loop at -O2.
template <std::uint32_t kBytes>
RMAP_STEP constexpr std::uint32_t loadBigEndian(const std::uint8_t* at) {
    static_assert(kBytes >= 1 && kBytes <= 4);
    if constexpr (kBytes == 4)
        return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
    else if constexpr (kBytes == 3)
        return (loadBigEndian<2>(at) << 8) | at[2];
    else if constexpr (kBytes == 2)
        return (std::uint32_t{at[0]} << 8) | at[1];
    else
        return at[0];
}

template <std::uint32_t kBytes>
RMAP_STEP constexpr void storeBigEndian(std::uint8_t* at, std::uint32_t value) {
    static_assert(kBytes >= 1 && kBytes <= 4);
    if constexpr (kBytes == 4) {
        at[0] = static_cast<std::uint8_t>(value >> 24);
        at[1] = static_cast<std::uint8_t>(value >> 16);
        at[2] = static_cast<std::uint8_t>(value >> 8);
        at[3] = static_cast<std::uint8_t>(value);
    } else if constexpr (kBytes == 3) {
        at[0] = static_cast<std::uint8_t>(value >> 16);
        storeBigEndian<2>(at + 1, value);
    } else if constexpr (kBytes == 2) {
        at[0] = static_cast<std::uint8_t>(value >> 8);
        at[1] = static_cast<std::uint8_t>(value);
    } else {
        at[0] = static_cast<std::uint8_t>(value);
    }
}

// The same for a width known only as a value: a constant one folds to the
// expression above.
RMAP_STEP constexpr std::uint32_t loadBigEndian(const std::uint8_t* at, std::uint32_t bytes) {
    switch (bytes) {
        case 4: return loadBigEndian<4>(at);
        case 3: return loadBigEndian<3>(at);
        case 2: return loadBigEndian<2>(at);
        case 1: return loadBigEndian<1>(at);
        default: return 0;
    }
}
RMAP_STEP constexpr void storeBigEndian(std::uint8_t* at, std::uint32_t value, std::uint32_t bytes) {
    switch (bytes) {
        case 4: return storeBigEndian<4>(at, value);
        case 3: return storeBigEndian<3>(at, value);
        case 2: return storeBigEndian<2>(at, value);
        case 1: return storeBigEndian<1>(at, value);
        default: return;
    }
}

}  // namespace rmap::wire
