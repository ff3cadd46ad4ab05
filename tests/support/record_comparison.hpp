// SPDX-License-Identifier: MIT
// One way to compare records: every pointer of a record turned into an offset
// from the first byte of its buffer (kNull for null), so records of packets at
// different addresses compare equal field by field. Free of GoogleTest, so the
// fuzz harnesses use it too; PrintTo lets GoogleTest show a mismatch.
#pragma once

#include <cstdint>
#include <ostream>

#include "rmap.h"

namespace rmap::test {

// A record in a form that doesn't depend on where its packet lies. Pointers become 64-bit offsets,
// while lengths and flags are copied as they are. A key pointer three bytes into the buffer is
// stored as 3, whichever buffer that was.
struct Relative {
    std::int32_t packetType;
    std::int64_t targetAddress;
    std::uint32_t targetAddressLength;
    std::int64_t replyAddress;
    std::uint32_t replyAddressLength;
    std::int64_t protocolIdentifier;
    std::int64_t instruction;
    std::uint32_t verifyBeforeWrite;
    std::uint32_t performAcknowledgement;
    std::uint32_t incrementAddress;
    std::int64_t key;
    std::int64_t transactionID;
    std::int64_t address;
    std::int64_t extendedAddress;
    std::int64_t status;
    std::int64_t header;
    std::uint32_t headerLength;
    std::int64_t headerCRC;
    std::int64_t data;
    std::int64_t dataLengthField;
    std::uint32_t dataLength;
    std::int64_t dataCRC;
    std::int64_t mask;
    std::uint32_t maskLength;
    std::int64_t packet;
    std::uint32_t packetLength;
    // Compares member by member, so a new field takes part by itself. It must also be set in
    // relative(), or it would be zero on both sides and hide a difference.
    bool operator==(const Relative&) const = default;
};
// Offset 0 is a real position, the first byte, so null needs a value that no pointer into the
// buffer can give.
inline constexpr std::int64_t kNull = -1;

// The base must be the start of the buffer that the record points into, since subtracting pointers
// into different arrays is undefined. With base 0x1000, a data pointer of 0x1010 becomes 16.
inline Relative relative(const RMAP_Packet& r, const std::uint8_t* base) {
    // Null is tested before the subtraction, which has no meaning for a null pointer.
    const auto offset = [&](const std::uint8_t* p) { return p == nullptr ? kNull : std::int64_t{p - base}; };
    // Designated initializers must keep the order in which the struct declares its members.
    return Relative{
        .packetType = r.packetType,
        .targetAddress = offset(r.targetAddress),
        .targetAddressLength = r.targetAddressLength,
        .replyAddress = offset(r.replyAddress),
        .replyAddressLength = r.replyAddressLength,
        .protocolIdentifier = offset(r.protocolIdentifier),
        .instruction = offset(r.instruction),
        .verifyBeforeWrite = r.verifyBeforeWrite,
        .performAcknowledgement = r.performAcknowledgement,
        .incrementAddress = r.incrementAddress,
        .key = offset(r.key),
        .transactionID = offset(r.transactionID),
        .address = offset(r.address),
        .extendedAddress = offset(r.extendedAddress),
        .status = offset(r.status),
        .header = offset(r.header),
        .headerLength = r.headerLength,
        .headerCRC = offset(r.headerCRC),
        .data = offset(r.data),
        .dataLengthField = offset(r.dataLengthField),
        .dataLength = r.dataLength,
        .dataCRC = offset(r.dataCRC),
        .mask = offset(r.mask),
        .maskLength = r.maskLength,
        .packet = offset(r.packet),
        .packetLength = r.packetLength,
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Relative. The three flags print as adjacent digits, and a null pointer shows as @-1.
inline void PrintTo(const Relative& r, std::ostream* os) {
    *os << "{type " << r.packetType << ", target @" << r.targetAddress << "+" << r.targetAddressLength << ", reply @"
        << r.replyAddress << "+" << r.replyAddressLength << ", protocol @" << r.protocolIdentifier << ", instruction @"
        << r.instruction << ", flags " << r.verifyBeforeWrite << r.performAcknowledgement << r.incrementAddress
        << ", key @" << r.key << ", transaction @" << r.transactionID << ", address @" << r.address
        << ", extended @" << r.extendedAddress << ", status @" << r.status << ", header @" << r.header << "+"
        << r.headerLength << ", headerCRC @" << r.headerCRC << ", data @" << r.data << "+" << r.dataLength
        << ", dataLengthField @" << r.dataLengthField << ", dataCRC @" << r.dataCRC << ", mask @" << r.mask << "+"
        << r.maskLength << ", packet @" << r.packet << "+" << r.packetLength << "}";
}

}  // namespace rmap::test
