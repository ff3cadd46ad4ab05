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
#include "packet_table.hpp"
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

using encoding::Args;
using encoding::Kind;

std::uint32_t size(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// A kind of the packet table, and the values this test varies for it.
struct KindUnderTest {
    encoding::KindBit bit;
    std::vector<std::uint32_t> dataLengths;  // read command: lengths requested
    std::uint32_t flagCombinations;          // of verify, acknowledge, increment, from the lowest bit up
};

const KindUnderTest kKinds[] = {
    {encoding::WriteCommand, {0, 1, 7, 64}, 8}, {encoding::ReadCommand, {0, 4, 0xFFFFFF}, 2},
    {encoding::RmwCommand, {0, 1, 2, 3, 4}, 1}, {encoding::WriteReply, {0}, 8},
    {encoding::ReadReply, {0, 1, 7, 64}, 2},    {encoding::RmwReply, {0, 1, 4}, 1},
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
void expectCallerValues(const Kind& kind, const Args& call, const RMAP_Packet& r) {
    std::uint32_t length = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(RMAP_GetPacketType(&r), kind.packetType);
    EXPECT_EQ(RMAP_GetTransactionID(&r), kTransactionID);
    if (isCommand(kind.packetType)) {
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
    if (kind.packetType == RMAP_PACKET_TYPE_READ_COMMAND) {
        EXPECT_EQ(r.dataLength, call.dataLength.value_or(0));
    }
}

void roundTrip(const Kind& kind, const Args& call) {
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
                            const Kind& table = encoding::kind(kind.bit);
                            Args call;
                            call.target = address(targetLength, 0xFE);
                            call.reply = address(replyLength, 0x80);
                            call.verify = (flags >> 0) & 1;
                            call.acknowledge = (flags >> 1) & 1;
                            call.increment = (flags >> 2) & 1;
                            call.key = kKey;
                            call.transactionID = kTransactionID;
                            call.address = kAddress;
                            call.extendedAddress = kExtendedAddress;
                            call.status = kStatus;
                            call.targetLogicalAddress = kTargetLogicalAddress;
                            call.alignment = alignment;
                            if (table.packetType == RMAP_PACKET_TYPE_READ_COMMAND) {
                                call.dataLength = dataLength;  // asked for, not carried
                                call.increment = flags & 1;
                            } else {
                                call.data = pattern(dataLength, 0x11);
                            }
                            if (table.packetType == RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND)
                                call.mask = pattern(dataLength, 0xF0);
                            if (table.packetType == RMAP_PACKET_TYPE_READ_REPLY) call.increment = flags & 1;
                            SCOPED_TRACE(std::string(table.name) + ", reply address " + std::to_string(replyLength) +
                                         ", target address " + std::to_string(targetLength) + ", alignment " +
                                         std::to_string(alignment) + ", data " + std::to_string(dataLength) +
                                         ", flags " + std::to_string(flags));
                            roundTrip(table, call);
                            if (HasFatalFailure()) return;
                        }
}

}  // namespace
