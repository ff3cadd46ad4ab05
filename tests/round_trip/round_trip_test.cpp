// SPDX-License-Identifier: MIT
// Round trips: every kind built with path bytes and padding, then checked from
// its header as a peer receives it. The checked record must agree with the built
// one except where a received packet cannot know better (the leading address it
// arrived without, the key byte of a reply, the data position when there is no
// data), and the caller's values must come back through the accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoding_support.hpp"
#include "guarded_buffer.hpp"

namespace {

using namespace rmap::test;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kKey = 0x42;
constexpr std::uint16_t kTransactionID = 0xBEEF;
constexpr std::uint32_t kAddress = 0x89ABCDEF;
constexpr std::uint8_t kExtendedAddress = 0x12;
constexpr std::uint8_t kStatus = 0x0A;
constexpr std::uint8_t kTargetLogicalAddress = 0xFE;

struct Call {
    Bytes target;  // commands only
    Bytes reply;   // the reply address: leading address of a reply
    std::uint32_t verify, acknowledge, increment;
    Bytes data;
    Bytes mask;               // read-modify-write command only
    std::uint32_t requested;  // read command only
    std::int32_t alignment;
};

std::uint32_t size(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

struct KindUnderTest {
    const char* name;
    std::int32_t type;
    std::uint32_t (*length)(const Call&);
    std::uint8_t (*fill)(const Call&, std::uint32_t* packetLength, RMAP_Packet*, std::uint8_t* buffer, std::uint32_t);
    std::vector<std::uint32_t> dataLengths;  // read command: lengths requested
    std::uint32_t flagCombinations;          // of verify, acknowledge, increment, from the lowest bit up
};

const KindUnderTest kKinds[] = {
    {"write command", RMAP_PACKET_TYPE_WRITE_COMMAND,
     [](const Call& c) {
         return RMAP_CalculateWriteCommandPacketLength(size(c.target), size(c.reply), size(c.data), c.alignment);
     },
     [](const Call& c, std::uint32_t* length, RMAP_Packet* r, std::uint8_t* buffer, std::uint32_t bufferLength) {
         return RMAP_FillWriteCommandPacket(c.target.data(), size(c.target), c.reply.data(), size(c.reply), c.verify,
                                            c.acknowledge, c.increment, kKey, kTransactionID, kAddress,
                                            kExtendedAddress, c.data.data(), size(c.data), length, r, c.alignment,
                                            buffer, bufferLength);
     },
     {0, 1, 7, 64}, 8},
    {"read command", RMAP_PACKET_TYPE_READ_COMMAND,
     [](const Call& c) { return RMAP_CalculateReadCommandPacketLength(size(c.target), size(c.reply), c.alignment); },
     [](const Call& c, std::uint32_t* length, RMAP_Packet* r, std::uint8_t* buffer, std::uint32_t bufferLength) {
         return RMAP_FillReadCommandPacket(c.target.data(), size(c.target), c.reply.data(), size(c.reply), c.increment,
                                           kKey, kTransactionID, kAddress, kExtendedAddress, c.requested, length, r,
                                           c.alignment, buffer, bufferLength);
     },
     {0, 4, 0xFFFFFF}, 2},
    {"read-modify-write command", RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND,
     [](const Call& c) {
         return RMAP_CalculateReadModifyWriteCommandPacketLength(size(c.target), size(c.reply),
                                                                 size(c.data) + size(c.mask), c.alignment);
     },
     [](const Call& c, std::uint32_t* length, RMAP_Packet* r, std::uint8_t* buffer, std::uint32_t bufferLength) {
         return RMAP_FillReadModifyWriteCommandPacket(
             c.target.data(), size(c.target), c.reply.data(), size(c.reply), kKey, kTransactionID, kAddress,
             kExtendedAddress, static_cast<std::uint8_t>(size(c.data) + size(c.mask)), c.data.data(), c.mask.data(),
             length, r, c.alignment, buffer, bufferLength);
     },
     {0, 1, 2, 3, 4}, 1},
    {"write reply", RMAP_PACKET_TYPE_WRITE_REPLY,
     [](const Call& c) { return RMAP_CalculateWriteReplyPacketLength(size(c.reply), c.alignment); },
     [](const Call& c, std::uint32_t* length, RMAP_Packet* r, std::uint8_t* buffer, std::uint32_t bufferLength) {
         return RMAP_FillWriteReplyPacket(c.reply.data(), size(c.reply), kTargetLogicalAddress, c.verify, c.increment,
                                          kStatus, kTransactionID, length, r, c.alignment, buffer, bufferLength);
     },
     {0}, 8},
    {"read reply", RMAP_PACKET_TYPE_READ_REPLY,
     [](const Call& c) { return RMAP_CalculateReadReplyPacketLength(size(c.reply), size(c.data), c.alignment); },
     [](const Call& c, std::uint32_t* length, RMAP_Packet* r, std::uint8_t* buffer, std::uint32_t bufferLength) {
         return RMAP_FillReadReplyPacket(c.reply.data(), size(c.reply), kTargetLogicalAddress, c.increment, kStatus,
                                         kTransactionID, c.data.data(), size(c.data), length, r, c.alignment, buffer,
                                         bufferLength);
     },
     {0, 1, 7, 64}, 2},
    {"read-modify-write reply", RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY,
     [](const Call& c) {
         return RMAP_CalculateReadModifyWriteReplyPacketLength(size(c.reply), size(c.data), c.alignment);
     },
     [](const Call& c, std::uint32_t* length, RMAP_Packet* r, std::uint8_t* buffer, std::uint32_t bufferLength) {
         return RMAP_FillReadModifyWriteReplyPacket(c.reply.data(), size(c.reply), kTargetLogicalAddress, kStatus,
                                                    kTransactionID, size(c.data), c.data.data(), length, r,
                                                    c.alignment, buffer, bufferLength);
     },
     {0, 1, 4}, 1},
};

bool isCommand(std::int32_t type) { return (type & 0x40) != 0; }

// The record a check of the built packet, passed from its header, gives.
RMAP_Packet asReceived(RMAP_Packet built) {
    const std::uint32_t inFront = static_cast<std::uint32_t>(built.header - built.packet);
    if (isCommand(built.packetType)) {
        built.targetAddress = built.header;
        built.targetAddressLength = 1;
    } else {
        built.replyAddress = built.header;
        built.replyAddressLength = 1;
        built.key = built.header + 3;  // the status byte
    }
    if (built.dataLength == 0) {  // a check points at no data when there is none
        built.data = nullptr;
        built.dataCRC = nullptr;
        built.mask = nullptr;
    }
    built.packet = built.header;
    built.packetLength -= inFront;
    return built;
}

Bytes pattern(std::uint32_t length, std::uint8_t first) {
    Bytes bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + 13 * i);
    return bytes;
}

// Path bytes 0x01, 0x02, ... then the logical address.
Bytes address(std::uint32_t length, std::uint8_t logicalAddress) {
    Bytes bytes;
    for (std::uint32_t i = 1; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.push_back(logicalAddress);
    return bytes;
}

void expectBytes(const std::uint8_t* got, std::uint32_t gotLength, const Bytes& want) {
    ASSERT_EQ(gotLength, size(want));
    if (want.empty()) {
        EXPECT_EQ(got, nullptr);
        return;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Bytes(got, got + gotLength), want);
}

// What the peer reads back is what the sender put in.
void expectCallerValues(const KindUnderTest& kind, const Call& call, const RMAP_Packet& r) {
    std::uint32_t length = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(RMAP_GetPacketType(&r), kind.type);
    EXPECT_EQ(RMAP_GetTransactionID(&r), kTransactionID);
    if (isCommand(kind.type)) {
        EXPECT_EQ(*RMAP_GetTargetAddress(&r, &length), call.target.back());
        EXPECT_EQ(length, 1u);
        // The whole reply address field: leading zeros, then the reply address.
        const std::uint8_t* reply = RMAP_GetReplyAddress(&r, &length);
        ASSERT_GE(length, size(call.reply));
        EXPECT_LE(length - size(call.reply), 3u);
        EXPECT_EQ(Bytes(reply, reply + length), [&] {
            Bytes field(length - size(call.reply), 0);
            field.insert(field.end(), call.reply.begin(), call.reply.end());
            return field;
        }());
        EXPECT_EQ(RMAP_GetKey(&r), kKey);
        EXPECT_EQ(RMAP_GetAddress(&r, &byte), kAddress);
        EXPECT_EQ(byte, kExtendedAddress);
        EXPECT_EQ(RMAP_GetStatus(&r), 255);
    } else {
        EXPECT_EQ(*RMAP_GetTargetAddress(&r, &length), kTargetLogicalAddress);
        EXPECT_EQ(*RMAP_GetReplyAddress(&r, &length), call.reply.back());
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(RMAP_GetStatus(&r), kStatus);
        EXPECT_EQ(RMAP_GetKey(&r), 0);
    }
    const std::uint8_t* data = RMAP_GetData(&r, &length);
    expectBytes(data, length, call.data);
    const std::uint8_t* mask = RMAP_GetMask(&r, &byte);
    expectBytes(mask, byte, call.mask);
    if (kind.type == RMAP_PACKET_TYPE_READ_COMMAND) {
        EXPECT_EQ(r.dataLength, call.requested);
    }
}

void roundTrip(const KindUnderTest& kind, const Call& call) {
    const std::uint32_t total = kind.length(call);
    ASSERT_NE(total, 0u);
    GuardedBuffer out(total);  // the check reads up to its last byte and no further
    RMAP_Packet built;
    std::uint32_t length = 0;
    ASSERT_EQ(kind.fill(call, &length, &built, out.data(), out.length()), 1);
    ASSERT_EQ(length, total);
    const std::uint32_t received = total - static_cast<std::uint32_t>(built.header - built.packet);
    for (std::uint32_t checkLength : {0u, 1u}) {
        RMAP_Packet checked = sentinelRecord();
        ASSERT_EQ(RMAP_CheckPacketValid(built.header, received, &checked, checkLength), RMAP_STATUS_SUCCESS);
        EXPECT_TRUE(sameRecord(asReceived(built), checked, built.header));
        expectCallerValues(kind, call, checked);
    }
}

TEST(RoundTrip, EveryKindWithPathAndPaddingIsAcceptedFromItsHeader) {
    for (const KindUnderTest& kind : kKinds)
        for (std::uint32_t replyLength = 1; replyLength <= 13; ++replyLength)  // reply address codes 0 to 3
            for (std::uint32_t targetLength : {1u, 3u})
                for (std::int32_t alignment : {1, 4, 8})
                    for (std::uint32_t dataLength : kind.dataLengths)
                        for (std::uint32_t flags = 0; flags < kind.flagCombinations; ++flags) {
                            Call call{
                                .target = address(targetLength, 0xFE),
                                .reply = address(replyLength, 0x80),
                                .verify = (flags >> 0) & 1,
                                .acknowledge = (flags >> 1) & 1,
                                .increment = (flags >> 2) & 1,
                                .data = {},
                                .mask = {},
                                .requested = 0,
                                .alignment = alignment,
                            };
                            if (kind.type == RMAP_PACKET_TYPE_READ_COMMAND) {
                                call.requested = dataLength;
                                call.increment = flags & 1;
                            } else {
                                call.data = pattern(dataLength, 0x11);
                            }
                            if (kind.type == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND)
                                call.mask = pattern(dataLength, 0xF0);
                            if (kind.type == RMAP_PACKET_TYPE_READ_REPLY) call.increment = flags & 1;
                            SCOPED_TRACE(std::string(kind.name) + ", reply address " + std::to_string(replyLength) +
                                         ", target address " + std::to_string(targetLength) + ", alignment " +
                                         std::to_string(alignment) + ", data " + std::to_string(dataLength) +
                                         ", flags " + std::to_string(flags));
                            roundTrip(kind, call);
                            if (HasFatalFailure()) return;
                        }
}

}  // namespace
